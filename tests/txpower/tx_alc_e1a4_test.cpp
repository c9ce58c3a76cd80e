// The E1A4 transmit ALC: the error hysteresis and whole steps, the gain-offset seed worked by
// hand from the EEPROM words, and the loop over a measured frame: the first call only arms,
// a pending measurement is left alone, an HT frame above MCS 7 (no per-rate entry) gives no
// correction and re-arms, and a CCK frame moves the offset by the steps worked by hand.
#include <gtest/gtest.h>

#include "driver/include/shared_field.h"
#include "driver/txpower/jx4x_tssi_adjust.h"
#include "driver/txpower/tx_alc_e1a4.h"
#include "sim/device/e1a4_detector.h"
#include "tests/support/chip_asic_support.h"
#include "tests/support/chip_eeprom_support.h"

using namespace asic_test;

namespace {

constexpr uint16_t ALC_CFG = 0x13B4;
constexpr uint32_t ALC_CFG_OTHER_BITS = 0xABCDEF00;

qx::sim::ConfigImage ImageWith(std::initializer_list<std::pair<uint16_t, uint16_t>> words) {
    qx::sim::ConfigImage image = chip_eeprom_test::BoardImage("E1A4");
    for (const auto& [offset, value] : words) qx::sim::SetImageWord(image, offset, value);
    return image;
}

}  // namespace

// Opposite signs within one step: the E1A4 loop suppresses e when e + p >= 0 (e > 0) or
// e + p < 0 (e < 0); the Jx4x loop at e + p <= 0 / > 0.
TEST(TxAlcE1A4, HysteresisAgainstTheLastError) {
    struct Case {
        LONG e, p;
        bool e1a4Suppressed;
        bool jx4xSuppressed;
    };
    const Case cases[] = {
        {-100, 100, false, false},  // e + p = 0: kept, becomes the last error
        {100, -100, true, true},    // e + p = 0: suppressed
        {200, -100, true, false},
        {100, -200, false, true},
        {-200, 100, true, false},
        {-100, 200, false, true},
        {100, 100, false, false},   // same sign
        {-100, -100, false, false},
        {4096, -100, false, false}, // e not within one step
        {100, -4096, false, false},
        {4095, -4095, true, true},
        {0, -100, false, false},    // 0 counts as not negative, and is neither above nor below 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "e " << c.e << " p " << c.p);
        EXPECT_EQ(c.e1a4Suppressed, bool(AlcErrorSuppressedE1A4(c.e, c.p)));
        EXPECT_EQ(c.jx4xSuppressed, PowerErrorSuppressedJx4x(c.e, c.p));
    }
}

TEST(TxAlcE1A4, WholeStepsRoundHalvesAwayFromZero) {
    const std::pair<LONG, LONG> cases[] = {{0, 0},     {2047, 0},  {2048, 1},  {-2047, 0}, {-2048, -1},
                                           {6143, 1},  {6144, 2},  {-6144, -2}, {42203, 10}, {-40960, -10}};
    for (const auto& [e, steps] : cases) EXPECT_EQ(steps, AlcStepsOf(e)) << e;
}

