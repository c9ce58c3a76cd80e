// The air's packet error rate by PHY rate and SNR: the 10 % points at the SNR the minimum
// sensitivities imply over thermal noise (-174 dBm/Hz) with a 6 dB noise figure, the
// logistic curve around them (1 per dB), the losses a receiver draws from it, and a link's
// SNR over virtual time.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/kernel/clock.h"
#include "sim/air/air.h"
#include "sim/air/per_curve.h"
#include "sim/air/snr_profile.h"

using qx::platform::kTicksPerSecond;
using qx::sim::Air;
using qx::sim::AirFrame;
using qx::sim::AirMode;
using qx::sim::AirPhy;

namespace {

// Noise floors worked out by hand: -174 + 10 log10(B) + 6.
//   20 MHz: -174 + 73.0103 + 6 = -94.9897
//   40 MHz: -174 + 76.0206 + 6 = -91.9794
//   80 MHz: -174 + 79.0309 + 6 = -88.9691
// Required SNR = sensitivity (3 dB higher per doubling of the width) - noise floor, e.g.
// OFDM 6 Mb/s: -82 + 94.9897 = 12.9897; HT MCS 7 at 40 MHz: -61 + 91.9794 = 30.9794.
// PER = 1 / (1 + 9 e^(snr - required)):
//   at required: 0.1; 2 dB above: 1 / (1 + 9 x 7.389056) = 0.014815;
//   2 dB below: 1 / (1 + 9 x 0.135335) = 0.450854; ln 9 = 2.1972 dB below: 0.5.
struct PerCase {
    const char* name;
    AirPhy phy;
    double snrDb;
    double per;
    double tolerance;
};

const std::vector<PerCase>& PerCases() {
    static const std::vector<PerCase> cases = {
        {"CCK 1 Mb/s at -80 dBm's SNR", {AirMode::CCK, 0}, 14.9897, 0.1, 5e-5},
        {"CCK 11 Mb/s at -76 dBm's SNR", {AirMode::CCK, 3}, 18.9897, 0.1, 5e-5},
        {"OFDM 6 Mb/s at -82 dBm's SNR", {AirMode::OFDM, 0}, 12.9897, 0.1, 5e-5},
        {"OFDM 6 Mb/s 2 dB better", {AirMode::OFDM, 0}, 14.9897, 0.014815, 5e-5},
        {"OFDM 54 Mb/s at -65 dBm's SNR", {AirMode::OFDM, 7}, 29.9897, 0.1, 5e-5},
        {"OFDM 54 Mb/s 2 dB worse", {AirMode::OFDM, 7}, 27.9897, 0.450854, 5e-5},
        {"OFDM 54 Mb/s at the 50 % point", {AirMode::OFDM, 7}, 27.7925, 0.5, 5e-5},
        {"OFDM 6 Mb/s far above", {AirMode::OFDM, 0}, 40.0, 0.0, 1e-9},
        {"OFDM 54 Mb/s far below", {AirMode::OFDM, 7}, 0.0, 1.0, 1e-9},
        {"HT MCS 7 20 MHz at -64 dBm's SNR", {AirMode::HT_MIXED, 7}, 30.9897, 0.1, 5e-5},
        {"HT MCS 7 40 MHz short GI at -61 dBm's SNR", {AirMode::HT_MIXED, 7, 1, 40, true}, 30.9794, 0.1, 5e-5},
        {"HT MCS 15 (64-QAM 5/6 per stream) 2 dB better", {AirMode::HT_GREENFIELD, 15}, 32.9897, 0.014815, 5e-5},
        {"HT MCS 8 (BPSK per stream) like MCS 0", {AirMode::HT_MIXED, 8}, 12.9897, 0.1, 5e-5},
        {"VHT MCS 9 2 streams 80 MHz at -51 dBm's SNR", {AirMode::VHT, 9, 2, 80, true}, 37.9691, 0.1, 5e-5},
        {"VHT MCS 0 80 MHz at -76 dBm's SNR", {AirMode::VHT, 0, 1, 80}, 12.9691, 0.1, 5e-5},
        {"VHT MCS 8 20 MHz at -59 dBm's SNR", {AirMode::VHT, 8, 1, 20}, 35.9897, 0.1, 5e-5},
        // Rates that do not exist are never decoded.
        {"OFDM code 8", {AirMode::OFDM, 8}, 60.0, 1.0, 0.0},
        {"HT MCS 32", {AirMode::HT_MIXED, 32}, 60.0, 1.0, 0.0},
        {"VHT MCS 9 one stream at 20 MHz", {AirMode::VHT, 9, 1, 20}, 60.0, 1.0, 0.0},
    };
    return cases;
}

AirFrame Broadcast(uint8_t channel, const AirPhy& phy) {
    std::vector<uint8_t> bytes(40, 0x5A);
    bytes[0] = 0x08;  // data
    bytes[1] = 0x02;  // from the DS
    for (int i = 4; i < 10; ++i) bytes[i] = 0xFF;
    return AirFrame{channel, phy, 20, bytes};
}

// Frames of `count` broadcasts at `phy` that `listener` lost.
size_t LostOf(Air& air, qx::sim::RadioId from, qx::sim::RadioId listener, const AirPhy& phy, int count) {
    for (int i = 0; i < count; ++i) air.Transmit(from, Broadcast(36, phy));
    size_t lost = 0;
    for (const auto& record : air.Transmissions()) {
        if (!record.lostAt.empty() && record.lostAt.front() == listener) ++lost;
    }
    return lost;
}

}  // namespace

