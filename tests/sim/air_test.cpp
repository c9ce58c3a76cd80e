// The simulated air: which radios hear a frame (channel, range), at what signal, which
// frames the seeded loss model drops, and what each transmission records.
#include <gtest/gtest.h>

#include <set>

#include "platform/kernel/clock.h"
#include "sim/air/air.h"

using qx::sim::Air;
using qx::sim::AirFrame;
using qx::sim::AirMode;
using qx::sim::HeardFrame;
using qx::sim::RadioId;

namespace {

std::vector<uint8_t> Frame(uint8_t tag, size_t length = 24) {
    std::vector<uint8_t> bytes(length, 0);
    bytes[0] = 0x80;  // a beacon's frame control
    bytes[length - 1] = tag;
    return bytes;
}

AirFrame On(uint8_t channel, std::vector<uint8_t> bytes, int8_t power = 20) {
    return AirFrame{channel, {AirMode::OFDM, 0}, power, std::move(bytes)};
}

}  // namespace

TEST(Air, AFrameReachesTheOtherRadiosOnItsChannelOnly) {
    Air air(1);
    const RadioId a = air.AddRadio("a", 1), b = air.AddRadio("b", 1), c = air.AddRadio("c", 6),
                  d = air.AddRadio("d", 6);
    struct Case {
        const char* name;
        RadioId from;
        uint8_t channel;
        std::set<RadioId> hearers;
    };
    const Case cases[] = {
        {"a on 1", a, 1, {b}},
        {"c on 6", c, 6, {d}},
        // The frame's channel counts, not the sender's tuning.
        {"a on 6", a, 6, {c, d}},
        {"b on 11", b, 11, {}},
    };
    uint8_t tag = 0;
    for (const Case& cs : cases) {
        ++tag;
        air.Transmit(cs.from, On(cs.channel, Frame(tag)));
        for (RadioId r : {a, b, c, d}) {
            const std::vector<HeardFrame> heard = air.TakeHeard(r);
            if (cs.hearers.count(r)) {
                ASSERT_EQ(1u, heard.size()) << cs.name << ": radio " << air.NameOf(r);
                EXPECT_EQ(Frame(tag), heard[0].frame.bytes) << cs.name;
                EXPECT_EQ(cs.from, heard[0].from) << cs.name;
                EXPECT_EQ(cs.channel, heard[0].frame.channel) << cs.name;
            } else {
                EXPECT_TRUE(heard.empty()) << cs.name << ": radio " << air.NameOf(r);
            }
        }
    }
    // A radio that tunes away stops hearing the channel.
    air.Tune(b, 6);
    air.Transmit(a, On(1, Frame(9)));
    EXPECT_TRUE(air.TakeHeard(b).empty());
    air.Transmit(a, On(6, Frame(9)));
    EXPECT_EQ(1u, air.TakeHeard(b).size());
}

