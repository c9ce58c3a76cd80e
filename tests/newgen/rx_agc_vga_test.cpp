// Receive AGC/VGA tuning of the newer chips: the E1F6-class four-band rule (base gain below
// SavedVga, false-CCA offset, floor 12, AGC word per band, high-false-CCA mode), the
// E1B3/E1D9 three-band rule over the gain row, the gain field (bits 8-14 only, never wrapped)
// and channel smoothing. Expected words are composed by hand from the band tables.
#include <gtest/gtest.h>

#include "driver/include/shared_field.h"
#include "driver/newgen/rx_agc_vga.h"
#include "tests/support/chip_asic_support.h"

using namespace asic_test;

namespace {

void SetPaths(AsicRig& rig, USHORT paths) {
    rig->Chip.EepromSettings.AntennaWord = static_cast<USHORT>((rig->Chip.EepromSettings.AntennaWord & ~0xF) | paths);
}

struct E1f6Link {
    UCHAR channel = 36;
    CHAR rssi = -50;
    ULONG falseCca = 500;
    UCHAR savedVga = 60;
    USHORT nicConfig1 = 0;
    UCHAR bandwidth = 0;
};

void SetE1f6(AsicRig& rig, const E1f6Link& l) {
    SetPaths(rig, 2);
    BbInitRxAgcVgaTuningCtrl(rig.Ad());
    rig->Sta.Cfg.Channel.Write(l.channel);
    rig->Sta.Cfg.CentralChannel = l.channel;
    rig->Radio.CurrentBandwidth = l.bandwidth;
    rig->Chip.EepromSettings.NicConfig1Clean = l.nicConfig1;
    rig->NewGen.RxAgcVga.SavedVga = l.savedVga;
    rig->Data.RxSignal.AvgRssi0.Write(l.rssi);
    rig->Data.RxSignal.AvgRssi1.Write(-90);
    rig->Chip.Asic.RxCounters.FalseCcaCount.Write(l.falseCca);
}

uint32_t Gain(AsicRig& rig, uint16_t reg) { return (rig.Device().ReadMac32(reg) >> 8) & 0x7F; }

}  // namespace

