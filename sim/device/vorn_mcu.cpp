/*
 * Turns command packets into records and, where due, into command-response events on the bulk-in
 * pipe. OnBulkOut decodes and records a packet under the mutex, and Answers decides whether a
 * reply is due. The reply either leaves in the same call or waits in delayed_ until a host
 * controller timer runs SendDelayed. Both paths tell the answer listeners just before the event is
 * queued. Listeners run from copied lists with the mutex released, whereas the planner runs with
 * it held.
 */
#include "sim/device/vorn_mcu.h"

#include <algorithm>
#include <memory>

#include "driver/include/byte_order.h"
#include "platform/kernel/clock.h"
#include "platform/usb/host_controller.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/vorn_channel_switch.h"

namespace qx::sim {

namespace {

constexpr uint32_t kInfoBytes = 4;
constexpr uint32_t kLengthMask = 0x3FFF;  // command: bits 0-13
constexpr uint8_t kPortCpu = 1;
constexpr uint8_t kPktTypeResponse = 2;
constexpr uint8_t kEventCommandResponse = 0;
constexpr uint8_t kTagNone = 0;

// The command ids the firmware has a handler for.
constexpr uint8_t kServedCommands[] = {1, 2, 3, 8, 9, 10, 11, 16, 20, 21, 22, 25, 26, 28, 29, 30, 31, 33, 34};

}  // namespace

SimVornMcu& SimVornMcu::Attach(SimUsbDevice& device) {
    const std::vector<uint8_t> outs = device.BulkOutEndpointAddresses();
    const uint8_t endpoint = outs.empty() ? 0 : outs.front();
    auto mcu = std::unique_ptr<SimVornMcu>(new SimVornMcu(device, endpoint));
    SimVornMcu& ref = *mcu;
    device.AddBehaviour(std::move(mcu));
    // The E1F6-class firmware tunes the synthesiser itself on command 30.
    if (device.Model().group == ChipGroup::E1F6) {
        // Registered before the caller gets the reference, so it runs ahead of listeners added
        // later. Listeners see packets of every type, hence the type check; the tuning also
        // happens for a command that gets no answer.
        ref.OnCommand([](SimUsbDevice& d, const McuCommandRecord& command) {
            if (command.id == VORN_CMD_SWITCH_CHANNEL && command.type == COMMAND_PACKET_TYPE)
                CarryOutE1F6ChannelSwitch(d, command.payload);
        });
    }
    return ref;
}

// The ids are copied out so that cancelling happens without the lock: SendDelayed takes the same
// lock, and a destructor that held it while waiting for SendDelayed would deadlock.
SimVornMcu::~SimVornMcu() {
    std::vector<uint64_t> ids;
    {
        qx::platform::MutexLock lock(mutex_);
        for (const DelayedAnswer& answer : delayed_) ids.push_back(answer.timerId);
    }
    // Waits for an answer being sent at this moment; none is sent afterwards.
    for (uint64_t id : ids) qx::platform::HostControllerCancelScheduled(id);
}

bool SimVornMcu::ServesCommand(uint8_t id) {
    return std::find(std::begin(kServedCommands), std::end(kServedCommands), id) != std::end(kServedCommands);
}

// The length field counts the 16 payload bytes only, while the event is 20 bytes long. For tag 1
// the word is 0x10 | 0x10000 | 0x10000000 | 0x40000000 = 0x50010010, and the crystal offset lands
// at index 4 + 8 = 12.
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
    McuCommandRecord taken;
    std::vector<CommandListener> listeners;
    bool answeredAtOnce = false;
    std::vector<uint8_t> immediate;   // an answer that leaves at once, after the listeners
    {
        qx::platform::MutexLock lock(mutex_);
        // Trailing bytes beyond the payload are accepted: a length field of 8 needs 12 bytes, so a
        // 16-byte transfer passes and only 8 bytes become payload. A rejected transfer is consumed
        // too, but uses up no sequence number and reaches no listener.
        if (kInfoBytes + payloadLength > length) {
            ++rejected_;
            return true;
        }
        McuCommandRecord record;
        // For example, the word 0x51E30008 decodes to port 1, type 2, id 30, tag 3 and 8 payload
        // bytes.
        record.id = static_cast<uint8_t>(info >> 20 & 0x7F);
        record.tag = static_cast<uint8_t>(info >> 16 & 0xF);
        record.type = static_cast<uint8_t>(info >> 27 & 0x7);
        record.port = port;
        record.payload.assign(data + kInfoBytes, data + kInfoBytes + payloadLength);
        record.transferLength = length;
        record.raw.assign(data, data + length);
        record.answered = false;
        record.sequence = nextSequence_++;
        record.receivedAt = qx::platform::ClockNow();

        uint64_t settleUs = 0;
        if (Answers(record, settleUs)) {
            record.answered = true;
            // The offset is fixed here, so a later SetCrystalOffset does not change an answer
            // already waiting.
            std::vector<uint8_t> event = BuildResponse(record.tag, crystalOffset_);
            const uint64_t delayUs = answerDelayUs_ + settleUs;
            if (delayUs == 0) {
                ++answers_;
                immediate = std::move(event);
                answeredAtOnce = true;
            } else {
                // The timer gets the address of the list element, which std::list keeps valid
                // while other entries come and go. The lock held here makes SendDelayed wait until
                // timerId is stored.
                delayed_.push_back(DelayedAnswer{this, 0, record.sequence, std::move(event)});
                DelayedAnswer& answer = delayed_.back();
                const qx::platform::Ticks due = record.receivedAt + qx::platform::Ticks(delayUs) * qx::platform::kTicksPerUs;
                answer.timerId = qx::platform::HostControllerScheduleAt(due, &SimVornMcu::SendDelayed, &answer);
            }
        }
        taken = record;
        listeners = listeners_;
        commands_.push_back(std::move(record));
    }
    // The lock is free here, so a listener may call methods such as Commands(). Listeners return
    // before an immediate answer is queued, so what they changed is in place when the host sees
    // it.
    for (const CommandListener& listener : listeners) listener(device, taken);
    if (answeredAtOnce) {
        Answered(taken.sequence);
        device.QueueBulkIn(std::move(immediate));
    }
    return true;
}

