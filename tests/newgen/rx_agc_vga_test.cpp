// Receive AGC/VGA tuning of the newer chips: the E1F6-class four-band rule (base gain below
// SavedVga, false-CCA offset, floor 12, AGC word per band, high-false-CCA mode), the
// E1B3/E1D9 three-band rule over the gain row, the gain field (bits 8-14 only, never wrapped)
// and channel smoothing. Expected words are composed by hand from the band tables.
#include <gtest/gtest.h>

#include "driver/include/shared_field.h"
#include "driver/newgen/rx_agc_vga.h"
#include "driver/radio/edcca_setup.h"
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

// ---- E1F6 class with EDCCA in force ----

namespace {

constexpr uint16_t AGC0 = 0x2320, AGC1 = 0x2324, ED_THRESHOLDS = 0x2308;

void SetEdcca(AsicRig& rig, UCHAR holdOff, ULONG setUpWord, UCHAR maxTxRate) {
    rig->TxPower.Cfg.EdccaEnable = 1;
    rig->TxPower.EdccaSettleCount = holdOff;
    rig->TxPower.EdccaSavedAgc = setUpWord;
    rig->Rate.MaxTxRate = maxTxRate;
}

// The writes of the AGC words and the energy-detect thresholds, in order.
std::vector<uint16_t> AgcAndThresholdWrites(AsicRig& rig) {
    std::vector<uint16_t> regs;
    for (const Write& w : rig.Writes().All())
        if (w.kind == Kind::MAC && (w.reg == AGC0 || w.reg == AGC1 || w.reg == ED_THRESHOLDS)) regs.push_back(w.reg);
    return regs;
}

}  // namespace

