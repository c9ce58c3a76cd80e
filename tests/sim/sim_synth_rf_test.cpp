// The device's decoding of the D6BC and C8F1 synthesisers and of the C8F1 firmware's
// channel switch: what it tunes to for the words it was given, and what it refuses.
#include <gtest/gtest.h>

#include "driver/usb/mailbox.h"
#include "sim/device/tuning_synth_rf.h"
#include "tests/support/rf_family_support.h"

using namespace rf_family_test;

TEST(SimSynthRf, FrequencyOfTheWords) {
    struct Case {
        uint32_t d;
        uint8_t r, k;
        uint32_t xtal;
        uint32_t mhz;   // 0: no lock
    };
    const Case cases[] = {
        {60, 3, 0, 40, 2412},    {60, 9, 1, 40, 2437},   {62, 1, 0, 40, 2484},  {129, 5, 0, 40, 5180},
        {145, 6, 1, 40, 5825},   {120, 3, 0, 20, 2412},  {291, 1, 1, 20, 5825}, {259, 0, 0, 20, 5180},
        {60, 10, 0, 40, 0},      {100, 5, 0, 20, 0},     {0, 0, 0, 40, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.d << "/" << int(c.r) << "/" << int(c.k) << " xtal " << c.xtal);
        EXPECT_EQ(c.mhz, qx::sim::SynthFrequencyMhz(c.d, c.r, c.k, c.xtal));
    }
}

// Words written by hand through the RF path; the calibration start tunes or not.
TEST(SimSynthRf, CalibrationTunesWhenTheWordsLock) {
    struct Case {
        const char* what;
        const char* model;
        bool xtal20;
        std::vector<std::pair<uint8_t, uint8_t>> rf;   // written in order, R3 last
        uint8_t channel;                                // 0: no tuning
    };
    const Case cases[] = {
        {"D6BC 2412 MHz", "D6BC", false, {{8, 60}, {9, 0x03}, {11, 0x00}, {3, 0x80}}, 1},
        {"D6BC 5180 MHz", "D6BC", false, {{8, 129}, {9, 0x85}, {11, 0x00}, {3, 0x80}}, 36},
        {"D6BC 20 MHz crystal, ninth bit", "D6BC", true, {{8, 0x23}, {9, 0x91}, {11, 0x01}, {3, 0x80}}, 165},
        {"D6BC 5 GHz words, 2.4 GHz band bit", "D6BC", false, {{8, 129}, {9, 0x05}, {11, 0x00}, {3, 0x80}}, 0},
        {"D6BC no calibration start", "D6BC", false, {{8, 60}, {9, 0x03}, {11, 0x00}, {3, 0x7F}}, 0},
        {"D6BC fraction too large", "D6BC", false, {{8, 60}, {9, 0x0A}, {11, 0x00}, {3, 0x80}}, 0},
        {"C8F1 2437 MHz", "C8F1", false, {{8, 60}, {9, 0x09}, {11, 0x45}, {3, 0x80}}, 6},
        {"C8F1 5825 MHz", "C8F1", false, {{8, 145}, {9, 0x06}, {11, 0x49}, {3, 0xBE}}, 165},
        {"C8F1 no band path", "C8F1", false, {{8, 60}, {9, 0x09}, {11, 0x01}, {3, 0x80}}, 0},
        {"C8F1 5 GHz path, 2.4 GHz words", "C8F1", false, {{8, 60}, {9, 0x09}, {11, 0x49}, {3, 0x80}}, 0},
        {"D4BC: not this decoder's RF", "D4BC", false, {{8, 60}, {9, 0x03}, {11, 0x00}, {3, 0x80}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RfFamilyRig rig(c.model);
        if (c.xtal20) rig.Device().WriteMac32(qx::sim::SimSynthRfTuning::XTAL_CFG, qx::sim::SimSynthRfTuning::XTAL_20MHZ);
        for (auto [reg, value] : c.rf) QXUSBWriteRFReg(rig.Ad(), reg, value);
        EXPECT_EQ(c.channel, rig.Tuning().centreChannel);
        EXPECT_EQ(c.channel != 0 ? 1u : 0u, rig.SwitchCount());
        if (c.channel != 0) EXPECT_EQ(0, rig.RfRegister(3) & 0x80) << "the chip ends its calibration";
    }
}

// The firmware tunes from the block only when its words give the channel of byte 0, and
// leaves the words in its RF so a later calibration stays on the channel.
TEST(SimSynthRf, FirmwareBlockTunesWhenItsWordsAgree) {
    struct Case {
        const char* what;
        uint8_t channel, dLow, dHigh, r, k;
        uint8_t tuned;
    };
    const Case cases[] = {
        {"channel 6", 6, 60, 0, 9, 1, 6},
        {"channel 149", 149, 143, 0, 6, 1, 149},
        {"words of 6, channel byte 11", 11, 60, 0, 9, 1, 0},
        {"no channel at that frequency", 7, 60, 0, 9, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RfFamilyRig rig("C8F1");
        uint8_t block[32] = {c.channel, 0, 2, 2, c.dLow, c.dHigh, c.r, c.k, 0, 0x23, 0xBB};
        QXUSBMultiWrite(rig.Ad(), MAC_REG_C8F1_CHANNEL_PARAMS, block, sizeof(block));
        EXPECT_TRUE(AsicSendCommandToMcu(rig.Ad(), MCU_MB_CHANNEL_SWITCH, MCU_TOKEN_ANY, 0, 0));
        EXPECT_EQ(c.tuned, rig.Tuning().centreChannel);
        if (c.tuned == 0) continue;
        EXPECT_EQ(c.dLow, rig.RfRegister(8));
        EXPECT_EQ(0x23, rig.RfRegister(39));
        EXPECT_EQ(0xBB, rig.RfRegister(45));
        QXUSBWriteRFReg(rig.Ad(), 3, 0x80);
        EXPECT_EQ(c.tuned, rig.Tuning().centreChannel);
        EXPECT_EQ(2u, rig.SwitchCount());
    }
}
