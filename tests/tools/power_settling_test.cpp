// The connect summary's settling of the transmit-power loop: from the ambient's last change,
// the first second from which |tx_power_dbm - target_dbm| <= 1 dB holds to the end, and the
// largest error of those seconds. Samples are worked by hand: power 17 dBm against a target
// set the error apart.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tools/qxsim/power_settling.h"

using qxsim::PowerSample;

namespace {

// A second at `clock` off its 17 dBm target by `error` dB (none: the frame power unknown).
PowerSample At(double clock, std::optional<double> error) {
    PowerSample s;
    s.clock = clock;
    s.targetDbm = 17.0;
    if (error) s.txDbm = 17.0 + *error;
    return s;
}

}  // namespace

TEST(PowerSettling, FromTheLastChangeToTheEnd) {
    struct Case {
        const char* name;
        std::vector<PowerSample> seconds;
        double lastChange;
        std::optional<double> settledAfter, maxError;
    };
    const Case cases[] = {
        {"settles 10 s after the change", {At(120, 2.0), At(125, -1.5), At(130, 0.8), At(135, -0.4), At(140, 0.2)}, 120, 10.0, 0.8},
        {"still off at the end: not settled", {At(120, 0.2), At(125, 0.3), At(130, 1.4)}, 120, std::nullopt, std::nullopt},
        {"unknown seconds are skipped", {At(120, std::nullopt), At(121, -0.5), At(122, 0.5)}, 120, 1.0, 0.5},
        {"seconds before the change do not count", {At(100, 3.0), At(119, 2.0), At(120, 0.3), At(121, 0.1)}, 120, 0.0, 0.3},
        {"an excursion after settling starts it again", {At(120, 0.5), At(125, -1.2), At(130, 0.5), At(135, 0.9)}, 120, 10.0, 0.9},
        {"1 dB exactly is settled", {At(0, 1.0), At(1, -1.0)}, 0, 0.0, 1.0},
        {"nothing known", {At(0, std::nullopt), At(1, std::nullopt)}, 0, std::nullopt, std::nullopt},
        {"no target known", {PowerSample{5, 17.0, std::nullopt}}, 0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qxsim::PowerSettling s = qxsim::PowerSettlingOf(c.seconds, c.lastChange);
        ASSERT_EQ(c.settledAfter.has_value(), s.settledAfterS.has_value());
        ASSERT_EQ(c.maxError.has_value(), s.maxErrorDb.has_value());
        if (c.settledAfter) EXPECT_DOUBLE_EQ(*c.settledAfter, *s.settledAfterS);
        if (c.maxError) EXPECT_NEAR(*c.maxError, *s.maxErrorDb, 1e-12);
    }
}

TEST(PowerSettling, LastAmbientChangeIsTheProfilesLastPoint) {
    EXPECT_EQ(0.0, qxsim::LastAmbientChange({}));
    EXPECT_EQ(120.0, qxsim::LastAmbientChange({{0, 25}, {60, 60}, {120, 5}}));
}
