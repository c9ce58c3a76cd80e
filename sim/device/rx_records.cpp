/*
 * Turns received frames into receive records and cuts the records into bulk-in transfers.
 * RxRecordFormatOf picks the chip's layout, LayoutOf works out a record's sizes and padding, and
 * WriteRecord fills in the bytes by that plan. BuildRxRecord returns one such record alone, while
 * RxRecordPacker writes records one behind the other into aggregate_. Flush closes the aggregate
 * and moves it to transfers_, which Take hands over.
 */
#include "sim/device/rx_records.h"

#include <algorithm>
#include <utility>

#include "driver/include/byte_order.h"
#include "sim/wire/ieee80211.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {
namespace {

constexpr uint32_t RX_DMA_HEADER_BYTES = 4;
constexpr uint32_t RX_INFO_BYTES = 4;
constexpr uint32_t DMA_LENGTH_MASK = 0xFFFF;
constexpr uint32_t L2PAD_BYTES = 2;

// RxWI fields: word, shift, mask.
struct Field {
    uint8_t word;
    uint8_t shift;
    uint32_t mask;
};

// Replaces one field and keeps the word's other bits, so fields can be written in any order. Bits
// of the value beyond the mask are dropped.
void Put(uint8_t* rxwi, Field f, uint32_t value) {
    uint8_t* p = &rxwi[4u * f.word];
    PutLe32(p, (GetLe32(p) & ~(f.mask << f.shift)) | (value & f.mask) << f.shift);
}

// Words 0 and 1, older layout.
constexpr Field OLD_WCID{0, 0, 0xFF}, OLD_KEY_IDX{0, 8, 3}, OLD_MPDU{0, 16, 0xFFF}, OLD_TID{0, 28, 0xF};
constexpr Field OLD_SN{1, 4, 0xFFF}, OLD_MCS{1, 16, 0x7F}, OLD_BW{1, 23, 1}, OLD_SGI{1, 24, 1},
    OLD_STBC{1, 25, 3}, OLD_MODE{1, 30, 3};
// Words 0 and 1, newer layout.
constexpr Field NEW_WCID{0, 0, 0xFF}, NEW_KEY_IDX{0, 8, 3}, NEW_MPDU{0, 16, 0x3FFF};
constexpr Field NEW_TID{1, 0, 0xF}, NEW_SN{1, 4, 0xFFF}, NEW_MCS{1, 16, 0x3F}, NEW_VHT_MCS{1, 16, 0xF},
    NEW_VHT_STREAMS{1, 20, 3}, NEW_BW{1, 23, 3}, NEW_SGI{1, 25, 1}, NEW_STBC{1, 26, 1}, NEW_MODE{1, 29, 7};
// Signal words.
constexpr Field RSSI0{2, 0, 0xFF}, RSSI1{2, 8, 0xFF}, RSSI2{2, 16, 0xFF};
constexpr Field OLD_SNR0{3, 0, 0xFF}, OLD_SNR1{3, 8, 0xFF}, OLD_BYTE2{3, 16, 0xFF}, OLD_FREQ{3, 24, 0xFF};
constexpr Field NEW_FREQ{3, 8, 0xFF}, NEW_SNR0{3, 16, 0xFF}, NEW_SNR1{3, 24, 0xFF};

// E1A4's RSSI: gain stage (bits 6-7) and value (bits 0-5), with dBm = 8 - T[stage] - value.
constexpr int E1A4_STAGE_CORRECTION[4] = {-2, -2, 15, 33};
constexpr int E1A4_VALUE_MAX = 0x3F;

uint8_t BandwidthCode(uint16_t mhz) { return mhz >= 80 ? 2 : mhz >= 40 ? 1 : 0; }

bool IsE1f6Class(const ChipModel& model, uint16_t productId) {
    return model.group == ChipGroup::E1F6 || productId == 0xE100;
}

}  // namespace

