// The device MAC's transmit side on an acknowledged air link: tries counted into the
// clear-on-read statistics 0x170C/0x1710, retries at the fallback rates of 0x1354-0x1360 and
// 0x13C4/0x13C8 up to the retry limit of 0x134C, and the RTS/CTS or CTS-to-self that the
// protection words ask for before a frame of their rate class.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/include/byte_order.h"
#include "sim/air/air.h"
#include "sim/air/device_air_link.h"
#include "sim/air/snr_profile.h"
#include "sim/device/bulk_out_records.h"
#include "sim/device/chip_models.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/tx_fallback.h"

using qx::sim::Air;
using qx::sim::AirMode;
using qx::sim::AirPhy;
using qx::sim::TransmissionRecord;
using qx::sim::TxDescriptorFormat;

namespace {

constexpr TxDescriptorFormat OLDER{false, false, 16};
constexpr TxDescriptorFormat NEWER{true, true, 20};
const std::vector<uint8_t> SELF = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const std::vector<uint8_t> PEER = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0A};

// TxWI word 0 PHY fields: older MCS 16-22, BW 23, short GI 24, mode 30-31; newer MCS 16-21
// (VHT: MCS 16-19, streams less one 20-21), BW 23-24, short GI 25, mode 29-31.
uint32_t Word0(const TxDescriptorFormat& f, uint32_t mode, uint32_t mcs, uint32_t bw = 0, bool sgi = false) {
    if (f.newerTxWi) return mode << 29 | uint32_t(sgi) << 25 | bw << 23 | mcs << 16;
    return mode << 30 | uint32_t(sgi) << 24 | bw << 23 | mcs << 16;
}

// A 100-byte data frame from SELF to `to`.
std::vector<uint8_t> DataFrame(const std::vector<uint8_t>& to) {
    std::vector<uint8_t> f(100, 0x5A);
    f[0] = 0x08;
    f[1] = 0x00;
    f[2] = f[3] = 0;
    std::copy(to.begin(), to.end(), f.begin() + 4);
    std::copy(SELF.begin(), SELF.end(), f.begin() + 10);
    std::copy(PEER.begin(), PEER.end(), f.begin() + 16);
    f[22] = 0x10;
    f[23] = 0x00;
    return f;
}

// One bulk-out transfer of one record; `ack` sets TxWI word 1 bit 0.
std::vector<uint8_t> Transfer(const TxDescriptorFormat& f, uint32_t word0, const std::vector<uint8_t>& frame, bool ack) {
    std::vector<uint8_t> r(4 + f.txwiSize, 0);
    PutLe32(&r[4], word0);
    PutLe32(&r[8], uint32_t(ack) | 1u << 8 | static_cast<uint32_t>(frame.size()) << 16);
    // Data frames carry their 24-byte header padded to 4 bytes: already a multiple.
    r.insert(r.end(), frame.begin(), frame.end());
    r.resize((r.size() + 3) & ~size_t(3), 0);
    const uint32_t length = static_cast<uint32_t>(r.size() - 4);
    PutLe32(&r[0], f.newerTxInfo ? (length | 1u << 19) : length);
    r.insert(r.end(), 4, 0);
    return r;
}

struct MacRig {
    explicit MacRig(const TxDescriptorFormat& f, uint64_t seed = 5)
        : format(f), air(seed), self(air.AddRadio("device", 6)), peer(air.AddRadio("peer", 6)),
          link(air, self, f, true) {
        air.SetAckAddress(peer, qx::sim::AirAddress{0x02, 0x00, 0x00, 0x00, 0x00, 0x0A});
        air.SetPathLoss(self, peer, 60);
    }
    void Send(uint32_t word0, bool ack = true, const std::vector<uint8_t>& to = PEER) {
        const std::vector<uint8_t> t = Transfer(format, word0, DataFrame(to), ack);
        link.OnBulkOut(device, 0x01, t.data(), t.size());
    }
    // A host read: the device's hooks, then the register.
    uint32_t Read(uint16_t reg) {
        link.BeforeMacRead(device, reg, 4);
        return device.ReadMac32(reg);
    }
    // The device's own sends (data frames and protection), oldest first.
    std::vector<TransmissionRecord> Sent() {
        std::vector<TransmissionRecord> out;
        for (const TransmissionRecord& r : air.Transmissions()) {
            if (r.from == self) out.push_back(r);
        }
        return out;
    }
    std::vector<AirPhy> DataRates() {
        std::vector<AirPhy> out;
        for (const TransmissionRecord& r : Sent()) {
            if (!r.protection && !r.ack) out.push_back(r.phy);
        }
        return out;
    }

