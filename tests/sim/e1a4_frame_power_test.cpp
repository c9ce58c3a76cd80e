// E1A4's frame power on the device's own law: the channel gain code, the automatic gain
// offset and the rate's field in half-dB steps from 0 dBm, BBP R1's static reduction and the
// PA's 0.06 dB a degree of die above 25 C; the requested power without offset and drift.
#include <gtest/gtest.h>

#include <vector>

#include "sim/device/bbp_registers.h"
#include "sim/device/chip_models.h"
#include "sim/device/die_temperature.h"
#include "sim/device/e1a4_frame_power.h"
#include "sim/device/sim_usb_device.h"

using qx::sim::AirMode;
using qx::sim::AirPhy;

TEST(E1A4FramePower, LawOfRegistersAndDie) {
    struct Case {
        const char* name;
        AirPhy phy;
        uint32_t gain, offset;
        uint16_t rateReg;
        uint32_t rateWord;
        uint8_t r1;
        double ambient;
        double frame, requested;
    };
    const std::vector<Case> cases = {
        // 32 - 2 = 30 steps.
        {"MCS 5, 25 C", {AirMode::HT_MIXED, 5}, 0x20, 0, 0x131C, 0x00003D3E, 0, 25, 15.0, 15.0},
        // 32 - 3 - 2 = 27 steps, 1.5 dB more at 0 C.
        {"offset -3 at 0 C", {AirMode::HT_MIXED, 4}, 0x20, 0x3D, 0x131C, 0x00003D3E, 0, 0, 15.0, 15.0},
        // 20 + 4 - 2 = 22 steps, -6 dB, 2.4 dB lost at 65 C; requested 18 steps - 6 dB.
        {"OFDM 54, reduction 1, 65 C, other bits ignored", {AirMode::OFDM, 7}, 0xFFFFC0D4, 0xFFFFFFC4, 0x1318,
         0x00003E00, 1, 65, 2.6, 3.0},
        // 10 + 31 + 1 = 42 steps, +6 dB; requested 11 steps + 6 dB.
        {"CCK 11, reduction 3", {AirMode::CCK, 3}, 0x0A, 0x1F, 0x1314, 0x00000100, 3, 25, 27.0, 11.5},
        // 40 - 3 = 37 steps, -12 dB, 1.2 dB lost at 45 C.
        {"MCS 7, reduction 2, 45 C", {AirMode::HT_MIXED, 7}, 0x28, 0, 0x131C, 0x00003D00, 2, 45, 5.3, 6.5},
        // 0x1314 byte 2 is OFDM 6/9: 16 + 0x20 (-32) = -16 steps.
        {"OFDM 9, field -32", {AirMode::OFDM, 1}, 0x10, 0, 0x1314, 0x00200000, 0, 25, -8.0, -8.0},
    };
    qx::sim::SimUsbDevice device(*qx::sim::FindChipModel("E1A4"));
    auto* model = device.FindBehaviour<qx::sim::SimE1A4FramePower>();
    auto* bbp = device.FindBehaviour<qx::sim::SimBbpRegisters>();
    auto* die = device.FindBehaviour<qx::sim::SimDieTemperature>();
    ASSERT_NE(model, nullptr);
    ASSERT_NE(bbp, nullptr);
    ASSERT_NE(die, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint16_t reg : {0x1314, 0x1318, 0x131C}) device.WriteMac32(reg, 0);
        device.WriteMac32(0x13B0, c.gain);
        device.WriteMac32(0x13B4, c.offset);
        device.WriteMac32(c.rateReg, c.rateWord);
        bbp->SetRegister(1, c.r1);
        die->SetAmbientProfile({{0, c.ambient}});   // the die starts at a flat ambient
        const std::optional<double> frame = model->FrameDbm(device, c.phy);
        const std::optional<double> requested = model->RequestedDbm(device, c.phy);
        ASSERT_TRUE(frame && requested);
        EXPECT_NEAR(c.frame, *frame, 1e-9);
        EXPECT_NEAR(c.requested, *requested, 1e-9);
    }
    for (const AirPhy& none : {AirPhy{AirMode::HT_MIXED, 8}, AirPhy{AirMode::OFDM, 8}, AirPhy{AirMode::VHT, 0, 1}})
        EXPECT_FALSE(model->FrameDbm(device, none)) << int(none.mode) << " " << int(none.mcs);
}

TEST(E1A4FramePower, OnlyE1A4) {
    for (const char* name : {"E1B3", "E1F6", "C5A3"}) {
        qx::sim::SimUsbDevice device(*qx::sim::FindChipModel(name));
        EXPECT_EQ(nullptr, device.FindBehaviour<qx::sim::SimE1A4FramePower>()) << name;
    }
}
