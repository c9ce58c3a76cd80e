// The rate report of the connect scenario: paced traffic spreads its frames over the linked
// time and a sample comes every 0.5 s of it; at a strong SNR no try fails, at a weak one
// most do, and the sample carries the SNR of the profile at its time.
#include <gtest/gtest.h>

#include "tests/support/lifecycle_support.h"
#include "tools/qxsim/connect_scenario.h"

namespace {

constexpr qx::platform::Ticks SECOND = qx::platform::kTicksPerSecond;

class QxsimRateReport : public ::testing::Test {
protected:
    qxsim::ConnectReport Run(double strongDb, double weakDb) {
        qxsim::ConnectOptions options;
        options.ssid = "lab";
        options.seconds = 4;
        options.exchange = {.frames = 400, .size = 500, .peers = 1, .perSecond = 100};
        // Strong for 2 s, then weak.
        options.snrProfile = {{0, strongDb}, {2 * SECOND, strongDb}, {2 * SECOND, weakDb}};
        options.reportRates = true;
        std::unique_ptr<qxsim::AirSession> air = qxsim::AirSession::Open(qxsim::RunOptions{});
        EXPECT_NE(nullptr, air);
        if (!air) return {};
        return qxsim::RunConnect(*qx::sim::FindChipModel("C3E4"), options, sandbox_.Folder(), *air);
    }

    lifecycle_test::Sandbox sandbox_;
};

TEST_F(QxsimRateReport, PacedTrafficIsSampledEveryHalfSecond) {
    const qxsim::ConnectReport r = Run(40, 40);
    EXPECT_TRUE(r.connected);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(400u, r.counts.sent);
    // The last of 400 frames at 100 a second is due 3.99 s after the first.
    EXPECT_GE(r.data, 3.99);
    ASSERT_EQ(8u, r.rates.size());
    for (size_t i = 0; i < r.rates.size(); ++i) {
        SCOPED_TRACE(i);
        const qxsim::RateSample& s = r.rates[i];
        EXPECT_NEAR(0.5 * double(i + 1), s.seconds, 1e-6);
        ASSERT_TRUE(s.snrDb.has_value());
        EXPECT_DOUBLE_EQ(40, *s.snrDb);
        ASSERT_TRUE(s.perPercent.has_value());
        EXPECT_EQ(0u, *s.perPercent);
        EXPECT_TRUE(s.bestRow.has_value());
    }
}

// What the RSSI lines read: C3E4's board has two receive paths; each chain's RSSI is the air's
// (SNR - 95 dBm) less the board's 2.4 GHz LNA gain (18 dB) and the chain's offset (3 and 2 dB),
// and the device reports no third chain (-99 dBm). A whole second of 100 frames a second, none
// lost, counts 100 transmissions, one more when the second's edges catch two frame instants and
// a few more for the station's own management frames.
TEST_F(QxsimRateReport, SamplesCarryTheChainsRssiAndTheLastSecondsTransmissions) {
    const qxsim::ConnectReport r = Run(40, 40);
    ASSERT_EQ(8u, r.rates.size());
    for (size_t i = 1; i < r.rates.size(); ++i) {
        SCOPED_TRACE(i);
        const qxsim::RateSample& s = r.rates[i];
        EXPECT_EQ(2u, s.rxPaths);
        EXPECT_EQ(-76, s.rssiChains[0]);
        EXPECT_EQ(-75, s.rssiChains[1]);
        EXPECT_EQ(-99, s.rssiChains[2]);
        EXPECT_EQ(0, s.agsRssiOffset);   // plain tables: the AGS offset is never moved
    }
    // Samples at 2.0 to 3.5 s: the last whole second lies inside the traffic.
    for (size_t i = 3; i <= 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(r.rates[i].lastSecondTx, 99u);
        EXPECT_LE(r.rates[i].lastSecondTx, 105u);
    }
}

TEST_F(QxsimRateReport, AWeakLinkFailsMostTries) {
    const qxsim::ConnectReport r = Run(40, 0);
    // The lost frames keep the exchange waiting past the 4 s; the samples go on meanwhile.
    ASSERT_GE(r.rates.size(), 8u);
    // 0 dB is below what even 1 Mb/s needs: most tries fail, and frames are lost (not a failure
    // of the run under the PER curve).
    for (size_t i = 4; i < 8; ++i) {
        SCOPED_TRACE(i);
        const qxsim::RateSample& s = r.rates[i];
        EXPECT_DOUBLE_EQ(0, s.snrDb.value_or(-1));
        ASSERT_TRUE(s.perPercent.has_value());
        EXPECT_GT(*s.perPercent, 50u);
    }
    EXPECT_GT(r.counts.lost, 0u);
    EXPECT_FALSE(r.failed);
}

}  // namespace
