/*
 * Tracks which sequence numbers of a block-ack agreement have arrived and converts between that
 * record and 802.11 frames. The parsers take the TID and sequence number out of a heard frame, and
 * the scoreboard slides its window and sets bits from them. CompressedBlockAck then writes the
 * window's start and bitmap into an answer. Sequence arithmetic is modulo 4096, and a distance of
 * 2048 or more counts as behind.
 */
#include "sim/air/block_ack_scoreboard.h"

#include <algorithm>

#include "driver/include/byte_order.h"
#include "sim/wire/ieee80211.h"

namespace qx::sim {
namespace {

constexpr uint16_t SEQUENCE_MASK = MAX_SEQUENCE_NUMBER - 1;
constexpr uint16_t HALF_SEQUENCE_SPACE = MAX_SEQUENCE_NUMBER / 2;

// How far `to` lies after `from`, modulo 4096.
uint16_t Distance(uint16_t from, uint16_t to) { return static_cast<uint16_t>((to - from) & SEQUENCE_MASK); }

AirAddress AddressAt(const std::vector<uint8_t>& frame, size_t at) {
    AirAddress address;
    std::copy_n(frame.begin() + static_cast<long>(at), MAC_ADDR_LEN, address.begin());
    return address;
}

}  // namespace

// A window size of 0 becomes 1; with 0, OnData would move the start past the frame it is
// recording.
BlockAckScoreboard::BlockAckScoreboard(uint16_t startSequence, uint16_t windowSize)
    : winStart_(startSequence & SEQUENCE_MASK),
      winSize_(std::clamp<uint16_t>(windowSize, 1, MAX_WINDOW)) {}

// Bits of numbers before the new start fall off the low end. `start` must be already masked and
// ahead of the current start. Shifting a 64-bit value by 64 or more is undefined, so such a jump
// clears the bitmap instead.
void BlockAckScoreboard::MoveStartTo(uint16_t start) {
    const uint16_t shift = Distance(winStart_, start);
    bitmap_ = shift >= MAX_WINDOW ? 0 : bitmap_ >> shift;
    winStart_ = start;
}

void BlockAckScoreboard::OnData(uint16_t sequence) {
    sequence &= SEQUENCE_MASK;
    const uint16_t offset = Distance(winStart_, sequence);
    if (offset >= HALF_SEQUENCE_SPACE) return;  // before the window: already reported
    // The frame becomes the window's last number: with start 100 and size 64, sequence 170 moves
    // the start to 107 and sets bit 63. The offset is stale after the move, so the next line
    // measures it again.
    if (offset >= winSize_) MoveStartTo(static_cast<uint16_t>((sequence - winSize_ + 1) & SEQUENCE_MASK));
    bitmap_ |= uint64_t{1} << Distance(winStart_, sequence);
}

void BlockAckScoreboard::OnBlockAckRequest(uint16_t startSequence) {
    startSequence &= SEQUENCE_MASK;
    const uint16_t offset = Distance(winStart_, startSequence);
    // A request whose start lies behind the window leaves it alone, so the window never moves
    // back.
    if (offset != 0 && offset < HALF_SEQUENCE_SPACE) MoveStartTo(startSequence);
}

std::optional<BlockAckRequestFields> BlockAckRequestOf(const std::vector<uint8_t>& frame) {
    if (frame.size() < BAR_FRAME_BYTES) return std::nullopt;
    const uint16_t fc = GetLe16(frame.data());
    if (FrameTypeOf(fc) != FC_TYPE_CONTROL || FrameSubtypeOf(fc) != SUBTYPE_BLOCK_ACK_REQ) return std::nullopt;
    const uint16_t control = GetLe16(&frame[BAR_CONTROL]);
    BlockAckRequestFields bar;
    bar.receiver = AddressAt(frame, HDR_ADDR1);
    bar.transmitter = AddressAt(frame, HDR_ADDR2);
    bar.tid = static_cast<uint8_t>(control >> BAR_CONTROL_TID_SHIFT);
    bar.startSequence = static_cast<uint16_t>(GetLe16(&frame[BAR_START_SEQ]) >> SEQ_NUMBER_SHIFT);
    bar.noAck = (control & BAR_CONTROL_NO_ACK) != 0;
    bar.compressed = (control & BAR_CONTROL_COMPRESSED_BITMAP) != 0;
    return bar;
}

std::optional<QosDataFields> QosDataOf(const std::vector<uint8_t>& frame) {
    if (frame.size() < HDR_LEN_3ADDR) return std::nullopt;
    const uint16_t fc = GetLe16(frame.data());
    if (!IsQosDataFrame(fc) || frame.size() < DataHeaderLength(fc) || (frame[HDR_ADDR1] & GROUP_ADDRESS_BIT))
        return std::nullopt;
    QosDataFields data;
    data.receiver = AddressAt(frame, HDR_ADDR1);
    data.transmitter = AddressAt(frame, HDR_ADDR2);
    // The QoS field is located from the header's end, stepping over the HT Control field when the
    // Order bit says there is one.
    data.tid = frame[DataHeaderLength(fc) - QOS_CONTROL_BYTES - ((fc & FC_ORDER) ? HT_CONTROL_BYTES : 0)] &
               QOS_TID_MASK;
    data.sequence = static_cast<uint16_t>(GetLe16(&frame[HDR_SEQ_CTRL]) >> SEQ_NUMBER_SHIFT);
    return data;
}

std::vector<uint8_t> CompressedBlockAck(const AirAddress& receiver, const AirAddress& transmitter, uint8_t tid,
                                        const BlockAckScoreboard& board) {
    std::vector<uint8_t> ba(BA_COMPRESSED_FRAME_BYTES, 0);
    PutLe16(ba.data(), FrameControlOf(FC_TYPE_CONTROL, SUBTYPE_BLOCK_ACK));
    std::copy(receiver.begin(), receiver.end(), ba.begin() + HDR_ADDR1);
    std::copy(transmitter.begin(), transmitter.end(), ba.begin() + HDR_ADDR2);
    PutLe16(&ba[BA_CONTROL], static_cast<uint16_t>(BAR_CONTROL_COMPRESSED_BITMAP | tid << BAR_CONTROL_TID_SHIFT));
    PutLe16(&ba[BA_START_SEQ], SequenceControlOf(board.WinStart(), 0));
    const uint64_t bitmap = board.Bitmap();
    // Lowest byte first, so bit 0 of the first byte stands for the starting sequence number.
    for (uint32_t i = 0; i < BA_BITMAP_BYTES; ++i) ba[BA_BITMAP + i] = static_cast<uint8_t>(bitmap >> (8 * i));
    return ba;
}

}  // namespace qx::sim
