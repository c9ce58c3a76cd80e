// The traffic scenario of qxsim in-process: an adapter on the air, linked to echo peers,
// sends numbered frames through its send handler and receives each one back through the
// whole receive path. Two chips of different receive layouts (MAC generation 2 with the
// newer RxWI, generation 1 with the legacy one).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/kernel/clock.h"
#include "tests/support/lifecycle_support.h"
#include "tests/support/tshark_support.h"
#include "tools/qxsim/traffic_scenario.h"

namespace {

const char* const CHIPS[] = {"E1F6", "C3E4"};

class TrafficScenario : public ::testing::Test {
protected:
    std::unique_ptr<qxsim::AirSession> OpenAir(const std::string& capture = "", double loss = 0) {
        qxsim::RunOptions options;
        options.airPcap = capture;
        options.loss = loss;
        std::unique_ptr<qxsim::AirSession> air = qxsim::AirSession::Open(options);
        EXPECT_NE(nullptr, air);
        return air;
    }
    qxsim::TrafficReport Run(const char* chip, const qxsim::TrafficOptions& options, qxsim::AirSession& air) {
        const qx::sim::ChipModel* model = qx::sim::FindChipModel(chip);
        EXPECT_NE(nullptr, model) << chip;
        return qxsim::RunTraffic(*model, options, sandbox_.Folder(), air);
    }

    lifecycle_test::Sandbox sandbox_;
};

TEST_F(TrafficScenario, EveryFrameComesBackOnceAndInOrderAndNothingIsLeft) {
    for (const char* chip : CHIPS) {
        SCOPED_TRACE(chip);
        std::unique_ptr<qxsim::AirSession> air = OpenAir();
        ASSERT_NE(nullptr, air);
        const qxsim::TrafficReport r = Run(chip, {.frames = 400, .size = 1500, .peers = 1}, *air);
        EXPECT_TRUE(r.initialized);
        EXPECT_EQ(400u, r.sent);
        EXPECT_EQ(400u, r.received);
        EXPECT_EQ(0u, r.lost);
        EXPECT_EQ(0u, r.duplicated);
        EXPECT_EQ(0u, r.reordered);
        EXPECT_EQ(0u, r.corrupted);
        EXPECT_EQ(400u * 1500u, r.bytes);
        EXPECT_LE(800u, r.airFrames) << "each frame goes out and comes back";
        EXPECT_EQ(0, r.leakedBytes);
        EXPECT_EQ(0, r.threadsLeft);
        EXPECT_FALSE(r.failed);
    }
}

TEST_F(TrafficScenario, SeveralPeersAndSmallFramesComeBackWhole) {
    std::unique_ptr<qxsim::AirSession> air = OpenAir();
    ASSERT_NE(nullptr, air);
    const qxsim::TrafficReport r = Run("E1F6", {.frames = 300, .size = qxsim::TRAFFIC_MIN_SIZE, .peers = 3}, *air);
    EXPECT_EQ(300u, r.received);
    EXPECT_EQ(0u, r.lost + r.duplicated + r.corrupted);
    EXPECT_EQ(300u * qxsim::TRAFFIC_MIN_SIZE, r.bytes);
    EXPECT_FALSE(r.failed);
}

// A share of the frames is lost on the air (the seed fixes which): every frame sent is either
// received or counted lost, none twice, none damaged, and nothing is left behind.
TEST_F(TrafficScenario, InjectedLossIsCountedAndNothingElseBreaks) {
    for (const char* chip : CHIPS) {
        SCOPED_TRACE(chip);
        std::unique_ptr<qxsim::AirSession> air = OpenAir("", 0.05);
        ASSERT_NE(nullptr, air);
        const qxsim::TrafficReport r = Run(chip, {.frames = 400, .size = 600, .peers = 1, .loss = 0.05}, *air);
        EXPECT_NE(0u, air->Counts().framesLost) << "the air dropped nothing";
        EXPECT_EQ(400u, r.sent);
        EXPECT_EQ(r.sent, r.received + r.lost);
        EXPECT_EQ(0u, r.duplicated);
        EXPECT_EQ(0u, r.corrupted);
        EXPECT_EQ(0, r.leakedBytes);
        EXPECT_EQ(0, r.threadsLeft);
        EXPECT_FALSE(r.failed);
    }
}

// So much loss that retries cannot save every frame: the frames that never come back are
// counted lost, and a loss that was asked for does not fail the run.
TEST_F(TrafficScenario, FramesLostForGoodAreCountedAndTheRunStillPasses) {
    std::unique_ptr<qxsim::AirSession> air = OpenAir("", 0.6);
    ASSERT_NE(nullptr, air);
    const qxsim::TrafficReport r = Run("E1B3", {.frames = 500, .size = 300, .peers = 2, .loss = 0.6}, *air);
    EXPECT_NE(0u, air->Counts().undelivered);
    EXPECT_NE(0u, r.lost);
    EXPECT_EQ(500u, r.received + r.lost);
    EXPECT_EQ(0u, r.duplicated);
    EXPECT_EQ(0u, r.corrupted);
    EXPECT_EQ(0, r.leakedBytes);
    EXPECT_FALSE(r.failed);
}

TEST_F(TrafficScenario, TsharkFindsNoMalformedFrameOnTheAir) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark absent";
    const std::string capture = sandbox_.PathOf("air.pcap").string();
    {
        std::unique_ptr<qxsim::AirSession> air = OpenAir(capture);
        ASSERT_NE(nullptr, air);
        const qxsim::TrafficReport r = Run("E1F6", {.frames = 100, .size = 1000, .peers = 2}, *air);
        EXPECT_EQ(100u, r.received);
        air->Flush();
    }
    const std::string all = qx::test::RunCommand("tshark -r '" + capture + "' 2>/dev/null | wc -l");
    const std::string bad = qx::test::RunCommand(
        "tshark -r '" + capture + "' -Y '_ws.malformed || _ws.expert.severity >= \"error\"' 2>/dev/null | wc -l");
    const std::string data = qx::test::RunCommand("tshark -r '" + capture + "' -Y 'wlan.fc.type == 2 && llc' 2>/dev/null | wc -l");
    EXPECT_LE(200, std::stoi(all));
    EXPECT_EQ(0, std::stoi(bad));
    EXPECT_LE(200, std::stoi(data)) << "the data frames there and back decode with their LLC header";
}

}  // namespace
