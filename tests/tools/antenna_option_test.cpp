// The --antenna-profile value of qxsim connect: "T:DB0/DB1" points separated by commas become
// clock ticks from the start of the traffic and the gains of antennas 0 and 1; malformed text,
// gains out of -60 to 30 dB, times that go back and too many points are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "tools/qxsim/antenna_option.h"

namespace {

constexpr qx::platform::Ticks SECOND = qx::platform::kTicksPerSecond;

struct Expected {
    qx::platform::Ticks time;
    double g0;
    double g1;
};

TEST(QxsimAntennaOption, PointsBecomeTicksAndTwoGains) {
    struct Case {
        const char* text;
        std::vector<Expected> points;
    };
    const Case cases[] = {
        {"0:0/-4", {{0, 0, -4}}},
        {"0:0/-4,60:-12/-4", {{0, 0, -4}, {60 * SECOND, -12, -4}}},
        {"1.5:-60/30,1.5:30/-60", {{SECOND * 3 / 2, -60, 30}, {SECOND * 3 / 2, 30, -60}}},
        {"3600:-0.5/2.25", {{3600 * SECOND, -0.5, 2.25}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto points = qxsim::AntennaProfileOption(c.text);
        ASSERT_TRUE(points.has_value());
        ASSERT_EQ(c.points.size(), points->size());
        for (size_t i = 0; i < c.points.size(); ++i) {
            EXPECT_EQ(c.points[i].time, (*points)[i].time);
            EXPECT_DOUBLE_EQ(c.points[i].g0, (*points)[i].gainDb[0]);
            EXPECT_DOUBLE_EQ(c.points[i].g1, (*points)[i].gainDb[1]);
        }
    }
}

TEST(QxsimAntennaOption, RefusesMalformedAndOutOfRangeValues) {
    const char* refused[] = {
        "",                 // no point
        "0:0",              // one gain only
        "0:0/",             // no second gain
        "0:/-4",            // no first gain
        "0:0/-4/2",         // three gains
        "0/1:0",            // the slash before the colon
        "0:0/-4,",          // an empty point after a comma
        "0:0/-4,5:-2",      // a later point with one gain
        "-1:0/0",           // a time before the traffic
        "3600.5:0/0",       // past the longest run
        "0:30.5/0",         // a gain above the range
        "0:0/-60.5",        // a gain below the range
        "5:0/0,4:0/0",      // time going back
        "0:0 /-4",          // a space
        "0:1e1/0",          // an exponent
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(qxsim::AntennaProfileOption(text).has_value());
    }
    std::string many;
    for (int i = 0; i <= 256; ++i) many += (i == 0 ? "" : ",") + std::to_string(i) + ":0/0";
    EXPECT_FALSE(qxsim::AntennaProfileOption(many).has_value()) << "257 points";
    many = many.substr(0, many.rfind(','));
    EXPECT_TRUE(qxsim::AntennaProfileOption(many).has_value()) << "256 points";
}

}  // namespace
