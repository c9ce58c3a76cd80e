// The Vorn MCU of the E1xx chips as the driver sees it over USB: it takes command packets
// from the command bulk-out endpoint (the device's first bulk-out endpoint, which the
// driver's rotated pipe table calls pipe 4) and records them. It answers by the command:
// - a command packet (type 2) with a sequence tag (1-15) and an id the firmware serves gets
//   one command-response event carrying that tag on the bulk-in endpoint; an answer to
//   tag 1 carries the crystal frequency offset in payload byte 8;
// - a command with tag 0 is fire-and-forget: no answer;
// - an id the firmware does not serve, or a packet of another type, gets no answer;
// - a planner (SetAnswerPlanner: the chip's firmware, e.g. its calibrations) may withhold the
//   answer or delay it by the time the command takes.
// On an E1F6-class device a command 30 is carried out when it arrives: the radio tunes
// (sim/device/vorn_channel_switch.h).
// Answers leave at once or after a settable delay on the clock (the host controller's timed
// work: the device never blocks). Transfers that are not command packets (port bits 30-31
// other than 1: management frames, firmware chunks) are left to the next behaviour or the
// device's own record.
//
// Event framing on the bulk-in pipe: one event per transfer, its first word the event's
// information word (payload length in bits 0-12, tag in 16-19, event type 0 in 20-23,
// packet type in 27-29, port 1 in 30-31), the payload right after it.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include "platform/kernel/mutex.h"
#include <set>
#include <utility>
#include <vector>

#include "sim/device/device_behaviour.h"

namespace qx::sim {

class SimUsbDevice;

// One command packet as the MCU received it.
struct McuCommandRecord {
    uint8_t id;
    uint8_t tag;
    uint8_t type;
    uint8_t port;
    std::vector<uint8_t> payload;    // the length the information word gave
    size_t transferLength;           // bytes of the whole bulk-out transfer
    std::vector<uint8_t> raw;        // the whole transfer
    bool answered;                   // an answer was sent or is on its way
    uint64_t sequence;               // 0, 1, 2 ... in the order the packets arrived
    int64_t receivedAt;              // clock ticks when it arrived
};

// What the chip's firmware does with a command the MCU would answer.
struct McuAnswerPlan {
    bool answers = true;
    uint64_t settleUs = 0;           // added to the model's answer delay
};

class SimVornMcu final : public DeviceBehaviour {
public:
    static constexpr uint32_t RESPONSE_PAYLOAD_BYTES = 16;
    static constexpr uint32_t FREQ_OFFSET_BYTE = 8;
    static constexpr uint8_t COMMAND_PACKET_TYPE = 2;

    // Creates the model and adds it to the device; the device owns it.
    static SimVornMcu& Attach(SimUsbDevice& device);
    // Cancels the answers still on their way.
    ~SimVornMcu() override;

    bool OnBulkOut(SimUsbDevice& device, uint8_t endpoint, const uint8_t* data, size_t length) override;

    // The command ids the firmware serves.
    static bool ServesCommand(uint8_t id);

    // ---- timing and fault injection ----
    // Answers leave this many microseconds of clock time after their command (0: at once).
    void SetAnswerDelayUs(uint64_t us);
    // The next `count` tagged commands (-1: every one until AnswerAgain) go unanswered.
    void StopAnswering(int count = -1);
    void AnswerAgain();
    // Commands with this id go unanswered (the firmware lost its handler) until restored.
    void SetSilentCommand(uint8_t id, bool silent);
    // Commands with this id whose first payload word is `firstWord` (a calibration id) go
    // unanswered until restored.
    void SetSilentCommand(uint8_t id, uint32_t firstWord, bool silent);
    // Decides for every command the MCU would answer; one planner (the last set).
    using AnswerPlanner = std::function<McuAnswerPlan(const McuCommandRecord&)>;
    void SetAnswerPlanner(AnswerPlanner planner);
    // The crystal frequency offset sent in answers to tag 1.
    void SetCrystalOffset(uint8_t offset);

    // Called for every command packet the MCU took (answered or not), with the device locked
    // and after it was recorded: the chip's firmware acting on the command. Must not block.
    using CommandListener = std::function<void(SimUsbDevice&, const McuCommandRecord&)>;
    void OnCommand(CommandListener listener);
    // Called when an answer is placed on the bulk-in pipe, with the command's sequence and
    // the clock ticks; the MCU's lock is not held. Must not block.
    using AnswerListener = std::function<void(uint64_t sequence, int64_t at)>;
    void OnAnswer(AnswerListener listener);

    // ---- what arrived ----
    std::vector<McuCommandRecord> Commands();
    std::vector<McuCommandRecord> TakeCommands();
    size_t CommandCount();
    uint64_t AnswersSent();     // answers placed on the bulk-in pipe
    size_t AnswersOnTheirWay(); // delayed answers not sent yet
    // Malformed transfers on the command endpoint (length field beyond the transfer).
    uint64_t RejectedTransfers();

    // Builds the event the model sends for a command with this tag (also for tests that
    // feed the driver's receive side directly).
    static std::vector<uint8_t> BuildResponse(uint8_t tag, uint8_t crystalOffset);

private:
    struct DelayedAnswer {
        SimVornMcu* mcu;
        uint64_t timerId;
        uint64_t sequence;
        std::vector<uint8_t> event;
    };

    SimVornMcu(SimUsbDevice& device, uint8_t commandEndpoint) : device_(device), commandEndpoint_(commandEndpoint) {}
    // Decides, counts down StopAnswering and asks the planner; the settle time in `settleUs`.
    bool Answers(const McuCommandRecord& record, uint64_t& settleUs);
    void Answered(uint64_t sequence);
    static void SendDelayed(void* context);

    SimUsbDevice& device_;
    const uint8_t commandEndpoint_;
    qx::platform::Mutex mutex_;
    std::vector<McuCommandRecord> commands_;
    int silentCount_ = 0;   // > 0: that many left unanswered; -1: all
    std::set<uint8_t> silentIds_;
    std::set<std::pair<uint8_t, uint32_t>> silentSubIds_;
    AnswerPlanner planner_;
    std::vector<AnswerListener> answerListeners_;
    uint64_t nextSequence_ = 0;
    uint64_t answerDelayUs_ = 0;
    std::list<DelayedAnswer> delayed_;
    uint8_t crystalOffset_ = 0;
    uint64_t answers_ = 0;
    uint64_t rejected_ = 0;
    std::vector<CommandListener> listeners_;
};

}  // namespace qx::sim
