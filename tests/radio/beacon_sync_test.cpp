// Beacon and TBTT synchronisation: the values of MAC 0x1114 for station, access point, group
// owner and ad hoc operation (bits 0-15 the interval in 1/16 TU, 16 timer, 17-18 sync mode,
// 19 TBTT, 20 beacon generation), its shadow, and the ad hoc beacon copied into the beacon
// memory: slot 0 at 0xC000 (new register map) or 0x7800 (legacy), slot 3 (0xC600 / 0x7B00)
// on D4B8, D4BC and C8F1; slots of 512 / 256 bytes, TxWI included. The slots are read back
// through the device's beacon memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/radio/mac_setters.h"
#include "sim/device/beacon_memory.h"
#include "tests/support/chip_asic_support.h"
#include "tests/support/usb_bulk_support.h"

using asic_test::AsicRig;
using asic_test::Kind;
using asic_test::Write;

namespace {

constexpr uint32_t SYNC_BEFORE = 0xA5F12345;   // bits 16 and 20 set, 17-19 clear, high bits to keep
constexpr ULONG P2P_ON = 1;                    // any discovery state but disabled
constexpr ULONG P2P_GO = 2;
constexpr ULONG P2P_CLIENT = 1;

std::vector<uint32_t> SyncWrites(AsicRig& rig) { return rig.Writes().MacValues(0x1114); }

// A beacon buffer: a 20-byte TxWI area whose word 1 carries `word1High` in bits 16-31, then
// `length` frame bytes.
std::vector<UCHAR> BeaconBuffer(uint32_t word1High, size_t length) {
    std::vector<UCHAR> buffer(20 + length);
    const uint32_t words[5] = {0x11223344, word1High << 16 | 0x00FF, 0x55667788, 0x99AABBCC, 0xDDEEF001};
    for (int w = 0; w < 5; ++w)
        for (int b = 0; b < 4; ++b) buffer[4 * w + b] = UCHAR(words[w] >> (8 * b));
    for (size_t i = 0; i < length; ++i) buffer[20 + i] = UCHAR(i * 7 + 3);
    return buffer;
}

void LoadBeacon(QXMPAdapter* pAd, const std::vector<UCHAR>& buffer) {
    std::copy(buffer.begin(), buffer.end(), pAd->Radio.Mac.BeaconBuffer);
}

}  // namespace

TEST(MacSettersSync, DisableClearsSyncTbttAndBeaconGeneration) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0xFFFFFFFF, 0xFFE1FFFF}, {0x001F0640, 0x00010640}, {0x00000000, 0x00000000}};
    for (const auto& [before, after] : cases) {
        AsicRig rig("E1F6");
        rig.Device().WriteMac32(0x1114, before);
        AsicDisableSync(rig.Ad());
        EXPECT_EQ(std::vector<uint32_t>{after}, SyncWrites(rig));
        EXPECT_EQ(after, rig->Cmd.Periodic.Mac1114Shadow);
    }
}

