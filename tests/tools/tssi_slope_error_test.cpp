// The E1F6 class's TSSI loop with slope bytes 10 % steeper than the factory's, in-process on a
// connect run at 25 C on channel 36 (5 GHz group 1): the loop settles and stays off target_dbm
// by what the detector law predicts. Detector of group 1 (sim/device/tssi_loop_e1f6.h): path 0
// k 3.76 codes/dB, c 11; path 1 k 3.79, c 9. With slope byte s', offset byte o and a register
// power N the microcontroller's estimate (k P + c - o) x 32 / s' meets N at
// P = (N s' / 32 - c + o) / k; the gain moves by the mean of the two paths' errors.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "tests/support/lifecycle_support.h"
#include "tools/qxsim/ap_option.h"
#include "tools/qxsim/connect_scenario.h"

namespace {

constexpr uint16_t SLOPE_5G_GROUP1[2] = {0x62 + 5, 0x80 + 5};   // slope, then offset
constexpr double LAW_K[2] = {3.76, 3.79};
constexpr double LAW_C[2] = {11, 9};

}  // namespace

TEST(QxsimTssiLoop, SlopeTenPercentOffSettlesWhereTheDetectorLawPredicts) {
    const qx::sim::ChipModel& model = *qx::sim::FindChipModel("E1F6");
    qx::sim::ConfigImage image = qx::sim::BuildBoardImage(model);
    uint8_t slope[2], offset[2];
    for (int p = 0; p < 2; ++p) {
        slope[p] = uint8_t(std::lround(image[SLOPE_5G_GROUP1[p]] * 1.1));
        offset[p] = image[SLOPE_5G_GROUP1[p] + 1];
        image[SLOPE_5G_GROUP1[p]] = slope[p];
    }
    qxsim::ConnectOptions options;
    options.ssid = "lab";
    std::string error;
    const auto aps = qxsim::ParseApOptions({"ssid=lab,channel=36"}, &error);
    ASSERT_TRUE(aps.has_value()) << error;
    options.aps = *aps;
    options.seconds = 40;
    options.exchange = {.frames = 2000, .size = 500, .peers = 1};
    options.exchange.perSecond = 50;
    options.reportRates = true;
    options.adapter.eeprom = std::vector<uint8_t>(image.begin(), image.end());
    lifecycle_test::Sandbox sandbox;
    std::unique_ptr<qxsim::AirSession> air = qxsim::AirSession::Open(qxsim::RunOptions{});
    ASSERT_NE(nullptr, air);
    const qxsim::ConnectReport r = qxsim::RunConnect(model, options, sandbox.Folder(), *air);
    ASSERT_TRUE(r.connected);

    // Settled: from three loop periods after the first second with a frame on, the offset
    // stays where the law puts it (the die stays at 25 C: no drift).
    std::optional<double> first;
    size_t held = 0;
    for (const qxsim::TimelineSecond& t : r.timeline) {
        if (!t.txPowerDbm || !t.targetDbm) continue;
        if (!first) first = t.clock;
        if (t.clock < *first + 15) continue;
        double predicted = 0;
        for (int p = 0; p < 2; ++p) predicted += ((*t.targetDbm * slope[p] / 32 - LAW_C[p] + offset[p]) / LAW_K[p]) / 2;
        predicted -= *t.targetDbm;
        EXPECT_NEAR(predicted, *t.txPowerDbm - *t.targetDbm, 0.25) << "at " << t.clock << " s";
        EXPECT_GT(predicted, 0.5) << "a steeper slope reads low: the loop pushes the power up";
        ++held;
    }
    EXPECT_GE(held, 20u);
}