    TxDescriptorFormat format;
    qx::sim::SimUsbDevice device{qx::sim::ChipModels().front()};
    Air air;
    qx::sim::RadioId self, peer;
    qx::sim::DeviceAirLink link;
};

void ExpectPhy(const AirPhy& expected, const AirPhy& actual, const std::string& where) {
    EXPECT_EQ(expected.mode, actual.mode) << where;
    EXPECT_EQ(expected.mcs, actual.mcs) << where;
    EXPECT_EQ(expected.streams, actual.streams) << where;
    EXPECT_EQ(expected.bandwidthMhz, actual.bandwidthMhz) << where;
    EXPECT_EQ(expected.shortGi, actual.shortGi) << where;
}

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> head, const std::vector<uint8_t>& a,
                           const std::vector<uint8_t>& b = {}) {
    std::vector<uint8_t> out(head);
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

}  // namespace

// Frames given up count in 0x170C, acknowledged (or unacknowledged) frames in the low half of
// 0x1710 and every retry in its high half; a read returns the counts and clears them.
TEST(DeviceAirMac, StatisticsCountTriesAndClearOnRead) {
    MacRig rig(OLDER);
    rig.device.WriteMac32(0x134C, 0x00001F03);  // retry limit 3 in bits 0-7
    rig.air.SetLossRate(rig.self, rig.peer, 1.0);
    rig.Send(Word0(OLDER, 1, 4));
    rig.Send(Word0(OLDER, 1, 4));
    EXPECT_EQ(8u, rig.DataRates().size()) << "two frames of four tries";
    EXPECT_EQ(0x00000002u, rig.Read(0x170C));
    EXPECT_EQ(0x00060000u, rig.Read(0x1710)) << "three retries each, no success";
    EXPECT_EQ(0u, rig.Read(0x170C)) << "cleared by the read";
    EXPECT_EQ(0u, rig.Read(0x1710));

    // One frame given up, then one acknowledged at once.
    rig.Send(Word0(OLDER, 1, 4));
    rig.air.SetLossRate(rig.self, rig.peer, 0.0);
    rig.Send(Word0(OLDER, 1, 4));
    EXPECT_EQ(0x00030001u, rig.Read(0x1710));
    EXPECT_EQ(0x00000001u, rig.Read(0x170C));

    // A group frame and a frame whose TxWI asks no acknowledgement go once and count as sent.
    rig.air.SetLossRate(rig.self, rig.peer, 1.0);
    rig.Send(Word0(OLDER, 1, 4), true, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    rig.Send(Word0(OLDER, 1, 4), false);
    EXPECT_EQ(0x00000002u, rig.Read(0x1710));
    EXPECT_EQ(0u, rig.Read(0x170C));

    // Retry limit 0: one try, given up.
    rig.device.WriteMac32(0x134C, 0x00001F00);
    rig.Send(Word0(OLDER, 1, 4));
    EXPECT_EQ(0u, rig.Read(0x1710));
    EXPECT_EQ(1u, rig.Read(0x170C));
    EXPECT_EQ(5u, rig.link.TxStatistics().ReadCount(0x170C));
    EXPECT_EQ(5u, rig.link.TxStatistics().ReadCount(0x1710));
    EXPECT_EQ(8u + 4 + 1 + 2 + 1, rig.air.Counts().frames);
}

// Each retry of a frame nobody acknowledges goes at the fallback rate of the try before it.
TEST(DeviceAirMac, FailedTriesFallBackThroughTheRegisters) {
    struct {
        const char* name;
        uint16_t reg[2];
        uint32_t value[2];
        uint8_t retryLimit;
        uint32_t mode, mcs, bw;
        bool sgi;
        std::vector<AirPhy> tries;
    } const cases[] = {
        {"OFDM 54 Mb/s down the starting table", {0x135C, 0x135C}, {0xEDCBA988, 0xEDCBA988}, 7, 1, 7, 0, false,
         {{AirMode::OFDM, 7}, {AirMode::OFDM, 6}, {AirMode::OFDM, 5}, {AirMode::OFDM, 4}, {AirMode::OFDM, 3},
          {AirMode::OFDM, 2}, {AirMode::OFDM, 1}, {AirMode::OFDM, 0}}},
        {"HT MCS 7 40 MHz short GI skipping rows", {0x1354, 0x1354}, {0x55331100, 0x55331100}, 5, 2, 7, 1, true,
         {{AirMode::HT_MIXED, 7, 1, 40, true}, {AirMode::HT_MIXED, 5, 1, 40, true}, {AirMode::HT_MIXED, 3, 1, 40, true},
          {AirMode::HT_MIXED, 1, 1, 40, true}, {AirMode::HT_MIXED, 0, 1, 40, true}, {AirMode::HT_MIXED, 0, 1, 40, true}}},
        {"OFDM 12 Mb/s to CCK 11 Mb/s and down the CCK rates", {0x135C, 0x1360}, {0xEDCBA322, 0x00002100}, 4, 1, 2, 0,
         false,
         {{AirMode::OFDM, 2}, {AirMode::CCK, 3}, {AirMode::CCK, 2}, {AirMode::CCK, 1}, {AirMode::CCK, 0}}},
        {"HT MCS 17 to 16 to 15", {0x13C4, 0x1358}, {0x1211100F, 0xEDCBA988}, 3, 2, 17, 0, false,
         {{AirMode::HT_MIXED, 17}, {AirMode::HT_MIXED, 16}, {AirMode::HT_MIXED, 15}, {AirMode::HT_MIXED, 14}}},
    };
    for (const auto& c : cases) {
        MacRig rig(OLDER);
        rig.device.WriteMac32(0x134C, c.retryLimit);
        for (int i = 0; i < 2; ++i) rig.device.WriteMac32(c.reg[i], c.value[i]);
        rig.air.SetLossRate(rig.self, rig.peer, 1.0);
        rig.Send(Word0(OLDER, c.mode, c.mcs, c.bw, c.sgi));
        const std::vector<AirPhy> sent = rig.DataRates();
        ASSERT_EQ(c.tries.size(), sent.size()) << c.name;
        for (size_t i = 0; i < sent.size(); ++i) ExpectPhy(c.tries[i], sent[i], std::string(c.name) + " try " + std::to_string(i));
    }
}

// The registers read as the fallback of single rates, VHT included.
TEST(DeviceAirMac, FallbackRateOfEachKind) {
    qx::sim::SimUsbDevice device(qx::sim::ChipModels().front());
    device.WriteMac32(0x1354, 0x65432100);
    device.WriteMac32(0x1358, 0xEDCBA980);
    device.WriteMac32(0x135C, 0xEDCBA988);
    device.WriteMac32(0x1360, 0x87872100);
    device.WriteMac32(0x13C4, 0x1211100F);
    device.WriteMac32(0x13C8, 0x16151413);
    struct {
        const char* name;
        AirPhy from, to;
    } const cases[] = {
        {"HT MCS 5 keeps width and GI", {AirMode::HT_MIXED, 5, 1, 40, true}, {AirMode::HT_MIXED, 4, 1, 40, true}},
        {"HT MCS 0 to itself", {AirMode::HT_GREENFIELD, 0}, {AirMode::HT_GREENFIELD, 0}},
        {"HT MCS 8 to MCS 0 (nibble 0 of 0x1358)", {AirMode::HT_MIXED, 8}, {AirMode::HT_MIXED, 0}},
        {"HT MCS 23", {AirMode::HT_MIXED, 23}, {AirMode::HT_MIXED, 22}},
        {"HT MCS 16 to 15", {AirMode::HT_MIXED, 16}, {AirMode::HT_MIXED, 15}},
        {"HT MCS 31: no register", {AirMode::HT_MIXED, 31}, {AirMode::HT_MIXED, 31}},
        {"VHT MCS 3 of 2 streams: index 11 to 10", {AirMode::VHT, 3, 2, 80}, {AirMode::VHT, 2, 2, 80}},
        {"VHT MCS 0 of 2 streams: index 8 to 0", {AirMode::VHT, 0, 2, 80}, {AirMode::VHT, 0, 1, 80}},
        {"VHT MCS 8 to 7 (0x1360 nibble 4)", {AirMode::VHT, 8, 1, 80, true}, {AirMode::VHT, 7, 1, 80, true}},
        {"VHT MCS 9 to 8 (0x1360 nibble 5)", {AirMode::VHT, 9, 1, 80}, {AirMode::VHT, 8, 1, 80}},
        {"VHT of 3 streams: no register", {AirMode::VHT, 4, 3, 80}, {AirMode::VHT, 4, 3, 80}},
        {"OFDM 6 Mb/s to itself (code 8)", {AirMode::OFDM, 0}, {AirMode::OFDM, 0}},
        {"CCK 11 to 5.5 (code 2)", {AirMode::CCK, 3}, {AirMode::CCK, 2}},
    };
    for (const auto& c : cases) ExpectPhy(c.to, qx::sim::FallbackPhy(device, c.from), c.name);

    device.WriteMac32(0x135C, 0xEDCBA058);  // OFDM 9 Mb/s: code 5 names no rate; 12 Mb/s: code 0
    ExpectPhy({AirMode::OFDM, 1}, qx::sim::FallbackPhy(device, {AirMode::OFDM, 1}), "code 5 keeps the rate");
    ExpectPhy({AirMode::CCK, 0}, qx::sim::FallbackPhy(device, {AirMode::OFDM, 2}), "code 0 is CCK 1 Mb/s");
}

// A link whose SNR no frame at HT MCS 7 survives: every frame fails its first try and is
// acknowledged at the fallback rate MCS 0. Link SNR 20 dB: MCS 7 needs 30.99 dB (PER
// 1 / (1 + 9 e^-11) = 0.99985), MCS 0 and the OFDM 6 Mb/s ACK 12.99 dB (PER 1.0e-4).
TEST(DeviceAirMac, ARetryAtTheFallbackRateGetsThrough) {
    MacRig rig(NEWER);
    rig.air.UsePerCurve(true);
    rig.air.SetSnrProfile(rig.self, rig.peer, qx::sim::SnrProfile({{0, 20}}));
    rig.device.WriteMac32(0x134C, 0x00001F07);
    rig.device.WriteMac32(0x1354, 0x05432100);  // MCS 7 falls to MCS 0
    for (int i = 0; i < 5; ++i) rig.Send(Word0(NEWER, 2, 7));
    const std::vector<AirPhy> sent = rig.DataRates();
    ASSERT_EQ(10u, sent.size());
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(i % 2 == 0 ? 7 : 0, sent[i].mcs) << i;
    EXPECT_EQ(0x00050005u, rig.Read(0x1710));
    EXPECT_EQ(0u, rig.Read(0x170C));
}

// A CTS-to-self goes before a frame of a class whose protection word asks for it, at the
// word's rate; CTS duration = SIFS 10 + data 56 + SIFS 10 + ACK 40 = 116 us on channel 6
// (100 bytes at 24 Mb/s: 20 + 4 x ceil(822 / 96) = 56; the 10-byte ACK at 6 Mb/s:
// 20 + 4 x ceil(102 / 24) = 40).
TEST(DeviceAirMac, CtsToSelfBeforeAnOfdmFrame) {
    struct {
        const char* name;
        TxDescriptorFormat format;
        uint32_t ofdmWord;
        AirPhy protection;
    } const cases[] = {
        {"old encoding, CCK 1 Mb/s", OLDER, 0x07F60000, {AirMode::CCK, 0}},
        {"old encoding, OFDM 6 Mb/s", OLDER, 0x07F64000, {AirMode::OFDM, 0}},
        {"new encoding, OFDM 6 Mb/s", NEWER, 0x07F62000, {AirMode::OFDM, 0}},
        {"new encoding, OFDM 18 Mb/s", NEWER, 0x07F62003, {AirMode::OFDM, 3}},
    };
    for (const auto& c : cases) {
        MacRig rig(c.format);
        rig.device.WriteMac32(0x1364, 0x07F40000);  // CCK: no protection
        rig.device.WriteMac32(0x1368, c.ofdmWord);
        rig.Send(Word0(c.format, 1, 4));
        const auto records = rig.air.Transmissions();
        ASSERT_EQ(3u, records.size()) << c.name;
        EXPECT_TRUE(records[0].protection) << c.name;
        EXPECT_EQ(rig.self, records[0].from) << c.name;
        ExpectPhy(c.protection, records[0].phy, c.name);
        EXPECT_EQ(Bytes({0xC4, 0x00, 116, 0x00}, SELF), records[0].bytes) << c.name;
        EXPECT_TRUE(records[0].heardBy == std::vector<qx::sim::RadioId>{rig.peer}) << c.name;
        EXPECT_FALSE(records[1].protection || records[1].ack) << c.name;
        ExpectPhy({AirMode::OFDM, 4}, records[1].phy, c.name);
        EXPECT_TRUE(records[2].ack) << c.name;
        EXPECT_EQ(0x00000001u, rig.Read(0x1710)) << c.name;

        rig.Send(Word0(c.format, 0, 3));  // CCK 11 Mb/s: its word asks for nothing
        EXPECT_EQ(5u, rig.air.Transmissions().size()) << c.name;
        EXPECT_EQ(1u, rig.air.Counts().protections) << c.name;
    }
}

// RTS/CTS before an HT mixed 20 MHz frame: RTS at the word's rate (OFDM 9 Mb/s), the peer's
// CTS at 6 Mb/s, the frame, its ACK. Durations on channel 6: the frame (100 bytes at MCS 7:
// 32 + 4 x ceil(822 / 260) = 48 us), CTS and ACK 40 us each: RTS 10+40+10+48+10+40 = 158,
// CTS 158 - 10 - 40 = 108.
TEST(DeviceAirMac, RtsCtsBeforeAnHtFrame) {
    for (const auto& [format, word] : {std::pair{OLDER, 0x00054001u}, std::pair{NEWER, 0x00052001u}}) {
        MacRig rig(format);
        rig.device.WriteMac32(0x136C, word);
        rig.Send(Word0(format, 2, 7));
        const auto records = rig.air.Transmissions();
        ASSERT_EQ(4u, records.size());
        EXPECT_TRUE(records[0].protection);
        EXPECT_EQ(rig.self, records[0].from);
        ExpectPhy({AirMode::OFDM, 1}, records[0].phy, "RTS");
        EXPECT_EQ(Bytes({0xB4, 0x00, 158, 0x00}, PEER, SELF), records[0].bytes);
        EXPECT_TRUE(records[1].protection);
        EXPECT_EQ(rig.peer, records[1].from);
        ExpectPhy({AirMode::OFDM, 0}, records[1].phy, "CTS");
        EXPECT_EQ(Bytes({0xC4, 0x00, 108, 0x00}, SELF), records[1].bytes);
        ExpectPhy({AirMode::HT_MIXED, 7}, records[2].phy, "frame");
        EXPECT_TRUE(records[3].ack);
        EXPECT_EQ(2u, rig.air.Counts().protections);
    }

    // No CTS: the frame never goes, each try is one RTS, and the frame is given up.
    MacRig rig(NEWER);
    rig.device.WriteMac32(0x136C, 0x00052001);
    rig.device.WriteMac32(0x134C, 2);
    rig.air.SetLossRate(rig.self, rig.peer, 1.0);
    rig.Send(Word0(NEWER, 2, 7));
    const auto records = rig.air.Transmissions();
    ASSERT_EQ(3u, records.size());
    for (const auto& r : records) EXPECT_TRUE(r.protection && r.from == rig.self && r.bytes.size() == 16);
    EXPECT_EQ(0x00020000u, rig.Read(0x1710));
    EXPECT_EQ(1u, rig.Read(0x170C));
}