TEST(AirPerCurve, PacketErrorRateByRateAndSnr) {
    for (const PerCase& c : PerCases()) {
        EXPECT_NEAR(c.per, qx::sim::PacketErrorRate(c.phy, c.snrDb), c.tolerance) << c.name;
    }
}

// A receiver that loses L dB of the SNR loses, of the frames heard at s, those that decode at
// s but not at s - L: (PER(s - L) - PER(s)) / (1 - PER(s)). Worked by hand from the PER points
// above: CCK 1 Mb/s (required 14.9897) at 20 dB: PER 1 / (1 + 9 e^5.0103) = 0.000740; 4.1 dB
// less: 1 / (1 + 9 e^0.9103) = 0.042798, share 0.042089; 6 dB less: 1 / (1 + 9 e^-0.9897) =
// 0.230139, share 0.229569. OFDM 6 Mb/s 2 dB above its point losing 2 dB: (0.1 - 0.014815) /
// 0.985185 = 0.086467.
TEST(AirPerCurve, AnImpairedReceiverLosesTheFramesWithinItsLossOfTheirMargin) {
    struct Case {
        const char* name;
        AirPhy phy;
        double snrDb;
        double lossDb;
        double share;
    };
    const Case cases[] = {
        {"CCK 1 Mb/s at 20 dB, 4.1 dB lost", {AirMode::CCK, 0}, 20.0, 4.1, 0.042089},
        {"CCK 1 Mb/s at 20 dB, 6 dB lost", {AirMode::CCK, 0}, 20.0, 6.0, 0.229569},
        {"OFDM 6 Mb/s 2 dB above its point, 2 dB lost", {AirMode::OFDM, 0}, 14.9897, 2.0, 0.086467},
        {"nothing lost", {AirMode::CCK, 0}, 16.0, 0.0, 0.0},
        {"far above the point", {AirMode::OFDM, 0}, 60.0, 6.0, 0.0},
        {"a rate that does not exist", {AirMode::OFDM, 8}, 20.0, 6.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.share, qx::sim::ImpairedLossShare(c.phy, c.snrDb, c.lossDb), 5e-6);
    }
}

