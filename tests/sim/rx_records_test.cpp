// The simulated device's receive records: every chip's layout read back by the driver's
// parser, several records to a buffer, and the packing of records into bulk-in transfers
// under the USB packet rules (records split across transfers, gathered again by the host).
#include <gtest/gtest.h>

#include "driver/include/byte_order.h"
#include "sim/device/rx_records.h"
#include "tests/support/sim_rx_support.h"

using qx::sim::AirMode;
using qx::sim::AirPhy;
using qx::sim::RxFrameReport;
using sim_rx::Bytes;

namespace {

constexpr uint8_t OWN[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr uint8_t BSSID[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
constexpr uint8_t SA[6] = {0x02, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};

// A data frame from the access point (FromDS): QoS data with `tid` when `qos`.
Bytes DataFrame(uint16_t sequence, size_t bodyLength, bool qos, uint8_t tid = 0, uint8_t fill = 0x30) {
    Bytes f(24, 0);
    f[0] = qos ? 0x88 : 0x08;
    f[1] = 0x02;  // FromDS
    std::copy(OWN, OWN + 6, f.begin() + 4);
    std::copy(BSSID, BSSID + 6, f.begin() + 10);
    std::copy(SA, SA + 6, f.begin() + 16);
    PutLe16(&f[22], static_cast<uint16_t>(sequence << 4));
    if (qos) f.insert(f.end(), {tid, 0});
    for (size_t i = 0; i < bodyLength; ++i) f.push_back(static_cast<uint8_t>(fill + i));
    return f;
}

Bytes Beacon(uint16_t sequence) {
    Bytes f(24, 0);
    f[0] = 0x80;
    std::fill(f.begin() + 4, f.begin() + 10, 0xFF);
    std::copy(BSSID, BSSID + 6, f.begin() + 10);
    std::copy(BSSID, BSSID + 6, f.begin() + 16);
    PutLe16(&f[22], static_cast<uint16_t>(sequence << 4));
    f.insert(f.end(), 12, 0);
    f.insert(f.end(), {0, 4, 't', 'e', 's', 't'});
    return f;
}

Bytes Ack() { return {0xD4, 0, 0, 0, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55}; }

size_t HeaderLength(const Bytes& f) {
    if ((f[0] & 0x0C) != 0x08) return 24;
    return (f[0] & 0x80) ? 26 : 24;
}

const qx::sim::ChipModel& Model(const char* name) { return *qx::sim::FindChipModel(name); }

qx::sim::RxRecordFormat FormatOf(const char* chip) {
    const qx::sim::ChipModel& m = Model(chip);
    return qx::sim::RxRecordFormatOf(m, m.productId);
}

Bytes Concat(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

// Every chip: one record of a QoS data frame, read back by the driver's parser with the
// chip's layout, gives the fields the device reported.
TEST(SimRxRecords, EveryChipLayoutReadsBackThroughTheDriversParser) {
    for (const sim_rx::ChipRxLayout& chip : sim_rx::CHIP_RX_LAYOUTS) {
        SCOPED_TRACE(chip.chip);
        const std::string name = chip.chip;
        const bool newer = chip.macGen == 2 && name != "E1A4";
        const bool e1f6 = sim_rx::IsE1f6Class(name);

        RxFrameReport report;
        report.rxInfo = qx::sim::RX_INFO_U2M | qx::sim::RX_INFO_MY_BSS | qx::sim::RX_INFO_AMPDU | qx::sim::RX_INFO_BA;
        report.wcid = 5;
        report.keyIndex = 2;
        report.phy = newer ? AirPhy{AirMode::VHT, 8, 2, 80, true} : AirPhy{AirMode::HT_MIXED, 13, 1, 40, true};
        report.rssiDbm = -60;
        report.snrDb = 25;
        const Bytes frame = DataFrame(1234, 100, true, 6);
        const Bytes record = qx::sim::BuildRxRecord(FormatOf(chip.chip), report, frame);

        // The record's length: descriptors, RxWI, the frame padded to 4 bytes.
        EXPECT_EQ(8 + chip.rxwiSize + ((frame.size() + 3) & ~size_t(3)), record.size());
        const sim_rx::Walk walk = sim_rx::WalkBuffer(sim_rx::ParseLayoutOf(chip), record, HeaderLength);
        EXPECT_EQ(RX_WALK_DONE, walk.result.End);
        ASSERT_EQ(1u, walk.records.size());
        const sim_rx::WalkedRecord& r = walk.records[0];
        EXPECT_EQ(frame, r.frame);
        EXPECT_EQ(RXINFO_U2M | RXINFO_MY_BSS | RXINFO_AMPDU | RXINFO_BA, r.rxInfo);
        EXPECT_EQ(5, r.rxwi.Wcid);
        EXPECT_EQ(2, r.rxwi.KeyIdx);
        EXPECT_EQ(frame.size(), r.rxwi.MpduLength);
        EXPECT_EQ(6, r.rxwi.Tid);
        EXPECT_EQ(1234, r.rxwi.Sn);
        EXPECT_EQ(1, r.rxwi.Sgi);
        if (newer) {
            EXPECT_EQ(4, r.rxwi.PhyMode);
            EXPECT_EQ(8, r.rxwi.PhyMcs);
            EXPECT_EQ(8 | 1 << 4, r.rxwi.Mcs) << "MCS in bits 16-19, streams less one in 20-21";
            EXPECT_EQ(1, r.rxwi.Nss);
            EXPECT_EQ(2, r.rxwi.Bw);
        } else {
            EXPECT_EQ(2, r.rxwi.PhyMode);
            EXPECT_EQ(13, r.rxwi.Mcs);
            EXPECT_EQ(1, r.rxwi.Nss);
            EXPECT_EQ(1, r.rxwi.Bw);
        }
        // Raw RSSI: older chips -12 - dBm; E1A4 gain stage 3 with 8 - 33 - v = dBm; the other
        // E1xx chips the dBm value as a signed byte. Two chains report it.
        const uint8_t rssi = name == "E1A4" ? (3 << 6 | 35) : chip.macGen == 2 ? uint8_t(-60) : uint8_t(48);
        EXPECT_EQ(rssi, r.rxwi.Rssi0);
        if (name != "E1A4") {
            EXPECT_EQ(rssi, r.rxwi.Rssi1);
            EXPECT_EQ(0, r.rxwi.Rssi2);
        }
        // SNR: the E1F6 class counts in 0.1881 dB steps (25 dB: 132), the others in dB.
        EXPECT_EQ(e1f6 ? 132 : 25, r.rxwi.Snr0);
    }
}

// Several records in one buffer, of every kind of frame, come out in order; with L2 padding
// a data header of 26 bytes is followed by two pad bytes and the frame is whole behind them.
TEST(SimRxRecords, SeveralRecordsToABufferWithAndWithoutPadding) {
    for (const char* name : {"C3D1", "C8F1", "E1A4", "E1F6"}) {
        for (bool pad : {false, true}) {
            SCOPED_TRACE(std::string(name) + (pad ? " padded" : ""));
            const sim_rx::ChipRxLayout* chip = nullptr;
            for (const auto& c : sim_rx::CHIP_RX_LAYOUTS)
                if (std::string(c.chip) == name) chip = &c;
            ASSERT_NE(nullptr, chip);
            const std::vector<Bytes> frames = {DataFrame(1, 61, true, 3), Beacon(2), Ack(), DataFrame(3, 1500, false),
                                               DataFrame(4, 0, true, 0)};
            std::vector<Bytes> records;
            for (const Bytes& f : frames) {
                RxFrameReport report;
                report.phy = AirPhy{AirMode::OFDM, 7};
                report.l2Pad = pad;
                records.push_back(qx::sim::BuildRxRecord(FormatOf(name), report, f));
            }
            const sim_rx::Walk walk = sim_rx::WalkBuffer(sim_rx::ParseLayoutOf(*chip), Concat(records), HeaderLength);
            EXPECT_EQ(RX_WALK_DONE, walk.result.End);
            ASSERT_EQ(frames.size(), walk.records.size());
            for (size_t i = 0; i < frames.size(); ++i) {
                EXPECT_EQ(frames[i], walk.records[i].frame) << i;
                // Only QoS data headers (26 bytes) need the pad; other headers are multiples of 4.
                const bool padded = pad && (frames[i][0] & 0x8C) == 0x88;
                EXPECT_EQ(padded, (walk.records[i].rxInfo & RXINFO_L2PAD) != 0) << i;
                if (padded) EXPECT_EQ((Bytes{0, 0}), walk.records[i].padBytes) << i;
            }
        }
    }
}

// Packing: aggregates up to the limit, each cut into transfers of whole packets that the host
// gathers until a short transfer ends the aggregate; a record crosses a transfer boundary.
TEST(SimRxRecords, RecordsArePackedIntoTransfersUnderThePacketRules) {
    const sim_rx::ChipRxLayout chip = {"E1B3", 2, 28};
    struct Case {
        const char* name;
        uint16_t packetSize;
        qx::sim::RxPacking packing;
        size_t frames;
        size_t bodyLength;
    };
    const Case cases[] = {
        {"high speed, 1 KB transfers, 4 KB aggregates", 512, {4096, 1024}, 40, 700},
        {"super speed, defaults", 1024, {}, 60, 1500},
        {"full speed, 64-byte packets", 64, {2048, 256}, 30, 90},
        {"one frame per aggregate", 512, {16, 0x4000}, 5, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> frames, records;
        for (size_t i = 0; i < c.frames; ++i) {
            frames.push_back(DataFrame(static_cast<uint16_t>(i), c.bodyLength + i % 7, true, 0, static_cast<uint8_t>(i)));
            RxFrameReport report;
            records.push_back(qx::sim::BuildRxRecord(FormatOf(chip.chip), report, frames.back()));
        }
        const std::vector<Bytes> transfers = qx::sim::PackRxRecords(records, c.packing, c.packetSize);
        ASSERT_FALSE(transfers.empty());
        EXPECT_NE(0u, transfers.back().size() % c.packetSize) << "the last transfer is short";
        for (const Bytes& t : transfers) {
            EXPECT_LT(t.size(), qx::sim::RX_HOST_BUFFER_BYTES);
            EXPECT_FALSE(t.empty());
        }

        const std::vector<Bytes> buffers = sim_rx::GatherTransfers(transfers, c.packetSize);
        std::vector<Bytes> out;
        for (const Bytes& b : buffers) {
            EXPECT_LT(b.size(), qx::sim::RX_HOST_BUFFER_BYTES) << "the host drops a longer gather";
            const sim_rx::Walk walk = sim_rx::WalkBuffer(sim_rx::ParseLayoutOf(chip), b, HeaderLength);
            EXPECT_EQ(RX_WALK_DONE, walk.result.End);
            for (const auto& r : walk.records) out.push_back(r.frame);
        }
        EXPECT_EQ(frames, out) << "every frame once, in order";
        if (c.packing.transferLimit < c.packing.aggregateLimit) {
            // Some record starts before a transfer boundary and ends after it.
            size_t boundary = 0, start = 0;
            bool split = false;
            std::vector<size_t> boundaries;
            for (const Bytes& t : transfers) boundaries.push_back(boundary += t.size());
            for (const Bytes& r : records) {
                for (size_t b : boundaries) split = split || (b > start && b < start + r.size());
                start += r.size();
            }
            EXPECT_TRUE(split);
        }
    }
}

// An aggregate of whole packets gets four zero bytes, so that its last transfer is short and
// the host parses it at once.
TEST(SimRxRecords, AnAggregateOfWholePacketsEndsWithFourZeroBytes) {
    const sim_rx::ChipRxLayout chip = {"E1B3", 2, 28};
    RxFrameReport report;
    // 8 bytes of descriptors, 28 of RxWI and a 476-byte frame: 512 bytes a record.
    const Bytes frame = DataFrame(9, 476 - 24, false);
    const Bytes record = qx::sim::BuildRxRecord(FormatOf(chip.chip), report, frame);
    ASSERT_EQ(512u, record.size());
    const std::vector<Bytes> transfers = qx::sim::PackRxRecords({record, record}, {0x4000, 1024}, 512);
    ASSERT_EQ(2u, transfers.size());
    EXPECT_EQ(1024u, transfers[0].size());
    EXPECT_EQ((Bytes{0, 0, 0, 0}), transfers[1]);
    const std::vector<Bytes> buffers = sim_rx::GatherTransfers(transfers, 512);
    ASSERT_EQ(1u, buffers.size());
    const sim_rx::Walk walk = sim_rx::WalkBuffer(sim_rx::ParseLayoutOf(chip), buffers[0], HeaderLength);
    EXPECT_EQ(RX_WALK_DONE, walk.result.End);
    EXPECT_EQ(2u, walk.records.size());
}

// The raw signal scales at their ends: the E1A4 stage chosen for the level, values clamped.
TEST(SimRxRecords, RawSignalValues) {
    using qx::sim::RxSignalScale;
    struct Case {
        RxSignalScale scale;
        int dbm;
        uint8_t raw;
    };
    const Case cases[] = {
        {RxSignalScale::OLDER, -60, 48},  {RxSignalScale::OLDER, -20, 8},   {RxSignalScale::OLDER, -300, 255},
        {RxSignalScale::E1XX, -60, 0xC4}, {RxSignalScale::E1XX, 5, 0xFF},
        // E1A4: stage 3 (8 - 33 - v) down to -88 dBm, stage 2 (8 - 15 - v) from -70 up, stage 0
        // (8 + 2 - v) above -7.
        {RxSignalScale::E1A4, -60, 3 << 6 | 35}, {RxSignalScale::E1A4, -25, 3 << 6 | 0},
        {RxSignalScale::E1A4, -20, 2 << 6 | 13}, {RxSignalScale::E1A4, -5, 0 << 6 | 15},
        {RxSignalScale::E1A4, -95, 3 << 6 | 63},
    };
    for (const Case& c : cases) EXPECT_EQ(c.raw, qx::sim::RawRssiOf(c.scale, c.dbm)) << int(c.scale) << " " << c.dbm;
    EXPECT_EQ(25, qx::sim::RawSnrOf(false, 25));
    EXPECT_EQ(132, qx::sim::RawSnrOf(true, 25));
    EXPECT_EQ(255, qx::sim::RawSnrOf(true, 60));
}
