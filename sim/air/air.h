// The radio medium between simulated devices, peers and the frame injector. A radio sends a
// frame on a channel with a PHY setting and a power; every other radio tuned to that channel
// hears it at the sender's power less the path loss of their link, unless the link's loss
// model drops it or the signal is too weak to decode. Loss draws come from the air's seed
// (a run's seed), so a run replays the same losses. Each transmission is recorded with its
// airtime; sending takes no time on the clock.
//
// Acknowledgements: a radio given an acknowledgement address (SetAckAddress) answers each
// data or management frame addressed to it that it heard with an ACK, which goes on the air
// (recorded and captured, lost like any frame, heard by no radio's queue). SendAcknowledged
// sends a frame that expects one and sends it again, Retry bit set, until it is acknowledged
// or its retry limit is spent; a receiver drops the repeats it already has (RetryFilter).
// Transmit sends once and waits for nothing. SendTries is SendAcknowledged with the rate and
// the protection (an RTS answered with a CTS, or a CTS-to-self) of each try given by the
// sender's MAC.
//
// Losses: a link's loss rate drops frames at random; with the PER curve on (UsePerCurve) a
// receiver also loses each frame with the packet error rate of its PHY rate at the link's SNR
// (sim/air/per_curve.h). The SNR is the sender's power less the path loss over the noise
// floor, or the link's SNR profile at the time of sending when it has one
// (sim/air/snr_profile.h). A radio whose receiver loses some of the SNR (SetReceiverLoss)
// fails, besides, the share of frames that decode at the SNR but not at the SNR less its
// loss (ImpairedLossShare): lost like any frame (no ACK), and queued to it marked fcsError so
// its device counts the FCS error. A frame that overloads a radio's receiver (SetReceiverOverload)
// is lost the same way.
//
// Airtime: SendTries reports how long its sender held the medium (SendOutcome::airtimeUs).
// With LimitByAirtime on, a device's link waits that long before it takes the next frame
// (sim/air/device_air_link.h); off, the air keeps no time.
//
// Block acks: a radio with a responder (SetResponder) may answer a frame to its address with
// a Block Ack instead of the ACK (a frame of an A-MPDU under an agreement), and answers Block
// Ack Requests that ask for one. A response goes on the air like an ACK; SendAcknowledged
// takes it as the acknowledgement. Transmit sends the responses of responders too (a receiver
// answers whatever its sender expects), but no default ACK.
//
// Thread-safe; Transmit never blocks and may be called from a device hook at dispatch level.
//
//   qx::sim::Air air(qx::platform::RunSeed());
//   RadioId ap = air.AddRadio("ap", 6), sta = air.AddRadio("sta", 6);
//   air.SetPathLoss(ap, sta, 70);
//   air.Transmit(ap, {6, phy, 20, beacon});
//   for (const HeardFrame& heard : air.TakeHeard(sta)) ...
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/mutex.h"
#include "sim/air/air_phy.h"
#include "sim/air/pcap_file.h"
#include "sim/air/snr_profile.h"

