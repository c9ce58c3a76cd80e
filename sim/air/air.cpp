/*
 * Simulates a shared radio medium: a frame sent by one radio is judged at every other radio on its
 * channel, and each of those either hears it, loses it or is out of range. Single sends and sends
 * with retries both go through TransmitLocked, which records the transmission and collects
 * deliveries, then AnswerLocked, which plays the receiver's reply, and DeliverLocked, which fills
 * the receivers' queues. Readers empty those queues by polling or by waiting on a condition. All
 * shared state sits behind mutex_, and methods ending in Locked expect the caller to hold it.
 * Losses are drawn from a hash of the seed and the transmission number, so the same sequence of
 * sends meets the same draws.
 */
#include "sim/air/air.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "driver/include/byte_order.h"
#include "sim/air/per_curve.h"
#include "sim/air/radiotap.h"
#include "sim/wire/ieee80211.h"

namespace qx::sim {
namespace {

// A well-mixed 64-bit hash (the finaliser of SplitMix64).
uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Salt of the PER curve's draws, apart from the loss-rate draws.
constexpr uint64_t PER_DRAW_SALT = 1ull << 63;
// Salt of the draws of a receiver's loss of SNR.
constexpr uint64_t IMPAIRED_DRAW_SALT = 1ull << 62;
// Short interframe space before a CTS, a frame after its protection, and an ACK.
constexpr uint32_t SIFS_2GHZ_US = 10;
constexpr uint32_t SIFS_5GHZ_US = 16;
// Largest time the Duration field can carry, since its top bit marks other uses of the field.
// ControlFrame clamps to it.
constexpr uint32_t DURATION_MAX_US = 0x7FFF;
// Contention before each try: DIFS (SIFS and two short slots), then on average half the
// contention window, which doubles from CW_MIN with each retry up to CW_MAX.
constexpr uint32_t SLOT_US = 9;
constexpr uint32_t CW_MIN = 15;
constexpr uint32_t CW_MAX = 1023;

}  // namespace

Air::Air(uint64_t seed) : seed_(seed) {
    records_.reserve(RECORD_LIMIT);  // a record stays in place while later ones are added
}

Air::~Air() = default;

// Radio ids count from 1, so id n lives at index n - 1, and 0 is free to mean "nobody" in
// AckOwnerLocked. An unknown id throws instead of reading outside radios_.
Air::Radio& Air::RadioLocked(RadioId radio) {
    if (radio == 0 || radio > radios_.size()) throw std::out_of_range("no such radio on the air");
    return radios_[radio - 1];
}

// The key is the pair with the smaller id first, so a link has the same settings in both
// directions: (3, 1) and (1, 3) both find (1, 3). A pair that was never set gets a default entry
// on first use.
Air::Link& Air::LinkLocked(RadioId a, RadioId b) {
    return links_[a < b ? std::make_pair(a, b) : std::make_pair(b, a)];
}

// Whether the loss model drops one transmission at one receiver: a draw that depends on the
// seed, the transmission and the receiver only, whatever the order of the deliveries.
bool Air::LostLocked(uint64_t transmission, RadioId receiver, double rate, uint64_t salt) const {
    if (rate <= 0) return false;
    // The shift binds before the xor, so the transmission number sits above the low 20 bits and
    // the receiver id within them. Adding the salt gives each kind of loss its own draw for the
    // same transmission and receiver.
    const uint64_t draw = Mix(seed_ ^ Mix((transmission << 20 ^ receiver) + salt));
    // The top 53 bits fit a double exactly and give a value from 0 up to but not including 1, so a
    // rate of 1 drops everything. A rate of 0.25 drops the draws below a quarter.
    return static_cast<double>(draw >> 11) / static_cast<double>(1ull << 53) < rate;
}

RadioId Air::AddRadio(const std::string& name, uint8_t channel, int8_t powerDbm) {
    qx::platform::MutexLock lock(mutex_);
    Radio radio;
    radio.name = name;
    radio.channel = channel;
    radio.powerDbm = powerDbm;
    radios_.push_back(std::move(radio));
    // The size after the push is the new radio's id: the first radio gets 1.
    return static_cast<RadioId>(radios_.size());
}

void Air::Tune(RadioId radio, uint8_t channel) {
    qx::platform::MutexLock lock(mutex_);
    RadioLocked(radio).channel = channel;
}

uint8_t Air::ChannelOf(RadioId radio) {
    qx::platform::MutexLock lock(mutex_);
    return RadioLocked(radio).channel;
}

int8_t Air::PowerOf(RadioId radio) {
    qx::platform::MutexLock lock(mutex_);
    return RadioLocked(radio).powerDbm;
}

void Air::SetCarrierPpm(RadioId radio, double ppm) {
    qx::platform::MutexLock lock(mutex_);
    RadioLocked(radio).carrierPpm = ppm;
}

double Air::CarrierPpmOf(RadioId radio) {
    qx::platform::MutexLock lock(mutex_);
    return RadioLocked(radio).carrierPpm;
}

std::string Air::NameOf(RadioId radio) {
    qx::platform::MutexLock lock(mutex_);
    return RadioLocked(radio).name;
}

// Counts only while the link has no SNR profile value for the moment of sending; a profile value
// replaces the whole power and path loss sum in TransmitLocked.
void Air::SetPathLoss(RadioId a, RadioId b, int lossDb) {
    qx::platform::MutexLock lock(mutex_);
    LinkLocked(a, b).lossDb = lossDb;
}

// A rate set here takes the place of the default one for this link, even when it is 0, which makes
// the link free of these losses whatever the default says.
void Air::SetLossRate(RadioId a, RadioId b, double rate) {
    qx::platform::MutexLock lock(mutex_);
    LinkLocked(a, b).lossRate = rate;
}

void Air::SetDefaultLossRate(double rate) {
    qx::platform::MutexLock lock(mutex_);
    defaultLossRate_ = rate;
}

void Air::SetSnrProfile(RadioId a, RadioId b, SnrProfile profile) {
    qx::platform::MutexLock lock(mutex_);
    LinkLocked(a, b).snr = std::move(profile);
}

void Air::LimitByAirtime(bool on) {
    qx::platform::MutexLock lock(mutex_);
    airtimeLimited_ = on;
}

bool Air::AirtimeLimited() {
    qx::platform::MutexLock lock(mutex_);
    return airtimeLimited_;
}

void Air::UsePerCurve(bool on) {
    qx::platform::MutexLock lock(mutex_);
    perCurve_ = on;
}

void Air::SetAckAddress(RadioId radio, std::optional<AirAddress> address) {
    qx::platform::MutexLock lock(mutex_);
    Radio& r = RadioLocked(radio);
    r.ackAddress = address;
    // Clearing the address stops the radio from answering but keeps the last one, by which
    // NoteMissedWhileOffLocked recognises frames meant for a radio that is switched off.
    if (address) r.lastAckAddress = address;
}

uint64_t Air::MissedWhileOff(RadioId radio) {
    qx::platform::MutexLock lock(mutex_);
    return RadioLocked(radio).missedWhileOff;
}

// Called once for each send that ended without an acknowledgement, not once for each try. A radio
// counts it when it is on the channel, claims no address now, and last claimed this receiver's.
void Air::NoteMissedWhileOffLocked(uint8_t channel, const AirAddress& receiver) {
    for (Radio& radio : radios_)
        if (radio.channel == channel && !radio.ackAddress && radio.lastAckAddress == receiver) ++radio.missedWhileOff;
}

// Only the pointer is kept, so the responder must stay alive until it is replaced or cleared with
// null. Its methods run while mutex_ is held, so they must not call back into the public methods
// here, which take the same mutex.
void Air::SetResponder(RadioId radio, AirResponder* responder) {
    qx::platform::MutexLock lock(mutex_);
    RadioLocked(radio).responder = responder;
}

// A filter decides only what is queued for the radio. A frame it refuses still counts as heard and
// is still answered. An empty filter keeps everything.
void Air::FilterHeard(RadioId radio, HeardFilter keep) {
    qx::platform::MutexLock lock(mutex_);
    RadioLocked(radio).keep = keep;
}

void Air::SetReceiverLoss(RadioId radio, ReceiverLoss loss) {
    qx::platform::MutexLock lock(mutex_);
    RadioLocked(radio).receiverLoss = std::move(loss);
}

void Air::SetReceiverOverload(RadioId radio, ReceiverOverload overload) {
    qx::platform::MutexLock lock(mutex_);
    RadioLocked(radio).receiverOverload = std::move(overload);
}

// One try with no retries. A reply goes out only if the owner's responder supplies one, since no
// default ACK is asked for. The return value is the transmission number, by which the frame can be
// found in the records and the heard queues.
uint64_t Air::Transmit(RadioId from, const AirFrame& frame) {
    qx::platform::MutexLock lock(mutex_);
    // The time is read once for each public send, so the frame, its protection, its retries and
    // its answers all carry the same time in the records.
    sendTime_ = qx::platform::ClockNow();
    const TransmissionRecord& sent = TransmitLocked(from, frame, true);
    const uint64_t number = sent.number;
    DeliverLocked(sent, frame, nullptr);
    AnswerLocked(from, frame, sent, false);
    return number;
}

// Hands the frame to the receivers that the last delivering TransmitLocked collected. When
// giveaway is set it may be the same object as frame, so the caller must not rely on the frame's
// contents afterwards.
void Air::DeliverLocked(const TransmissionRecord& sent, const AirFrame& frame, AirFrame* giveaway) {
    for (size_t i = 0; i < deliveries_.size(); ++i) {
        const Delivery& d = deliveries_[i];
        Radio& radio = RadioLocked(d.to);
        // A full queue drops its oldest frame to make room, so a slow reader loses old frames and
        // keeps the latest ones.
        if (radio.heard.size() >= HEARD_LIMIT) {
            radio.heard.pop_front();
            ++radio.overflow;
        }
        const bool last = i + 1 == deliveries_.size();
        // Only the last receiver may take the frame by move, because earlier ones still need to
        // copy from it. With three receivers and a giveaway there are two copies and one move.
        radio.heard.push_back(HeardFrame{sent.number, sent.from, last && giveaway ? std::move(*giveaway) : AirFrame(frame),
                                         d.rssiDbm, d.snrDb, sent.time, d.fcsError});
        if (radio.waiters != 0) radio.heardChanged->NotifyAll();
    }
    deliveries_.clear();
}

// Puts one transmission on the air and decides its fate at each radio. The flags tell three kinds
// apart: deliver marks a frame for the queues, protection marks an RTS or CTS, and neither marks
// an answer. The returned reference points into the ring of records, so it holds only until
// RECORD_LIMIT further transmissions reuse the slot.
const TransmissionRecord& Air::TransmitLocked(RadioId from, const AirFrame& frame, bool deliver, bool protection) {
    // Called for its check alone: an unknown sender throws before any record or counter changes.
    RadioLocked(from);
    // Answers and protection frames leave the list alone, so the receivers of a data frame survive
    // the answer that SendTries plays before it delivers.
    if (deliver) deliveries_.clear();
    TransmissionRecord* slot;
    if (records_.size() < RECORD_LIMIT) {
        slot = &records_.emplace_back();
    } else {
        // Once full, the records form a ring: the oldest slot is overwritten and the mark moves on
        // by one. The lists must be emptied here because the code below appends to them, and bytes
        // is filled only for frames that are not delivered.
        slot = &records_[recordsOldest_];
        recordsOldest_ = (recordsOldest_ + 1) % RECORD_LIMIT;
        slot->heardBy.clear();
        slot->lostAt.clear();
        slot->bytes.clear();
    }
    TransmissionRecord& record = *slot;
    // Each try gets a new number and with it new loss draws, so a retry is not bound to repeat the
    // loss of the try before it.
    record.number = ++transmissions_;
    record.time = sendTime_;
    record.from = from;
    record.channel = frame.channel;
    record.phy = frame.phy;
    record.powerDbm = frame.powerDbm;
    record.ratePowerDbm = frame.ratePowerDbm;
    record.length = static_cast<uint32_t>(frame.bytes.size());
    record.airtimeUs = AirtimeUs(frame.phy, record.length).value_or(0);
    record.ack = !deliver && !protection;
    record.protection = protection;
    if (!deliver) record.bytes.assign(frame.bytes.begin(), frame.bytes.end());
    // An NDP (no MAC frame) takes the medium and the capture, but nobody hands one up.
    const bool handsUp = deliver && !frame.bytes.empty();

    for (RadioId id = 1; id <= radios_.size(); ++id) {
        Radio& radio = radios_[id - 1];
        if (id == from || radio.channel != frame.channel) continue;
        const Link& link = LinkLocked(from, id);
        const std::optional<double> profiled = link.snr.At(record.time);
        // If the floor were -95 dBm, a frame sent at 20 dBm over a loss of 70 dB would have an SNR
        // of 20 - 70 + 95 = 45 dB, and the RSSI below would come back to 45 - 95 = -50 dBm.
        const double linkSnr = profiled ? *profiled : double(frame.powerDbm - link.lossDb - NOISE_FLOOR_DBM);
        const int snr = static_cast<int>(std::lround(linkSnr));
        const int rssi = snr + NOISE_FLOOR_DBM;
        // Too weak to notice: the radio enters neither heardBy nor lostAt, so it does not raise
        // the loss counts either.
        if (linkSnr < MIN_SNR_DB) continue;
        const bool perLost =
            perCurve_ && LostLocked(record.number, id, PacketErrorRate(frame.phy, FrameSnrDb(linkSnr, frame.phy)),
                                    PER_DRAW_SALT);
        if (perLost || LostLocked(record.number, id, link.lossRate.value_or(defaultLossRate_))) {
            record.lostAt.push_back(id);
            continue;
        }
        const double impairmentDb = radio.receiverLoss ? radio.receiverLoss() : 0;
        const bool impaired =
            impairmentDb > 0 &&
            LostLocked(record.number, id, ImpairedLossShare(frame.phy, FrameSnrDb(linkSnr, frame.phy), impairmentDb),
                       IMPAIRED_DRAW_SALT);
        // The radio noticed the frame but could not decode it. It goes to lostAt, so no answer
        // follows, yet it is still queued with its FCS error flag set, unlike a frame lost to the
        // draws above, which leaves no trace in the queue.
        if (impaired || (radio.receiverOverload && radio.receiverOverload(rssi))) {
            record.lostAt.push_back(id);
            if (handsUp && (!radio.keep || radio.keep(frame.bytes))) deliveries_.push_back(Delivery{id, rssi, snr, true});
            continue;
        }
        // Set for answers, protection frames and NDPs too, because AnswerLocked and ProtectLocked
        // look here to learn who received what.
        record.heardBy.push_back(id);
        if (!handsUp) continue;
        ++radio.heardTotal;
        if (!radio.keep || radio.keep(frame.bytes)) deliveries_.push_back(Delivery{id, rssi, snr, false});
    }
    if (deliver) {
        ++counts_.frames;
        // Counts losses by receiver, not by frame: one frame lost at two radios adds 2.
        counts_.framesLost += record.lostAt.size();
    }
    if (protection) ++counts_.protections;

    // The capture takes every transmission once, whether or not anyone heard it. Its signal level
    // therefore assumes the default path loss instead of any one link's.
    if (capture_) {
        std::vector<uint8_t> bytes = BuildRadiotap(frame.channel, frame.phy,
                                                   static_cast<int8_t>(frame.powerDbm - DEFAULT_PATH_LOSS_DB),
                                                   static_cast<int8_t>(NOISE_FLOOR_DBM), frame.ratePowerDbm);
        bytes.insert(bytes.end(), frame.bytes.begin(), frame.bytes.end());
        capture_->Write(static_cast<uint64_t>(record.time / qx::platform::kTicksPerUs), bytes);
    }
    return record;
}

namespace {

uint32_t SifsUs(uint8_t channel) { return channel <= 14 ? SIFS_2GHZ_US : SIFS_5GHZ_US; }

// The rate an answer (ACK, CTS) to a frame at `phy` goes at: the frame's for CCK, else OFDM
// 6 Mb/s.
AirPhy AnswerPhy(const AirPhy& phy) { return phy.mode == AirMode::CCK ? phy : AirPhy{AirMode::OFDM, 0}; }

// Builds an RTS when a transmitter is given and a CTS when it is null, as a CTS has no Address 2.
// Bytes not set here stay zero.
std::vector<uint8_t> ControlFrame(uint8_t subtype, uint32_t durationUs, const uint8_t* receiver,
                                  const uint8_t* transmitter) {
    std::vector<uint8_t> f(transmitter ? RTS_FRAME_BYTES : CTS_FRAME_BYTES, 0);
    PutLe16(f.data(), FrameControlOf(FC_TYPE_CONTROL, subtype));
    PutLe16(&f[HDR_DURATION], static_cast<uint16_t>(std::min(durationUs, DURATION_MAX_US)));
    std::copy_n(receiver, MAC_ADDR_LEN, f.begin() + HDR_ADDR1);
    if (transmitter) std::copy_n(transmitter, MAC_ADDR_LEN, f.begin() + HDR_ADDR2);
    return f;
}

bool IsBlockAckRequest(const std::vector<uint8_t>& frame) {
    if (frame.size() < BAR_FRAME_BYTES) return false;
    const uint16_t fc = GetLe16(frame.data());
    return FrameTypeOf(fc) == FC_TYPE_CONTROL && FrameSubtypeOf(fc) == SUBTYPE_BLOCK_ACK_REQ;
}

// A unicast frame that its receiver answers: data, management, or a Block Ack Request (which
// asks for no answer when its ack-policy bit is set).
bool ExpectsAnswer(const std::vector<uint8_t>& frame) {
    // Requiring the header up to the end of Address 2 lets AnswerLocked copy the sender's address
    // out of the frame without a length check of its own.
    if (frame.size() < HDR_ADDR2 + MAC_ADDR_LEN || (frame[HDR_ADDR1] & GROUP_ADDRESS_BIT)) return false;
    const uint8_t type = FrameTypeOf(GetLe16(frame.data()));
    if (type == FC_TYPE_DATA || type == FC_TYPE_MGMT) return true;
    return IsBlockAckRequest(frame) && !(GetLe16(&frame[BAR_CONTROL]) & BAR_CONTROL_NO_ACK);
}

// DIFS and the mean backoff before try `attempt` (0: the first send).
uint32_t ContentionUs(uint8_t channel, size_t attempt) {
    // The window runs 15, 31, 63 and so on, reaching 1023 at attempt 6 and staying there. Capping
    // the shift at 10 keeps a long series of tries from overflowing it.
    const uint32_t window = std::min<uint32_t>(((CW_MIN + 1) << std::min<size_t>(attempt, 10)) - 1, CW_MAX);
    // For a first try on a 5 GHz channel this is 16 + 18 + 15 * 9 / 2 = 101 us, as the half is
    // rounded down to 67.
    return SifsUs(channel) + 2 * SLOT_US + window * SLOT_US / 2;
}

// The medium time of a try's protection and the SIFS after it: an RTS and the CTS that answers
// it (or the wait for one), or a CTS-to-self (also what a try with either protection sends
// ahead of a frame that expects no answer).
uint32_t ProtectionUs(const AirFrame& frame, const AirTry& attempt, bool expectAnswer) {
    // The same test opens ProtectLocked, so time is charged only when a protection frame is really
    // sent. Keep the two in step.
    if (attempt.protection == AirProtection::NONE || frame.bytes.size() < HDR_ADDR2 + MAC_ADDR_LEN) return 0;
    const uint32_t sifs = SifsUs(frame.channel);
    if (attempt.protection == AirProtection::CTS_TO_SELF || !expectAnswer)
        return AirtimeUs(attempt.protectionPhy, CTS_FRAME_BYTES).value_or(0) + sifs;
    return AirtimeUs(attempt.protectionPhy, RTS_FRAME_BYTES).value_or(0) + sifs +
           AirtimeUs(AnswerPhy(attempt.protectionPhy), CTS_FRAME_BYTES).value_or(0) + sifs;
}

// The medium time of the frame and, when it expects an answer, SIFS and the ACK (a missing ACK
// is waited for as long).
uint32_t FrameExchangeUs(const AirFrame& frame, bool expectAnswer) {
    const uint32_t dataUs = AirtimeUs(frame.phy, static_cast<uint32_t>(frame.bytes.size())).value_or(0);
    if (!expectAnswer) return dataUs;
    return dataUs + SifsUs(frame.channel) + AirtimeUs(AnswerPhy(frame.phy), ACK_FRAME_BYTES).value_or(0);
}

}  // namespace

// The radio that answers the frame: one on the channel that claims the Address 1 of a frame
// that expects an answer.
std::optional<RadioId> Air::AckOwnerLocked(const std::vector<uint8_t>& frame, uint8_t channel) {
    // The result has three meanings: empty when the frame asks for no answer, 0 when it does but
    // nobody on the channel claims the address, and otherwise the first radio that claims it.
    if (!ExpectsAnswer(frame)) return std::nullopt;
    for (RadioId id = 1; id <= radios_.size(); ++id) {
        const Radio& radio = radios_[id - 1];
        if (radio.channel == channel && radio.ackAddress &&
            std::equal(radio.ackAddress->begin(), radio.ackAddress->end(), frame.begin() + HDR_ADDR1))
            return id;
    }
    return RadioId{0};  // unicast, but nobody owns the address: never acknowledged
}

// Plays the receiver's reply and returns true only when the original sender hears it. ackByDefault
// lets a plain ACK stand in when the responder is absent or has nothing to say.
bool Air::AnswerLocked(RadioId from, const AirFrame& frame, const TransmissionRecord& sent, bool ackByDefault) {
    const std::optional<RadioId> owner = AckOwnerLocked(frame.bytes, frame.channel);
    if (!owner || *owner == 0 || std::find(sent.heardBy.begin(), sent.heardBy.end(), *owner) == sent.heardBy.end())
        return false;
    // A responder that is not awake suppresses the default ACK as well, so the sender sees silence
    // and retries.
    if (AirResponder* responder = RadioLocked(*owner).responder; responder != nullptr && !responder->Awake())
        return false;
    // The owner answers at its own power, at the frame's PHY setting (a legacy rate for HT).
    AirFrame answer;
    answer.channel = frame.channel;
    answer.phy = AnswerPhy(frame.phy);
    answer.powerDbm = RadioLocked(*owner).powerDbm;
    if (AirResponder* responder = RadioLocked(*owner).responder) {
        if (std::optional<std::vector<uint8_t>> bytes = responder->Respond(frame)) answer.bytes = std::move(*bytes);
    }
    if (answer.bytes.empty()) {
        // A Block Ack Request cannot be satisfied by a plain ACK, so without a reply from the
        // responder it goes unanswered.
        if (!ackByDefault || IsBlockAckRequest(frame.bytes)) return false;
        answer.bytes.assign(ACK_FRAME_BYTES, 0);
        PutLe16(answer.bytes.data(), FrameControlOf(FC_TYPE_CONTROL, SUBTYPE_ACK));
        std::copy_n(frame.bytes.begin() + HDR_ADDR2, MAC_ADDR_LEN, answer.bytes.begin() + HDR_ADDR1);
    }
    const TransmissionRecord& response = TransmitLocked(*owner, answer, false);
    ++counts_.acks;
    if (std::find(response.heardBy.begin(), response.heardBy.end(), from) != response.heardBy.end()) return true;
    // A sender out of range of the answer is in neither list, so that case fails the try without
    // counting as a lost ACK.
    if (std::find(response.lostAt.begin(), response.lostAt.end(), from) != response.lostAt.end()) ++counts_.acksLost;
    return false;
}

namespace {

// Tries given in a list.
class ListedTries final : public AirTryPlan {
public:
    // Keeps a reference to the caller's list, which must outlive this object. SendTries meets this
    // by using it only during the call.
    explicit ListedTries(const std::vector<AirTry>& tries) : tries_(tries) {}
    size_t Count() const override { return tries_.size(); }
    AirTry At(size_t attempt) override { return tries_[attempt]; }

private:
    const std::vector<AirTry>& tries_;
};

// The same unprotected try every time.
class RepeatedTry final : public AirTryPlan {
public:
    RepeatedTry(const AirPhy& phy, size_t count) : try_{phy, AirProtection::NONE, {}}, count_(count) {}
    size_t Count() const override { return count_; }
    AirTry At(size_t) override { return try_; }

private:
    const AirTry try_;
    const size_t count_;
};

}  // namespace

SendOutcome Air::SendAcknowledged(RadioId from, AirFrame frame, uint8_t retryLimit) {
    // The limit counts retries, so the first send comes on top: 0 gives one try and 255 gives 256,
    // which the unsigned sum holds without wrapping.
    RepeatedTry tries(frame.phy, 1u + retryLimit);
    return SendTries(from, std::move(frame), tries);
}

SendOutcome Air::SendTries(RadioId from, AirFrame frame, const std::vector<AirTry>& tries, bool expectAnswer) {
    ListedTries listed(tries);
    return SendTries(from, std::move(frame), listed, expectAnswer);
}

// Sends the try's RTS or CTS, if it has one, and returns whether the data frame may follow. Only
// an RTS exchange can refuse; a CTS-to-self is sent without waiting for anyone.
bool Air::ProtectLocked(RadioId from, const AirFrame& frame, const AirTry& attempt, bool expectAnswer) {
    if (attempt.protection == AirProtection::NONE || frame.bytes.size() < HDR_ADDR2 + MAC_ADDR_LEN) return true;
    const uint32_t sifs = SifsUs(frame.channel);
    const uint32_t exchangeUs = FrameExchangeUs(frame, expectAnswer);
    AirFrame guard;
    guard.channel = frame.channel;
    guard.phy = attempt.protectionPhy;
    guard.powerDbm = frame.powerDbm;
    const uint8_t* self = &frame.bytes[HDR_ADDR2];
    if (attempt.protection == AirProtection::CTS_TO_SELF || !expectAnswer) {
        guard.bytes = ControlFrame(SUBTYPE_CTS, sifs + exchangeUs, self, nullptr);
        TransmitLocked(from, guard, false, true);
        return true;
    }
    // RTS: its receiver, when it heard it, answers with a CTS at the RTS's rate.
    const uint32_t ctsUs = AirtimeUs(AnswerPhy(guard.phy), CTS_FRAME_BYTES).value_or(0);
    // Each Duration covers what is left after its own frame. With a SIFS of 16, a CTS of 44 and an
    // exchange of 300 us, the RTS announces 16 + 44 + 16 + 300 = 376 and the CTS 16 + 300 = 316.
    guard.bytes = ControlFrame(SUBTYPE_RTS, sifs + ctsUs + sifs + exchangeUs, &frame.bytes[HDR_ADDR1], self);
    const TransmissionRecord& rts = TransmitLocked(from, guard, false, true);
    const std::optional<RadioId> owner = AckOwnerLocked(frame.bytes, frame.channel);
    if (!owner || *owner == 0 || std::find(rts.heardBy.begin(), rts.heardBy.end(), *owner) == rts.heardBy.end())
        return false;
    AirFrame cts;
    cts.channel = frame.channel;
    cts.phy = AnswerPhy(guard.phy);
    cts.powerDbm = RadioLocked(*owner).powerDbm;
    cts.bytes = ControlFrame(SUBTYPE_CTS, sifs + exchangeUs, self, nullptr);
    const TransmissionRecord& answer = TransmitLocked(*owner, cts, false, true);
    return std::find(answer.heardBy.begin(), answer.heardBy.end(), from) != answer.heardBy.end();
}

// Sends a frame by a plan of tries until one is acknowledged or the plan runs out. An empty plan
// sends nothing and returns a default outcome. The lock is held throughout, so no other radio's
// send falls between the tries.
SendOutcome Air::SendTries(RadioId from, AirFrame frame, AirTryPlan& tries, bool expectAnswer) {
    qx::platform::MutexLock lock(mutex_);
    sendTime_ = qx::platform::ClockNow();
    SendOutcome outcome;
    const size_t count = tries.Count();
    if (count == 0) return outcome;
    // A group frame, or one sent without expecting an answer, uses only the first try of the plan.
    // A responder may still reply, but the reply does not change the outcome, and the sender's try
    // counts stay untouched.
    if (!expectAnswer || !ExpectsAnswer(frame.bytes)) {
        const AirTry first = tries.At(0);
        frame.phy = first.phy;
        if (first.ratePowerDbm) frame.ratePowerDbm = first.ratePowerDbm;
        ProtectLocked(from, frame, first, false);
        const TransmissionRecord& sent = TransmitLocked(from, frame, true);
        AnswerLocked(from, frame, sent, false);
        outcome.group = true;
        outcome.attempts = 1;
        // Must be worked out before DeliverLocked, which may move the bytes away and leave the
        // frame's length wrong.
        outcome.airtimeUs = ContentionUs(frame.channel, 0) + ProtectionUs(frame, first, false) +
                            FrameExchangeUs(frame, false);
        DeliverLocked(sent, frame, &frame);  // the frame's last use
        return outcome;
    }
    // The last try gives the frame away: its receiver is kept for the count of frames missed.
    AirAddress receiver{};
    std::copy_n(frame.bytes.begin() + HDR_ADDR1, receiver.size(), receiver.begin());
    for (size_t attempt = 0; attempt < count; ++attempt) {
        if (attempt > 0) {
            // Marks the frame as a retry from the second try on. Receivers of the first try hold
            // their own copies, which stay unmarked.
            PutLe16(frame.bytes.data(), GetLe16(frame.bytes.data()) | FC_RETRY);
            ++counts_.retries;
        }
        ++outcome.attempts;
        const AirTry current = tries.At(attempt);
        frame.phy = current.phy;
        // A try that names no rate power leaves the frame's present value in force, including one
        // set by an earlier try.
        if (current.ratePowerDbm) frame.ratePowerDbm = current.ratePowerDbm;
        outcome.airtimeUs += ContentionUs(frame.channel, attempt) + ProtectionUs(frame, current, true);
        // A failed RTS exchange uses up the try and its contention and protection time, but the
        // data frame is not sent, so nothing is delivered or charged for it.
        if (!ProtectLocked(from, frame, current, true)) continue;
        outcome.airtimeUs += FrameExchangeUs(frame, true);
        const TransmissionRecord& sent = TransmitLocked(from, frame, true);
        // The receivers' queues take the frame once its answer is known: the last try gives
        // it away, an earlier one copies it for the retries.
        const bool answered = AnswerLocked(from, frame, sent, true);
        DeliverLocked(sent, frame, answered || attempt + 1 == count ? &frame : nullptr);
        if (answered) {
            outcome.acknowledged = true;
            ++counts_.acknowledged;
            break;
        }
    }
    if (!outcome.acknowledged) {
        ++counts_.undelivered;
        NoteMissedWhileOffLocked(frame.channel, receiver);
    }
    TryCounts& sender = RadioLocked(from).tries;
    sender.tries += outcome.attempts;
    // Every try but the acknowledged one is a failure: three tries ending in an ACK add 2, and
    // three without one add 3.
    sender.failed += outcome.attempts - (outcome.acknowledged ? 1 : 0);
    return outcome;
}

AirCounts Air::Counts() {
    qx::platform::MutexLock lock(mutex_);
    return counts_;
}

TryCounts Air::TriesOf(RadioId from) {
    qx::platform::MutexLock lock(mutex_);
    return RadioLocked(from).tries;
}

std::vector<HeardFrame> Air::TakeHeard(RadioId radio) {
    qx::platform::MutexLock lock(mutex_);
    std::deque<HeardFrame>& heard = RadioLocked(radio).heard;
    std::vector<HeardFrame> taken(std::make_move_iterator(heard.begin()), std::make_move_iterator(heard.end()));
    heard.clear();
    return taken;
}

// Returns the queued frames once there are some, or whatever is there, possibly nothing, when the
// deadline passes or Wake is called.
std::vector<HeardFrame> Air::WaitHeard(RadioId radio, qx::platform::Ticks deadline) {
    std::unique_lock<qx::platform::Mutex> lock(mutex_);
    qx::platform::Condition& heardChanged = *RadioLocked(radio).heardChanged;
    ++RadioLocked(radio).waiters;
    // The lock is released during the wait and AddRadio may grow radios_ meanwhile, so the radio
    // is looked up again on each check and once more afterwards instead of keeping a reference.
    heardChanged.WaitUntil(lock, deadline,
                           [&] { return RadioLocked(radio).wake || !RadioLocked(radio).heard.empty(); });
    Radio& r = RadioLocked(radio);
    --r.waiters;
    // The wake flag stays set until a wait consumes it, so a Wake that arrives before the wait
    // begins is not lost: the next wait returns at once.
    r.wake = false;
    std::vector<HeardFrame> taken(std::make_move_iterator(r.heard.begin()), std::make_move_iterator(r.heard.end()));
    r.heard.clear();
    return taken;
}

void Air::Wake(RadioId radio) {
    qx::platform::MutexLock lock(mutex_);
    RadioLocked(radio).wake = true;
    RadioLocked(radio).heardChanged->NotifyAll();
}

uint64_t Air::OverflowCount(RadioId radio) {
    qx::platform::MutexLock lock(mutex_);
    return RadioLocked(radio).overflow;
}

uint64_t Air::HeardCount(RadioId radio) {
    qx::platform::MutexLock lock(mutex_);
    return RadioLocked(radio).heardTotal;
}

std::vector<TransmissionRecord> Air::Transmissions() {
    qx::platform::MutexLock lock(mutex_);
    // Puts the ring back in order of sending. With a limit of 4 and five sends, the slots hold 5,
    // 2, 3, 4 with the oldest at index 1, and the two copies give 2, 3, 4, 5.
    std::vector<TransmissionRecord> inOrder(records_.begin() + static_cast<std::ptrdiff_t>(recordsOldest_), records_.end());
    inOrder.insert(inOrder.end(), records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(recordsOldest_));
    return inOrder;
}

// Sums only the records still in the ring, so a long span may be missing its oldest part. The
// radio's answers and protection frames count along with its data, but contention and interframe
// gaps do not.
uint64_t Air::SentUs(RadioId radio, qx::platform::Ticks since) {
    qx::platform::MutexLock lock(mutex_);
    uint64_t sent = 0;
    for (const TransmissionRecord& r : records_)
        if (r.from == radio && r.time >= since) sent += r.airtimeUs;
    return sent;
}

bool Air::StartCapture(const std::string& path) {
    // The file is opened before the lock is taken, so senders do not wait for it, and a failure
    // leaves a running capture in place.
    std::unique_ptr<PcapFileWriter> writer = PcapFileWriter::Create(path, LINKTYPE_IEEE802_11_RADIOTAP);
    if (!writer) return false;
    qx::platform::MutexLock lock(mutex_);
    capture_ = std::move(writer);
    return true;
}

void Air::FlushCapture() {
    qx::platform::MutexLock lock(mutex_);
    if (capture_) capture_->Flush();
}

}  // namespace qx::sim