// x = (TssiLowGainDb x slope + offset[1]) / 4096 truncated toward zero; seed = 10 - x in
// [-32, 31], into 0x13B4 bits 0-5.
TEST(TxAlcE1A4, SeedWorkedFromTheEepromWords) {
    struct Case {
        uint16_t w6e, w70, w76;
        SHORT lowGainDb;
        uint32_t field;
        CHAR offset0;
        LONG targetOffset;
    };
    const Case cases[] = {
        // slope 80, offset[1] 16: (1279 x 80 + 16) / 4096 = 24 -> -14
        {0x0750, 0x2010, 0x0003, 1279, 0x32, 0x0A, 3 * 1024},
        // slope 1, offset[1] 0: -10000 / 4096 = -2 (toward zero) -> 12
        {0x0001, 0x0000, 0x00FE, -10000, 0x0C, CHAR(0xFE), -2 * 1024},
        // slope 255, offset[1] 127: 192 -> -182, clamped to -32
        {0x80FF, 0x007F, 0x00F0, 3087, 0x20, CHAR(0x70), -16 * 1024},
        // slope 0: x = offset[1] / 4096 = 0 -> 10
        {0x0000, 0x0040, 0x0000, 500, 0x0A, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.w6e << " " << c.w70 << " " << c.w76);
        AsicRig rig("E1A4", WithImage(ImageWith({{0x6E, c.w6e}, {0x70, c.w70}, {0x76, c.w76}})));
        rig->Chip.EepromSettings.EfuseModeFlag = 1;   // E1A4 keeps its configuration in the eFuse
        rig->TxPower.Cfg.InternalTxAlcEnable = 1;
        rig->TxPower.TxAlcStateE1A4.TssiLowGainDb = c.lowGainDb;
        rig.Device().WriteMac32(ALC_CFG, ALC_CFG_OTHER_BITS | 0x3F);
        QYE1A4_InitDesiredTSSITable(rig.Ad());
        const TxAlcRecordE1A4& alc = rig->TxPower.TxAlcStateE1A4;
        EXPECT_EQ(ALC_CFG_OTHER_BITS | c.field, rig.Device().ReadMac32(ALC_CFG));
        EXPECT_EQ(c.w6e & 0xFF, alc.TssiSlopeE1A4);
        EXPECT_EQ(c.offset0, alc.TssiOffsetE1A4[0]);
        EXPECT_EQ(CHAR(c.w70 & 0xFF), alc.TssiOffsetE1A4[1]);
        EXPECT_EQ(CHAR(c.w70 >> 8), alc.TssiOffsetE1A4[2]);
        EXPECT_EQ(c.targetOffset, alc.AlcTargetOffset);
    }
}

TEST(TxAlcE1A4, WithoutTheInternalAlcNothingIsSeeded) {
    AsicRig rig("E1A4");
    rig->TxPower.Cfg.InternalTxAlcEnable = 0;
    QYE1A4_InitDesiredTSSITable(rig.Ad());
    rig->Cmd.Periodic.PeriodicSecondCount.Write(0);
    QYE1A4_AsicTxAlcGetAutoAgcOffset(rig.Ad());
    EXPECT_TRUE(rig.Writes().All().empty());
}

namespace {

// An E1A4 on channel 6 with the internal ALC, no per-rate codes, the CCK filter at its
// ordinary setting (BBP 4 bit 5 clear, BBP 178 0xFF: +0x333), slope 100 and no offsets.
struct LoopRig {
    AsicRig rig{"E1A4"};
    LoopRig() {
        rig->TxPower.Cfg.InternalTxAlcEnable = 1;
        rig->Sta.Cfg.CentralChannel = 6;
        rig->Chip.EepromSettings.ChannelList[5] = {6, 0, 25, 0, 0, 0, 0, 0};
        rig->Chip.EepromSettings.TxPwrPerRate[TX_PWR_20M_24G][0] = 0x00000004;
        rig->TxPower.TxAlcStateE1A4.TssiSlopeE1A4 = 100;
        rig->TxPower.TxAlcStateE1A4.TssiDcLowGain = qx::sim::SimE1A4Detector::DC_LOW;
        rig.BbpRegisters()->SetRegister(4, 0x00);
        rig.BbpRegisters()->SetRegister(178, 0xFF);
        rig.BbpRegisters()->SetRegister(1, 0x00);
        rig.Device().WriteMac32(ALC_CFG, ALC_CFG_OTHER_BITS);
    }
    void Tick(ULONG second) {
        rig->Cmd.Periodic.PeriodicSecondCount.Write(second);
        QYE1A4_AsicTxAlcGetAutoAgcOffset(rig.Ad());
    }
    // A frame leaves at `dbm`: the device's detector measures it.
    void Send(qx::sim::AirMode mode, uint8_t mcs, double dbm) {
        qx::sim::AirPhy phy;
        phy.mode = mode;
        phy.mcs = mcs;
        rig.Device().FindBehaviour<qx::sim::SimE1A4Detector>()->FrameSent(rig.Device(), phy, dbm);
    }
    uint32_t Offset() { return rig.Device().ReadMac32(ALC_CFG); }
};

}  // namespace

