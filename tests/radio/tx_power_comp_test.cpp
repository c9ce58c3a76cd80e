// The older chips' periodic transmit-power compensation and the C6B8 DAC step. Expected
// words are worked out by hand from the steps: nibble = v + total delta held to 0..12 (14 for
// the ALC's high nibbles), whole 6-step reductions going to BBP R1 bits 0-1; ALC and
// temperature entries are index + 30 of their tables, whose RF value is the index held to
// the RF range and whose delta is the rest.
#include <gtest/gtest.h>

#include "driver/radio/tx_power_comp.h"
#include "driver/radio/desired_tssi.h"
#include "driver/include/phy_cfg.h"
#include "driver/mlme/mlme_block.h"
#include "tests/support/chip_asic_support.h"

using namespace asic_test;

namespace {

constexpr uint16_t REG0 = 0x1314;

struct CompRig {
    explicit CompRig(const char* model, uint32_t second = 1) : rig(model) {
        QXMPAdapter* pAd = rig.Ad();
        pAd->Chip.EepromSettings.EepromTxPowerWord = 0xFFFF;   // ceiling skipped unless a case sets it
        pAd->Radio.Cfg.TxPowerPercentageInEffect = 100;
        pAd->Chip.EepromSettings.AntennaWord = 0x0011;
        pAd->Sta.Cfg.Channel.Write(UCHAR(6));
        pAd->Sta.Cfg.CentralChannel = 6;
        pAd->Cmd.Periodic.PeriodicSecondCount.Write(second);
        Words(0x88888888, 0x88888888, 0x88888888, 0x88888888, 0x88888888);
        if (rig.BbpRegisters() != nullptr) rig.BbpRegisters()->SetRegister(1, 0);
    }
    void Words(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
        const uint32_t w[5] = {a, b, c, d, e};
        for (ULONG g = 0; g < TX_PWR_PER_RATE_GROUPS; ++g)
            for (ULONG i = 0; i < 5; ++i) rig->Chip.EepromSettings.TxPwrPerRate[g][i] = w[i];
    }
    void Run() {
        rig.Writes().Clear();
        AsicAdjustTxPower(rig.Ad());
    }
    std::vector<uint32_t> Mac(uint16_t reg) { return rig.Writes().MacValues(reg); }
    uint32_t Last(uint16_t reg) {
        const std::vector<uint32_t> v = Mac(reg);
        return v.empty() ? 0xDEADBEEF : v.back();
    }
    uint8_t StaticLevel() { return rig.BbpRegisters()->Register(1) & 3; }
    AsicRig rig;
};

}  // namespace

// D4B8 with the ALC on replays its last entry between evaluations: RF R49 takes the RF value,
// the nibbles its delta of +5. 0x1314 may reach 14 everywhere, 0x1318 only in nibbles 4-7,
// 0x131C in nibbles 1 and 4-7, 0x1324 nowhere; an unused word is not written and gives
// nothing to the copies 0x13D4 (0x1318 and 0x131C bits 8-15) and 0x13DC (0x1324's).
TEST(TxPowerComp, WriteOutHoldsEachNibbleToItsBound) {
    CompRig r("D4B8");
    r.rig->TxPower.Cfg.InternalTxAlcEnable = 1;
    r.rig->Radio.TxComp.TxAlcRfValue = 0x10;
    r.rig->Radio.TxComp.TxAlcDelta = 5;
    r.rig.RfRegisters()->SetRegister(0, 49, 0xE5);
    r.Words(0x2000000A, 0x000A000A, 0x0000AAAA, 0xFFFFFFFF, 0x00000001);
    r.Run();
    EXPECT_EQ(0x7555555Eu, r.Last(0x1314));
    EXPECT_EQ(0x555E555Cu, r.Last(0x1318));
    EXPECT_EQ(0x5555CCECu, r.Last(0x131C));
    EXPECT_TRUE(r.Mac(0x1320).empty());
    EXPECT_EQ(0x55555556u, r.Last(0x1324));
    EXPECT_EQ(0x00CC0055u, r.Last(0x13D4));
    EXPECT_TRUE(r.Mac(0x13D8).empty()) << "D4B8 has no 0x13D8 copy";
    EXPECT_EQ(0x00000055u, r.Last(0x13DC));
    EXPECT_EQ(0xD0, r.rig.RfRegisters()->Register(0, 49));
    EXPECT_EQ(0, r.StaticLevel());
}

