// E1B3/E1D9 temperature: the two reading formulas and the band hysteresis worked by hand, the
// once-a-second slots (also across the tick counter's wrap), the ten-second request and the
// thermal protection against the simulated sensor (die temperatures that give whole codes),
// its levels over the rising and falling cases of the built-in and a configured thresholds
// word, the EDCA per rate, and the restore of 0x1300 without a link-up copy.
#include <gtest/gtest.h>

#include "driver/include/phy_cfg.h"
#include "driver/include/shared_field.h"
#include "driver/txpower/jx4x_temperature.h"
#include "driver/txpower/jx4x_thermal_protection.h"
#include "sim/device/die_temperature.h"
#include "sim/device/eeprom_images.h"
#include "sim/device/jx4x_measurement.h"
#include "sim/device/rf_registers.h"
#include "tests/support/chip_asic_support.h"

using namespace asic_test;

namespace {

constexpr uint16_t EDCA_AC0 = 0x1300;
constexpr uint16_t THERMAL = 0x1030;
constexpr uint16_t MEAS_CTRL = 0x2088;
// TXOP 0x60, AIFSN 3, CWmin 4, CWmax 6.
constexpr uint32_t EDCA_FIRST = 0x00064360;
constexpr CHAR REFERENCE = 0x1A;   // the board's EEPROM word 0xD0 high byte

// An E1D9 whose sensor is set up from the board's words, with the die at a temperature.
struct Sensor {
    Sensor() : rig("E1D9", WithImage(qx::sim::BuildBoardImage(ModelOf("E1D9")))) {
        rig->Chip.EepromSettings.EfuseModeFlag = 1;
        rig->TxPower.Cfg.InternalTxAlcEnable = 1;
        InitTemperatureSensorE1XX(rig.Ad());
        rig.Writes().Clear();
    }
    // The die at 25 + 3.5 k C reads code reference + k (the sensor's 3.5 C a code).
    void DieAtCodes(int k) {
        rig.Device().FindBehaviour<qx::sim::SimDieTemperature>()->SetAmbientProfile({{0, 25 + 3.5 * k}});
    }
    void SetMcs(ULONG current, bool fixedOn, ULONG fixed) {
        WRITE_PHY_CFG_MCS(rig.Ad(), &rig->Data.TxDesc.CurrentTxPhyCfg, current);
        rig->Data.TxDesc.FixedTxPhyCfgOn.Write(fixedOn ? 1 : 0);
        WRITE_PHY_CFG_MCS(rig.Ad(), &rig->Rate.Cfg.FixedTxPhy, fixed);
    }
    // One protection step with the die k codes from the reference and the last temperature.
    void Protect(int k, LONG previous) {
        DieAtCodes(k);
        rig->TxPower.Cfg.CurTemperatureJx4x = previous;
        rig->Cmd.Periodic.PeriodicSecondCount.Write(8);
        TempSenserE1XX(rig.Ad());
    }
    uint32_t Mac(uint16_t r) { return rig.Device().ReadMac32(r); }
    AsicRig rig;
};

}  // namespace

TEST(Jx4xTemperature, ReadingFormulas) {
    struct Case {
        int delta;          // raw - reference
        LONG tenSecond;     // ((d x 35) + 250) / 10
        int protection;     // d x 35 / 10 + 25
    };
    const Case cases[] = {{0, 25, 25}, {-1, 21, 22}, {10, 60, 60}, {-3, 14, 15}, {-9, -6, -6}, {20, 95, 95}, {19, 91, 91}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delta);
        EXPECT_EQ(c.tenSecond, TemperatureOfReadingJx4x(CHAR(30 + c.delta), 30));
        EXPECT_EQ(c.protection, ThermalTemperatureOfJx4x(CHAR(30 + c.delta), 30));
    }
}