namespace qx::sim {

using RadioId = uint32_t;
using AirAddress = std::array<uint8_t, 6>;

// One frame as sent: the 802.11 frame (no FCS) and how it went on the air.
// The largest carrier offset a radio of the air has, ppm either way (a crystal's error).
constexpr int CARRIER_PPM_LIMIT = 100;

struct AirFrame {
    uint8_t channel = 1;
    AirPhy phy;
    int8_t powerDbm = 20;
    std::vector<uint8_t> bytes;
    bool ampdu = false;  // sent inside an A-MPDU
    std::optional<int8_t> ratePowerDbm = std::nullopt;  // the power the sender's per-rate registers set (capture only)
};

// A radio's immediate responses. The air calls Respond, under its own lock, for every unicast
// data, management or Block Ack Request frame that the radio heard and whose Address 1 it
// acknowledges (SetAckAddress). It returns the frame to send in answer (a Block Ack), or
// nothing: then a data or management frame gets the air's ACK (from SendAcknowledged) and a
// Block Ack Request no answer. Respond must not call the air.
class AirResponder {
public:
    virtual std::optional<std::vector<uint8_t>> Respond(const AirFrame& frame) = 0;
    // Whether the radio is awake to answer at all (a sleeping radio acknowledges nothing).
    // Called under the air's lock.
    virtual bool Awake() { return true; }

protected:
    ~AirResponder() = default;
};

// How a try is protected: not at all, by an RTS its receiver answers with a CTS, or by a CTS
// the sender addresses to itself.
enum class AirProtection : uint8_t { NONE, RTS_CTS, CTS_TO_SELF };

// One try of a frame as the sender's MAC makes it: its rate, and what goes before it.
struct AirTry {
    AirPhy phy;
    AirProtection protection = AirProtection::NONE;
    AirPhy protectionPhy;  // the rate of the RTS or CTS-to-self
    std::optional<int8_t> ratePowerDbm = std::nullopt;  // the sender's per-rate power at this try's rate
};

// The tries of one send as the sender's MAC makes them, asked for one at a time as the send
// reaches them: At(0), At(1), ... in turn, up to At(Count() - 1).
class AirTryPlan {
public:
    virtual size_t Count() const = 0;  // the first send and the retries
    virtual AirTry At(size_t attempt) = 0;

protected:
    ~AirTryPlan() = default;
};

// One frame as a radio heard it.
struct HeardFrame {
    uint64_t transmission = 0;  // the number of the transmission (1, 2, ...)
    RadioId from = 0;
    AirFrame frame;
    int rssiDbm = 0;
    int snrDb = 0;
    qx::platform::Ticks time = 0;
    bool fcsError = false;  // heard but not decoded: its receiver's loss of SNR cost it
};

// The record of one transmission.
struct TransmissionRecord {
    uint64_t number = 0;
    qx::platform::Ticks time = 0;
    RadioId from = 0;
    uint8_t channel = 0;
    AirPhy phy;
    int8_t powerDbm = 0;
    std::optional<int8_t> ratePowerDbm;  // the sender's per-rate power, when its chip sets one
    uint32_t length = 0;
    uint32_t airtimeUs = 0;           // 0 when the PHY setting has no rate
    std::vector<RadioId> heardBy;     // in the order the radios were added
    std::vector<RadioId> lostAt;      // tuned and in range, dropped by the link's loss model
    bool ack = false;                 // an acknowledgement (heard by no radio's queue)
    bool protection = false;          // an RTS, or a CTS sent ahead of a frame (heard by no queue)
    std::vector<uint8_t> bytes;       // an acknowledgement's or protection's frame; else empty
};

// What went on the air so far. Losses count per receiver: a group frame lost at two radios
// counts twice.
struct AirCounts {
    uint64_t frames = 0;         // transmissions of frames, retries included, ACKs not
    uint64_t retries = 0;        // repeated sends of an unacknowledged frame
    uint64_t acks = 0;           // acknowledgements sent
    uint64_t framesLost = 0;     // receptions of a frame dropped by the loss model
    uint64_t acksLost = 0;       // acknowledgements dropped before their sender's peer
    uint64_t acknowledged = 0;   // sends that expected an ACK and got one
    uint64_t undelivered = 0;    // sends that expected an ACK and ran out of retries
    uint64_t protections = 0;    // RTS and CTS frames, answers to an RTS included
};

// The tries of one sender's acknowledged SendTries sends: every try (first sends and
// retries) and those that drew no acknowledgement.
struct TryCounts {
    uint64_t tries = 0;
    uint64_t failed = 0;
};

// The outcome of SendAcknowledged.
struct SendOutcome {
    bool group = false;          // a group-addressed or control frame: sent once, no ACK expected
    bool acknowledged = false;
    uint32_t attempts = 0;       // transmissions of the frame (1 + retries)
    // The time the sender held the medium: per try DIFS and the mean backoff of its contention
    // window, the protection, the frame, then SIFS and the ACK (or the ACK timeout, as long).
    uint32_t airtimeUs = 0;
};

class Air {
public:
    static constexpr int NOISE_FLOOR_DBM = -95;
    static constexpr int MIN_SNR_DB = 4;              // weaker frames are not decoded
    static constexpr int DEFAULT_PATH_LOSS_DB = 50;   // links without a path loss of their own
    static constexpr size_t HEARD_LIMIT = 1024;       // per radio; the oldest heard frame goes first
    static constexpr size_t RECORD_LIMIT = 8192;      // transmissions kept; the oldest go first

    explicit Air(uint64_t seed);
    ~Air();
    Air(const Air&) = delete;
    Air& operator=(const Air&) = delete;

    RadioId AddRadio(const std::string& name, uint8_t channel, int8_t powerDbm = 20);
    void Tune(RadioId radio, uint8_t channel);
    uint8_t ChannelOf(RadioId radio);
    int8_t PowerOf(RadioId radio);
    std::string NameOf(RadioId radio);
    // How far a radio's carrier is off its channel's nominal frequency (ppm of it, within
    // CARRIER_PPM_LIMIT; 0 by default). A receiver's frequency-offset report is the sender's
    // carrier less its own.
    void SetCarrierPpm(RadioId radio, double ppm);
    double CarrierPpmOf(RadioId radio);