RxRecordFormat RxRecordFormatOf(const ChipModel& model, uint16_t productId) {
    RxRecordFormat f{};
    f.macGeneration = model.hwVersion[0] == 2 ? 2 : 1;
    const bool e1a4 = model.chipId == 0xE1A4;
    if (f.macGeneration == 2 && !e1a4) {
        f.rxwiSize = 28;
        f.variant = RxWiVariant::NEWER;
        f.rssiScale = RxSignalScale::E1XX;
    } else {
        f.variant = e1a4 ? RxWiVariant::OLDER_E1A4
                    : model.chipId == 0xC8F1 ? RxWiVariant::OLDER_C8F1
                    : model.chipId == 0xC8D3 ? RxWiVariant::OLDER_C8D3
                                             : RxWiVariant::OLDER;
        f.rxwiSize = e1a4 || model.chipId == 0xD6BC ? 24 : model.chipId == 0xC8F1 ? 20 : 16;
        f.rssiScale = e1a4 ? RxSignalScale::E1A4 : RxSignalScale::OLDER;
    }
    // These are the masks of NEW_MPDU and OLD_MPDU; the three have to change together.
    f.maxMpduLength = f.variant == RxWiVariant::NEWER ? 0x3FFF : 0xFFF;
    f.snrScaled = IsE1f6Class(model, productId);
    f.wcidUnknown = e1a4 ? RX_WCID_UNKNOWN_E1A4 : RX_WCID_UNKNOWN;
    // On E1A4 the count equals the unknown WCID: 127 entries take indices 0 to 126 and leave 127
    // free to mean no match.
    f.wcidEntries = e1a4 ? RX_WCID_UNKNOWN_E1A4 : static_cast<uint16_t>(RX_WCID_TABLE_ENTRIES);
    return f;
}

uint8_t RawRssiOf(RxSignalScale scale, int dbm) {
    switch (scale) {
        // -60 dBm gives 48. The lower clamp of 1 keeps a very strong signal apart from the 0 of a
        // chain that reports nothing.
        case RxSignalScale::OLDER: return static_cast<uint8_t>(std::clamp(-12 - dbm, 1, 255));
        // -60 dBm gives 0xC4. The clamp keeps the value negative, so it cannot become 0 either.
        case RxSignalScale::E1XX: return static_cast<uint8_t>(static_cast<int8_t>(std::clamp(dbm, -127, -1)));
        case RxSignalScale::E1A4:
            // The first stage whose value range holds the level; beyond every range, the nearest end.
            for (int stage : {3, 2, 0}) {
                // Stage 3 covers -88 to -25 dBm, stage 2 up to -7 and stage 0 up to 10. For -60
                // dBm stage 3 gives 8 - 33 + 60 = 35, so the byte is 0xE3.
                const int value = 8 - E1A4_STAGE_CORRECTION[stage] - dbm;
                if (value >= 0 && value <= E1A4_VALUE_MAX) return static_cast<uint8_t>(stage << 6 | value);
            }
            // Reached only below -88 dBm, which gives 0xFF, or above 10 dBm, which gives 0; the
            // sign is enough to tell the two apart.
            return dbm < 0 ? static_cast<uint8_t>(3 << 6 | E1A4_VALUE_MAX) : 0;
    }
    return 0;
}

uint8_t RawSnrOf(bool scaled, int db) {
    const int clamped = std::clamp(db, 0, 255);
    // 30 dB scaled gives 300000 / 1881 = 159, rounded down. From 48 dB on the scaled value stays
    // at 255.
    return static_cast<uint8_t>(scaled ? std::min(255, clamped * 10000 / 1881) : clamped);
}

