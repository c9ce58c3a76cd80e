// The simulated crystal: the factory trim code is the one the driver derives from the default
// board's EEPROM; a report is the sender's carrier less the local one in the chip's units; the
// applied trim moves it (mailbox 0x74 and the E1F6 class's loaded code included); one trim
// step moves a report by less than the stop band of the calibration.
#include <gtest/gtest.h>

#include <cstdlib>

#include "driver/chip/eeprom_params.h"
#include "driver/include/adapter.h"
#include "sim/device/crystal.h"
#include "sim/device/rf_registers.h"
#include "sim/device/sim_usb_device.h"
#include "tests/support/chip_eeprom_support.h"

namespace {

using qx::sim::SimCrystal;
using qx::sim::SimUsbDevice;

void SetTrim(SimUsbDevice& device, uint8_t code) {
    switch (device.Model().group) {
        case qx::sim::ChipGroup::E1F6:
            device.WriteMac32(0x0114, uint32_t(code) << 8);
            return;
        case qx::sim::ChipGroup::JX4X:
            device.FindBehaviour<qx::sim::SimRfControl>()->SetRegister(0, 22, code);
            return;
        case qx::sim::ChipGroup::E1A4:
            device.FindBehaviour<qx::sim::SimRfControl>()->SetRegister(0, 12, code);
            return;
        case qx::sim::ChipGroup::LEGACY:
            device.FindBehaviour<qx::sim::SimRfControl>()->SetRegister(0, device.Model().chipId == 0xC6B8 ? 23 : 17, code);
            return;
    }
}

}  // namespace

TEST(SimCrystal, TheFactoryCodeIsTheTrimTheDriverReadsFromTheBoard) {
    struct Case {
        const char* chip;
        int code;   // written out from the board images' offset and correction words
    };
    const Case cases[] = {{"C6B8", 0x18}, {"D4BC", 0x18}, {"C8F1", 0x20}, {"E1B3", 0x0E}, {"E1A4", 0x12}, {"E1F6", 0x1B}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        auto ad = chip_eeprom_test::AdapterWith(c.chip, chip_eeprom_test::BoardImage(c.chip));
        NICReadEEPROMParameters(ad->get());
        const int driverTrim = std::string(c.chip) == "E1F6" ? int(ad->device().ReadExt1_32(0x0114) >> 8 & 0x7F)
                                                             : int((*ad)->Chip.EepromSettings.FreqOffset & 0x7F);
        EXPECT_EQ(c.code, driverTrim);
        EXPECT_EQ(c.code, ad->device().FindBehaviour<SimCrystal>()->FactoryCode());
    }
}

// Expected reports worked by hand: (sender - local) ppm x MHz / 1000 / unit kHz, rounded.
TEST(SimCrystal, AReportIsTheSendersCarrierLessTheLocalOneInTheChipsUnits) {
    struct Case {
        const char* chip;
        double error;
        int trimFromFactory;
        double sender;
        uint8_t channel;
        bool cck;
        int report;
    };
    const Case cases[] = {
        {"C6B8", 8, 0, 0, 1, true, -6},      // -8 x 2.412 / 3 = -6.43
        {"C6B8", 8, 1, 0, 1, true, -5},      // local 6.5: -5.23
        {"C6B8", 8, 0, 0, 36, false, -69},   // -8 x 5.18 / 0.6 = -69.07
        {"E1B3", 8, 0, -8, 1, true, -39},    // -16 x 2.412 = -38.59
        {"E1B3", 8, 0, -8, 36, false, -127}, // -828.8 held to -127
        {"E1A4", -20, 0, 0, 6, true, 49},    // 20 x 2.437 = 48.74
        {"E1A4", -20, -2, 0, 6, true, 41},   // local -17: 41.43
        {"E1F6", 4, 0, 0, 11, true, -10},    // -4 x 2.462 = -9.85
        {"E1F6", 4, -1, 0, 11, true, -14},   // local 5.5: -13.54
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " channel " << int(c.channel) << " trim " << c.trimFromFactory);
        SimUsbDevice device(*qx::sim::FindChipModel(c.chip));
        SimCrystal& crystal = *device.FindBehaviour<SimCrystal>();
        crystal.SetErrorPpm(c.error);
        SetTrim(device, uint8_t(crystal.FactoryCode() + c.trimFromFactory));
        EXPECT_EQ(c.report, crystal.Report(device, c.sender, c.channel, c.cck));
    }
}

