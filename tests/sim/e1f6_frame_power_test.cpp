// The E1F6 class's frame power on the device's own law: the per-rate field of each rate, and
// a chain's power from its gain code (with the gain stages at codes 24 and 28), its power
// offset and the rate's field, in half-dB steps.
#include <gtest/gtest.h>

#include <vector>

#include "sim/device/chip_models.h"
#include "sim/device/e1f6_frame_power.h"
#include "sim/device/sim_usb_device.h"

using qx::sim::AirMode;
using qx::sim::AirPhy;

// Looks up each listed rate and compares the register and byte lane of its power field, then
// checks that rates beyond two streams have none.
TEST(E1F6FramePower, EachRateHasItsField) {
    struct Case {
        AirPhy phy;
        uint16_t reg;
        uint8_t byte;
    };
    // HT counts streams within the MCS index (8 to 15 are two-stream), while VHT gives them
    // separately, so VHT MCS 3 with two streams must land on the field of HT MCS 11.
    auto vht = [](uint8_t mcs, uint8_t streams) { return AirPhy{AirMode::VHT, mcs, streams}; };
    const std::vector<Case> cases = {
        {{AirMode::CCK, 1}, 0x1314, 0},       {{AirMode::CCK, 2}, 0x1314, 1},       {{AirMode::OFDM, 1}, 0x1314, 2},
        {{AirMode::OFDM, 2}, 0x1314, 3},      {{AirMode::OFDM, 5}, 0x1318, 0},      {{AirMode::OFDM, 6}, 0x1318, 1},
        {{AirMode::OFDM, 7}, 0x13D4, 0},      {{AirMode::HT_MIXED, 1}, 0x1318, 2},  {{AirMode::HT_MIXED, 2}, 0x1318, 3},
        {{AirMode::HT_GREENFIELD, 5}, 0x131C, 0}, {{AirMode::HT_MIXED, 6}, 0x131C, 1}, {{AirMode::HT_MIXED, 7}, 0x13D4, 2},
        {{AirMode::HT_MIXED, 9}, 0x131C, 2},  {{AirMode::HT_MIXED, 11}, 0x131C, 3}, {{AirMode::HT_MIXED, 12}, 0x1320, 0},
        {{AirMode::HT_MIXED, 14}, 0x1320, 1}, {{AirMode::HT_MIXED, 15}, 0x13D8, 0}, {vht(0, 1), 0x1318, 2},
        {vht(7, 1), 0x13D4, 2},               {vht(8, 1), 0x13D4, 1},               {vht(9, 1), 0x13D4, 3},
        {vht(3, 2), 0x131C, 3},               {vht(7, 2), 0x13D8, 0},               {vht(8, 2), 0x13D8, 2},
        {vht(9, 2), 0x13D8, 3},
    };
    for (const Case& c : cases) {
        // The casts make the values print as numbers; a uint8_t would be streamed as a character.
        SCOPED_TRACE(testing::Message() << int(c.phy.mode) << " mcs " << int(c.phy.mcs) << " nss " << int(c.phy.streams));
        const auto at = qx::sim::E1F6RateFieldOf(c.phy);
        // Stops the test here, since the next lines dereference the optional.
        ASSERT_TRUE(at.has_value());
        EXPECT_EQ(c.reg, at->reg);
        EXPECT_EQ(c.byte, at->byte);
    }
    // HT MCS 16 is the first three-stream rate.
    EXPECT_FALSE(qx::sim::E1F6RateFieldOf({AirMode::HT_MIXED, 16}));
    EXPECT_FALSE(qx::sim::E1F6RateFieldOf(vht(2, 3)));
}

TEST(E1F6FramePower, ChainLaw) {
    struct Case {
        const char* name;
        // The low byte of gain is chain 0's code and the next byte chain 1's; each chain has its
        // own offset, but the rate field is common to both.
        uint32_t gain, offset0, offset1, field;   // field: 0x1318 byte 2 (MCS 0/1)
        double chain0, chain1;
    };
    // Codes, offsets and fields count half dB, the latter two as six-bit signed values. With gain
    // 0x0A14 and field 0x1F, chain 0 gives (20 + 31) / 2 = 25.5 and chain 1 (10 + 31) / 2 = 20.5.
    // Code 0x2F is 47, so it also gets the 4 dB stage: 23.5 + 4 - 4 = 23.5. Offset 0xFFFFFFC2
    // keeps only its low six bits, +2, hence (16 + 2) / 2 = 9.
    const std::vector<Case> cases = {
        {"code 20, nothing else", 0x1414, 0, 0, 0, 10, 10},
        {"a rate field of -3", 0x1414, 0, 0, 0x3D, 8.5, 8.5},
        {"a rate field of +31", 0x0A14, 0, 0, 0x1F, 25.5, 20.5},
        {"code 24 steps up 2 dB, offset -4 takes it back", 0x1818, 0x3C, 0, 0, 12, 14},
        {"code 28 steps up 4 dB, offset -8 takes it back", 0x1C2F, 0x38, 0x38, 0, 23.5, 14},
        {"offset bits 6-31 ignored", 0x1010, 0xFFFFFFC2, 0x123456FE, 0, 9, 7},
        {"other gain bits ignored", 0xFFFFC0C0 | 0x0B03, 0, 0, 0xC0, 1.5, 5.5},
    };
    qx::sim::SimUsbDevice device(*qx::sim::FindChipModel("E1F6"));
    auto* model = device.FindBehaviour<qx::sim::SimE1F6FramePower>();
    ASSERT_NE(model, nullptr);
    const AirPhy mcs0{AirMode::HT_MIXED, 0};
    for (const Case& c : cases) {
        // The device is shared by the cases, so all four registers are rewritten each time and no
        // value carries over.
        device.WriteMac32(0x13B0, c.gain);
        device.WriteMac32(0x13B4, c.offset0);
        device.WriteMac32(0x13A8, c.offset1);
        device.WriteMac32(0x1318, c.field << 16);
        // Exact comparison works because multiples of 0.5 have exact binary forms.
        EXPECT_EQ(c.chain0, model->ChainDbm(device, 0, mcs0)) << c.name;
        EXPECT_EQ(c.chain1, model->ChainDbm(device, 1, mcs0)) << c.name;
        // For this one-stream rate the frame's power is chain 0's, even where chain 1 differs.
        EXPECT_EQ(c.chain0, model->FrameDbm(device, mcs0)) << c.name;
    }
    // OFDM rates end at index 7, so there is no field and no power.
    EXPECT_FALSE(model->ChainDbm(device, 0, {AirMode::OFDM, 9}));
}

TEST(E1F6FramePower, OnlyTheE1F6Class) {
    for (const char* name : {"E1B3", "E1A4", "C5A3"}) {
        qx::sim::SimUsbDevice device(*qx::sim::FindChipModel(name));
        EXPECT_EQ(nullptr, device.FindBehaviour<qx::sim::SimE1F6FramePower>()) << name;
    }
}