namespace {

// Where a frame's record puts its parts: the two pad bytes behind a header whose length is
// not a multiple of 4, the RxInfo word, and the DMA length (RxWI, frame and padding).
struct RecordLayout {
    size_t padAt;
    size_t pad;
    uint32_t rxInfo;
    uint32_t data;       // RxWI, frame and pad bytes
    uint32_t dmaLength;  // `data` rounded up to 4
    size_t Length() const { return RX_DMA_HEADER_BYTES + RX_INFO_BYTES + dmaLength; }
};

RecordLayout LayoutOf(const RxRecordFormat& format, const RxFrameReport& report, const std::vector<uint8_t>& frame) {
    const uint16_t fc = frame.size() >= 2 ? GetLe16(frame.data()) : 0;
    // The caller's L2PAD bit is cleared and set again only where pad bytes really go in, so flag
    // and bytes agree. With padAt at the frame's end and pad 0, WriteRecord copies the frame in
    // one piece.
    RecordLayout layout{frame.size(), 0, report.rxInfo & ~RX_INFO_L2PAD, 0, 0};
    if (report.l2Pad && FrameTypeOf(fc) == FC_TYPE_DATA && frame.size() >= HDR_LEN_3ADDR) {
        // A frame cut off inside its header is padded at its end at the latest, so padAt stays
        // within the frame.
        const size_t header = std::min<size_t>(DataHeaderLength(fc), frame.size());
        if (header % 4 != 0) {
            layout.padAt = header;
            layout.pad = L2PAD_BYTES;
            layout.rxInfo |= RX_INFO_L2PAD;
        }
    }
    // A 100-byte frame with a 26-byte header and a 28-byte RxWI gives data = 28 + 100 + 2 = 130,
    // dmaLength = 132 and a record of 140 bytes.
    layout.data = static_cast<uint32_t>(format.rxwiSize + frame.size() + layout.pad);
    layout.dmaLength = (layout.data + 3) & ~3u;
    return layout;
}

// The RxWI of the frame, written to `rxwi` (format.rxwiSize zero bytes).
void WriteRxWi(const RxRecordFormat& format, const RxFrameReport& report, const std::vector<uint8_t>& frame,
               uint8_t* rxwi) {
    const uint16_t fc = frame.size() >= 2 ? GetLe16(frame.data()) : 0;
    // Each header field is read only if the frame is long enough to hold it; a shorter frame
    // reports 0.
    const uint8_t tid = IsQosDataFrame(fc) && frame.size() >= HDR_QOS_CTRL + QOS_CONTROL_BYTES
                            ? frame[HDR_QOS_CTRL] & QOS_TID_MASK
                            : 0;
    const uint16_t sn = frame.size() >= HDR_LEN_3ADDR ? GetLe16(&frame[HDR_SEQ_CTRL]) >> SEQ_NUMBER_SHIFT : 0;
    const AirPhy& phy = report.phy;

    const uint32_t mode = static_cast<uint32_t>(phy.mode);
    // Put would cut a longer length to the field's width, so the frame has to stay within
    // format.maxMpduLength.
    const uint32_t mpdu = static_cast<uint32_t>(frame.size());
    if (format.variant == RxWiVariant::NEWER) {
        Put(rxwi, NEW_WCID, report.wcid);
        Put(rxwi, NEW_KEY_IDX, report.keyIndex);
        Put(rxwi, NEW_MPDU, mpdu);
        Put(rxwi, NEW_TID, tid);
        Put(rxwi, NEW_SN, sn);
        // VHT splits the bits that NEW_MCS takes as a whole: the MCS goes in the low four and the
        // stream count less one in the two above. MCS 9 on two streams gives 0x19.
        if (phy.mode == AirMode::VHT) {
            Put(rxwi, NEW_VHT_MCS, phy.mcs);
            Put(rxwi, NEW_VHT_STREAMS, static_cast<uint32_t>(std::max(1, int(phy.streams)) - 1));
        } else {
            Put(rxwi, NEW_MCS, phy.mcs);
        }
        Put(rxwi, NEW_BW, BandwidthCode(phy.bandwidthMhz));
        Put(rxwi, NEW_SGI, phy.shortGi);
        Put(rxwi, NEW_STBC, report.stbc);
        Put(rxwi, NEW_MODE, mode);
    } else {
        Put(rxwi, OLD_WCID, report.wcid);
        Put(rxwi, OLD_KEY_IDX, report.keyIndex);
        Put(rxwi, OLD_MPDU, mpdu);
        Put(rxwi, OLD_TID, tid);
        Put(rxwi, OLD_SN, sn);
        Put(rxwi, OLD_MCS, phy.mcs);
        Put(rxwi, OLD_BW, BandwidthCode(phy.bandwidthMhz));
        Put(rxwi, OLD_SGI, phy.shortGi);
        Put(rxwi, OLD_STBC, report.stbc);
        Put(rxwi, OLD_MODE, mode);
    }

    const uint8_t rssi = RawRssiOf(format.rssiScale, report.rssiDbm);
    const uint8_t snr = RawSnrOf(format.snrScaled, report.snrDb);
    const auto freq = static_cast<uint8_t>(report.freqOffset);
    const Field rssiFields[3] = {RSSI0, RSSI1, RSSI2};
    switch (format.variant) {
        case RxWiVariant::NEWER:
            // At least one chain reports, even if chains is 0. The RSSI bytes of the others stay 0
            // because WriteRecord has cleared the RxWI.
            for (int c = 0; c < std::clamp(int(report.chains), 1, 3); ++c) Put(rxwi, rssiFields[c], rssi);
            Put(rxwi, NEW_FREQ, freq);
            Put(rxwi, NEW_SNR0, snr);
            Put(rxwi, NEW_SNR1, report.chains >= 2 ? snr : 0);
            break;
        case RxWiVariant::OLDER_E1A4:
            // One RSSI in word 3; the second SNR byte is the gain byte (bit 7 clear).
            Put(rxwi, OLD_SNR0, snr);
            Put(rxwi, OLD_BYTE2, rssi);
            Put(rxwi, OLD_FREQ, freq);
            break;
        default:
            for (int c = 0; c < std::clamp(int(report.chains), 1, 3); ++c) Put(rxwi, rssiFields[c], rssi);
            Put(rxwi, OLD_SNR0, snr);
            // C8D3 carries the frequency offset in the byte where the other chips have the second
            // chain's SNR, so that SNR is not reported.
            if (format.variant == RxWiVariant::OLDER_C8D3) {
                Put(rxwi, OLD_SNR1, freq);
            } else {
                Put(rxwi, OLD_SNR1, report.chains >= 2 ? snr : 0);
                Put(rxwi, OLD_FREQ, freq);
            }
            if (format.variant == RxWiVariant::OLDER_C8F1) Put(rxwi, OLD_BYTE2, report.chains >= 3 ? snr : 0);
            break;
    }
}

// Writes the record at `out` (layout.Length() bytes, of any content).
void WriteRecord(const RxRecordFormat& format, const RxFrameReport& report, const std::vector<uint8_t>& frame,
                 const RecordLayout& layout, uint8_t* out) {
    // The length leaves out this header and the RxInfo word, which is why the next record starts 8
    // bytes further on than it says.
    PutLe32(out, layout.dmaLength & DMA_LENGTH_MASK);
    uint8_t* at = out + RX_DMA_HEADER_BYTES;
    if (format.macGeneration == 2) {
        PutLe32(at, layout.rxInfo);
        at += RX_INFO_BYTES;
    }
    // Put keeps the bits around a field, so old content of the buffer would show through in the
    // RxWI without this.
    std::fill_n(at, format.rxwiSize, uint8_t{0});
    WriteRxWi(format, report, frame, at);
    at += format.rxwiSize;
    at = std::copy(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(layout.padAt), at);
    at = std::fill_n(at, layout.pad, uint8_t{0});
    at = std::copy(frame.begin() + static_cast<std::ptrdiff_t>(layout.padAt), frame.end(), at);
    std::fill_n(at, layout.dmaLength - layout.data, uint8_t{0});
    // The RxInfo goes behind the zero padding, at a multiple of 4 from the record's start, and not
    // directly behind the frame.
    if (format.macGeneration != 2) PutLe32(out + RX_DMA_HEADER_BYTES + layout.dmaLength, layout.rxInfo);
}

}  // namespace