TEST(SimCrystal, TheErrorIsHeldToAHundredPpm) {
    SimUsbDevice device(*qx::sim::FindChipModel("C6B8"));
    SimCrystal& crystal = *device.FindBehaviour<SimCrystal>();
    crystal.SetErrorPpm(250);
    EXPECT_EQ(100, crystal.ErrorPpm());
    crystal.SetErrorPpm(-101);
    EXPECT_EQ(-100, crystal.ErrorPpm());
}

// Mailbox 0x74 carries the new trim in its first argument; the E1F6 class takes the code the
// host loads into Ext1 0x114 bits 8-14 as its trim.
TEST(SimCrystal, TheHostsTrimWritesReachTheCrystal) {
    SimUsbDevice c6b8(*qx::sim::FindChipModel("C6B8"));
    SimCrystal& older = *c6b8.FindBehaviour<SimCrystal>();
    c6b8.WriteMac32(0x7010, 0x01FF1893);  // owner 1, token 0xFF, old 0x18, new 0x93
    c6b8.WriteMac32(0x0404, 0x74);
    older.AfterMacWrite(c6b8, 0x0404, 4);
    EXPECT_EQ(0x13, older.TrimCode(c6b8)) << "bit 7 of R23 is not part of the trim";
    c6b8.WriteMac32(0x7010, 0x01FF1320);
    c6b8.WriteMac32(0x0404, 0x72);
    older.AfterMacWrite(c6b8, 0x0404, 4);
    EXPECT_EQ(0x13, older.TrimCode(c6b8)) << "another command leaves the trim";

    SimUsbDevice e1f6(*qx::sim::FindChipModel("E1F6"));
    SimCrystal& newer = *e1f6.FindBehaviour<SimCrystal>();
    e1f6.WriteMac32(0x0114, 0x00AA00CC);
    e1f6.WriteExt1_32(0x0114, 0xFFFF9BFF);
    newer.AfterExt1Write(e1f6, 0x0114, 4);
    EXPECT_EQ(0x1B, newer.TrimCode(e1f6));
    EXPECT_EQ(0x00AA1BCCu, e1f6.ReadMac32(0x0114)) << "the other bits stay";
}

// A step must be able to land inside the stop band from just outside it: it moves a report by
// less than the band's width (older chips CCK 2, OFDM 10; E1A4 5, 32; other E1xx 10, 64).
TEST(SimCrystal, OneTrimStepMovesAReportByLessThanTheStopBand) {
    struct Case {
        const char* chip;
        int cckHalf;
        int ofdmHalf;
    };
    const Case cases[] = {{"C6B8", 2, 10}, {"D4BC", 2, 10}, {"E1A4", 5, 32}, {"E1B3", 10, 64}, {"E1F6", 10, 64}};
    for (const Case& c : cases) {
        SimUsbDevice device(*qx::sim::FindChipModel(c.chip));
        SimCrystal& crystal = *device.FindBehaviour<SimCrystal>();
        for (uint8_t channel : {1, 14, 36, 165}) {
            for (bool cck : {true, false}) {
                if (cck && channel > 14) continue;
                SCOPED_TRACE(testing::Message() << c.chip << " channel " << int(channel) << " cck " << cck);
                SetTrim(device, uint8_t(crystal.FactoryCode()));
                const int at = crystal.Report(device, 0, channel, cck);
                SetTrim(device, uint8_t(crystal.FactoryCode() + 1));
                const int next = crystal.Report(device, 0, channel, cck);
                EXPECT_EQ(0, at);
                EXPECT_GT(std::abs(next - at), 0) << "a step moves the report";
                EXPECT_LT(std::abs(next - at), 2 * (cck ? c.cckHalf : c.ofdmHalf));
            }
        }
    }
}
