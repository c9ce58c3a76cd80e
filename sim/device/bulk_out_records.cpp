/*
 * Splits a bulk-out transfer into its frame records, checks lengths and padding, and queues the
 * result until a test takes it. OnBulkOut first turns away command packets, then decodes without
 * the lock, since decoding uses no shared state, and locks just to append to the queue. Malformed
 * input is not dropped: the record and its transfer carry an error text, and whatever could be
 * decoded stays readable. The record accessors work on the stored MPDU, from which the header
 * padding is already gone.
 */
#include "sim/device/bulk_out_records.h"

#include <algorithm>
#include <cstdio>

#include "driver/include/byte_order.h"
#include "sim/wire/ieee80211.h"

namespace qx::sim {
namespace {

// TxInfo, older layout.
constexpr uint32_t OLD_LENGTH_MASK = 0xFFFF;
constexpr uint32_t OLD_MARKS = 0x3Fu << 16 | 1u << 27 | 1u << 28 | 1u << 29;  // segment index, end, pad, non-QoS
constexpr int OLD_NEXT_VALID = 30;
constexpr int OLD_BURST = 31;
// TxInfo, newer layout.
constexpr uint32_t NEW_LENGTH_MASK = 0x3FFF;
constexpr uint32_t NEW_MARKS = 1u << 18 | 1u << 22 | 1u << 23;                 // segment end, pad, non-QoS
constexpr int NEW_NEXT_VALID = 16;
constexpr int NEW_BURST = 17;
constexpr uint32_t NEW_FIXED_ONE = 1u << 19;
constexpr int NEW_PORT_SHIFT = 30;
// Common.
constexpr int WIV_BIT = 24;
constexpr int QSEL_SHIFT = 25;


// Length of the 802.11 header of a data frame, and the zero bytes that pad it to 4 bytes in
// the record. Other frames carry no header pad.
void HeaderOf(const uint8_t* frame, size_t available, size_t* headerLength, size_t* headerPad) {
    *headerLength = 0;
    *headerPad = 0;
    // Frame control needs two bytes. With fewer, both results stay 0 and the frame counts as
    // having no header pad.
    if (available < 2) return;
    const uint16_t fc = GetLe16(frame);
    if (FrameTypeOf(fc) != FC_TYPE_DATA) return;
    // A 26-byte header gets (4 - 2) % 4 = 2 pad bytes. The outer modulo turns the 4 of an aligned
    // 24-byte header into 0.
    const size_t length = DataHeaderLength(fc);
    *headerLength = length;
    *headerPad = (4 - length % 4) % 4;
}

// Each format must use %zu, because both arguments are size_t. A format with one conversion
// ignores b, and longer text is cut at 159 characters.
std::string Text(const char* format, size_t a, size_t b = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

}  // namespace

TxDescriptorFormat TxDescriptorFormatOf(const ChipModel& model, uint16_t productId) {
    TxDescriptorFormat format{};
    format.newerTxInfo = model.hwVersion[0] == 2;
    // E1A4 mixes the layouts: it has the newer TxInfo with the older TxWI fields, so the two flags
    // must be tested separately.
    format.newerTxWi = format.newerTxInfo && model.chipId != 0xE1A4;
    switch (model.chipId) {
        case 0xE1B3: case 0xE1D9: case 0xE1F6: case 0xE1B5: case 0xE1A8: case 0xE1C7: case 0xD6BC: case 0xE1A4:
            format.txwiSize = 20;
            break;
        // The product id matters just for chips not listed above.
        default: format.txwiSize = productId == 0xE100 ? 20 : 16; break;
    }
    return format;
}

// ---- record accessors ----

uint16_t SimTxRecord::FrameControl() const { return frame.size() >= 2 ? GetLe16(frame.data()) : 0; }
// A record whose frame could not be extracted has frame control 0, which reads as a management
// frame, so check error before trusting the type.
uint8_t SimTxRecord::Type() const { return FrameTypeOf(FrameControl()); }
uint8_t SimTxRecord::Subtype() const { return FrameSubtypeOf(FrameControl()); }
bool SimTxRecord::IsQosData() const { return IsQosDataFrame(FrameControl()); }
bool SimTxRecord::IsBar() const { return Type() == FC_TYPE_CONTROL && Subtype() == SUBTYPE_BLOCK_ACK_REQ; }
// A BAR is tested first because its TID sits in the BAR control field and not in a QoS control
// field.
uint8_t SimTxRecord::Tid() const {
    if (IsBar())
        return frame.size() >= BAR_CONTROL + 2
                   ? static_cast<uint8_t>(GetLe16(&frame[BAR_CONTROL]) >> BAR_CONTROL_TID_SHIFT)
                   : 0;
    if (IsQosData() && frame.size() >= HDR_QOS_CTRL + QOS_CONTROL_BYTES) return frame[HDR_QOS_CTRL] & QOS_TID_MASK;
    return 0;
}
// Sequence control holds the number above a 4-bit fragment number: 0x1234 is sequence 0x123,
// fragment 4. A BAR is shorter than a three-address header and gives 0 here; its sequence comes
// from BarStartingSequence.
uint16_t SimTxRecord::SequenceNumber() const {
    return frame.size() >= HDR_LEN_3ADDR ? GetLe16(&frame[HDR_SEQ_CTRL]) >> SEQ_NUMBER_SHIFT : 0;
}
uint8_t SimTxRecord::FragmentNumber() const {
    return frame.size() >= HDR_LEN_3ADDR ? GetLe16(&frame[HDR_SEQ_CTRL]) & SEQ_FRAGMENT_MASK : 0;
}
uint16_t SimTxRecord::BarStartingSequence() const {
    return frame.size() >= BAR_FRAME_BYTES ? GetLe16(&frame[BAR_START_SEQ]) >> SEQ_NUMBER_SHIFT : 0;
}
uint8_t SimTxRecord::BarFragmentBits() const {
    return frame.size() >= BAR_FRAME_BYTES ? GetLe16(&frame[BAR_START_SEQ]) & SEQ_FRAGMENT_MASK : 0;
}

// ---- decoding ----

bool BulkOutRecordParser::IsCommandPacket(TxDescriptorFormat format, const uint8_t* data, size_t length) {
    // A transfer too short for a TxInfo is not taken as a command, so it goes on to the decoder
    // and ends up with an error.
    if (!format.newerTxInfo || length < 4) return false;
    const uint32_t word = GetLe32(data);
    // A first word of zero has the fixed bit clear, so on the newer layout it counts as a command.
    return (word >> NEW_PORT_SHIFT) != 0 || (word & NEW_FIXED_ONE) == 0;
}

SimTxTransfer BulkOutRecordParser::Decode(TxDescriptorFormat format, uint8_t endpoint, const uint8_t* data,
                                          size_t length) {
    SimTxTransfer transfer = DecodeRecords(format, endpoint, data, length);
    transfer.bytes.assign(data, data + length);
    return transfer;
}

SimTxTransfer BulkOutRecordParser::DecodeRecords(TxDescriptorFormat format, uint8_t endpoint, const uint8_t* data,
                                                 size_t length) {
    SimTxTransfer transfer;
    transfer.endpoint = endpoint;
    // The first error wins for the record and for the transfer, so later checks can run on without
    // hiding the original cause.
    auto fail = [&](SimTxRecord& record, const std::string& why) {
        if (record.error.empty()) record.error = why;
        if (transfer.error.empty()) transfer.error = why;
    };

    size_t pos = 0;
    while (pos + 4 <= length) {
        const uint32_t txInfo = GetLe32(data + pos);
        // pos stays on this zero word, so the word counts as part of the tail checked below.
        if (txInfo == 0) break;  // the zero bytes that end the transfer
        SimTxRecord record;
        record.txInfo = txInfo;
        if (format.newerTxInfo) {
            record.length = txInfo & NEW_LENGTH_MASK;
            record.nextValid = (txInfo >> NEW_NEXT_VALID) & 1;
            record.burst = (txInfo >> NEW_BURST) & 1;
            record.driverMarks = txInfo & NEW_MARKS;
        } else {
            record.length = txInfo & OLD_LENGTH_MASK;
            record.nextValid = (txInfo >> OLD_NEXT_VALID) & 1;
            record.burst = (txInfo >> OLD_BURST) & 1;
            record.driverMarks = txInfo & OLD_MARKS;
        }
        record.wiv = (txInfo >> WIV_BIT) & 1;
        record.queueSelect = (txInfo >> QSEL_SHIFT) & 3;

        const size_t recordLength = record.length;
        // A bad length leaves no way to find the next record. Decoding stops, and pos moves to the
        // end so that nothing is reported as tail.
        if (recordLength == 0 || pos + 4 + recordLength > length) {
            fail(record, Text("record at %zu of length %zu runs past the transfer", pos, recordLength));
            transfer.records.push_back(std::move(record));
            pos = length;
            break;
        }
        const uint8_t* body = data + pos + 4;
        // This error does not stop decoding: the next record is still sought right after the
        // stated length.
        if (recordLength % 4 != 0) fail(record, Text("record at %zu: length %zu is not a multiple of 4", pos, recordLength));
        if (recordLength < format.txwiSize) {
            fail(record, Text("record at %zu: length %zu shorter than the TxWI", pos, recordLength));
        } else {
            // The record holds a full TxWI of at least 16 bytes here, so word 1 can be read. Word
            // 4, at byte 16, needs the 20-byte form.
            record.txwi.assign(body, body + format.txwiSize);
            const uint32_t word1 = GetLe32(body + 4);
            record.wcid = static_cast<uint8_t>(word1 >> 8);
            record.mpduLength = static_cast<uint16_t>((word1 >> 16) & (format.newerTxWi ? 0x3FFF : 0xFFF));
            if (format.newerTxWi) {
                const uint32_t word4 = format.txwiSize >= 20 ? GetLe32(body + 16) : 0;
                record.packetId = static_cast<uint8_t>(word4 >> 24);
            } else {
                // The older length field ends at bit 27, which leaves bits 28-31 of word 1 for the
                // packet id.
                record.packetId = static_cast<uint8_t>(word1 >> 28);
            }
            // The test is on the TxInfo layout, not the TxWI one, so E1A4 is included.
            if (format.newerTxInfo && format.txwiSize >= 20)
                record.txwiSegmentIndex = static_cast<uint8_t>((GetLe32(body + 16) >> 20) & 0xF);

            const uint8_t* frame = body + format.txwiSize;
            const size_t available = recordLength - format.txwiSize;
            size_t headerLength = 0, headerPad = 0;
            // The smaller of the two lengths keeps the header lookup inside the record even when
            // the TxWI claims a longer MPDU.
            HeaderOf(frame, std::min<size_t>(available, record.mpduLength), &headerLength, &headerPad);
            // For an MPDU of 101 bytes with a 26-byte header, used is 103 and tailPad 1, so 104
            // bytes must follow the TxWI.
            const size_t used = record.mpduLength + headerPad;
            const size_t tailPad = (4 - used % 4) % 4;
            // These two conditions also bound the pointer ranges below: the header lies within the
            // MPDU, and MPDU plus padding ends exactly at the record's end.
            if (record.mpduLength < headerLength || used + tailPad != available) {
                fail(record, Text("record at %zu: MPDU length %zu disagrees with the record", pos, record.mpduLength));
            } else {
                bool padZero = std::all_of(frame + headerLength, frame + headerLength + headerPad,
                                           [](uint8_t b) { return b == 0; }) &&
                               std::all_of(frame + used, frame + available, [](uint8_t b) { return b == 0; });
                // Nonzero padding is reported, yet the frame is still extracted.
                if (!padZero) fail(record, Text("record at %zu: padding not zero", pos));
                record.frame.reserve(record.mpduLength);
                record.frame.assign(frame, frame + headerLength);
                record.frame.insert(record.frame.end(), frame + headerLength + headerPad, frame + used);
            }
        }
        transfer.records.push_back(std::move(record));
        pos += 4 + recordLength;
    }
    transfer.tailLength = length - std::min(pos, length);
    transfer.tailZero = std::all_of(data + std::min(pos, length), data + length, [](uint8_t b) { return b == 0; });
    if (transfer.records.empty() && transfer.error.empty()) transfer.error = "no record";
    // At least four zero bytes must follow the last record, so records ending at byte 124 need a
    // transfer of 128 bytes or more. An earlier error is kept.
    if (transfer.error.empty() && (!transfer.tailZero || transfer.tailLength < 4))
        transfer.error = Text("transfer does not end with zero bytes (%zu after the records)", transfer.tailLength);
    return transfer;
}

bool BulkOutRecordParser::OnBulkOut(SimUsbDevice&, uint8_t endpoint, const uint8_t* data, size_t length) {
    // Returning false leaves the packet to others; true claims the transfer, even one that decoded
    // with errors.
    if (IsCommandPacket(format_, data, length)) return false;
    SimTxTransfer transfer = Decode(format_, endpoint, data, length);
    qx::platform::MutexLock lock(mutex_);
    transfers_.push_back(std::move(transfer));
    return true;
}

// Matching transfers leave the queue in arrival order, and those of other endpoints keep their
// places for a later call.
std::vector<SimTxTransfer> BulkOutRecordParser::Take(uint8_t endpoint) {
    qx::platform::MutexLock lock(mutex_);
    std::vector<SimTxTransfer> taken;
    for (auto it = transfers_.begin(); it != transfers_.end();) {
        if (endpoint == 0 || it->endpoint == endpoint) {
            taken.push_back(std::move(*it));
            it = transfers_.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

// Counts the transfers still waiting, so the number drops after Take.
size_t BulkOutRecordParser::Count() {
    qx::platform::MutexLock lock(mutex_);
    return transfers_.size();
}

}  // namespace qx::sim