// Whole 6-step reductions go to the baseband: -12 is level 2 and 0, -7 level 1 and -1, -5
// level 0 and -5. A nibble of 2 with -5 is 0. Without the ALC every bound is 12.
TEST(TxPowerComp, StaticReductionTakesWholeSteps) {
    struct Case {
        CHAR delta;
        uint8_t level;
        uint32_t word0;
    };
    const Case cases[] = {{-12, 2, 0x8C666662}, {-7, 1, 0x7B555551}, {-5, 0, 0x37111110}, {6, 0, 0xEECCCCC8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.delta));
        CompRig r("D4B8");
        r.rig->TxPower.Cfg.InternalTxAlcEnable = 1;
        r.rig->Radio.TxComp.TxAlcDelta = c.delta;
        r.Words(0x8C666662, 0x66666666, 0x66666666, 0x66666666, 0x66666666);
        r.rig.BbpRegisters()->SetRegister(1, 0x1B);
        r.Run();
        EXPECT_EQ(c.word0, r.Last(REG0));
        EXPECT_EQ(c.level, r.StaticLevel());
        EXPECT_EQ(0x18, r.rig.BbpRegisters()->Register(1) & 0xFC) << "the other bits of R1 stay";
    }
}

// The configured percentage: above 90 nothing, 61-90 -1, 31-60 -3, 16-30 a 6-step
// reduction, 10-15 both, below 10 a 12-step reduction. Automatic: on an infrastructure link
// with few errors, an RSSI above -35 reduces by 12, above -40 by 6. The C5A1 traffic monitor's
// steps set the reduction by RSSI and lower the compensation.
TEST(TxPowerComp, PercentageAndTrafficMonitorSteps) {
    struct Case {
        const char* name;
        ULONG percent;
        CHAR rssi;
        bool infraLowErrors;
        bool monitor;
        uint8_t nibble, level;
    };
    constexpr ULONG AUTO = 0xFFFFFFFF;
    const Case cases[] = {
        {"100", 100, -60, false, false, 8, 0}, {"91", 91, -60, false, false, 8, 0},
        {"90", 90, -60, false, false, 7, 0},   {"61", 61, -60, false, false, 7, 0},
        {"60", 60, -60, false, false, 5, 0},   {"31", 31, -60, false, false, 5, 0},
        {"30", 30, -60, false, false, 8, 1},   {"16", 16, -60, false, false, 8, 1},
        {"15", 15, -60, false, false, 5, 1},   {"10", 10, -60, false, false, 5, 1},
        {"9", 9, -60, false, false, 8, 2},     {"0", 0, -60, false, false, 8, 2},
        {"auto -34", AUTO, -34, true, false, 8, 2},
        {"auto -35", AUTO, -35, true, false, 8, 1},
        {"auto -40", AUTO, -40, true, false, 8, 0},
        {"auto, errors", AUTO, -30, false, false, 8, 0},
        {"monitor -49", AUTO, -49, false, true, 8, 2},
        {"monitor -50", AUTO, -50, false, true, 7, 1},
        {"monitor -60", AUTO, -60, false, true, 7, 1},
        {"monitor -61", AUTO, -61, false, true, 8, 1},
        {"monitor -70", AUTO, -70, false, true, 8, 1},
        {"monitor -71", AUTO, -71, false, true, 5, 0},
        {"monitor -80", AUTO, -80, false, true, 7, 0},
        {"monitor, fixed percentage", 100, -49, false, true, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompRig r("C5A1");
        QXMPAdapter* pAd = r.rig.Ad();
        pAd->Radio.Cfg.TxPowerPercentageInEffect = c.percent;
        pAd->Data.RxSignal.AvgRssi0.Write(c.rssi);
        if (c.infraLowErrors) {
            pAd->Mlme.OpStatusFlags.Or(OP_STATUS_INFRA_ON);
            pAd->Radio.TxComp.TxErrorLow = 1;
        }
        if (c.monitor) {
            pAd->Chip.Asic.TrafficMonitorEnabled = 1;
            pAd->Radio.Cfg.TrafficMonitorConfig = 0x41;
            pAd->Radio.Traffic.TrafficTxPowerAdjust.Write(1);
        }
        r.Run();
        EXPECT_EQ(c.nibble * 0x11111111u, r.Last(REG0));
        EXPECT_EQ(c.level, r.StaticLevel());
    }
}

// The average RSSI over the receive paths: three paths divide toward zero, two shift toward
// minus infinity. -34 and -35 on two paths give -35 (a 6-step reduction; truncation would
// give -34 and 12 steps); -34, -35, -35 on three paths give -34 (12 steps; flooring -35).
TEST(TxPowerComp, AverageRssiOverThePaths) {
    struct Case {
        USHORT antenna;
        CHAR r0, r1, r2;
        uint8_t level;
    };
    const Case cases[] = {{0x0012, -34, -35, 0, 1}, {0x0013, -34, -35, -35, 2}, {0x0011, -34, -60, -60, 2},
                          {0x0012, -34, -60, 0, 0}};
    for (const Case& c : cases) {
        CompRig r("C5A1");
        QXMPAdapter* pAd = r.rig.Ad();
        pAd->Radio.Cfg.TxPowerPercentageInEffect = 0xFFFFFFFF;
        pAd->Mlme.OpStatusFlags.Or(OP_STATUS_INFRA_ON);
        pAd->Radio.TxComp.TxErrorLow = 1;
        pAd->Chip.EepromSettings.AntennaWord = c.antenna;
        pAd->Data.RxSignal.AvgRssi0.Write(c.r0);
        pAd->Data.RxSignal.AvgRssi1.Write(c.r1);
        pAd->Data.RxSignal.AvgRssi2.Write(c.r2);
        r.Run();
        EXPECT_EQ(c.level, r.StaticLevel()) << std::hex << c.antenna << std::dec << " " << int(c.r0) << " " << int(c.r1);
    }
}

// Every fifth second (remainder 3) the error percentage of the accumulated outcomes:
// 3 of 10 is 30 (not low), 2 of 10 is 20 (low); with two frames or fewer it keeps its old
// value; the accumulators are cleared in every case.
TEST(TxPowerComp, TransmitErrorEvaluation) {
    struct Case {
        uint32_t second;
        ULONG success, retry, fail, oldPercent;
        ULONG percent;
        UCHAR low;
        bool cleared;
    };
    const Case cases[] = {
        {3, 7, 2, 1, 0, 30, 0, true},  {8, 8, 1, 1, 50, 20, 1, true}, {13, 1, 1, 0, 35, 35, 0, true},
        {13, 0, 0, 0, 5, 5, 1, true},  {4, 7, 2, 1, 50, 50, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "second " << c.second << " old " << c.oldPercent);
        CompRig r("C5A1", c.second);
        QXMPAdapter* pAd = r.rig.Ad();
        pAd->Rate.TxPowerTxCounts[TX_COUNT_SUCCESS] = c.success;
        pAd->Rate.TxPowerTxCounts[TX_COUNT_RETRY] = c.retry;
        pAd->Rate.TxPowerTxCounts[TX_COUNT_FAIL] = c.fail;
        pAd->Rate.TxPowerLastPer = c.oldPercent;
        pAd->Radio.TxComp.TxErrorLow = 9;
        r.Run();
        EXPECT_EQ(c.percent, pAd->Rate.TxPowerLastPer);
        EXPECT_EQ(c.low, pAd->Radio.TxComp.TxErrorLow);
        const ULONG left = pAd->Rate.TxPowerTxCounts[0] + pAd->Rate.TxPowerTxCounts[1] + pAd->Rate.TxPowerTxCounts[2];
        EXPECT_EQ(c.cleared, left == 0);
    }
}

// TSSI steps with reference 0x40, plus bounds 0x44/48/4C/50, minus bounds 0x3C/38/34/30 and a
// step of 2: the band's delta is -2 (k - 1) above, +2 (k - 1) below, 0 inside; it is replayed
// between evaluations. Words of 4 show it (from -6 on, six steps go to the baseband).
TEST(TxPowerComp, TssiStepsFromTheBoundaries) {
    struct Case {
        uint8_t tssi;
        CHAR delta;
        uint32_t nibble;
    };
    const Case cases[] = {{0x44, 0, 4},  {0x3C, 0, 4},  {0x45, -2, 2}, {0x48, -2, 2}, {0x49, -4, 0},
                          {0x50, -6, 4}, {0x51, -8, 2}, {0xFF, -8, 2}, {0x3B, 2, 6},  {0x38, 2, 6},
                          {0x31, 6, 10}, {0x2F, 8, 12}, {0x00, 8, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "TSSI 0x" << std::hex << int(c.tssi));
        CompRig r("C5A1", 8);
        TssiBoundSet& b = r.rig->Chip.EepromSettings.Tssi24G;
        b = {1, 0x40, {0x40, 0x44, 0x48, 0x4C, 0x50}, {0x40, 0x3C, 0x38, 0x34, 0x30}, 2, 0};
        r.rig.BbpRegisters()->SetRegister(49, c.tssi);
        r.Words(0x44444444, 0x44444444, 0x44444444, 0x44444444, 0x44444444);
        r.Run();
        EXPECT_EQ(c.delta, static_cast<CHAR>(b.CurrentComp));
        EXPECT_EQ(c.nibble * 0x11111111u, r.Last(REG0));
        // The next second replays the stored delta without reading.
        r.rig.BbpRegisters()->SetRegister(49, 0x40);
        r.rig->Cmd.Periodic.PeriodicSecondCount.Write(9);
        r.Run();
        EXPECT_EQ(c.delta, static_cast<CHAR>(b.CurrentComp));
        EXPECT_EQ(c.nibble * 0x11111111u, r.Last(REG0));
    }
}

// A 5-bit detector (C5A3 with another RF IC) reads only bits 0-4 of R49; the 5 GHz band uses
// its own bounds and enable.
TEST(TxPowerComp, TssiReadingAndBandOfTheChip) {
    CompRig r("C5A3", 4);
    ChipEepromSettings& ee = r.rig->Chip.EepromSettings;
    ee.RfIcType = 3;
    ee.Tssi24G = {1, 0x10, {0x10, 0x12, 0x14, 0x16, 0x18}, {0x10, 0x0E, 0x0C, 0x0A, 0x08}, 1, 0};
    r.rig.BbpRegisters()->SetRegister(49, 0xF3);   // 0x13 in the 5-bit field
    r.Run();
    EXPECT_EQ(CHAR(-1), static_cast<CHAR>(ee.Tssi24G.CurrentComp)) << "0x13 lies between plus bounds 1 and 2";

    CompRig five("C5A3", 4);
    ChipEepromSettings& e5 = five.rig->Chip.EepromSettings;
    five.rig->Sta.Cfg.Channel.Write(UCHAR(36));
    e5.Tssi24G = {1, 0x10, {0x10, 0x12, 0x14, 0x16, 0x18}, {0x10, 0x0E, 0x0C, 0x0A, 0x08}, 1, 0};
    e5.Tssi5G = {0, 0x10, {0x10, 0x12, 0x14, 0x16, 0x18}, {0x10, 0x0E, 0x0C, 0x0A, 0x08}, 1, 0};
    five.rig.BbpRegisters()->SetRegister(49, 0x13);
    five.Run();
    EXPECT_EQ(0, e5.Tssi5G.CurrentComp) << "5 GHz compensation off";
    EXPECT_EQ(0, e5.Tssi24G.CurrentComp);
    EXPECT_EQ(0x88888888u, five.Last(REG0));
}

// D4BC temperature steps. Boundaries T[6..9] = -15, -5, 5, 15, offset 40: from the reference
// step the step rises above 40 + 5 + (10 >> 2) = 47 and falls below 40 - 5 - 2 = 33. RF R49
// and R50 take the entries of chains 0 and 1 (index 14 and 13 plus the old step); the
// entry's delta goes on every nibble.
TEST(TxPowerComp, TemperatureStepsOfD4bc) {
    struct Case {
        int8_t reading;
        LONG stepBefore, stepAfter;
        uint8_t r49, r50;
    };
    const Case cases[] = {
        {48, 0, 1, 0x8E, 0x4D}, {47, 0, 0, 0x8E, 0x4D}, {33, 0, 0, 0x8E, 0x4D}, {32, 0, -1, 0x8E, 0x4D},
        {58, 1, 2, 0x8F, 0x4E},   // from step 1: up above 40 + 15 + 2 = 57
        {43, 1, 1, 0x8F, 0x4E},   // down below 40 + 5 - 2 = 43
        {42, 1, 0, 0x8F, 0x4E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "reading " << int(c.reading) << " step " << c.stepBefore);
        CompRig r("D4BC", 4);
        QXMPAdapter* pAd = r.rig.Ad();
        pAd->Chip.EepromSettings.Tssi24G.AutoCompEnable = 1;
        DesiredTssiTables& t = pAd->Radio.Tssi;
        t.TempCompStepCount = 33;
        for (LONG i = 0; i < 45; ++i) t.TempCompBoundary2G[i] = 10 * (i - 8) + 5;
        t.TempCompOffset2G = 40;
        pAd->Sta.Tuning.TxAlcRefPower[0] = 14;
        pAd->Sta.Tuning.TxAlcRefPower[1] = 13;
        pAd->Sta.Tuning.TxAlcCompensation[0] = c.stepBefore;
        r.rig.RfRegisters()->SetRegister(0, 49, 0xA0);
        r.rig.RfRegisters()->SetRegister(0, 50, 0x7F);
        r.rig.BbpRegisters()->SetRegister(49, uint8_t(c.reading));
        r.Run();
        EXPECT_EQ(c.stepAfter, pAd->Sta.Tuning.TxAlcCompensation[0]);
        EXPECT_EQ(c.r49, r.rig.RfRegisters()->Register(0, 49));
        EXPECT_EQ(c.r50, r.rig.RfRegisters()->Register(0, 50));
        EXPECT_EQ(0x88888888u, r.Last(REG0));
        EXPECT_EQ(0x00880088u, r.Last(0x13D4));
        EXPECT_EQ(0x00000088u, r.Last(0x13D8));
    }
}

// The temperature entry's delta goes on each nibble before the clamp: with index -1 (RF 0,
// delta -1) a nibble of 0 stays 0 and its neighbour of 8 becomes 7 (adding 0xFF to the byte
// would have made it 0x7F, full power). An index beyond the table takes its last entry (index
// 73: RF 39, delta 34, every nibble at 12). Between evaluations D4BC writes nothing.
TEST(TxPowerComp, TemperatureEntryDeltaPerNibbleAndInsideTheTable) {
    {
        CompRig r("D6BC", 4);
        QXMPAdapter* pAd = r.rig.Ad();
        pAd->Chip.EepromSettings.Tssi24G.AutoCompEnable = 1;
        pAd->Radio.Tssi.TempCompStepCount = 33;
        pAd->Sta.Tuning.TxAlcRefPower[0] = -1;
        r.rig.BbpRegisters()->SetRegister(49, 0);
        r.Words(0x00000080, 0x88888888, 0x88888888, 0x88888888, 0x88888888);
        r.Run();
        EXPECT_EQ(0x00000070u, r.Last(REG0));
        EXPECT_EQ(0x77777777u, r.Last(0x1318));
        EXPECT_EQ(0, r.rig.RfRegisters()->Register(0, 49) & 0x3F);
    }
    {
        CompRig r("D4BC", 4);
        QXMPAdapter* pAd = r.rig.Ad();
        pAd->Chip.EepromSettings.Tssi24G.AutoCompEnable = 1;
        pAd->Radio.Tssi.TempCompStepCount = 33;
        pAd->Sta.Tuning.TxAlcRefPower[0] = 69;
        pAd->Sta.Tuning.TxAlcCompensation[0] = 25;
        r.rig.BbpRegisters()->SetRegister(49, 0);
        r.Run();
        EXPECT_EQ(39, r.rig.RfRegisters()->Register(0, 49) & 0x3F);
        EXPECT_EQ(0xCCCCCCCCu, r.Last(REG0));
    }
    {
        CompRig r("D4BC", 5);
        r.rig->Chip.EepromSettings.Tssi24G.AutoCompEnable = 1;
        r.Run();
        EXPECT_TRUE(r.rig.Writes().All().empty());
    }
}

// The ceiling: base 16 (EEPROM low byte), cap 14, reference nibble 4 of the first word = 8.
// target = 16 + (v - 8), +4 on the CCK nibbles 0-3 of the first word; what exceeds the cap
// comes off the nibble. Limit mode 1 takes the largest nibble below 13 as the reference (CCK
// counted +4), and the CCK extra is 3.
TEST(TxPowerComp, CeilingLowersWhatExceedsTheCap) {
    {
        CompRig r("C5A1");
        r.rig->Chip.EepromSettings.EepromTxPowerWord = 0x2010;
        r.rig->TxPower.Cfg.TxPowerCeiling2G = 0x0E;
        r.Words(0x2A183161, 0x00000008, 0xFFFFFFFF, 0x0000000A, 0x00000007);
        r.Run();
        // nibble: v=1 CCK t=13 keep; 6 CCK t=18 -> 2; 1 CCK 13 keep; 3 CCK t=15 -> 2;
        // 8 t=16 -> 6; 1 keep; 10 t=18 -> 6; 2 keep.
        EXPECT_EQ(0x26162121u, r.Last(REG0));
        EXPECT_EQ(0x00000006u, r.Last(0x1318));
        EXPECT_TRUE(r.Mac(0x131C).empty());
        EXPECT_EQ(0x00000006u, r.Last(0x1320));
        EXPECT_EQ(0x00000006u, r.Last(0x1324));
    }
    {
        // Mode 1: reference max(6 + 4 CCK, 9) = 10; the 13 is ignored. target = 16 + v - 10.
        CompRig r("C5A1");
        r.rig->TxPower.Cfg.TxPowerLimitMode = 1;
        r.rig->Chip.EepromSettings.EepromTxPowerWord = 0x2010;
        r.rig->TxPower.Cfg.TxPowerCeiling2G = 0x0E;
        r.Words(0x00090006, 0x0000000D, 0x00000000, 0x00000000, 0x00000000);
        r.Run();
        // CCK 6: t = 16 - 4 + 3 = 15 -> 5; 9: t = 15 -> 8; 13 (above the bound anyway) t = 19 -> 8.
        EXPECT_EQ(0x00080005u, r.Last(REG0));
        EXPECT_EQ(0x00000008u, r.Last(0x1318));
    }
    {
        // An unprogrammed maximum (above 80) skips the ceiling.
        CompRig r("C5A1");
        r.rig->Chip.EepromSettings.EepromTxPowerWord = 0x20FF;
        r.rig->TxPower.Cfg.TxPowerCeiling2G = 0x0E;
        r.Run();
        EXPECT_EQ(0x88888888u, r.Last(REG0));
    }
}

// C6B8 internal ALC: every fourth second with an RSSI at or below -40 its index steps toward
// the desired TSSI (table entry plus channel delta, held to 0..31) against R49's low five
// bits, and RF R12 bits 0-4 take entry index + 30; otherwise the last entry is replayed.
TEST(TxPowerComp, C6b8AlcStepsTowardTheDesiredTssi) {
    struct Case {
        uint32_t second;
        CHAR rssi;
        uint8_t r49;
        CHAR channelDelta;
        CHAR indexAfter;
        uint8_t r12;
    };
    const Case cases[] = {
        {4, -60, 0xEF, 0, 11, 0xAB},     // current 15 < 20: up
        {4, -60, 0x19, 0, 9, 0xA9},      // 25 > 20: down
        {4, -60, 0x14, 0, 10, 0xAA},     // equal
        {4, -60, 0x16, 3, 11, 0xAB},     // 22 < 23 with the channel delta
        {4, -39, 0x00, 0, 10, 0xA5},     // strong signal: replay
        {5, -60, 0x00, 0, 10, 0xA5},     // not an evaluation second: replay
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "second " << c.second << " R49 " << int(c.r49));
        CompRig r("C6B8", c.second);
        QXMPAdapter* pAd = r.rig.Ad();
        pAd->TxPower.Cfg.InternalTxAlcEnable = 1;
        pAd->Data.RxSignal.AvgRssi0.Write(c.rssi);
        for (CHAR& e : pAd->Radio.Tssi.C6b8) e = 20;
        pAd->Radio.Tssi.ChannelDeltaEnabled = c.channelDelta != 0;
        pAd->Radio.Tssi.ChannelDelta2G[6] = c.channelDelta;
        PhyCfg* phy = &pAd->Rate.Cfg.HtTxPhy;
        WRITE_PHY_CFG_MODE(pAd, phy, PHYCFG_MODE_OFDM);
        WRITE_PHY_CFG_MCS(pAd, phy, 0);
        pAd->Sta.Tuning.TxAlcRefPower[0] = 10;
        pAd->Radio.TxComp.TxAlcRfValue = 5;
        r.rig.RfRegisters()->SetRegister(0, 12, 0xBF);
        r.rig.BbpRegisters()->SetRegister(49, c.r49);
        r.Run();
        EXPECT_EQ(c.indexAfter, pAd->Sta.Tuning.TxAlcRefPower[0]);
        EXPECT_EQ(c.r12, r.rig.RfRegisters()->Register(0, 12));
    }
}