    // The path loss (dB) and the share of frames lost (0 to 1) between two radios, both ways.
    void SetPathLoss(RadioId a, RadioId b, int lossDb);
    void SetLossRate(RadioId a, RadioId b, double rate);
    // The share of frames and ACKs lost (0 to 1) on every link without a rate of its own
    // (qxsim's --loss).
    void SetDefaultLossRate(double rate);
    // The SNR of a link over time, both ways, in place of its path loss (an empty profile
    // restores the path loss). The signal heard is then the SNR over the noise floor.
    void SetSnrProfile(RadioId a, RadioId b, SnrProfile profile);
    // Whether receivers lose frames by the PER curve of their rate (off by default).
    void UsePerCurve(bool on);
    // Whether senders that model their MAC's timing (DeviceAirLink) hold the medium for the
    // airtime of each send, so a faster rate carries more frames a second (off by default:
    // every send takes no time).
    void LimitByAirtime(bool on);
    bool AirtimeLimited();
    // The unicast address a radio acknowledges; none: it acknowledges nothing.
    void SetAckAddress(RadioId radio, std::optional<AirAddress> address);
    // Unicast frames to the address the radio last acknowledged that ran out of tries while it
    // acknowledged nothing (its receiver switched off, as a calibration does): frames lost to
    // the radio's own off time, not to the air.
    uint64_t MissedWhileOff(RadioId radio);
    // The radio's responder (null: none). The caller keeps it alive until it is replaced;
    // once this returns, the old one is no longer called.
    void SetResponder(RadioId radio, AirResponder* responder);
    // The frames a radio keeps of those it hears (a listener after a few kinds of frame):
    // the others count as heard but stay out of its queue. Null: every frame.
    using HeardFilter = bool (*)(const std::vector<uint8_t>& frame);
    void FilterHeard(RadioId radio, HeardFilter keep);
    // The SNR (dB) a radio's receiver loses, asked at each frame it hears; null: none. It runs
    // under the air's lock and must take no lock a sender may hold while it sends.
    using ReceiverLoss = std::function<double()>;
    void SetReceiverLoss(RadioId radio, ReceiverLoss loss);
    // Whether a frame heard at rssiDbm overloads the radio's receiver (lost, counted as an FCS
    // error); null: never. Asked once per frame heard, under the same rule as ReceiverLoss.
    using ReceiverOverload = std::function<bool(int rssiDbm)>;
    void SetReceiverOverload(RadioId radio, ReceiverOverload overload);

    // Puts a frame on the air; returns its transmission number.
    uint64_t Transmit(RadioId from, const AirFrame& frame);
    // Puts a unicast data or management frame, or a Block Ack Request that asks for an answer,
    // on the air until the radio that owns its Address 1 acknowledges it (an ACK or a Block
    // Ack), at most 1 + retryLimit times; other frames go once.
    SendOutcome SendAcknowledged(RadioId from, AirFrame frame, uint8_t retryLimit);
    // Sends a frame by the sender MAC's plan: try i at tries[i] (the first send, then each
    // retry), with its protection before it. A try whose RTS draws no CTS fails without the
    // frame. When `expectAnswer` is false, or the frame is one that no radio acknowledges
    // (group-addressed, control), it goes once at the first try's rate as Transmit sends
    // it, after a CTS-to-self when that try asks for protection of either kind.
    SendOutcome SendTries(RadioId from, AirFrame frame, const std::vector<AirTry>& tries, bool expectAnswer = true);
    // The same with the tries planned as they come (a frame acknowledged at once needs one).
    SendOutcome SendTries(RadioId from, AirFrame frame, AirTryPlan& tries, bool expectAnswer = true);
    AirCounts Counts();
    TryCounts TriesOf(RadioId from);

    // The frames a radio heard since the last call, oldest first.
    std::vector<HeardFrame> TakeHeard(RadioId radio);
    // Waits (a platform wait) until the radio has heard a frame, Wake is called for it or the
    // clock reaches `deadline`, and takes what it heard (possibly nothing).
    std::vector<HeardFrame> WaitHeard(RadioId radio, qx::platform::Ticks deadline = INT64_MAX);
    void Wake(RadioId radio);
    // Heard frames a radio lost to its full queue.
    uint64_t OverflowCount(RadioId radio);
    // Every frame a radio heard so far, taken or not (ACKs are heard by no queue).
    uint64_t HeardCount(RadioId radio);
    std::vector<TransmissionRecord> Transmissions();
    // The airtime (us) of the radio's own transmissions, ACKs and protection included, that
    // started at `since` or later (of those still recorded).
    uint64_t SentUs(RadioId radio, qx::platform::Ticks since);