void SimVornMcu::Answered(uint64_t sequence) {
    std::vector<AnswerListener> listeners;
    {
        qx::platform::MutexLock lock(mutex_);
        listeners = answerListeners_;
    }
    const int64_t at = qx::platform::ClockNow();
    for (const AnswerListener& listener : listeners) listener(sequence, at);
}

void SimVornMcu::OnAnswer(AnswerListener listener) {
    qx::platform::MutexLock lock(mutex_);
    answerListeners_.push_back(std::move(listener));
}

void SimVornMcu::SetAnswerPlanner(AnswerPlanner planner) {
    qx::platform::MutexLock lock(mutex_);
    planner_ = std::move(planner);
}

void SimVornMcu::OnCommand(CommandListener listener) {
    qx::platform::MutexLock lock(mutex_);
    listeners_.push_back(std::move(listener));
}

// Called with the lock held.
bool SimVornMcu::Answers(const McuCommandRecord& record, uint64_t& settleUs) {
    // The silent count is tested last so that only commands that would otherwise be answered use
    // it up: after StopAnswering(2), a tag 0 command leaves the count at 2, the next two
    // answerable ones stay silent and the third is answered.
    if (record.tag == kTagNone || record.type != COMMAND_PACKET_TYPE || !ServesCommand(record.id)) return false;
    if (silentIds_.count(record.id) != 0) return false;
    if (record.payload.size() >= 4 && silentSubIds_.count({record.id, GetLe32(record.payload.data())}) != 0)
        return false;
    if (planner_) {
        const McuAnswerPlan plan = planner_(record);
        if (!plan.answers) return false;
        settleUs = plan.settleUs;
    }
    if (silentCount_ == -1) return false;
    if (silentCount_ > 0) {
        --silentCount_;
        return false;
    }
    return true;
}

// On the host controller's thread when the delay has passed. The answer stays listed until
// it is sent, so the destructor can wait for it.
void SimVornMcu::SendDelayed(void* context) {
    auto* answer = static_cast<DelayedAnswer*>(context);
    SimVornMcu* mcu = answer->mcu;
    std::vector<uint8_t> event;
    uint64_t sequence = 0;
    {
        qx::platform::MutexLock lock(mcu->mutex_);
        event = answer->event;
        sequence = answer->sequence;
        ++mcu->answers_;
    }
    mcu->Answered(sequence);
    mcu->device_.QueueBulkIn(std::move(event));
    qx::platform::MutexLock lock(mcu->mutex_);
    // Matched by address, since the timer's context is the entry itself; the pointer is dead after
    // this. Removing it last means AnswersOnTheirWay drops only after the event was queued.
    mcu->delayed_.remove_if([&](const DelayedAnswer& a) { return &a == answer; });
}

void SimVornMcu::SetAnswerDelayUs(uint64_t us) {
    qx::platform::MutexLock lock(mutex_);
    answerDelayUs_ = us;
}

void SimVornMcu::SetSilentCommand(uint8_t id, uint32_t firstWord, bool silent) {
    qx::platform::MutexLock lock(mutex_);
    if (silent)
        silentSubIds_.insert({id, firstWord});
    else
        silentSubIds_.erase({id, firstWord});
}

void SimVornMcu::SetSilentCommand(uint8_t id, bool silent) {
    qx::platform::MutexLock lock(mutex_);
    if (silent)
        silentIds_.insert(id);
    else
        silentIds_.erase(id);
}

size_t SimVornMcu::AnswersOnTheirWay() {
    qx::platform::MutexLock lock(mutex_);
    return delayed_.size();
}

// A negative count becomes -1, the one value Answers treats as endless; 0 has the same effect as
// AnswerAgain.
void SimVornMcu::StopAnswering(int count) {
    qx::platform::MutexLock lock(mutex_);
    silentCount_ = count < 0 ? -1 : count;
}

void SimVornMcu::AnswerAgain() {
    qx::platform::MutexLock lock(mutex_);
    silentCount_ = 0;
}

void SimVornMcu::SetCrystalOffset(uint8_t offset) {
    qx::platform::MutexLock lock(mutex_);
    crystalOffset_ = offset;
}

std::vector<McuCommandRecord> SimVornMcu::Commands() {
    qx::platform::MutexLock lock(mutex_);
    return commands_;
}

// Empties the record but not the numbering: the next command continues the sequence.
std::vector<McuCommandRecord> SimVornMcu::TakeCommands() {
    qx::platform::MutexLock lock(mutex_);
    std::vector<McuCommandRecord> taken;
    taken.swap(commands_);
    return taken;
}

size_t SimVornMcu::CommandCount() {
    qx::platform::MutexLock lock(mutex_);
    return commands_.size();
}

uint64_t SimVornMcu::AnswersSent() {
    qx::platform::MutexLock lock(mutex_);
    return answers_;
}

uint64_t SimVornMcu::RejectedTransfers() {
    qx::platform::MutexLock lock(mutex_);
    return rejected_;
}

}  // namespace qx::sim
