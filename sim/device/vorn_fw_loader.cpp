/*
 * Plays the device side of a firmware download. OnBulkOut takes chunks from the command endpoint,
 * stores them in a sparse paged memory and reports each one done in the handshake register.
 * OnControlRequest serves the vendor requests that reset and start the firmware by changing
 * FW_RUNNING in the status register, and counts the vector requests. The host must set the target
 * address and the chunk length in the registers before it sends a chunk. mutex_ guards the memory,
 * counters, records and fault settings, and the register accesses are made outside it except where
 * noted by scope.
 */
#include "sim/device/vorn_fw_loader.h"

#include <algorithm>
#include <memory>

#include "driver/include/byte_order.h"
#include "sim/device/sim_usb_device.h"
#include "sim/wire/usb_requests.h"

namespace qx::sim {
namespace {

constexpr uint32_t kInfoBytes = 4;
constexpr uint32_t kInfoLengthMask = 0x3FFF;  // bits 0-13
constexpr uint8_t kPktTypeCommand = 2;
constexpr uint8_t kPortChunk = 0;

// Takes one fault of a counted kind: > 0 counts down, -1 hits every time.
bool TakeFault(int& count) {
    if (count == 0) return false;
    if (count > 0) --count;
    return true;
}

}  // namespace

SimVornFwLoader& SimVornFwLoader::Attach(SimUsbDevice& device) {
    // The host's command pipe (pipe 4 after its rotation of the bulk-out table) is the
    // device's first bulk-out endpoint.
    const std::vector<uint8_t> outs = device.BulkOutEndpointAddresses();
    // Zero stands for no bulk-out endpoint, and OnBulkOut then declines every transfer.
    const uint8_t endpoint = outs.empty() ? 0 : outs.front();
    auto loader = std::unique_ptr<SimVornFwLoader>(new SimVornFwLoader(endpoint));
    SimVornFwLoader& ref = *loader;
    device.AddBehaviour(std::move(loader));
    return ref;
}

bool SimVornFwLoader::OnBulkOut(SimUsbDevice& device, uint8_t endpoint, const uint8_t* data, size_t length) {
    if (endpoint != commandEndpoint_ || commandEndpoint_ == 0 || length < kInfoBytes) return false;
    // Bits 30-31 hold the port, bits 27-29 the packet type and the low 14 bits the length. For
    // example, 0x10000100 is port 0, type 2, 256 bytes.
    const uint32_t info = GetLe32(data);
    if ((info >> 30) != kPortChunk || ((info >> 27) & 0x7) != kPktTypeCommand) return false;

    // A chunk is expected only after the host announced its length in the handshake
    // register; anything else on the endpoint is not the loader's.
    const uint32_t control = device.ReadExt1_32(EXT1_REG_CHUNK_CTRL);
    if ((control & CHUNK_DONE) != 0 || (control >> 16) == 0) return false;
    // During the download this register carries the chunk's target address, while OnControlRequest
    // uses it for the running flag.
    const uint32_t target = device.ReadExt1_32(EXT1_REG_FW_STATUS);
    const uint32_t announced = info & kInfoLengthMask;
    // Never reads past the transfer. If 1000 bytes are announced in a 504-byte transfer, 500 are
    // stored and the transfer counts as rejected.
    const uint32_t carried = static_cast<uint32_t>(std::min<size_t>(announced, length - kInfoBytes));

    bool reportDone = true;
    uint32_t taken = carried;
    {
        qx::platform::MutexLock lock(mutex_);
        if (carried < announced) ++rejected_;
        StoreLocked(target, data + kInfoBytes, carried);
        chunks_.push_back({target, carried, info, length, control >> 16});
        // Faults affect just the report to the host; the chunk has already been stored and
        // recorded. Both counters are used up per chunk, even when the done report is withheld.
        if (TakeFault(withholdDone_)) reportDone = false;
        if (TakeFault(misreport_) && taken > 0) --taken;
    }
    if (reportDone) {
        // Keeps the low half of the register and replaces the announced length in the upper half
        // with the length taken.
        device.WriteExt1_32(EXT1_REG_CHUNK_CTRL,
                            (control & 0xFFFF) | CHUNK_DONE | (taken & CHUNK_LENGTH_MASK) << 16);
    }
    return true;
}

bool SimVornFwLoader::OnControlRequest(SimUsbDevice& device, const ControlSetup& setup, uint8_t* data,
                                       uint32_t& length, USBD_STATUS& status) {
    // Requests that are not outgoing vendor device requests return false with status untouched.
    if ((setup.requestType & USB_REQUEST_TYPE_MASK) != USB_REQUEST_TYPE_VENDOR || setup.In() || setup.request != VENDOR_REQUEST_DEVICE) return false;
    switch (setup.value) {
        case DEVICE_REQUEST_RESET: {
            // Clears just the running flag. The stored memory and chunk records survive a reset.
            device.WriteExt1_32(EXT1_REG_FW_STATUS, device.ReadExt1_32(EXT1_REG_FW_STATUS) & ~FW_RUNNING);
            qx::platform::MutexLock lock(mutex_);
            ++resets_;
            break;
        }
        case DEVICE_REQUEST_START_VORN_FW: {
            bool refuse;
            {
                qx::platform::MutexLock lock(mutex_);
                ++starts_;
                startHadData_ = length != 0;
                // Keeps a copy of what the start was given: the request's own data if it has some,
                // else the bytes in memory at ILM_HEAD_ADDRESS.
                startHead_ = length != 0 ? std::vector<uint8_t>(data, data + length)
                                         : MemoryLocked(ILM_HEAD_ADDRESS, ILM_HEAD_BYTES);
                refuse = refuseStart_;
            }
            // A refused start still counts and completes successfully; the host can tell from the
            // flag that stays unset.
            if (!refuse) device.WriteExt1_32(EXT1_REG_FW_STATUS, device.ReadExt1_32(EXT1_REG_FW_STATUS) | FW_RUNNING);
            break;
        }
        case DEVICE_REQUEST_VECTOR_OPEN: {
            qx::platform::MutexLock lock(mutex_);
            ++vectorOpens_;
            break;
        }
        case DEVICE_REQUEST_VECTOR_CLOSE: {
            qx::platform::MutexLock lock(mutex_);
            ++vectorCloses_;
            break;
        }
        default:
            return false;
    }
    status = USBD_STATUS_SUCCESS;
    return true;
}

// The caller must hold mutex_. With a page size P, address P + 3 lands in page 1 at offset 3, so a
// chunk may cross pages.
void SimVornFwLoader::StoreLocked(uint32_t address, const uint8_t* data, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t at = address + i;
        memory_[at / kPageBytes][at % kPageBytes] = data[i];  // a new page starts zeroed
    }
}