TEST(Air, SignalFollowsThePathLossOfEachLink) {
    Air air(1);
    const RadioId ap = air.AddRadio("ap", 11, 20);
    struct Case {
        const char* name;
        std::optional<int> pathLossDb;  // none: the default
        int8_t power;
        bool heard;
        int rssi;
        int snr;
    };
    // RSSI = power - path loss; SNR = RSSI - noise floor (-95 dBm); below 4 dB SNR not heard.
    const Case cases[] = {
        {"default path loss", std::nullopt, 20, true, 20 - Air::DEFAULT_PATH_LOSS_DB, 20 - Air::DEFAULT_PATH_LOSS_DB + 95},
        {"near", 40, 20, true, -20, 75},
        {"far", 85, 20, true, -65, 30},
        {"at the edge", 111, 20, true, -91, 4},
        {"past the edge", 112, 20, false, 0, 0},
        {"weaker sender", 85, 5, true, -80, 15},
    };
    for (const Case& c : cases) {
        const RadioId sta = air.AddRadio(c.name, 11);
        if (c.pathLossDb) air.SetPathLoss(sta, ap, *c.pathLossDb);
        air.Transmit(ap, On(11, Frame(1), c.power));
        const std::vector<HeardFrame> heard = air.TakeHeard(sta);
        air.Tune(sta, 1);  // out of the way of the next cases
        if (!c.heard) {
            EXPECT_TRUE(heard.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(1u, heard.size()) << c.name;
        EXPECT_EQ(c.rssi, heard[0].rssiDbm) << c.name;
        EXPECT_EQ(c.snr, heard[0].snrDb) << c.name;
    }
    // The path loss holds both ways.
    const RadioId sta = air.AddRadio("back", 11);
    air.SetPathLoss(ap, sta, 70);
    air.Transmit(sta, On(11, Frame(2), 15));
    const std::vector<HeardFrame> heard = air.TakeHeard(ap);
    ASSERT_EQ(1u, heard.size());
    EXPECT_EQ(15 - 70, heard[0].rssiDbm);
}

namespace {

// The transmission numbers a receiver lost out of `count` sent under `seed` at `rate`.
std::vector<uint64_t> LostUnder(uint64_t seed, double rate, int count) {
    Air air(seed);
    const RadioId a = air.AddRadio("a", 1), b = air.AddRadio("b", 1);
    air.SetLossRate(a, b, rate);
    for (int i = 0; i < count; ++i) air.Transmit(a, On(1, Frame(1)));
    std::vector<uint64_t> lost;
    std::set<uint64_t> heard;
    for (const HeardFrame& h : air.TakeHeard(b)) heard.insert(h.transmission);
    for (const auto& record : air.Transmissions()) {
        const bool wasLost = !record.lostAt.empty();
        EXPECT_NE(wasLost, heard.count(record.number) == 1) << "transmission " << record.number;
        if (wasLost) lost.push_back(record.number);
    }
    return lost;
}

}  // namespace

TEST(Air, TheLossModelRepeatsUnderItsSeed) {
    constexpr int COUNT = 1000;  // within the heard queue's limit
    const std::vector<uint64_t> first = LostUnder(7, 0.3, COUNT);
    EXPECT_EQ(first, LostUnder(7, 0.3, COUNT));
    EXPECT_NE(first, LostUnder(8, 0.3, COUNT));
    // About the share asked for (0.3 of 1000 is 300; a fair draw stays well within +-60).
    EXPECT_GT(first.size(), 240u);
    EXPECT_LT(first.size(), 360u);
    EXPECT_TRUE(LostUnder(7, 0.0, 200).empty());
    EXPECT_EQ(200u, LostUnder(7, 1.0, 200).size());
}

TEST(Air, TheLossDrawOfAReceiverDoesNotDependOnTheOtherReceivers) {
    // b's losses are the same whether or not c listens too.
    auto lostAtB = [](bool withC) {
        Air air(3);
        const RadioId a = air.AddRadio("a", 1), b = air.AddRadio("b", 1);
        if (withC) air.SetLossRate(a, air.AddRadio("c", 1), 0.5);
        air.SetLossRate(a, b, 0.5);
        std::vector<uint64_t> lost;
        for (int i = 0; i < 300; ++i) {
            const uint64_t n = air.Transmit(a, On(1, Frame(1)));
            if (air.TakeHeard(b).empty()) lost.push_back(n);
        }
        return lost;
    };
    EXPECT_EQ(lostAtB(false), lostAtB(true));
}

TEST(Air, EachTransmissionIsRecordedWithItsAirtime) {
    Air air(1);
    const RadioId a = air.AddRadio("a", 36), b = air.AddRadio("b", 36), c = air.AddRadio("c", 40);
    const qx::platform::Ticks start = qx::platform::ClockNow();
    air.Transmit(a, AirFrame{36, {AirMode::OFDM, 0}, 17, Frame(1, 14)});
    air.Transmit(b, AirFrame{36, {AirMode::CCK, 0}, 20, Frame(2, 14)});
    air.Transmit(c, AirFrame{40, {AirMode::HT_MIXED, 7, 1, 20, false}, 20, Frame(3, 1500)});
    air.Transmit(c, AirFrame{40, {AirMode::OFDM, 12}, 20, Frame(4, 100)});
    const auto records = air.Transmissions();
    ASSERT_EQ(4u, records.size());
    struct Expect {
        uint64_t number;
        RadioId from;
        uint8_t channel;
        uint32_t length;
        uint32_t airtimeUs;
        std::vector<RadioId> heardBy;
    };
    // Airtimes: OFDM 6 Mb/s ACK-sized 44 us, CCK 1 Mb/s 304 us, HT MCS 7 1500 bytes 220 us,
    // an unknown rate 0.
    const Expect expected[] = {{1, a, 36, 14, 44, {b}}, {2, b, 36, 14, 304, {a}}, {3, c, 40, 1500, 220, {}},
                               {4, c, 40, 100, 0, {}}};
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(expected[i].number, records[i].number);
        EXPECT_EQ(expected[i].from, records[i].from);
        EXPECT_EQ(expected[i].channel, records[i].channel);
        EXPECT_EQ(expected[i].length, records[i].length);
        EXPECT_EQ(expected[i].airtimeUs, records[i].airtimeUs) << "transmission " << i + 1;
        EXPECT_EQ(expected[i].heardBy, records[i].heardBy);
        EXPECT_EQ(start, records[i].time);  // sending takes no time
    }
    EXPECT_EQ(17, records[0].powerDbm);
    EXPECT_EQ(start, qx::platform::ClockNow());
}

TEST(Air, AFullHeardQueueDropsTheOldestAndCountsThem) {
    Air air(1);
    const RadioId a = air.AddRadio("a", 1), b = air.AddRadio("b", 1);
    for (size_t i = 0; i < Air::HEARD_LIMIT + 3; ++i) air.Transmit(a, On(1, Frame(1)));
    const std::vector<HeardFrame> heard = air.TakeHeard(b);
    ASSERT_EQ(Air::HEARD_LIMIT, heard.size());
    EXPECT_EQ(4u, heard.front().transmission);
    EXPECT_EQ(3u, air.OverflowCount(b));
}

// A listener after a few kinds of frame keeps those only, though it heard every one.
TEST(Air, AListenerKeepsWhatItsFilterTakesAndCountsEveryFrameHeard) {
    Air air(1);
    const RadioId a = air.AddRadio("a", 1), b = air.AddRadio("b", 1), c = air.AddRadio("c", 1);
    air.FilterHeard(b, [](const std::vector<uint8_t>& f) { return f.back() % 2 == 0; });
    for (uint8_t tag = 1; tag <= 6; ++tag) air.Transmit(a, On(1, Frame(tag)));
    std::vector<uint8_t> kept;
    for (const HeardFrame& h : air.TakeHeard(b)) kept.push_back(h.frame.bytes.back());
    EXPECT_EQ((std::vector<uint8_t>{2, 4, 6}), kept);
    EXPECT_EQ(6u, air.HeardCount(b));
    EXPECT_EQ(6u, air.TakeHeard(c).size());  // the others keep everything
    for (const qx::sim::TransmissionRecord& r : air.Transmissions())
        EXPECT_EQ((std::vector<RadioId>{b, c}), r.heardBy);
}
