/*
 * Plays a station that sends each suitable data frame back to its transmitter. One thread waits
 * for heard frames and hands them to Answer, which passes management frames to the block ack
 * responder when there is one, drops repeats, and echoes the rest under its own sequence numbers.
 * The air calls that same responder for immediate answers, so Stop joins the thread and then
 * detaches it. Only the counts need the mutex.
 */
#include "sim/peers/echo_peer.h"

#include <algorithm>

#include "driver/include/byte_order.h"
#include "sim/wire/ieee80211.h"

namespace qx::sim {
namespace {

constexpr uint8_t SUBTYPE_NO_DATA_BIT = 0x4;  // Null and QoS Null
// The slot after TIDs 0 to 15, shared by frames that have no TID.
constexpr size_t NON_QOS_COUNTER = 16;
// Flags a frame's sender sets for itself; the echo starts without them.
constexpr uint16_t SENDER_FLAGS = FC_RETRY | FC_POWER_MANAGEMENT | FC_MORE_DATA | FC_MORE_FRAGMENTS;

}  // namespace

// Gives nothing for frames without a body, protected, four-address, group-addressed or too short
// for their header. Otherwise the body and address 3 stay as heard.
std::optional<std::vector<uint8_t>> EchoPeer::EchoOf(const std::vector<uint8_t>& frame, const AirAddress& address,
                                                     uint16_t sequenceControl) {
    if (frame.size() < HDR_LEN_3ADDR) return std::nullopt;
    const uint16_t fc = GetLe16(frame.data());
    const uint16_t ds = fc & (FC_TO_DS | FC_FROM_DS);
    if (FrameTypeOf(fc) != FC_TYPE_DATA || (FrameSubtypeOf(fc) & SUBTYPE_NO_DATA_BIT) || (fc & FC_PROTECTED) ||
        ds == (FC_TO_DS | FC_FROM_DS) || frame.size() < DataHeaderLength(fc) ||
        (frame[HDR_ADDR1] & GROUP_ADDRESS_BIT))
        return std::nullopt;
    std::vector<uint8_t> echo = frame;
    // A frame to the DS returns as one from the DS and the reverse; with neither bit set, both
    // stay clear.
    const uint16_t flipped = ds == FC_TO_DS ? FC_FROM_DS : ds == FC_FROM_DS ? FC_TO_DS : 0;
    PutLe16(echo.data(), static_cast<uint16_t>((fc & ~(FC_TO_DS | FC_FROM_DS | SENDER_FLAGS)) | flipped));
    PutLe16(&echo[HDR_DURATION], 0);
    std::copy_n(frame.begin() + HDR_ADDR2, MAC_ADDR_LEN, echo.begin() + HDR_ADDR1);
    std::copy(address.begin(), address.end(), echo.begin() + HDR_ADDR2);
    PutLe16(&echo[HDR_SEQ_CTRL], sequenceControl);
    return echo;
}

EchoPeer::EchoPeer(Air& air, const std::string& name, uint8_t channel, const AirAddress& address,
                   const EchoPeerOptions& options)
    : air_(air),
      radio_(air.AddRadio(name, channel, options.powerDbm)),
      channel_(channel),
      address_(address),
      options_(options),
      blockAck_(options.blockAck ? std::make_unique<BlockAckResponder>(address, *options.blockAck) : nullptr) {
    air_.SetAckAddress(radio_, address_);
    // The pointer is null when no block ack options were given, which leaves the radio without a
    // responder.
    air_.SetResponder(radio_, blockAck_.get());
    // Started last, because Run uses the members set up above.
    thread_ = std::make_unique<qx::platform::HostThread>([this] { Run(); });
}

EchoPeer::~EchoPeer() { Stop(); }

void EchoPeer::Stop() {
    // Set before the wake, so the woken thread sees it and returns. A second call, as from the
    // destructor after an explicit Stop, finds no thread to join.
    stop_ = true;
    air_.Wake(radio_);
    thread_.reset();  // joins
    air_.SetAckAddress(radio_, std::nullopt);
    air_.SetResponder(radio_, nullptr);
}

EchoCounts EchoPeer::Counts() {
    qx::platform::MutexLock lock(mutex_);
    return counts_;
}

void EchoPeer::Run() {
    for (;;) {
        const std::vector<HeardFrame> frames = air_.WaitHeard(radio_);
        // Frames returned together with the stop are dropped unanswered.
        if (stop_) return;
        for (const HeardFrame& heard : frames) Answer(heard);
    }
}

void EchoPeer::AnswerManagement(const HeardFrame& heard) {
    // A retried ADDBA request must not reach the responder twice, since each accepted one starts
    // the agreement afresh.
    if (retries_.IsRepeat(heard.frame.bytes)) return;
    const std::optional<std::vector<uint8_t>> answer = blockAck_->OnManagement(heard.frame.bytes);
    if (!answer) return;
    air_.SendAcknowledged(radio_, AirFrame{channel_, options_.phy, options_.powerDbm, *answer}, options_.retryLimit);
}

void EchoPeer::Answer(const HeardFrame& heard) {
    const std::vector<uint8_t>& frame = heard.frame.bytes;
    if (blockAck_ && frame.size() >= HDR_LEN_3ADDR && FrameTypeOf(GetLe16(frame.data())) == FC_TYPE_MGMT &&
        std::equal(address_.begin(), address_.end(), frame.begin() + HDR_ADDR1)) {
        AnswerManagement(heard);
        return;
    }
    if (frame.size() < HDR_LEN_3ADDR || FrameTypeOf(GetLe16(frame.data())) != FC_TYPE_DATA ||
        !std::equal(address_.begin(), address_.end(), frame.begin() + HDR_ADDR1))
        return;
    // A repeat was already handled on its first arrival; echoing it again would duplicate the
    // data.
    if (retries_.IsRepeat(frame)) {
        qx::platform::MutexLock lock(mutex_);
        ++counts_.repeats;
        return;
    }
    const uint16_t fc = GetLe16(frame.data());
    size_t counter = NON_QOS_COUNTER;
    // The TID is in the first QoS control byte, which sits before any HT control. A 26-byte header
    // gives index 24, and so does a 30-byte one with HT control: 30 - 2 - 4.
    if (IsQosDataFrame(fc) && frame.size() >= DataHeaderLength(fc))
        counter = frame[DataHeaderLength(fc) - QOS_CONTROL_BYTES - ((fc & FC_ORDER) ? HT_CONTROL_BYTES : 0)] &
                  QOS_TID_MASK;
    const std::optional<std::vector<uint8_t>> echo =
        EchoOf(frame, address_, SequenceControlOf(sequence_[counter], 0));
    {
        qx::platform::MutexLock lock(mutex_);
        ++counts_.received;
        if (!echo) {
            ++counts_.notEchoed;
            return;
        }
    }
    // Advanced only when there is an echo, so skipped frames leave no gap in the numbers; 4095
    // wraps to 0.
    sequence_[counter] = static_cast<uint16_t>((sequence_[counter] + 1) % MAX_SEQUENCE_NUMBER);
    // Sent without the mutex held, so Counts does not wait for the retries.
    const SendOutcome outcome =
        air_.SendAcknowledged(radio_, AirFrame{channel_, options_.phy, options_.powerDbm, *echo}, options_.retryLimit);
    qx::platform::MutexLock lock(mutex_);
    // Counts each echo sent, acknowledged or not; undelivered is the part of these that got no
    // acknowledgement.
    ++counts_.echoed;
    if (!outcome.acknowledged) ++counts_.undelivered;
}

}  // namespace qx::sim