TEST(RxAgcVgaE1f6, WordOfTheBandWithTheGainWritten) {
    struct Case {
        const char* name;
        E1f6Link link;
        uint32_t word;
    };
    const Case cases[] = {
        // 5 GHz, option clear, -60 < r <= -45: 0x18300000, g = 60 - 32 = 28
        {"5 GHz middle", {.rssi = -50}, 0x18300000 | 28 << 8 | 0xF8},
        {"5 GHz strong, floor 12", {.rssi = -40, .savedVga = 50}, 0x18200000 | 12 << 8 | 0xF8},
        {"5 GHz option set, weak", {.rssi = -80, .nicConfig1 = 0x8}, 0x22320000 | 60 << 8 | 0xF8},
        {"5 GHz -75 < r <= -60", {.rssi = -75 + 1}, 0x18360000 | 44 << 8 | 0xF8},
        {"2.4 GHz option set, -57 < r <= -45: low byte 0xB8", {.channel = 6, .rssi = -50, .nicConfig1 = 0x4},
         0x161C0000 | 28 << 8 | 0xB8},
        {"2.4 GHz option clear, strongest", {.channel = 6, .rssi = -44, .savedVga = 70}, 0x181E0000 | 22 << 8 | 0xF8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("E1F6");
        SetE1f6(rig, c.link);
        BbAdjustRxAgcVga(rig.Ad(), 0);
        EXPECT_EQ(c.word, rig.Device().ReadMac32(0x2320));
        EXPECT_EQ(c.word, rig.Device().ReadMac32(0x2324));
    }
}

TEST(RxAgcVgaE1f6, FalseCcaOffsetFollowsTheCountAndResetsOnAStrongerBand) {
    AsicRig rig("E1F6");
    SetE1f6(rig, {.rssi = -80, .falseCca = 1500, .savedVga = 60});
    // One run per entry: (false CCAs, RSSI) -> gain.
    struct Run {
        ULONG falseCca;
        CHAR rssi;
        uint32_t gain;
    };
    const Run runs[] = {
        {1500, -80, 58}, {1500, -80, 56}, {1500, -80, 54}, {1500, -80, 52}, {1500, -80, 50},
        {1500, -80, 48}, {1500, -80, 48},                   // the offset stops at -12
        {500, -80, 48},                                     // 100 to 1000: held
        {50, -80, 50},                                      // below 100: back by 2
        {1500, -70, 60 - 16 + 0 - 2},                       // stronger band: offset 0, then -2
        {1500, -80, 60 - 4},                                // weaker band keeps the offset
    };
    for (const Run& r : runs) {
        rig->Chip.Asic.RxCounters.FalseCcaCount.Write(r.falseCca);
        rig->Data.RxSignal.AvgRssi0.Write(r.rssi);
        BbAdjustRxAgcVga(rig.Ad(), 0);
        EXPECT_EQ(r.gain, Gain(rig, 0x2320));
        EXPECT_EQ(r.gain, Gain(rig, 0x2324));
    }
}

TEST(RxAgcVgaE1f6, HighFalseCcaModeOnTheEleventhRunAndOffAfterFiveQuietOnes) {
    AsicRig rig("E1F6");
    SetE1f6(rig, {.rssi = -50, .falseCca = 20000, .savedVga = 60});
    for (int run = 1; run <= 10; ++run) BbAdjustRxAgcVga(rig.Ad(), 0);
    EXPECT_EQ(0, rig->NewGen.RxAgcVga.HighFccaMode);
    BbAdjustRxAgcVga(rig.Ad(), 0);
    EXPECT_EQ(1, rig->NewGen.RxAgcVga.HighFccaMode);
    const CHAR offset = rig->NewGen.RxAgcVga.GainOffset;
    // High mode: base SavedVga; the offset goes on down past -12.
    BbAdjustRxAgcVga(rig.Ad(), 0);
    EXPECT_EQ(offset - 2, rig->NewGen.RxAgcVga.GainOffset);
    EXPECT_EQ(uint32_t(60 + offset - 2), Gain(rig, 0x2320));
    rig->Chip.Asic.RxCounters.FalseCcaCount.Write(1000);   // below 3000: counts down from 5
    for (int run = 1; run <= 4; ++run) BbAdjustRxAgcVga(rig.Ad(), 0);
    EXPECT_EQ(1, rig->NewGen.RxAgcVga.HighFccaMode);
    BbAdjustRxAgcVga(rig.Ad(), 0);
    EXPECT_EQ(0, rig->NewGen.RxAgcVga.HighFccaMode);
}

TEST(RxAgcVgaE1f6, ScanModeOffAndLowRssiSetting) {
    {
        AsicRig rig("E1F6");
        SetE1f6(rig, {});
        QXMPSetFlag(rig.Ad(), ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
        BbAdjustRxAgcVga(rig.Ad(), 0);
        EXPECT_TRUE(rig.Writes().All().empty());
    }
    {
        AsicRig rig("E1F6");
        SetE1f6(rig, {});
        rig->NewGen.RxAgcVga.TuningMode = RX_AGC_MODE_OFF;
        BbAdjustRxAgcVga(rig.Ad(), 0);
        EXPECT_TRUE(rig.Writes().All().empty());
    }
    struct Case {
        UCHAR channel;
        CHAR rssi;
        uint32_t bit2;
    };
    for (const Case& c : {Case{6, -81, 4}, Case{6, -80, 0}, Case{14, -90, 0}, Case{36, -90, 0}}) {
        SCOPED_TRACE(testing::Message() << int(c.channel) << " " << int(c.rssi));
        AsicRig rig("E1F6");
        SetE1f6(rig, {.channel = c.channel, .rssi = c.rssi});
        BbAdjustRxAgcVga(rig.Ad(), 0);
        EXPECT_EQ(c.bit2, rig.Device().ReadMac32(0x2378) & 4);
        EXPECT_EQ(c.channel <= 14 ? 0xB9FF9FF9u : 0u, rig.Device().ReadMac32(0x294C));
    }
}

// ---- E1B3/E1D9 ----

TEST(RxAgcVgaJx4x, ThreeBandsOverTheRowAndGainsThatNeverWrap) {
    struct Case {
        const char* name;
        CHAR rssi;
        UCHAR strongBase;
        ULONG word;           // RxAgcThresholdWord
        uint32_t gain;
    };
    const Case cases[] = {
        {"above -60: byte 1 - 32", -59, 0x50, 0, 0x30},
        {"-60 exactly: byte 1 - 16", -60, 0x50, 0, 0x40},
        {"-70: the default gain", -70, 0x50, 0, 0x22},
        {"byte 1 - 32 below 0 stops at 0", -50, 0x10, 0, 0},
        {"byte 1 - t2 with a negative t2 stops at the field's top", -50, 0x70, 0xC4E0BA10, 0x7F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("E1B3");
        SetPaths(rig, 1);
        rig.Device().WriteMac32(0x2320, 0xFFFF80FF);   // bit 15 set: it must stay as it is
        BbInitRxAgcVgaTuningCtrl(rig.Ad());
        ASSERT_EQ(1, rig->NewGen.RxAgcVga.Enabled);
        rig->NewGen.RxAgcVga.Row->StrongBaseGain = c.strongBase;
        rig->NewGen.RxAgcVga.Row->DefaultGain = 0x22;
        rig->Radio.Cfg.RxAgcThresholdWord = c.word;
        rig->Data.RxSignal.AvgRssi0.Write(c.rssi);
        BbAdjustRxAgcVga(rig.Ad(), 0);
        EXPECT_EQ(c.gain, Gain(rig, 0x2320));
        EXPECT_EQ(0xFFFF80FFu, rig.Device().ReadMac32(0x2320) & ~0x7F00u);
    }
}

TEST(RxAgcVgaJx4x, TwoPathsWriteNoGainAndTheFieldTakesSevenBits) {
    AsicRig rig("E1B3");
    SetPaths(rig, 2);
    BbInitRxAgcVgaTuningCtrl(rig.Ad());
    rig.Writes().Clear();
    rig->Data.RxSignal.AvgRssi0.Write(-50);
    rig->Data.RxSignal.AvgRssi1.Write(-50);
    BbAdjustRxAgcVga(rig.Ad(), 0);
    EXPECT_TRUE(rig.Writes().MacValues(0x2320).empty());

    AsicRig one("E1B3");
    SetPaths(one, 1);
    one.Device().WriteMac32(0x2320, 0);
    BbWriteRxAgcVga(one.Ad(), 0xFC);
    EXPECT_EQ(0x7C00u, one.Device().ReadMac32(0x2320));
}

TEST(RxAgcVgaJx4x, ChannelSmoothingOffOnlyAt80MhzAboveMinus62) {
    struct Case {
        UCHAR bandwidth;
        CHAR rssi;
        uint32_t bit0;
    };
    for (const Case& c : {Case{2, -62, 1}, Case{2, -61, 0}, Case{1, -40, 1}, Case{0, -40, 1}}) {
        SCOPED_TRACE(testing::Message() << int(c.bandwidth) << " " << int(c.rssi));
        AsicRig rig("E1D9");
        rig.Device().WriteMac32(0x2948, c.bit0 ^ 1);
        rig->Radio.CurrentBandwidth = c.bandwidth;
        DynamicChannelSmoothing(rig.Ad(), c.rssi);
        EXPECT_EQ(c.bit0, rig.Device().ReadMac32(0x2948) & 1);
        EXPECT_EQ(1u, rig.Writes().MacValues(0x2948).size());
        rig.Writes().Clear();
        DynamicChannelSmoothing(rig.Ad(), c.rssi);   // unchanged: not written
        EXPECT_TRUE(rig.Writes().MacValues(0x2948).empty());
    }
}

TEST(RxAgcVga, E1A4StaysOnTheFallbackRowAndIsNotTuned) {
    AsicRig rig("E1A4");
    BbInitRxAgcVgaTuningCtrl(rig.Ad());
    EXPECT_EQ(0, rig->NewGen.RxAgcVga.Enabled);
    EXPECT_EQ(&rig->NewGen.RxAgcVgaGainTable[RX_AGC_ROW_FALLBACK], rig->NewGen.RxAgcVga.Row);
    rig.Writes().Clear();
    BbAdjustRxAgcVga(rig.Ad(), 0);
    EXPECT_TRUE(rig.Writes().All().empty());
}
