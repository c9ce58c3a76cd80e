// The --snr-profile value of qxsim connect: "T:DB" points separated by commas become clock
// ticks from the start of the traffic and SNRs; malformed text, values out of range, times
// that go back and too many points are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "tools/qxsim/run_options.h"
#include "tools/qxsim/snr_option.h"

namespace {

constexpr qx::platform::Ticks SECOND = qx::platform::kTicksPerSecond;

TEST(QxsimSnrOption, PointsBecomeTicksAndDecibels) {
    struct Case {
        const char* text;
        std::vector<qx::sim::SnrPoint> points;
    };
    const Case cases[] = {
        {"0:30", {{0, 30}}},
        {"0:40,5:40,5:20,20:20,20:40", {{0, 40}, {5 * SECOND, 40}, {5 * SECOND, 20}, {20 * SECOND, 20}, {20 * SECOND, 40}}},
        {"1.5:-3.5", {{SECOND * 3 / 2, -3.5}}},
        {"0.0001:100", {{1000, 100}}},
        {"3600:-20", {{3600 * SECOND, -20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto points = qxsim::SnrProfileOption(c.text);
        ASSERT_TRUE(points.has_value());
        ASSERT_EQ(c.points.size(), points->size());
        for (size_t i = 0; i < c.points.size(); ++i) {
            EXPECT_EQ(c.points[i].time, (*points)[i].time);
            EXPECT_DOUBLE_EQ(c.points[i].snrDb, (*points)[i].snrDb);
        }
    }
}

TEST(QxsimSnrOption, RefusesMalformedAndOutOfRangeValues) {
    const char* refused[] = {
        "",            // no point
        "5",           // no colon
        "5:",          // no SNR
        ":30",         // no time
        "0:30,",       // an empty point after a comma
        ",0:30",       // an empty point first
        "0:30:1",      // a second colon
        "-1:30",       // a time before the traffic
        "3600.5:30",   // past the longest run
        "0:100.5",     // SNR above the range
        "0:-20.5",     // SNR below the range
        "5:30,4:20",   // time going back
        "1e1:30",      // an exponent
        "0x10:30",     // hex
        "0:nan",       // not a number
        "0:inf",
        "0: 30",       // a space
        "0:3.0.0",     // two points
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(qxsim::SnrProfileOption(text).has_value());
    }
}

TEST(QxsimSnrOption, TakesAtMostTheLimitOfPoints) {
    std::string text;
    for (size_t i = 0; i < qxsim::SNR_OPTION_MAX_POINTS; ++i) text += (i == 0 ? "" : ",") + std::to_string(i) + ":10";
    const auto points = qxsim::SnrProfileOption(text);
    ASSERT_TRUE(points.has_value());
    EXPECT_EQ(qxsim::SNR_OPTION_MAX_POINTS, points->size());
    EXPECT_FALSE(qxsim::SnrProfileOption(text + ",9999:10").has_value());
    EXPECT_FALSE(qxsim::SnrProfileOption(text + ",3000:10").has_value());
}

}  // namespace

// The run option --temperature-profile shares the point grammar: its points reach the run's
// options as seconds and degrees, and a bad value is refused before the run.
TEST(QxsimTemperatureOption, TakenIntoTheRunOptionsOrRefused) {
    std::vector<std::string> args = {"--chip", "C3E4", "--temperature-profile", "0:25,300:75,600:25.5"};
    qxsim::RunOptions options;
    ASSERT_TRUE(qxsim::TakeRunOptions(args, options));
    EXPECT_EQ((std::vector<std::string>{"--chip", "C3E4"}), args);
    ASSERT_EQ(3u, options.ambient.size());
    EXPECT_EQ(300, options.ambient[1].second);
    EXPECT_EQ(75, options.ambient[1].celsius);
    EXPECT_EQ(25.5, options.ambient[2].celsius);

    for (const char* bad : {"0:126", "0:-41", "10:25,5:25", "0:25,", "x:25", "36001:25", "0"}) {
        SCOPED_TRACE(bad);
        std::vector<std::string> badArgs = {"--temperature-profile", bad};
        qxsim::RunOptions refused;
        EXPECT_FALSE(qxsim::TakeRunOptions(badArgs, refused));
    }
}