// Bytes never written read as zero, and find avoids creating pages for them.
std::vector<uint8_t> SimVornFwLoader::MemoryLocked(uint32_t address, uint32_t length) const {
    std::vector<uint8_t> bytes(length, 0);
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t at = address + i;
        auto page = memory_.find(at / kPageBytes);
        if (page != memory_.end()) bytes[i] = page->second[at % kPageBytes];
    }
    return bytes;
}

// A positive count affects that many coming chunks, 0 ends the fault and a negative count lasts
// until changed.
void SimVornFwLoader::WithholdChunkDone(int count) {
    qx::platform::MutexLock lock(mutex_);
    withholdDone_ = count < 0 ? -1 : count;
}

void SimVornFwLoader::MisreportChunkLength(int count) {
    qx::platform::MutexLock lock(mutex_);
    misreport_ = count < 0 ? -1 : count;
}

void SimVornFwLoader::RefuseStart(bool refuse) {
    qx::platform::MutexLock lock(mutex_);
    refuseStart_ = refuse;
}

std::vector<uint8_t> SimVornFwLoader::Memory(uint32_t address, uint32_t length) {
    qx::platform::MutexLock lock(mutex_);
    return MemoryLocked(address, length);
}

std::vector<VornChunkRecord> SimVornFwLoader::Chunks() {
    qx::platform::MutexLock lock(mutex_);
    return chunks_;
}

// The swap hands over the records and empties the list under one lock, so no chunk is lost or
// returned twice between calls.
std::vector<VornChunkRecord> SimVornFwLoader::TakeChunks() {
    qx::platform::MutexLock lock(mutex_);
    std::vector<VornChunkRecord> taken;
    taken.swap(chunks_);
    return taken;
}

uint64_t SimVornFwLoader::StartCount() {
    qx::platform::MutexLock lock(mutex_);
    return starts_;
}

// Empty until the first start request.
std::vector<uint8_t> SimVornFwLoader::StartHead() {
    qx::platform::MutexLock lock(mutex_);
    return startHead_;
}

bool SimVornFwLoader::LastStartHadData() {
    qx::platform::MutexLock lock(mutex_);
    return startHadData_;
}

uint64_t SimVornFwLoader::ResetCount() {
    qx::platform::MutexLock lock(mutex_);
    return resets_;
}

uint64_t SimVornFwLoader::VectorOpenCount() {
    qx::platform::MutexLock lock(mutex_);
    return vectorOpens_;
}

uint64_t SimVornFwLoader::VectorCloseCount() {
    qx::platform::MutexLock lock(mutex_);
    return vectorCloses_;
}

// Counts chunks that carried less than their info word announced, not transfers that OnBulkOut
// declined.
uint64_t SimVornFwLoader::RejectedTransfers() {
    qx::platform::MutexLock lock(mutex_);
    return rejected_;
}

}  // namespace qx::sim
