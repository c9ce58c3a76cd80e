// The recipient's record of one block-ack agreement (per transmitter and TID), kept the way an
// 802.11 HT-immediate recipient keeps its scoreboard: a window of up to 64 sequence numbers
// from WinStart, one bit per number received. Data frames of the agreement move the window
// forward when they lie beyond it; a Block Ack Request moves its start to the request's
// starting sequence number. The compressed Block Ack reports the window from its start.
//
// Also the frame helpers every simulated block-ack party shares: what a heard frame is (a
// Block Ack Request, a QoS data frame and its TID) and the compressed Block Ack answering one.
//
// Not thread-safe: each owner guards its scoreboards.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/air/air.h"

namespace qx::sim {

class BlockAckScoreboard {
public:
    static constexpr uint16_t MAX_WINDOW = 64;  // what a compressed bitmap reports

    // An agreement whose first expected frame is `startSequence`, with a window of
    // `windowSize` (1 to 64; larger sizes are kept to 64).
    BlockAckScoreboard(uint16_t startSequence, uint16_t windowSize);

    void OnData(uint16_t sequence);
    void OnBlockAckRequest(uint16_t startSequence);

    uint16_t WinStart() const { return winStart_; }
    uint16_t WindowSize() const { return winSize_; }
    // Bit i: WinStart + i was received.
    uint64_t Bitmap() const { return bitmap_; }

private:
    void MoveStartTo(uint16_t start);

    uint16_t winStart_;
    uint16_t winSize_;
    uint64_t bitmap_ = 0;
};

// A frame's Block Ack Request fields, when it is a BAR.
struct BlockAckRequestFields {
    AirAddress receiver;
    AirAddress transmitter;
    uint8_t tid = 0;
    uint16_t startSequence = 0;
    bool noAck = false;
    bool compressed = false;
};
std::optional<BlockAckRequestFields> BlockAckRequestOf(const std::vector<uint8_t>& frame);

// A unicast QoS data frame's transmitter, TID and sequence number (no fragments of later
// numbers are told apart).
struct QosDataFields {
    AirAddress receiver;
    AirAddress transmitter;
    uint8_t tid = 0;
    uint16_t sequence = 0;
};
std::optional<QosDataFields> QosDataOf(const std::vector<uint8_t>& frame);

// The compressed Block Ack from `transmitter` to `receiver` reporting `board` for `tid`.
std::vector<uint8_t> CompressedBlockAck(const AirAddress& receiver, const AirAddress& transmitter, uint8_t tid,
                                        const BlockAckScoreboard& board);

}  // namespace qx::sim
