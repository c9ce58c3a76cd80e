// The die follows the ambient with a first-order lag: it starts at the ambient, trails a
// steady ramp by rate x time constant, and settles on a new flat ambient.
#include <gtest/gtest.h>

#include "platform/kernel/clock.h"
#include "sim/device/die_temperature.h"

namespace {

void SleepSeconds(double seconds) {
    LARGE_INTEGER interval;
    interval.QuadPart = -static_cast<LONGLONG>(seconds * qx::platform::kTicksPerSecond);
    KeDelayExecutionThread(0, FALSE, &interval);
}

double Seconds(qx::platform::Ticks t) { return static_cast<double>(t) / qx::platform::kTicksPerSecond; }

}  // namespace

TEST(SimDieTemperature, FlatByDefaultAndLagsARampBeforeSettling) {
    qx::sim::SimDieTemperature flat;
    EXPECT_DOUBLE_EQ(25.0, flat.DieCelsius());
    SleepSeconds(30);
    EXPECT_DOUBLE_EQ(25.0, flat.DieCelsius());

    // Ramp from 25 to 75 over 300 s starting now, then flat.
    const double start = Seconds(qx::platform::ClockNow());
    qx::sim::SimDieTemperature die;
    die.SetAmbientProfile({{start, 25}, {start + 300, 75}});
    EXPECT_DOUBLE_EQ(25.0, die.DieCelsius());

    SleepSeconds(150);
    // Halfway up the ramp the ambient is 50; a first-order lag of 20 s trails a ramp of
    // 50/300 degrees a second by 3.33 degrees once its start has died away.
    EXPECT_NEAR(50.0, die.AmbientCelsius(qx::platform::ClockNow()), 1e-9);
    EXPECT_NEAR(50.0 - 50.0 / 300.0 * 20.0, die.DieCelsius(), 0.05);

    SleepSeconds(450);  // 300 s after the ramp ended: 15 time constants
    EXPECT_NEAR(75.0, die.DieCelsius(), 0.01);
}
