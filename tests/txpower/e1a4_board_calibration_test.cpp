// The simulated E1A4 board's factory values against its detector: the power-on detector
// calibration and the desired-TSSI set-up on the board's own image give the slope, offsets
// and 0x13B4 seed worked by hand, and the calibration reading of the sensor at 25 C equals the
// board's reference.
#include <gtest/gtest.h>

#include "driver/include/shared_field.h"
#include "driver/newgen/temperature_compensation_e1a4.h"
#include "driver/txpower/tx_alc_e1a4.h"
#include "driver/usb/eeprom.h"
#include "tests/support/chip_asic_support.h"
#include "tests/support/chip_eeprom_support.h"

using namespace asic_test;

// The board: 0x6E = 0xDF80 (slope 128, offset -33), 0x70 = 0xDFDF, 0x76 = 0 (no target
// offset). The detector's low-gain tone reads 3 over its DC: 640 log10(3) = 305 (within the
// conversion's 5), so x = (305 x 128 - 33) / 4096 = 9 (9.52 truncated; 9.37 to 9.68 over the
// conversion's error) and the seed is 10 - 9 = 1.
TEST(E1A4BoardCalibration, TheBoardSeedsTheOffsetWorkedByHand) {
    AsicRig rig("E1A4", WithImage(chip_eeprom_test::BoardImage("E1A4")));
    rig->Chip.EepromSettings.EfuseModeFlag = 1;   // E1A4 keeps its configuration in the eFuse
    rig->TxPower.Cfg.InternalTxAlcEnable = 1;
    rig.Device().WriteMac32(0x13B4, 0x12345600 | 0x3F);
    QYE1A4_TssiDcGainCalibration(rig.Ad());
    QYE1A4_InitDesiredTSSITable(rig.Ad());
    const TxAlcRecordE1A4& alc = rig->TxPower.TxAlcStateE1A4;
    EXPECT_NEAR(305, alc.TssiLowGainDb, 5);
    EXPECT_EQ(128, alc.TssiSlopeE1A4);
    EXPECT_EQ(-33, alc.TssiOffsetE1A4[0]);
    EXPECT_EQ(-33, alc.TssiOffsetE1A4[1]);
    EXPECT_EQ(-33, alc.TssiOffsetE1A4[2]);
    EXPECT_EQ(0, alc.AlcTargetOffset);
    EXPECT_EQ(0x12345600u | 1, rig.Device().ReadMac32(0x13B4));
}

TEST(E1A4BoardCalibration, TheSensorAt25CReadsTheBoardReference) {
    AsicRig rig("E1A4", WithImage(chip_eeprom_test::BoardImage("E1A4")));
    rig->Chip.EepromSettings.EfuseModeFlag = 1;
    const USHORT word = QXUSBReadEEPROMWord(rig.Ad(), 0xD0);
    EXPECT_EQ(25, CHAR(word >> 8)) << "calibrated at 25 C";
    CHAR reading = 0;
    ReadTemperatureAtCalibrationE1A4(rig.Ad(), &reading);
    EXPECT_EQ(CHAR(word >> 8), reading) << "the default ambient: delta 0, the normal set";
}
