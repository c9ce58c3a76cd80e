#include "sim/device/vorn_mcu.h"

#include <memory>

#include "sim/device/sim_usb_device.h"
#include "driver/include/byte_order.h"

namespace qx::sim {

namespace {

constexpr uint32_t kInfoBytes = 4;
constexpr uint32_t kLengthMask = 0x3FFF;  // command: bits 0-13
constexpr uint8_t kPortCpu = 1;
constexpr uint8_t kPktTypeResponse = 2;
constexpr uint8_t kEventCommandResponse = 0;

}  // namespace

SimVornMcu& SimVornMcu::Attach(SimUsbDevice& device) {
    const std::vector<uint8_t> outs = device.BulkOutEndpointAddresses();
    const uint8_t endpoint = outs.empty() ? 0 : outs.front();
    auto mcu = std::unique_ptr<SimVornMcu>(new SimVornMcu(endpoint));
    SimVornMcu& ref = *mcu;
    device.AddBehaviour(std::move(mcu));
    return ref;
}

std::vector<uint8_t> SimVornMcu::BuildResponse(uint8_t tag, uint8_t crystalOffset) {
    std::vector<uint8_t> event(kInfoBytes + RESPONSE_PAYLOAD_BYTES, 0);
    const uint32_t info = RESPONSE_PAYLOAD_BYTES | uint32_t(tag & 0xF) << 16 | uint32_t(kEventCommandResponse) << 20 |
                          uint32_t(kPktTypeResponse) << 27 | uint32_t(kPortCpu) << 30;
    PutLe32(event.data(), info);
    if (tag == 1) event[kInfoBytes + FREQ_OFFSET_BYTE] = crystalOffset;
    return event;
}

bool SimVornMcu::OnBulkOut(SimUsbDevice& device, uint8_t endpoint, const uint8_t* data, size_t length) {
    if (endpoint != commandEndpoint_ || length < kInfoBytes) return false;
    const uint32_t info = GetLe32(data);
    const uint8_t port = static_cast<uint8_t>(info >> 30);
    if (port != kPortCpu) return false;  // a frame or firmware chunk sharing the pipe

    const uint32_t payloadLength = info & kLengthMask;
    std::lock_guard<std::mutex> lock(mutex_);
    if (kInfoBytes + payloadLength > length) {
        ++rejected_;
        return true;
    }
    McuCommandRecord record;
    record.id = static_cast<uint8_t>(info >> 20 & 0x7F);
    record.tag = static_cast<uint8_t>(info >> 16 & 0xF);
    record.type = static_cast<uint8_t>(info >> 27 & 0x7);
    record.port = port;
    record.payload.assign(data + kInfoBytes, data + kInfoBytes + payloadLength);
    record.transferLength = length;
    record.raw.assign(data, data + length);
    record.answered = false;

    if (record.tag != 0) {
        if (silentCount_ == 0) {
            record.answered = true;
            ++answers_;
            device.QueueBulkIn(BuildResponse(record.tag, crystalOffset_));
        } else if (silentCount_ > 0) {
            --silentCount_;
        }
    }
    commands_.push_back(std::move(record));
    return true;
}

void SimVornMcu::StopAnswering(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    silentCount_ = count < 0 ? -1 : count;
}

void SimVornMcu::AnswerAgain() {
    std::lock_guard<std::mutex> lock(mutex_);
    silentCount_ = 0;
}

void SimVornMcu::SetCrystalOffset(uint8_t offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    crystalOffset_ = offset;
}

std::vector<McuCommandRecord> SimVornMcu::Commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

std::vector<McuCommandRecord> SimVornMcu::TakeCommands() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<McuCommandRecord> taken;
    taken.swap(commands_);
    return taken;
}

size_t SimVornMcu::CommandCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_.size();
}

uint64_t SimVornMcu::AnswersSent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
}

uint64_t SimVornMcu::RejectedTransfers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rejected_;
}

}  // namespace qx::sim