// The thresholds are written after the AGC words when the energy-detect level rises and
// before them when it falls; at an unchanged level only a changed word is written.
TEST(RxAgcVgaE1f6Edcca, ThresholdsFollowARisingLevelAndPrecedeAFallingOne) {
    struct Case {
        const char* name;
        ULONG prevLevel;
        std::vector<uint16_t> order;
    };
    const Case cases[] = {
        {"rising", 0, {AGC0, AGC1, ED_THRESHOLDS}},
        {"falling", 0xFFFFFFFF, {ED_THRESHOLDS, AGC0, AGC1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("E1F6");
        SetE1f6(rig, {.rssi = -50});
        SetEdcca(rig, 3, 0, 7);
        rig->TxPower.EdccaPrevLevel = c.prevLevel;
        rig.Device().WriteMac32(AGC0, 0);
        rig.Device().WriteMac32(AGC1, 0);
        rig.Device().WriteMac32(ED_THRESHOLDS, 0xABCD0000);
        rig.Writes().Clear();
        BbAdjustRxAgcVga(rig.Ad(), 0);
        // An OFDM link: the gain is written first, then the word of the band.
        const ULONG word = 0x18300000 | 28 << 8 | 0xF8;
        std::vector<uint16_t> order = {AGC0, AGC1};
        order.insert(order.end(), c.order.begin(), c.order.end());
        EXPECT_EQ(order, AgcAndThresholdWrites(rig));
        EXPECT_EQ(word, rig.Device().ReadMac32(AGC0));
        EXPECT_EQ(word, rig.Device().ReadMac32(AGC1));
        EXPECT_EQ(0xABCD0000u, rig.Device().ReadMac32(ED_THRESHOLDS) & 0xFFFF0000) << "upper half kept";
        EXPECT_EQ(rig->TxPower.EdccaLevel, rig->TxPower.EdccaPrevLevel);

        // The same run again: level unchanged, the word already there, nothing written.
        rig.Writes().Clear();
        rig->TxPower.EdccaPrevLevel = rig->TxPower.EdccaLevel;
        BbAdjustRxAgcVga(rig.Ad(), 0);
        EXPECT_EQ((std::vector<uint16_t>{AGC0, AGC1}), AgcAndThresholdWrites(rig)) << "only the gain write";
        // Unchanged level, but the hardware's word differs: both words, no thresholds.
        rig.Device().WriteMac32(AGC0, word ^ 0x80000000);
        rig->Rate.MaxTxRate = 3;   // CCK only: no separate gain write
        rig->TxPower.EdccaSettleCount = 2;
        rig.Writes().Clear();
        BbAdjustRxAgcVga(rig.Ad(), 0);
        EXPECT_EQ((std::vector<uint16_t>{AGC0, AGC1}), AgcAndThresholdWrites(rig));
        EXPECT_EQ(word, rig.Device().ReadMac32(AGC0));
    }
}

// Once the hold-off has run down, a CCK-only link or a crowded strong channel goes back to the
// set-up's AGC word; its gain takes the tuning's offset when it lies 0 to 12 above the current
// gain, and stops at 0 rather than wrapping.
TEST(RxAgcVgaE1f6Edcca, SetUpWordAfterTheHoldOffWithTheOffsetInsideTheWindow) {
    constexpr ULONG SET_UP_UPPER = 0x1E420000, SET_UP_LOW = 0x3C;
    auto setUp = [](ULONG gain) { return SET_UP_UPPER | gain << 8 | SET_UP_LOW; };
    constexpr ULONG CURRENT_GAIN = 40;
    const ULONG tuning = 0x18300000 | 28 << 8 | 0xF8;   // 5 GHz, -50 dBm, SavedVga 60, offset 0
    struct Case {
        const char* name;
        UCHAR holdOff;
        UCHAR maxTxRate;
        ULONG falseCca;
        CHAR rssi;
        CHAR offset;
        ULONG setUpGain;
        ULONG word;
        UCHAR holdOffAfter;
    };
    const Case cases[] = {
        {"holding off (2 -> 1)", 2, 3, 500, -50, 0, 44, tuning, 1},
        {"hold-off runs out this run", 1, 3, 500, -50, -4, 44, setUp(40), 0},
        {"top of the window", 0, 3, 500, -50, -4, CURRENT_GAIN + 12, setUp(CURRENT_GAIN + 12 - 4), 0},
        {"above the window: kept", 0, 3, 500, -50, -4, CURRENT_GAIN + 13, setUp(CURRENT_GAIN + 13), 0},
        {"below the current gain: kept", 0, 3, 500, -50, -4, CURRENT_GAIN - 1, setUp(CURRENT_GAIN - 1), 0},
        {"offset -10", 0, 3, 500, -50, -10, CURRENT_GAIN + 2, setUp(CURRENT_GAIN + 2 - 10), 0},
        {"OFDM link, quiet channel: the tuning's word", 0, 7, 500, -50, 0, 44, tuning, 0},
        // 20000 false CCAs lower the offset by 2 in this run; on an OFDM link the tuning's gain
        // (60 - 32 - 2 = 26) is written first and is the current gain the window starts from.
        {"OFDM link, crowded strong channel", 0, 7, 20000, -50, 0, 30, setUp(28), 0},
        {"OFDM link, crowded, above the tuning's gain + 12", 0, 7, 20000, -50, 0, 39, setUp(39), 0},
        {"crowded, but not above -60 dBm", 0, 7, 20000, -60, 0, 44, 0x18360000 | 42 << 8 | 0xF8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("E1F6");
        SetE1f6(rig, {.rssi = c.rssi, .falseCca = c.falseCca});
        SetEdcca(rig, c.holdOff, setUp(c.setUpGain), c.maxTxRate);
        rig->NewGen.RxAgcVga.GainOffset = c.offset;
        rig->NewGen.RxAgcVga.PrevBand = -45;   // no stronger band: the offset stands
        const ULONG current = 0x18300000 | CURRENT_GAIN << 8 | 0xF8;
        rig.Device().WriteMac32(AGC0, current);
        rig.Device().WriteMac32(AGC1, current);
        BbAdjustRxAgcVga(rig.Ad(), 0);
        EXPECT_EQ(c.word, rig.Device().ReadMac32(AGC0));
        EXPECT_EQ(c.word, rig.Device().ReadMac32(AGC1));
        EXPECT_EQ(c.holdOffAfter, rig->TxPower.EdccaSettleCount);
    }
    {
        SCOPED_TRACE("gain 4 with offset -10 stops at 0");
        AsicRig rig("E1F6");
        SetE1f6(rig, {.rssi = -50});
        SetEdcca(rig, 0, setUp(4), 3);
        rig->NewGen.RxAgcVga.GainOffset = -10;
        rig->NewGen.RxAgcVga.PrevBand = -45;
        rig.Device().WriteMac32(AGC0, 0x18300000 | 4 << 8 | 0xF8);
        BbAdjustRxAgcVga(rig.Ad(), 0);
        EXPECT_EQ(setUp(0), rig.Device().ReadMac32(AGC0));
    }
}

// The EDCCA set-up keeps the AGC word for the tuning on E1B3/E1D9 and the E1F6 class (not
// on E1A4, nor with EDCCA off); on a CCK-only link the third tuning run after it is the first
// to go back to that word.
TEST(RxAgcVgaE1f6Edcca, SetUpKeepsTheWordForTheThirdRunAfterIt) {
    struct Case {
        const char* chip;
        ULONG enable;
        bool kept;
    };
    for (const Case& c : {Case{"E1F6", 1, true}, Case{"E1B3", 1, true}, Case{"E1A8", 1, true}, Case{"E1A4", 1, false},
                          Case{"E1F6", 0, false}}) {
        SCOPED_TRACE(testing::Message() << c.chip << " EDCCA " << c.enable);
        AsicRig rig(c.chip);
        rig->TxPower.Cfg.EdccaEnable = c.enable;
        rig.Device().WriteMac32(AGC0, 0x1E42283C);
        SetEDCCA(rig.Ad());
        EXPECT_EQ(c.kept ? 0x1E42283Cu : 0u, rig->TxPower.EdccaSavedAgc);
        EXPECT_EQ(c.kept ? 3 : 0, rig->TxPower.EdccaSettleCount);
    }
    AsicRig rig("E1F6");
    SetE1f6(rig, {.rssi = -50});
    rig->TxPower.Cfg.EdccaEnable = 1;
    rig->Rate.MaxTxRate = 3;
    const ULONG setUp = 0x1E420000 | 30 << 8 | 0x3C;   // gain 30
    rig.Device().WriteMac32(AGC0, setUp);
    SetEDCCA(rig.Ad());
    const ULONG tuning = 0x18300000 | 28 << 8 | 0xF8;
    for (int run = 1; run <= 3; ++run) {
        BbAdjustRxAgcVga(rig.Ad(), 0);
        // Runs 1 and 2 write the tuning's word (gain 28); run 3 the set-up's, whose gain lies 2
        // above it, with the offset 0.
        EXPECT_EQ(run < 3 ? tuning : setUp, rig.Device().ReadMac32(AGC0)) << "run " << run;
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