TEST(AirPerCurve, NoiseFloorsAndFrameSnr) {
    EXPECT_NEAR(-94.9897, qx::sim::NoiseFloorDbm(20), 1e-4);
    EXPECT_NEAR(-91.9794, qx::sim::NoiseFloorDbm(40), 1e-4);
    EXPECT_NEAR(-88.9691, qx::sim::NoiseFloorDbm(80), 1e-4);
    EXPECT_EQ(Air::NOISE_FLOOR_DBM, std::lround(qx::sim::NoiseFloorDbm(20)))
        << "the air's noise floor is the curve's at 20 MHz";
    // A link SNR measured in 20 MHz, seen by a 40 and an 80 MHz frame.
    EXPECT_NEAR(16.9897, qx::sim::FrameSnrDb(20, AirPhy{AirMode::HT_MIXED, 0, 1, 40}), 1e-4);
    EXPECT_NEAR(13.9794, qx::sim::FrameSnrDb(20, AirPhy{AirMode::VHT, 0, 1, 80}), 1e-4);
    EXPECT_DOUBLE_EQ(20, qx::sim::FrameSnrDb(20, AirPhy{AirMode::OFDM, 7}));
    // Each faster OFDM rate needs more SNR than the one below it.
    for (uint8_t mcs = 1; mcs < 8; ++mcs) {
        EXPECT_GT(*qx::sim::RequiredSnrDb(AirPhy{AirMode::OFDM, mcs}), *qx::sim::RequiredSnrDb(AirPhy{AirMode::OFDM, uint8_t(mcs - 1)}))
            << int(mcs);
    }
}

TEST(AirPerCurve, SnrProfilePointsOverTime) {
    const qx::sim::SnrProfile profile({{10 * kTicksPerSecond, 10}, {0, 30}, {20 * kTicksPerSecond, 10},
                                       {20 * kTicksPerSecond, 25}});
    struct {
        qx::platform::Ticks time;
        double snr;
    } const cases[] = {
        {-kTicksPerSecond, 30},          // before the first point: its value
        {0, 30},
        {5 * kTicksPerSecond, 20},       // half way from 30 to 10
        {7500 * qx::platform::kTicksPerMs, 15},
        {10 * kTicksPerSecond, 10},
        {15 * kTicksPerSecond, 10},      // flat between two points of 10
        {20 * kTicksPerSecond, 25},      // two points at one time: a step to the later one
        {60 * kTicksPerSecond, 25},      // after the last point: its value
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.snr, *profile.At(c.time)) << c.time;
    EXPECT_FALSE(qx::sim::SnrProfile().At(0));
}

// The SNR profile sets what receivers hear over virtual time, in place of the path loss.
TEST(AirPerCurve, LinkSnrFollowsItsProfile) {
    Air air(3);
    const auto sender = air.AddRadio("sender", 36), listener = air.AddRadio("listener", 36);
    air.SetPathLoss(sender, listener, 100);  // 20 - 100 = -80 dBm: 15 dB SNR without the profile
    air.Transmit(sender, Broadcast(36, AirPhy{AirMode::OFDM, 0}));
    ASSERT_EQ(1u, air.TakeHeard(listener).size());

    const qx::platform::Ticks start = qx::platform::ClockNow();
    air.SetSnrProfile(sender, listener, qx::sim::SnrProfile({{start, 30}, {start + 10 * kTicksPerSecond, 10}}));
    air.Transmit(sender, Broadcast(36, AirPhy{AirMode::OFDM, 0}));
    KeStallExecutionProcessor(5000000);  // 5 s of virtual time
    air.Transmit(listener, Broadcast(36, AirPhy{AirMode::OFDM, 0}));  // the other way round
    KeStallExecutionProcessor(6000000);
    air.Transmit(sender, Broadcast(36, AirPhy{AirMode::OFDM, 0}));
    const auto atListener = air.TakeHeard(listener);
    const auto atSender = air.TakeHeard(sender);
    ASSERT_EQ(2u, atListener.size());
    ASSERT_EQ(1u, atSender.size());
    EXPECT_EQ(30, atListener[0].snrDb);
    EXPECT_EQ(30 + Air::NOISE_FLOOR_DBM, atListener[0].rssiDbm);
    EXPECT_EQ(20, atSender[0].snrDb);
    EXPECT_EQ(10, atListener[1].snrDb);
    EXPECT_EQ(-85, atListener[1].rssiDbm);

    air.SetSnrProfile(sender, listener, qx::sim::SnrProfile());
    air.Transmit(sender, Broadcast(36, AirPhy{AirMode::OFDM, 0}));
    EXPECT_EQ(15, air.TakeHeard(listener).at(0).snrDb) << "an empty profile gives the path loss back";
}