TEST(MacSettersSync, BssSyncForStationAccessPointAndGroupOwner) {
    struct Case {
        const char* name;
        UCHAR opMode;
        ULONG p2pState;
        ULONG p2pRole;
        USHORT beaconPeriod;
        uint32_t before;
        std::vector<uint32_t> writes;
    };
    const Case cases[] = {
        {"station", 0, 0, 0, 100, SYNC_BEFORE, {0xA5EB0640}},
        {"station, beacon generation was on", 0, 0, 0, 100, 0x00100000, {0x000B0640}},
        {"station, period cut to 16 bits", 0, 0, 0, 5000, SYNC_BEFORE, {0xA5EB3880}},
        {"soft access point", 1, 0, 0, 100, SYNC_BEFORE, {0xA5FF0640}},
        {"soft access point from zero", 1, 0, 0, 100, 0, {0x001F0640}},
        {"group owner", 0, P2P_ON, P2P_GO, 100, SYNC_BEFORE, {0xA5E02345, 0xA5FF0640}},
        {"Wi-Fi Direct client", 0, P2P_ON, P2P_CLIENT, 100, SYNC_BEFORE, {0xA5E02345, 0xA5EB0640}},
        {"group-owner role with Wi-Fi Direct off", 0, 0, P2P_GO, 100, SYNC_BEFORE, {0xA5EB0640}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("C8F1");
        QXMPAdapter* pAd = rig.Ad();
        rig.Device().WriteMac32(0x1114, c.before);
        pAd->Ap.OpMode.Write(c.opMode);
        pAd->P2p.P2pDiscoveryState = c.p2pState;
        pAd->P2p.P2pRole = c.p2pRole;
        pAd->Sta.Cfg.BeaconPeriod = c.beaconPeriod;
        AsicEnableBssSync(pAd);
        EXPECT_EQ(c.writes, SyncWrites(rig));
        EXPECT_EQ(c.writes.back(), pAd->Cmd.Periodic.Mac1114Shadow);
        EXPECT_TRUE(rig.Writes().MacValues(0x1118).empty());
    }
}

// The ad hoc beacon lands in its slot; the offsets, 0x1118 and ad hoc sync follow.
TEST(MacSettersSync, AdhocBeaconLandsInItsSlot) {
    struct Case {
        const char* chip;
        USHORT txwiSize;
        uint16_t slotAddress;
        uint16_t offsetRegister;
        uint32_t offsetsBefore;
        uint32_t offsetsAfter;
    };
    // D4B8, D4BC and C8F1 point slot 0 at slot 3 (byte 0 = byte 3); the others write all four.
    const Case cases[] = {
        {"C3D1", 16, 0x7800, 0x042C, 0, 0xECE8E4E0},          {"C5A1", 16, 0x7800, 0x042C, 0x12345678, 0xECE8E4E0},
        {"C8D3", 16, 0x7800, 0x042C, 0, 0xECE8E4E0},          {"D6BC", 20, 0x7800, 0x042C, 0, 0xECE8E4E0},
        {"D4B8", 16, 0x7B00, 0x042C, 0xECE8E4E0, 0xECE8E4EC}, {"D4BC", 16, 0x7B00, 0x042C, 0xECE8E4E0, 0xECE8E4EC},
        {"C8F1", 16, 0x7B00, 0x042C, 0xECE8E4E0, 0xECE8E4EC}, {"E1B3", 20, 0xC000, 0x041C, 0xFFFFFFFF, 0x18100800},
        {"E1D9", 20, 0xC000, 0x041C, 0, 0x18100800},          {"E1A4", 20, 0xC000, 0x041C, 0, 0x18100800},
        {"E1F6", 20, 0xC000, 0x041C, 0, 0x18100800},          {"E1C7", 20, 0xC000, 0x041C, 0xFFFFFFFF, 0x18100800},
    };
    constexpr size_t LENGTH = 101;   // not a whole number of words
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        AsicRig rig(c.chip);
        QXMPAdapter* pAd = rig.Ad();
        pAd->Chip.TxWISize = c.txwiSize;
        pAd->Sta.Cfg.BeaconPeriod = 100;
        pAd->Sta.AdhocBeaconCount = 9;
        pAd->Sta.AdhocBeaconFlag = 1;
        rig.Device().WriteMac32(0x1114, SYNC_BEFORE);
        rig.Device().WriteMac32(c.offsetRegister, c.offsetsBefore);
        const std::vector<UCHAR> buffer = BeaconBuffer(LENGTH, LENGTH);
        LoadBeacon(pAd, buffer);
        rig.Writes().Clear();

        AsicEnableIbssSync(pAd);
        EXPECT_EQ(c.offsetsAfter, rig.Device().ReadMac32(c.offsetRegister));
        qx::sim::SimBeaconMemory memory(rig.Device());
        const qx::sim::SimBeacon beacon = memory.BeaconIn(0);
        EXPECT_EQ(c.slotAddress, beacon.address);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.txwiSize), beacon.txwi);
        EXPECT_EQ(LENGTH, beacon.mpduLength);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 20, buffer.end()), beacon.frame);
        EXPECT_TRUE(beacon.fitsSlot);

        EXPECT_EQ((std::vector<uint32_t>{0xA5E02345, 0xA5FD0640}), SyncWrites(rig));
        EXPECT_EQ(0xA5FD0640u, pAd->Cmd.Periodic.Mac1114Shadow);
        EXPECT_EQ(std::vector<uint32_t>{0x422040}, rig.Writes().MacValues(0x1118));
        EXPECT_EQ(0u, pAd->Sta.AdhocBeaconCount);
        EXPECT_EQ(0, pAd->Sta.AdhocBeaconFlag);

        // Order: sync stopped, beacon, offsets, 0x1118, sync started.
        const std::vector<Write> writes = rig.Writes().Of(Kind::MAC);
        ASSERT_GE(writes.size(), 4u);
        EXPECT_EQ(0x1114, writes.front().reg);
        EXPECT_EQ(c.slotAddress, writes[1].reg);
        EXPECT_EQ(c.offsetRegister, writes[writes.size() - 3].reg);
        EXPECT_EQ(0x1118, writes[writes.size() - 2].reg);
        EXPECT_EQ(0x1114, writes.back().reg);
    }
}