TEST(Jx4xTemperature, BandHysteresis) {
    struct Case {
        ULONG state;
        LONG t;
        ULONG next;
    };
    const Case cases[] = {{0, 50, 0}, {0, 51, 1},  {1, 40, 1}, {1, 39, 0},  {0, 0, 0},  {0, -1, 2},
                          {2, 10, 2}, {2, 11, 0},  {1, -5, 0}, {2, 60, 0},  {1, 90, 1}, {2, -30, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(c.next, NextTemperatureLevelJx4x(c.state, c.t)) << "state " << c.state << " at " << c.t;
}

TEST(Jx4xTemperature, SlotsOfTheOnceASecondWork) {
    using S = PeriodicSlotJx4x;
    struct Case {
        ULONG tick;
        S withSensor, without;
    };
    const Case cases[] = {
        {10, S::TEMPERATURE_REQUEST, S::NONE}, {20, S::BB_TEMPERATURE_UPDATE, S::NONE},
        {30, S::TSSI_REQUEST, S::TSSI_REQUEST}, {40, S::TSSI_ADJUST, S::TSSI_ADJUST},
        {90, S::TSSI_REQUEST, S::TSSI_REQUEST}, {100, S::TSSI_ADJUST, S::TSSI_ADJUST},
        {110, S::TEMPERATURE_REQUEST, S::NONE}, {120, S::BB_TEMPERATURE_UPDATE, S::NONE},
        {15, S::NONE, S::NONE},                 {0, S::NONE, S::NONE},
        // Near the wrap (2^32 = 96 mod 100): 2^32 - 86 is 10 mod 100 ...
        {4294967210u, S::TEMPERATURE_REQUEST, S::NONE}, {4294967220u, S::BB_TEMPERATURE_UPDATE, S::NONE},
        {4294967230u, S::TSSI_REQUEST, S::TSSI_REQUEST}, {4294967240u, S::TSSI_ADJUST, S::TSSI_ADJUST},
        {4294967270u, S::TSSI_REQUEST, S::TSSI_REQUEST}, {4294967280u, S::TSSI_ADJUST, S::TSSI_ADJUST},
        {4294967290u, S::TSSI_REQUEST, S::TSSI_REQUEST},
        // ... and after it the counter starts again from 0.
        {20, S::BB_TEMPERATURE_UPDATE, S::NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tick);
        EXPECT_EQ(c.withSensor, PeriodicSlotJx4xOf(c.tick, true));
        EXPECT_EQ(c.without, PeriodicSlotJx4xOf(c.tick, false));
    }
}

TEST(Jx4xTemperature, SensorSetUpFromTheEeprom) {
    for (const auto& [word42, enabled] : {std::pair<uint16_t, UCHAR>{0x0000, 1}, {0x0800, 0}}) {
        qx::sim::ConfigImage image = qx::sim::BuildBoardImage(ModelOf("E1D9"));
        qx::sim::SetImageWord(image, 0x42, word42);
        qx::sim::SetImageWord(image, 0xD0, 0xF3FF);
        AsicRig rig("E1D9", WithImage(image));
        rig->Chip.EepromSettings.EfuseModeFlag = 1;
        rig->NewGen.Cfg.TempSensorEnable = 1;
        rig.RfRegisters()->SetRegister(7, 73, 0x11);
        rig.RfRegisters()->SetRegister(0, 67, 0x44);
        InitTemperatureSensorE1XX(rig.Ad());
        EXPECT_EQ(enabled, rig->NewGen.Cfg.TempSensorEnable) << std::hex << word42;
        EXPECT_EQ(CHAR(0xF3), rig->TxPower.CalTemperatureRef);
        EXPECT_EQ(0x11, rig->TxPower.SavedSensorRfRegs[0]);
        EXPECT_EQ(0x44, rig->TxPower.SavedSensorRfRegs[3]);
    }
    AsicRig other("E1A4");
    other->NewGen.Cfg.TempSensorEnable = 1;
    InitTemperatureSensorE1XX(other.Ad());
    EXPECT_EQ(1, other->NewGen.Cfg.TempSensorEnable) << "not an E1B3/E1D9: nothing";
}

// The ten-second request reads the die through the routed sensor and bands it; the routing
// comes back and the TSSI request routes the detector again.
TEST(Jx4xTemperature, TenSecondRequestReadsTheDie) {
    Sensor s;
    s.rig->NewGen.Cfg.TempSensorEnable = 1;
    const UCHAR normal[4][3] = {{7, 73, 0x00}, {7, 28, 0x11}, {0, 66, 0x20}, {0, 67, 0x00}};
    for (const auto& r : normal) s.rig.RfRegisters()->SetRegister(r[0], r[1], r[2]);
    struct Step {
        int k;
        LONG t;
        ULONG state;
    };
    // 25 + 3.5 k C: 60 (enters high above 50), 39 (leaves below 40), -10 (low), 39 (back
    // above 10).
    const Step steps[] = {{10, 60, 1}, {4, 39, 0}, {-10, -10, 2}, {4, 39, 0}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.k);
        s.DieAtCodes(step.k);
        RequestTemperatureUpdateE1XX(s.rig.Ad());
        EXPECT_EQ(step.t, s.rig->TxPower.Cfg.CurTemperatureJx4x);
        EXPECT_EQ(step.state, s.rig->TxPower.Cfg.TemperatureStateJx4x);
        for (const auto& r : normal) EXPECT_EQ(r[2], s.rig.RfRegisters()->Register(r[0], r[1])) << int(r[1]);
    }
    s.rig->NewGen.Cfg.TempSensorEnable = 0;
    s.DieAtCodes(0);
    RequestTemperatureUpdateE1XX(s.rig.Ad());
    EXPECT_EQ(39, s.rig->TxPower.Cfg.CurTemperatureJx4x) << "EnableTemperatureSensor 0: nothing measured";

    RequestTssiUpdateE1XXTssi(s.rig.Ad(), 36);
    EXPECT_EQ(0x00080055u, s.Mac(MEAS_CTRL) & 0x000F00FFu) << "mode 2, start, selector 5 on 5 GHz";
    RequestTssiUpdateE1XXTssi(s.rig.Ad(), 6);
    EXPECT_EQ(0x00080050u, s.Mac(MEAS_CTRL) & 0x000F00FFu);
}

// Levels: rising above byte 3 hot, above byte 2 warm; falling below byte 1 normal, below
// byte 0 warm; otherwise the other end.
TEST(Jx4xThermalProtection, LevelsOfTheThresholds) {
    using L = ThermalLevelJx4x;
    struct Case {
        ULONG word;
        LONG previous, t;
        L level;
    };
    const ULONG builtIn = THERMAL_THRESHOLDS_BUILT_IN_JX4X;
    const ULONG configured = 0x3C32282D;   // rising 60 / 50, falling 40 / 45
    const ULONG cold = 0x0A00F6FB;         // rising 10 / 0, falling -10 / -5
    const Case cases[] = {
        {builtIn, 35, 101, L::THERMAL_LEVEL_HOT_JX4X},     {builtIn, 35, 100, L::THERMAL_LEVEL_WARM_JX4X},
        {builtIn, 35, 95, L::THERMAL_LEVEL_WARM_JX4X},     {builtIn, 35, 90, L::THERMAL_LEVEL_NORMAL_JX4X},
        {builtIn, 110, 96, L::THERMAL_LEVEL_HOT_JX4X},     {builtIn, 110, 95, L::THERMAL_LEVEL_HOT_JX4X},
        {builtIn, 110, 94, L::THERMAL_LEVEL_WARM_JX4X},    {builtIn, 110, 85, L::THERMAL_LEVEL_WARM_JX4X},
        {builtIn, 110, 84, L::THERMAL_LEVEL_NORMAL_JX4X},  {configured, 20, 61, L::THERMAL_LEVEL_HOT_JX4X},
        {configured, 20, 55, L::THERMAL_LEVEL_WARM_JX4X},  {configured, 20, 50, L::THERMAL_LEVEL_NORMAL_JX4X},
        {configured, 90, 46, L::THERMAL_LEVEL_HOT_JX4X},   {configured, 90, 44, L::THERMAL_LEVEL_WARM_JX4X},
        {configured, 90, 39, L::THERMAL_LEVEL_NORMAL_JX4X}, {cold, -20, 5, L::THERMAL_LEVEL_WARM_JX4X},
        {cold, -20, -1, L::THERMAL_LEVEL_NORMAL_JX4X},     {cold, 20, -7, L::THERMAL_LEVEL_WARM_JX4X},
        {cold, 20, -11, L::THERMAL_LEVEL_NORMAL_JX4X},     {cold, 20, -4, L::THERMAL_LEVEL_HOT_JX4X},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word << std::dec << " " << c.previous << " -> " << c.t);
        L level = L::THERMAL_LEVEL_NORMAL_JX4X;
        EXPECT_TRUE(ThermalLevelOfJx4x(c.previous, c.t, c.word, &level));
        EXPECT_EQ(c.level, level);
    }
    L level = L::THERMAL_LEVEL_HOT_JX4X;
    EXPECT_FALSE(ThermalLevelOfJx4x(95, 95, builtIn, &level)) << "unchanged: nothing chosen";
}