TEST(TxAlcE1A4, FirstCallArmsThenAPendingMeasurementIsLeftAlone) {
    LoopRig loop;
    loop.Tick(0);
    EXPECT_EQ(1, loop.rig->TxPower.TxAlcStateE1A4.TssiArmed);
    EXPECT_EQ(0x50, loop.rig.BbpRegisters()->Register(47)) << "start with the TSSI mode";
    EXPECT_EQ(0x08, loop.rig.RfRegisters()->Register(5, 3) & 0x1F) << "channel power 25: low gain";
    EXPECT_TRUE(loop.rig.Writes().MacValues(ALC_CFG).empty());

    loop.rig.Writes().Clear();
    loop.Tick(4);   // still busy
    EXPECT_TRUE(loop.rig.Writes().All().empty());
    loop.Tick(5);   // not a fourth second
    EXPECT_TRUE(loop.rig.Writes().All().empty());
}

TEST(TxAlcE1A4, AFrameWithoutAPerRateEntryGivesNoCorrectionAndReArms) {
    for (uint8_t mcs : {8, 15, 18}) {
        SCOPED_TRACE(int(mcs));
        LoopRig loop;
        loop.Tick(0);
        loop.Send(qx::sim::AirMode::HT_MIXED, mcs, 10);
        loop.rig.Writes().Clear();
        loop.Tick(4);
        EXPECT_TRUE(loop.rig.Writes().MacValues(ALC_CFG).empty());
        EXPECT_EQ(ALC_CFG_OTHER_BITS, loop.Offset());
        EXPECT_EQ(100, loop.rig->TxPower.TxAlcStateE1A4.AlcLastError) << "no error taken";
        EXPECT_EQ(1, loop.rig->TxPower.TxAlcStateE1A4.TssiArmed);
        EXPECT_EQ(0x50, loop.rig.BbpRegisters()->Register(47) & 0x77) << "the next frame is measured";
    }
}

// A CCK 2 Mb/s frame at the detector's reference power reads 16 over its DC (low gain).
// Target: ((25 + 4) << 12) + 0x333 = 119603.
// Measured: 100 x Linear2DbE1A4(16) = 100 x 774 = 77400. Error 42203: 10 steps up.
TEST(TxAlcE1A4, ACckFrameMovesTheOffsetByTheWorkedSteps) {
    struct Case {
        uint32_t before;  // bits 0-5 of 0x13B4
        uint32_t after;
    };
    const Case cases[] = {{0x00, 0x0A}, {0x3E, 0x08}, {0x1A, 0x1F}, {0x30, 0x3A}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        LoopRig loop;
        loop.rig.Device().WriteMac32(ALC_CFG, ALC_CFG_OTHER_BITS | c.before);
        loop.Tick(0);
        loop.Send(qx::sim::AirMode::CCK, 1, qx::sim::SimE1A4Detector::REFERENCE_DBM);
        loop.Tick(8);
        EXPECT_EQ(ALC_CFG_OTHER_BITS | c.after, loop.Offset());
        EXPECT_EQ(42203, loop.rig->TxPower.TxAlcStateE1A4.AlcLastError);
        EXPECT_EQ(25, loop.rig->TxPower.CurTemperatureE1A4) << "the temperature report refreshes the reading";
        EXPECT_EQ(1, loop.rig->TxPower.TxAlcStateE1A4.TssiArmed);
    }
}