// With the curve on, a receiver loses about the share of frames the curve names; with it off
// (the default) only the loss rate and the decode floor count.
TEST(AirPerCurve, ReceiversLoseFramesByTheCurve) {
    struct {
        const char* name;
        double linkSnr;
        AirPhy phy;
        size_t low, high;  // of 2000 frames: expected share +- about 4 standard deviations
    } const cases[] = {
        {"OFDM 6 Mb/s at its 10 % point", 12.9897, {AirMode::OFDM, 0}, 150, 250},          // 200 +- 54
        {"OFDM 6 Mb/s 2 dB above", 14.9897, {AirMode::OFDM, 0}, 8, 52},                    // 29.6 +- 22
        {"OFDM 6 Mb/s at its 50 % point", 10.7925, {AirMode::OFDM, 0}, 910, 1090},         // 1000 +- 90
        {"HT MCS 7 40 MHz: the link's 20 MHz SNR less 3 dB", 33.9897, {AirMode::HT_MIXED, 7, 1, 40}, 150, 250},
        {"OFDM 6 Mb/s far above", 40, {AirMode::OFDM, 0}, 0, 0},
    };
    for (const auto& c : cases) {
        Air air(7);
        air.UsePerCurve(true);
        const auto sender = air.AddRadio("sender", 36), listener = air.AddRadio("listener", 36);
        air.SetSnrProfile(sender, listener, qx::sim::SnrProfile({{0, c.linkSnr}}));
        const size_t lost = LostOf(air, sender, listener, c.phy, 2000);
        EXPECT_GE(lost, c.low) << c.name;
        EXPECT_LE(lost, c.high) << c.name;
        EXPECT_EQ(lost, air.Counts().framesLost) << c.name;
    }

    Air off(7);
    const auto sender = off.AddRadio("sender", 36), listener = off.AddRadio("listener", 36);
    off.SetSnrProfile(sender, listener, qx::sim::SnrProfile({{0, 12.9897}}));
    EXPECT_EQ(0u, LostOf(off, sender, listener, AirPhy{AirMode::OFDM, 7}, 200)) << "the curve is off by default";
}

// The draws come from the air's seed: one seed loses the same frames every run.
TEST(AirPerCurve, ASeedReplaysItsLosses) {
    auto losses = [](uint64_t seed) {
        Air air(seed);
        air.UsePerCurve(true);
        const auto sender = air.AddRadio("sender", 36), listener = air.AddRadio("listener", 36);
        air.SetSnrProfile(sender, listener, qx::sim::SnrProfile({{0, 10.7925}}));
        std::vector<uint64_t> lost;
        for (int i = 0; i < 200; ++i) air.Transmit(sender, Broadcast(36, AirPhy{AirMode::OFDM, 0}));
        for (const auto& record : air.Transmissions()) {
            if (!record.lostAt.empty()) lost.push_back(record.number);
        }
        return lost;
    };
    const std::vector<uint64_t> first = losses(11);
    EXPECT_EQ(first, losses(11));
    EXPECT_NE(first, losses(12));
    EXPECT_GT(first.size(), 50u);
    EXPECT_LT(first.size(), 150u);
}

