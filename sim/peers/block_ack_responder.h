// The recipient side of 802.11 block ack for a peer on the air (the echo peer, an access
// point): it keeps one agreement per (transmitter, TID) and answers what the originator sends.
//   - An ADDBA request to the peer's address gets an ADDBA response, as configured: accepted
//     with the smaller of the requested buffer size and the configured window (the configured
//     window when the request names none), declined with status 37, or never answered. An
//     accepted request (a repeated one included) starts the agreement afresh at the request's
//     starting sequence number. A request for the delayed policy is declined.
//   - A DELBA from the originator (initiator bit set) ends its agreement for the TID.
//   - As the radio's AirResponder: a QoS data frame of an agreement is recorded in its
//     scoreboard; when it came inside an A-MPDU it is answered with a compressed Block Ack
//     instead of the ACK. A Block Ack Request of an agreement moves the window to its
//     starting sequence number and, unless it asks for no acknowledgement, is answered with a
//     compressed Block Ack. Frames of a TID without an agreement get the air's usual answer.
//
// The peer's own thread passes heard management frames to OnManagement and sends the answer
// (acknowledged); the air calls Respond under its lock. Thread-safe; the responder's lock is a
// leaf.
//
//   qx::sim::BlockAckResponder ba(peerAddress, {qx::sim::AddbaAnswer::ACCEPT, 32});
//   air.SetResponder(peerRadio, &ba);
//   if (auto answer = ba.OnManagement(heard.frame.bytes)) air.SendAcknowledged(peerRadio, ...);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/kernel/mutex.h"
#include "sim/air/air.h"
#include "sim/air/block_ack_scoreboard.h"

namespace qx::sim {

enum class AddbaAnswer { ACCEPT, DECLINE, SILENT };

struct BlockAckOptions {
    AddbaAnswer answer = AddbaAnswer::ACCEPT;
    uint16_t window = 64;  // the largest buffer size granted
};

struct BlockAckCounts {
    uint64_t addbaRequests = 0;   // ADDBA requests to the peer
    uint64_t addbaResponses = 0;  // responses built (accepted or declined)
    uint64_t delbas = 0;          // DELBA frames that ended an agreement
    uint64_t blockAckRequests = 0;
    uint64_t blockAcks = 0;       // Block Acks sent in answer (to BARs and A-MPDU frames)
};

// One agreement as the peer keeps it.
struct BlockAckAgreement {
    uint16_t bufferSize = 0;      // granted in the ADDBA response
    uint16_t timeout = 0;         // the request's Block Ack Timeout Value
    uint16_t winStart = 0;
    uint64_t bitmap = 0;          // bit i: winStart + i received

    bool operator==(const BlockAckAgreement&) const = default;
};

class BlockAckResponder final : public AirResponder {
public:
    explicit BlockAckResponder(const AirAddress& address, const BlockAckOptions& options = {});

    // The answer to a management frame the peer heard (an ADDBA response), or nothing.
    std::optional<std::vector<uint8_t>> OnManagement(const std::vector<uint8_t>& frame);
    // The immediate answer to a frame to the peer's address (see above).
    std::optional<std::vector<uint8_t>> Respond(const AirFrame& frame) override;

    std::optional<BlockAckAgreement> Agreement(const AirAddress& transmitter, uint8_t tid);
    size_t AgreementCount();
    BlockAckCounts Counts();

private:
    struct Session {
        BlockAckScoreboard board;
        uint16_t bufferSize;
        uint16_t timeout;
    };
    using Key = std::pair<AirAddress, uint8_t>;

    std::optional<std::vector<uint8_t>> AnswerAddba(const std::vector<uint8_t>& frame);
    void EndAgreement(const std::vector<uint8_t>& frame);

    const AirAddress address_;
    const BlockAckOptions options_;
    qx::platform::Mutex mutex_;
    std::map<Key, Session> sessions_;
    uint16_t sequence_ = 0;  // of the peer's management frames
    BlockAckCounts counts_;
};

}  // namespace qx::sim