    // Writes every later transmission to a radiotap capture, as a monitor at the default
    // path loss from every sender hears it; false when the file cannot be created.
    bool StartCapture(const std::string& path);
    void FlushCapture();

private:
    struct Radio {
        std::string name;
        uint8_t channel = 0;
        int8_t powerDbm = 0;
        std::deque<HeardFrame> heard;
        uint64_t overflow = 0;
        std::optional<AirAddress> ackAddress;
        std::optional<AirAddress> lastAckAddress;  // the last address it acknowledged
        uint64_t missedWhileOff = 0;
        AirResponder* responder = nullptr;
        HeardFilter keep = nullptr;
        ReceiverLoss receiverLoss;
        ReceiverOverload receiverOverload;
        double carrierPpm = 0;
        bool wake = false;
        int waiters = 0;                 // threads in WaitHeard: a heard frame notifies them
        uint64_t heardTotal = 0;
        TryCounts tries;                 // its acknowledged SendTries sends
        // Signalled when the radio hears a frame or is woken: only its own waiter wakes.
        std::unique_ptr<qx::platform::Condition> heardChanged = std::make_unique<qx::platform::Condition>();
    };
    struct Link {
        int lossDb = DEFAULT_PATH_LOSS_DB;
        std::optional<double> lossRate;  // none: the default rate
        SnrProfile snr;                  // empty: the path loss decides
    };
    Radio& RadioLocked(RadioId radio);
    Link& LinkLocked(RadioId a, RadioId b);
    bool LostLocked(uint64_t transmission, RadioId receiver, double rate, uint64_t salt = 0) const;
    // One transmission; `deliver` false keeps it out of every radio's queue (an ACK, or with
    // `protection` an RTS or CTS). A delivered frame is not queued yet: the radios that keep
    // it are left in deliveries_ for DeliverLocked, which the caller runs before the next
    // delivered transmission (with nothing between them that could see the queues).
    const TransmissionRecord& TransmitLocked(RadioId from, const AirFrame& frame, bool deliver,
                                             bool protection = false);
    // Queues transmission `sent` of `frame` at the radios in deliveries_, each a copy; the last
    // one is given `giveaway` (the frame itself, at its last use) when there is one.
    void DeliverLocked(const TransmissionRecord& sent, const AirFrame& frame, AirFrame* giveaway);
    // The protection of one try of `frame`; true when the frame may follow (no RTS, or the
    // RTS drew its CTS).
    bool ProtectLocked(RadioId from, const AirFrame& frame, const AirTry& attempt, bool expectAnswer);
    std::optional<RadioId> AckOwnerLocked(const std::vector<uint8_t>& frame, uint8_t channel);
    // A unicast frame ran out of tries: counted for a radio on its channel that owns its
    // Address 1 but has its receiver off.
    void NoteMissedWhileOffLocked(uint8_t channel, const AirAddress& receiver);
    // The owner's answer to a frame it heard (`sent`): its responder's, else an ACK when
    // `ackByDefault` and the frame is data or management. True when an answer went out and
    // the sender heard it.
    bool AnswerLocked(RadioId from, const AirFrame& frame, const TransmissionRecord& sent, bool ackByDefault);

    qx::platform::Mutex mutex_;
    const uint64_t seed_;
    std::vector<Radio> radios_;                       // RadioId - 1
    std::map<std::pair<RadioId, RadioId>, Link> links_;  // lower id first
    // The last RECORD_LIMIT transmissions, a ring: once full, the oldest entry (at
    // recordsOldest_) is written over in place, its storage kept.
    std::vector<TransmissionRecord> records_;
    size_t recordsOldest_ = 0;
    qx::platform::Ticks sendTime_ = 0;  // the clock at the send in hand: its frames go at once
    struct Delivery {
        RadioId to;
        int rssiDbm;
        int snrDb;
        bool fcsError;
    };
    std::vector<Delivery> deliveries_;  // of the last delivered transmission, not yet queued
    uint64_t transmissions_ = 0;
    double defaultLossRate_ = 0;
    bool perCurve_ = false;
    bool airtimeLimited_ = false;
    AirCounts counts_;
    std::unique_ptr<PcapFileWriter> capture_;
};

}  // namespace qx::sim