// A receiver that loses 6 dB of a 17 dB link fails, besides the curve's own losses (off here),
// (PER(11) - PER(17)) / (1 - PER(17)) of OFDM 6 Mb/s frames: (0.448304 - 0.002010) / 0.997990 =
// 0.447193, 894 of 2000 (+- about 4 standard deviations, 89). Each failed frame is lost on the
// air, queued marked as an FCS error, and draws no ACK, so its sender retries.
TEST(AirPerCurve, AReceiverLosingSnrFailsItsShareUnacknowledged) {
    Air air(11);
    const auto sender = air.AddRadio("sender", 36), listener = air.AddRadio("listener", 36);
    air.SetSnrProfile(sender, listener, qx::sim::SnrProfile({{0, 17.0}}));
    air.SetReceiverLoss(listener, [] { return 6.0; });
    const qx::sim::AirAddress own{0x02, 0, 0, 0, 0, 0x01};
    air.SetAckAddress(listener, own);

    size_t failed = 0, unacknowledged = 0, mismatched = 0;
    for (int i = 0; i < 2000; ++i) {
        std::vector<uint8_t> bytes(40, 0x5A);
        bytes[0] = 0x08;  // data
        bytes[1] = 0x02;  // from the DS
        std::copy(own.begin(), own.end(), bytes.begin() + 4);
        const qx::sim::SendOutcome out = air.SendAcknowledged(sender, AirFrame{36, {AirMode::OFDM, 0}, 20, bytes}, 0);
        const std::vector<qx::sim::HeardFrame> heard = air.TakeHeard(listener);
        if (heard.size() != 1) {
            ++mismatched;
            continue;
        }
        if (heard[0].fcsError) ++failed;
        if (!out.acknowledged) ++unacknowledged;
        if (heard[0].fcsError == out.acknowledged) ++mismatched;
    }
    EXPECT_EQ(0u, mismatched) << "every frame is queued once, and acknowledged unless it failed";
    EXPECT_GE(failed, 894u - 89u);
    EXPECT_LE(failed, 894u + 89u);
    EXPECT_EQ(failed, unacknowledged);
    EXPECT_EQ(failed, air.Counts().framesLost);

    air.SetReceiverLoss(listener, nullptr);
    std::vector<uint8_t> bytes(40, 0x5A);
    bytes[0] = 0x08;
    for (int i = 0; i < 200; ++i) air.Transmit(sender, AirFrame{36, {AirMode::OFDM, 0}, 20, bytes});
    for (const qx::sim::HeardFrame& heard : air.TakeHeard(listener)) EXPECT_FALSE(heard.fcsError) << "no loss, no failure";
}

// A frame that overloads the receiver is the air's loss too: queued marked as an FCS error and
// left unacknowledged, so its sender retries. The overload is asked with the RSSI the frame is
// heard at (noise floor -95 dBm plus the link's SNR).
TEST(AirPerCurve, AnOverloadedReceiverLosesTheFrameUnacknowledged) {
    Air air(5);
    const auto sender = air.AddRadio("sender", 36), listener = air.AddRadio("listener", 36);
    const qx::sim::AirAddress own{0x02, 0, 0, 0, 0, 0x01};
    air.SetAckAddress(listener, own);
    std::vector<int> asked;
    air.SetReceiverOverload(listener, [&asked](int rssiDbm) {
        asked.push_back(rssiDbm);
        return rssiDbm > -40;
    });
    std::vector<uint8_t> bytes(40, 0x5A);
    bytes[0] = 0x08;
    bytes[1] = 0x02;
    std::copy(own.begin(), own.end(), bytes.begin() + 4);
    for (const double snr : {60.0, 40.0}) {
        SCOPED_TRACE(snr);
        air.SetSnrProfile(sender, listener, qx::sim::SnrProfile({{0, snr}}));
        asked.clear();
        const qx::sim::SendOutcome out = air.SendAcknowledged(sender, AirFrame{36, {AirMode::OFDM, 0}, 20, bytes}, 2);
        const std::vector<qx::sim::HeardFrame> heard = air.TakeHeard(listener);
        const bool overloaded = snr - 95 > -40;
        EXPECT_EQ(!overloaded, out.acknowledged);
        ASSERT_EQ(overloaded ? 3u : 1u, heard.size()) << "an overloaded frame is retried to the limit";
        for (const qx::sim::HeardFrame& h : heard) EXPECT_EQ(overloaded, h.fcsError);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(int(snr) - 95, asked.front());
    }
}