// C6B8's DAC step: the row of the channel power sets RF R12 bits 0-4 and moves every nibble
// by its delta (power 33: R12 31, +2); a power without a row writes nothing.
TEST(TxPowerComp, RfDacExtOfC6b8) {
    CompRig r("C6B8");
    r.rig.RfRegisters()->SetRegister(0, 12, 0x40);
    r.Words(0x0000000B, 0x88888888, 0x00000000, 0xFFFFFFFF, 0x00000001);
    r.rig.Writes().Clear();
    AsicRfDacExt(r.rig.Ad(), 33, 6);
    EXPECT_EQ(0x5F, r.rig.RfRegisters()->Register(0, 12));
    EXPECT_EQ(0x2222222Cu, r.Last(REG0));
    EXPECT_EQ(0xAAAAAAAAu, r.Last(0x1318));
    EXPECT_EQ(0x22222222u, r.Last(0x131C));
    EXPECT_TRUE(r.Mac(0x1320).empty());
    EXPECT_EQ(0x22222223u, r.Last(0x1324));

    r.rig.Writes().Clear();
    AsicRfDacExt(r.rig.Ad(), 45, 6);
    EXPECT_TRUE(r.rig.Writes().All().empty());
}

// The newer chips other than E1A4 return at once; E1A4 hands over and writes no per-rate word.
TEST(TxPowerComp, NewerChipsAreLeftToTheirOwnRoutines) {
    for (const char* chip : {"E1B3", "E1F6", "E1A4"}) {
        SCOPED_TRACE(chip);
        CompRig r(chip, 3);
        r.rig->Rate.TxPowerTxCounts[TX_COUNT_SUCCESS] = 10;
        r.Run();
        EXPECT_TRUE(r.Mac(REG0).empty());
        const bool e1a4 = std::string(chip) == "E1A4";
        EXPECT_EQ(e1a4 ? 0u : 10u, r.rig->Rate.TxPowerTxCounts[TX_COUNT_SUCCESS]) << "errors evaluated on E1A4 only";
    }
}
