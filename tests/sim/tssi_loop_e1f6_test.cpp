// The E1F6 class's detector, its factory calibration and the microcontroller's loop, against
// values worked by hand from the laws in sim/device/tssi_loop_e1f6.h: code = k x P + c (2.4 GHz
// path 0: k 3.60, c 44; 5 GHz path p group g: k 3.72 + 0.04 g + 0.03 p, c 8 + 3 g - 2 p),
// estimate = (code - offset) x 32 / slope, the factory's test powers 0 and 20 dBm read as the
// detector's mean level (unrounded), the PA's -0.06 dB per degree above 25 C.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/kernel/clock.h"
#include "sim/device/die_temperature.h"
#include "sim/device/eeprom_images.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/tssi_loop_e1f6.h"

using qx::sim::SimTssiLoopE1F6;

namespace {

// The compensation word of two paths' slopes and offsets.
uint32_t Word(uint8_t slope0, uint8_t slope1, uint8_t offset0, uint8_t offset1) {
    return uint32_t(offset1) << 24 | uint32_t(offset0) << 16 | uint32_t(slope1) << 8 | slope0;
}
constexpr uint32_t APPLY = 1u << 8;
constexpr uint32_t PREPARE = 2u << 8;

}  // namespace

TEST(SimTssiLoopE1F6, FactoryBytesFromTwoTestPowers) {
    qx::sim::ConfigImage image = qx::sim::BuildBoardImage(*qx::sim::FindChipModel("E1F6"));
    // 2.4 GHz path 0: levels 44 and 116: slope round(32 x 72 / 20) = round(115.2) = 115,
    // offset round(44 - 0) = 44.
    EXPECT_EQ(115, image[0x56]);
    EXPECT_EQ(44, image[0x57]);
    // 5 GHz path 1 group 3 (k 3.87, c 15): slope round(123.84) = 124, offset 15; group 3 is
    // the second of the run at 0x80 + 10: slope in the high byte of 0x8E, offset in the low
    // byte of 0x90.
    EXPECT_EQ(124, image[0x8F]);
    EXPECT_EQ(15, image[0x90]);
    // The TSSI switch and the sensor reference: 0x80 | round(30 + 25 / 1.789) = 0xAC.
    EXPECT_EQ(0x2000, qx::sim::ImageWord(image, 0x36) & 0x2000);
    EXPECT_EQ(0xAC, image[0x55]);
    // The words the bytes share keep their other byte (target power of path 0, 2.4 GHz: blank).
    EXPECT_EQ(0xFF, image[0x58]);
}

// With the factory's bytes the estimate stays within the rounding of the code and the bytes:
// P^ - P = P (32 k / s - 1) + (e_code - e_offset) 32 / s with |e| <= 1/2 and s = round(32 k)
// of at least 115: at most 22 x 0.5 / 115 + 32 / 115 = 0.38 dB up to 22 dBm.
TEST(SimTssiLoopE1F6, FactoryBytesEstimateEveryPathAndGroup) {
    const qx::sim::ConfigImage image = qx::sim::BuildBoardImage(*qx::sim::FindChipModel("E1F6"));
    struct Where {
        int path;
        uint8_t channel;
        uint16_t slopeAt;
    };
    const Where places[] = {{0, 1, 0x56}, {1, 11, 0x5C}, {0, 36, 0x62 + 5}, {0, 100, 0x62 + 15}, {0, 149, 0x62 + 25},
                            {1, 190, 0x80}, {1, 60, 0x80 + 10}, {1, 120, 0x80 + 20}, {1, 161, 0x80 + 25}};
    for (const Where& w : places) {
        for (double dbm = 4; dbm <= 22; dbm += 1.5) {
            const int code = qx::sim::DetectorCodeE1F6(w.path, w.channel, dbm);
            const std::optional<double> estimate = qx::sim::EstimateDbmE1F6(code, image[w.slopeAt], image[w.slopeAt + 1]);
            ASSERT_TRUE(estimate.has_value());
            EXPECT_NEAR(dbm, *estimate, 0.38) << "path " << w.path << " channel " << int(w.channel);
        }
    }
}

TEST(SimTssiLoopE1F6, CompensationByModeAndBytes) {
    const qx::sim::ConfigImage image = qx::sim::BuildBoardImage(*qx::sim::FindChipModel("E1F6"));
    // Channel 36 (group 1) of both paths.
    const uint32_t factory36 = Word(image[0x67], image[0x85], image[0x68], image[0x86]);
    struct Case {
        const char* name;
        bool frame;
        uint32_t parameter, word;
        double correction;   // dB after one request
    };
    const Case cases[] = {
        {"mode 1 takes the error of its estimate", true, APPLY, factory36, 2.0},
        {"mode 2 only prepares", true, PREPARE, factory36, 0.0},
        {"no slope: no estimate", true, APPLY, Word(0, 0, 0x10, 0x10), 0.0},
        {"nothing sent yet: nothing measured", false, APPLY, factory36, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimTssiLoopE1F6 loop;
        if (c.frame) loop.FrameSent(36, 15.0, 13.0);   // 2 dB short of its register power
        loop.Compensate(c.parameter, c.word);
        EXPECT_NEAR(c.correction, loop.CorrectionDb(), 0.3);
    }
}

// A loop on wrong slope bytes settles where its estimate meets the register power: with slope
// byte s' on a detector k x P + c and the offset byte o, P = (N x s' / 32 - c + o) / k.
TEST(SimTssiLoopE1F6, WrongSlopeSettlesWhereTheDetectorLawPredicts) {
    const qx::sim::ConfigImage image = qx::sim::BuildBoardImage(*qx::sim::FindChipModel("E1F6"));
    const uint8_t s0 = uint8_t(std::lround(image[0x56] * 1.1)), s1 = uint8_t(std::lround(image[0x5C] * 1.1));
    const uint8_t o0 = image[0x57], o1 = image[0x5D];
    const double n = 17;   // the register power
    SimTssiLoopE1F6 loop;
    for (int pass = 0; pass < 20; ++pass) {
        loop.FrameSent(6, n, n + loop.CorrectionDb());
        loop.Compensate(APPLY, Word(s0, s1, o0, o1));
    }
    // Each path's settling point; the loop takes the mean of their errors.
    const double p0 = (n * s0 / 32 - 44 + o0) / 3.60, p1 = (n * s1 / 32 - 41 + o1) / 3.66;
    EXPECT_NEAR((p0 + p1) / 2 - n, loop.CorrectionDb(), 0.3);
    EXPECT_GT(loop.CorrectionDb(), 1.0) << "a slope 10 % steep reads low: the loop pushes the power up";
}

TEST(SimTssiLoopE1F6, PaDriftsWithTheDie) {
    qx::sim::SimUsbDevice device(*qx::sim::FindChipModel("E1F6"));
    SimTssiLoopE1F6* loop = SimTssiLoopE1F6::Of(device);
    ASSERT_NE(nullptr, loop);
    qx::sim::SimDieTemperature* die = device.FindBehaviour<qx::sim::SimDieTemperature>();
    ASSERT_NE(nullptr, die);
    for (double celsius : {25.0, 60.0, 5.0}) {
        die->SetAmbientProfile({{0, celsius}});
        EXPECT_NEAR(-0.06 * (celsius - 25), loop->GainDb(device), 1e-9) << celsius;
    }
}