// Through the sensor: 0x1030 and 0x1300 per level and rate; CurTemperatureJx4x follows; with
// no link-up copy the normal level gives 0x1300 back as the protection first read it.
TEST(Jx4xThermalProtection, RegistersPerLevelAndRate) {
    struct Case {
        int k;              // die 25 + 3.5 k C
        LONG previous;
        ULONG mcs;
        bool fixedOn;
        ULONG fixedMcs;
        uint32_t thermal, edca;
    };
    const Case cases[] = {
        // 102 C rising: hot; CWmin 8 for MCS 0 (or a fixed MCS 0), 6 above MCS 2, else 7.
        {22, 35, 0, false, 0, 0x55544444, 0x00068300},
        {22, 35, 5, false, 0, 0x55544444, 0x00066300},
        {22, 35, 2, false, 0, 0x55544444, 0x00067300},
        {22, 35, 5, true, 0, 0x55544444, 0x00068300},
        {22, 35, 1, true, 3, 0x55544444, 0x00066300},
        // 95 C rising: warm; TXOP 0x10 at MCS 0-1 (or a fixed one), else the first read's.
        {20, 35, 1, false, 0, 0x77663333, 0x00064310},
        {20, 35, 4, false, 0, 0x77663333, 0x00064360},
        {20, 35, 4, true, 1, 0x77663333, 0x00064310},
        // 95 C falling from 110 stays hot; 88 C falling is warm; 84 C falling normal.
        {20, 110, 5, false, 0, 0x55544444, 0x00066300},
        {18, 110, 4, false, 0, 0x77663333, 0x00064360},
        {17, 110, 5, false, 0, 0xBAA99887, EDCA_FIRST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.k << " from " << c.previous << " MCS " << c.mcs);
        Sensor s;
        s.rig->TxPower.Cfg.TempSensorEnableJx4x = 1;
        s.rig.Device().WriteMac32(EDCA_AC0, EDCA_FIRST);
        s.rig.Device().WriteMac32(THERMAL, 0);
        s.SetMcs(c.mcs, c.fixedOn, c.fixedMcs);
        s.Protect(c.k, c.previous);
        EXPECT_EQ(c.thermal, s.Mac(THERMAL));
        EXPECT_EQ(c.edca, s.Mac(EDCA_AC0));
        EXPECT_EQ(LONG(25 + c.k * 35 / 10), s.rig->TxPower.Cfg.CurTemperatureJx4x);
    }
}