std::vector<uint8_t> BuildRxRecord(const RxRecordFormat& format, const RxFrameReport& report,
                                   const std::vector<uint8_t>& frame) {
    const RecordLayout layout = LayoutOf(format, report, frame);
    std::vector<uint8_t> record(layout.Length());
    WriteRecord(format, report, frame, layout, record.data());
    return record;
}

// The aggregate limit is capped at 0x6000 - 8, so that even with the 4-byte tail an aggregate
// within it stays below the host's buffer size. The transfer limit is rounded down to whole
// packets but is at least one: with 512-byte packets, 1000 and 300 both become 512. packetSize
// must not be 0, as it is a divisor here and in Flush.
RxRecordPacker::RxRecordPacker(const RxPacking& packing, uint16_t packetSize)
    : packetSize_(packetSize),
      aggregateLimit_(std::min(packing.aggregateLimit, RX_HOST_BUFFER_BYTES - 2 * RX_AGGREGATE_TAIL)),
      transferLimit_(std::max<uint32_t>(packetSize, packing.transferLimit / packetSize * packetSize)) {}

void RxRecordPacker::Add(const RxRecordFormat& format, const RxFrameReport& report, const std::vector<uint8_t>& frame) {
    const RecordLayout layout = LayoutOf(format, report, frame);
    // The test for an empty aggregate lets a record longer than the limit through, to go alone.
    if (!aggregate_.empty() && aggregate_.size() + layout.Length() > aggregateLimit_) Flush();
    // Room for the tail is reserved too, so neither later records within the limit nor Flush's
    // tail make the buffer move.
    if (aggregate_.empty()) aggregate_.reserve(std::max<size_t>(aggregateLimit_, layout.Length()) + RX_AGGREGATE_TAIL);
    const size_t at = aggregate_.size();
    aggregate_.resize(at + layout.Length());
    // The pointer is taken after the resize, which may have moved the storage.
    WriteRecord(format, report, frame, layout, aggregate_.data() + at);
}

