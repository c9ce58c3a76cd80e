// qxsim's timeline names the E1D9's active per-rate power set: with TSSI control (EEPROM word
// 0x36 bit 13) link up loads the set built for the link's centre channel and bandwidth in the
// table mode (CountryTargetTxPowerMode 2, regions 0 and 9: records 0 and 59) and the band-edge
// mode (0: record 30, or the 2.4 GHz default where no set was built); before link up it is the
// power-on default of the 36-48 group, and after the disconnect on channel 1 the 2.4 GHz
// default.
#include <gtest/gtest.h>

#include <string>

#include "sim/device/eeprom_images.h"
#include "tests/support/lifecycle_support.h"
#include "tools/qxsim/connect_scenario.h"

namespace {

constexpr uint16_t NIC_CONFIG1_WORD = 0x36;
constexpr uint16_t NIC_CONFIG1_INTERNAL_ALC = 0x2000;

std::string NameOf(const std::optional<qxsim::TimelineSecond::ActiveSet>& set) {
    if (!set) return "null";
    if (set->isDefault) return "default:" + std::to_string(set->index);
    return std::to_string(set->channel) + "/" + std::to_string(set->bwMhz);
}

class QxsimJx4xPowerSet : public ::testing::Test {
protected:
    // The active set of each linked second, and of the seconds before and after the link.
    struct Run {
        bool connected = false;
        std::vector<std::string> before, linked, after;
    };
    Run Connect(uint8_t channel, uint8_t bwMhz, int mode) {
        const qx::sim::ChipModel& model = *qx::sim::FindChipModel("E1D9");
        qx::sim::ConfigImage image = qx::sim::BuildBoardImage(model);
        qx::sim::SetImageWord(image, NIC_CONFIG1_WORD,
                              static_cast<uint16_t>(qx::sim::ImageWord(image, NIC_CONFIG1_WORD) | NIC_CONFIG1_INTERNAL_ALC));
        qxsim::ConnectOptions options;
        options.ssid = "lab";
        options.exchange = {.frames = 2, .size = 200, .peers = 1};
        options.seconds = 2;
        options.adapter.eeprom = image;
        options.adapter.registryText = "CountryTargetTxPowerMode = " + std::to_string(mode) +
                                       "\nBandedgePowerTableEnable = 1\nCountryRegion = 0\nCountryRegionABand = 9\n";
        qx::sim::ScriptedApConfig ap = qxsim::DefaultConnectAp(options);
        ap.channel = channel;
        ap.ht = bwMhz >= 40 || channel > 14;
        ap.vht = bwMhz == 80;
        ap.bandwidthMhz = bwMhz;
        options.aps = {ap};
        qxsim::RunOptions runOptions;
        std::unique_ptr<qxsim::AirSession> air = qxsim::AirSession::Open(runOptions);
        Run run;
        if (air == nullptr) return run;
        const qxsim::ConnectReport r = qxsim::RunConnect(model, options, sandbox_.Folder(), *air);
        run.connected = r.connected && !r.failed;
        bool seenLink = false;
        for (const qxsim::TimelineSecond& s : r.timeline) {
            seenLink = seenLink || s.linked;
            (s.linked ? run.linked : seenLink ? run.after : run.before).push_back(NameOf(s.activeSet));
        }
        return run;
    }
    lifecycle_test::Sandbox sandbox_;
};

}  // namespace

TEST_F(QxsimJx4xPowerSet, LinkUpLoadsTheSetOfTheLinkLinkDownTheBandsDefault) {
    struct Case {
        int mode;
        uint8_t channel, bwMhz;
        const char* expected;
    };
    // (40 MHz links: the unit tables; qxsim's 5 GHz station links at 20 MHz there.)
    const Case cases[] = {
        {2, 1, 20, "1/20"}, {2, 36, 80, "42/80"}, {0, 6, 20, "default:0"}, {0, 36, 80, "42/80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", channel " << int(c.channel) << " at " << int(c.bwMhz));
        const Run run = Connect(c.channel, c.bwMhz, c.mode);
        ASSERT_TRUE(run.connected);
        ASSERT_FALSE(run.linked.empty());
        for (const std::string& name : run.linked) EXPECT_EQ(c.expected, name);
        for (const std::string& name : run.before) EXPECT_EQ("default:1", name) << "the power-on choice";
        if (c.channel == 1) {
            ASSERT_FALSE(run.after.empty()) << "a second after the disconnect";
            EXPECT_EQ("default:0", run.after.back());
        }
    }
}