// Without a link-up copy (before the first link up, soft AP) hot then normal gives 0x1300 its
// first value back, not TXOP 0 and CWmin 0; with one, normal restores the link-up fields.
TEST(Jx4xThermalProtection, RestoresEdcaWithoutALinkUpCopy) {
    Sensor s;
    s.rig.Device().WriteMac32(EDCA_AC0, EDCA_FIRST);
    s.SetMcs(5, false, 0);
    s.Protect(22, 35);
    EXPECT_EQ(0x00066300u, s.Mac(EDCA_AC0));
    s.Protect(18, 102);
    EXPECT_EQ(0x00064360u, s.Mac(EDCA_AC0)) << "warm: the first read's TXOP and CWmin";
    s.Protect(10, 88);
    EXPECT_EQ(EDCA_FIRST, s.Mac(EDCA_AC0));
    EXPECT_EQ(0xBAA99887u, s.Mac(THERMAL));

    s.rig->Sta.Link.SavedEdcaAc0 = 0x000A5720;
    s.rig->Sta.Link.SavedEdcaAc0Valid = 1;
    s.Protect(22, 60);
    s.Protect(10, 102);
    EXPECT_EQ(0x00065320u, s.Mac(EDCA_AC0)) << "the link-up copy's TXOP and CWmin";
}

TEST(Jx4xThermalProtection, RunsOnlyEveryFourthSecondWithAReference) {
    Sensor s;
    s.rig.Device().WriteMac32(THERMAL, 0);
    s.DieAtCodes(22);
    s.rig->TxPower.Cfg.CurTemperatureJx4x = 35;
    s.rig->Cmd.Periodic.PeriodicSecondCount.Write(6);
    TempSenserE1XX(s.rig.Ad());
    EXPECT_EQ(0u, s.Mac(THERMAL));
    EXPECT_EQ(35, s.rig->TxPower.Cfg.CurTemperatureJx4x);
    s.rig->TxPower.CalTemperatureRef = -1;
    s.rig->Cmd.Periodic.PeriodicSecondCount.Write(4);
    TempSenserE1XX(s.rig.Ad());
    EXPECT_EQ(0u, s.Mac(THERMAL)) << "no factory reference";
    s.rig->TxPower.CalTemperatureRef = REFERENCE;
    s.rig->TxPower.Cfg.ThermalThresholds = 0x3C32282D;
    s.DieAtCodes(10);   // 60 C rising: at the configured word's warm, not hot
    TempSenserE1XX(s.rig.Ad());
    EXPECT_EQ(0x77663333u, s.Mac(THERMAL));
    EXPECT_EQ(60, s.rig->TxPower.Cfg.CurTemperatureJx4x);
}