void RxRecordPacker::AddRecord(std::vector<uint8_t> record) {
    if (!aggregate_.empty() && aggregate_.size() + record.size() > aggregateLimit_) Flush();
    if (aggregate_.empty())
        aggregate_ = std::move(record);  // an aggregate's first record lends it its storage
    else
        aggregate_.insert(aggregate_.end(), record.begin(), record.end());
}

std::vector<std::vector<uint8_t>> RxRecordPacker::Take() {
    // Without this the records still in aggregate_ would be missing from the result.
    Flush();
    return std::exchange(transfers_, {});
}

void RxRecordPacker::Flush() {
    if (aggregate_.empty()) return;
    // The tail comes before the size check because it can push the aggregate over the transfer
    // limit: 16384 bytes become 16388 and leave as transfers of 16384 and 4.
    if (aggregate_.size() % packetSize_ == 0) aggregate_.resize(aggregate_.size() + RX_AGGREGATE_TAIL, 0);
    if (aggregate_.size() <= transferLimit_) {  // one transfer: the aggregate itself
        transfers_.push_back(std::move(aggregate_));
        // A moved-from vector has no guaranteed content, and Add and AddRecord rely on empty() to
        // see that a new aggregate starts.
        aggregate_.clear();
        return;
    }
    // The first transfer keeps the aggregate's storage; only the bytes after it are copied.
    const size_t first = transfers_.size();
    // Holds the first transfer's place so the order is kept. It is addressed by index because the
    // emplace_back calls below may move the elements.
    transfers_.emplace_back();
    // With a limit of 16384, 20000 bytes leave as 16384 and 3616. The last piece ends in a short
    // packet, since the limit is whole packets and the aggregate is not.
    for (size_t at = transferLimit_; at < aggregate_.size(); at += transferLimit_) {
        const size_t end = std::min(aggregate_.size(), at + transferLimit_);
        transfers_.emplace_back(aggregate_.begin() + static_cast<std::ptrdiff_t>(at),
                                aggregate_.begin() + static_cast<std::ptrdiff_t>(end));
    }
    // Must follow the loop, which still copies from the bytes dropped here.
    aggregate_.resize(transferLimit_);
    transfers_[first] = std::move(aggregate_);
    aggregate_.clear();
}

std::vector<std::vector<uint8_t>> PackRxRecords(std::vector<std::vector<uint8_t>> records, const RxPacking& packing,
                                                uint16_t packetSize) {
    RxRecordPacker packer(packing, packetSize);
    // Each record is moved out, so the first of an aggregate is taken over without a copy.
    for (std::vector<uint8_t>& record : records) packer.AddRecord(std::move(record));
    return packer.Take();
}

}  // namespace qx::sim