// TxWI and frame, rounded up to whole words, must fit the slot; the MPDU length is 14 bits on
// the newer TxWI (E1xx but E1A4), 12 bits otherwise. A refused beacon leaves the slot and
// what follows it as they were; synchronisation starts all the same.
TEST(MacSettersSync, BeaconThatDoesNotFitIsNotWritten) {
    struct Case {
        const char* name;
        const char* chip;
        USHORT txwiSize;
        uint32_t word1High;   // TxWI word 1 bits 16-31
        size_t frameBytes;    // frame bytes in the buffer
        uint16_t slotAddress;
        uint32_t slotBytes;
        bool written;
    };
    const Case cases[] = {
        {"legacy, 16 + 240 fills 256", "C5A1", 16, 240, 240, 0x7800, 256, true},
        {"legacy, 16 + 241 rounds past 256", "C5A1", 16, 241, 241, 0x7800, 256, false},
        {"legacy, 16 + 4095", "C3D1", 16, 0xFFF, 492, 0x7800, 256, false},
        {"D6BC, 20 + 236 fills 256", "D6BC", 20, 236, 236, 0x7800, 256, true},
        {"D6BC, 20 + 237", "D6BC", 20, 237, 237, 0x7800, 256, false},
        {"slot 3, 16 + 241", "C8F1", 16, 241, 241, 0x7B00, 256, false},
        {"new map, 20 + 492 fills 512", "E1F6", 20, 492, 492, 0xC000, 512, true},
        {"new map, 20 + 493", "E1B3", 20, 493, 492, 0xC000, 512, false},
        {"new TxWI: bits 28-29 count", "E1B3", 20, 0x3000 | 100, 100, 0xC000, 512, false},
        {"E1A4 TxWI: bits 28-29 are not the length", "E1A4", 20, 0x3000 | 100, 100, 0xC000, 512, true},
        {"E1A4: 0x3FFF in its 12-bit field is 4095", "E1A4", 20, 0x3FFF, 492, 0xC000, 512, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig(c.chip);
        QXMPAdapter* pAd = rig.Ad();
        pAd->Chip.TxWISize = c.txwiSize;
        pAd->Sta.Cfg.BeaconPeriod = 100;
        rig.Device().WriteMac32(0x1114, SYNC_BEFORE);
        rig.Device().WriteMac32(0x042C, 0xECE8E4E0);
        // The slot and the 64 bytes after it hold a pattern.
        const std::vector<uint8_t> pattern(c.slotBytes + 64, 0xEE);
        rig.Device().WriteMacBytes(c.slotAddress, pattern);
        LoadBeacon(pAd, BeaconBuffer(c.word1High, c.frameBytes));
        rig.Writes().Clear();
        bulk_test::TraceCapture trace(0xFFFFFFFF, TRACE_LEVEL_VERBOSE);

        AsicEnableIbssSync(pAd);
        const std::vector<uint8_t> after = rig.Device().ReadMacBytes(c.slotAddress, c.slotBytes + 64);
        if (c.written) {
            EXPECT_NE(pattern, after);
            EXPECT_EQ(std::vector<uint8_t>(64, 0xEE), std::vector<uint8_t>(after.begin() + c.slotBytes, after.end()))
                << "nothing past the slot";
            EXPECT_EQ(0, trace.Count("CopyAdhocBeacon"));
        } else {
            EXPECT_EQ(pattern, after);
            for (const Write& w : rig.Writes().Of(Kind::MAC))
                EXPECT_FALSE(w.reg >= c.slotAddress && w.reg < c.slotAddress + c.slotBytes + 64) << w;
            EXPECT_EQ(1, trace.Count("CopyAdhocBeacon", "not written"));
        }
        EXPECT_EQ(0xA5FD0640u, rig.Device().ReadMac32(0x1114));
        EXPECT_EQ(0x422040u, rig.Device().ReadMac32(0x1118));
    }
}
