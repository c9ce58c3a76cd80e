// Acknowledgements and loss on the air: with a fixed seed, a lossy link retries each unicast
// frame at most up to its limit, the receiver keeps every frame at most once, what was
// acknowledged was received, what ran out of retries is counted, and the same seed replays
// the same losses.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "driver/include/byte_order.h"
#include "sim/air/air.h"
#include "sim/air/retry_filter.h"

using qx::sim::AirAddress;
using qx::sim::AirFrame;

namespace {

constexpr AirAddress SENDER{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr AirAddress RECEIVER{0x02, 0x00, 0x00, 0x00, 0x00, 0x02};

// A data frame to the receiver carrying its number in the sequence number and the body.
std::vector<uint8_t> Numbered(uint32_t n) {
    std::vector<uint8_t> f(24 + 8, 0);
    f[0] = 0x08;
    std::copy(RECEIVER.begin(), RECEIVER.end(), f.begin() + 4);
    std::copy(SENDER.begin(), SENDER.end(), f.begin() + 10);
    std::copy(RECEIVER.begin(), RECEIVER.end(), f.begin() + 16);
    PutLe16(&f[22], static_cast<uint16_t>((n % 4096) << 4));
    PutLe32(&f[24], n);
    return f;
}

struct LinkRun {
    std::vector<qx::sim::SendOutcome> outcomes;
    std::map<uint32_t, int> kept;  // frame number -> times the receiver kept it
    qx::sim::AirCounts counts;
    uint64_t repeatsDropped = 0;
};

LinkRun Send(uint64_t seed, double loss, uint32_t frames, uint8_t retryLimit) {
    qx::sim::Air air(seed);
    const qx::sim::RadioId a = air.AddRadio("sender", 36);
    const qx::sim::RadioId b = air.AddRadio("receiver", 36);
    air.SetDefaultLossRate(loss);
    air.SetAckAddress(b, RECEIVER);
    LinkRun run;
    qx::sim::RetryFilter filter;
    for (uint32_t n = 0; n < frames; ++n) {
        run.outcomes.push_back(air.SendAcknowledged(a, AirFrame{36, {}, 20, Numbered(n)}, retryLimit));
        for (const qx::sim::HeardFrame& h : air.TakeHeard(b)) {
            if (filter.IsRepeat(h.frame.bytes)) continue;
            ++run.kept[GetLe32(&h.frame.bytes[24])];
        }
    }
    run.counts = air.Counts();
    run.repeatsDropped = filter.RepeatCount();
    return run;
}

}  // namespace

TEST(AirAcknowledgements, ALossyLinkRetriesBoundedAndDeliversEachFrameAtMostOnce) {
    constexpr uint32_t FRAMES = 3000;
    constexpr uint8_t LIMIT = 3;
    const LinkRun run = Send(42, 0.3, FRAMES, LIMIT);

    uint64_t attempts = 0, acknowledged = 0;
    for (uint32_t n = 0; n < FRAMES; ++n) {
        const qx::sim::SendOutcome& o = run.outcomes[n];
        EXPECT_FALSE(o.group);
        EXPECT_GE(o.attempts, 1u);
        EXPECT_LE(o.attempts, 1u + LIMIT) << n;
        if (!o.acknowledged) EXPECT_EQ(1u + LIMIT, o.attempts) << "given up only after every retry";
        if (o.acknowledged) EXPECT_EQ(1, run.kept.count(n)) << "acknowledged, so received: " << n;
        attempts += o.attempts;
        acknowledged += o.acknowledged;
    }
    for (const auto& [n, times] : run.kept) EXPECT_EQ(1, times) << "frame " << n << " kept twice";

    // At 30 % loss each way some frames and some ACKs are lost, some repeats reach the
    // receiver and are dropped, some frames run out of retries.
    EXPECT_GT(run.counts.framesLost, 0u);
    EXPECT_GT(run.counts.acksLost, 0u);
    EXPECT_GT(run.repeatsDropped, 0u);
    EXPECT_GT(run.counts.undelivered, 0u);
    EXPECT_EQ(attempts, run.counts.frames);
    EXPECT_EQ(attempts - FRAMES, run.counts.retries);
    EXPECT_EQ(acknowledged, run.counts.acknowledged);
    EXPECT_EQ(FRAMES - acknowledged, run.counts.undelivered);
    EXPECT_EQ(run.counts.framesLost, attempts - (run.kept.size() + run.repeatsDropped))
        << "every transmission was either lost or heard";
    // Every ACK answers a heard transmission, and each heard one is answered.
    EXPECT_EQ(run.counts.acks, attempts - run.counts.framesLost);
    // An attempt succeeds when the frame and its ACK both pass (0.7 x 0.7 = 0.49); four
    // attempts all fail with 0.51^4, about 7 %: far more than 90 % are acknowledged.
    EXPECT_GT(acknowledged, FRAMES * 9 / 10);
}

// Each try of an acknowledged send reaches every radio that heard it, whole, the retries
// marked as such: acknowledged at once, or never (nobody owns its address).
TEST(AirAcknowledgements, EachTryReachesEveryRadioThatHeardIt) {
    constexpr uint8_t LIMIT = 2;
    for (const bool owned : {true, false}) {
        SCOPED_TRACE(owned ? "acknowledged" : "never acknowledged");
        qx::sim::Air air(7);
        const qx::sim::RadioId a = air.AddRadio("sender", 36);
        const qx::sim::RadioId b = air.AddRadio("receiver", 36);
        const qx::sim::RadioId c = air.AddRadio("listener", 36);
        if (owned) air.SetAckAddress(b, RECEIVER);
        const qx::sim::SendOutcome o = air.SendAcknowledged(a, AirFrame{36, {}, 20, Numbered(5)}, LIMIT);
        EXPECT_EQ(owned, o.acknowledged);
        EXPECT_EQ(owned ? 1u : 1u + LIMIT, o.attempts);
        for (const qx::sim::RadioId r : {b, c}) {
            const std::vector<qx::sim::HeardFrame> heard = air.TakeHeard(r);
            ASSERT_EQ(o.attempts, heard.size());
            for (size_t k = 0; k < heard.size(); ++k) {
                std::vector<uint8_t> expected = Numbered(5);
                if (k > 0) expected[1] |= 0x08;  // Retry
                EXPECT_EQ(expected, heard[k].frame.bytes) << "radio " << r << ", try " << k;
                EXPECT_EQ(a, heard[k].from);
            }
        }
    }
}

TEST(AirAcknowledgements, TheSameSeedReplaysTheSameLosses) {
    const LinkRun first = Send(7, 0.2, 500, 7), again = Send(7, 0.2, 500, 7), other = Send(8, 0.2, 500, 7);
    auto attempts = [](const LinkRun& r) {
        std::vector<uint32_t> a;
        for (const auto& o : r.outcomes) a.push_back(o.attempts);
        return a;
    };
    EXPECT_EQ(attempts(first), attempts(again));
    EXPECT_EQ(first.kept, again.kept);
    EXPECT_NE(attempts(first), attempts(other));
}

TEST(AirAcknowledgements, WithoutLossEveryFrameIsAcknowledgedAtOnce) {
    const LinkRun run = Send(1, 0, 200, 7);
    for (const auto& o : run.outcomes) {
        EXPECT_TRUE(o.acknowledged);
        EXPECT_EQ(1u, o.attempts);
    }
    EXPECT_EQ(200u, run.kept.size());
    EXPECT_EQ(0u, run.counts.retries);
    EXPECT_EQ(200u, run.counts.acks);
    EXPECT_EQ(0u, run.counts.framesLost + run.counts.acksLost + run.counts.undelivered);
}

// The repeat filter: only a unicast frame with the Retry bit that repeats the last sequence
// control kept from its transmitter (per TID) is a repeat.
TEST(AirAcknowledgements, RetryFilterCases) {
    auto frame = [](uint8_t fc0, uint8_t fc1, uint8_t a1first, uint8_t ta, uint16_t seqctl, uint8_t tid) {
        std::vector<uint8_t> f(24, 0);
        f[0] = fc0;
        f[1] = fc1;
        f[4] = a1first;
        f[10] = ta;
        PutLe16(&f[22], seqctl);
        if (fc0 & 0x80) f.insert(f.end(), {tid, 0});
        return f;
    };
    struct Step {
        const char* name;
        std::vector<uint8_t> frame;
        bool repeat;
    };
    const Step steps[] = {
        {"first", frame(0x08, 0x00, 2, 1, 0x100, 0), false},
        {"its retry", frame(0x08, 0x08, 2, 1, 0x100, 0), true},
        {"same sequence, no Retry bit: new", frame(0x08, 0x00, 2, 1, 0x100, 0), false},
        {"retry of another fragment", frame(0x08, 0x08, 2, 1, 0x101, 0), false},
        {"retry from another transmitter", frame(0x08, 0x08, 2, 9, 0x101, 0), false},
        {"QoS TID 5", frame(0x88, 0x00, 2, 1, 0x200, 5), false},
        {"QoS TID 6, same sequence, retry", frame(0x88, 0x08, 2, 1, 0x200, 6), false},
        {"QoS TID 5 retry", frame(0x88, 0x08, 2, 1, 0x200, 5), true},
        {"group retry", frame(0x08, 0x08, 1, 1, 0x101, 0), false},
    };
    qx::sim::RetryFilter filter;
    for (const Step& s : steps) EXPECT_EQ(s.repeat, filter.IsRepeat(s.frame)) << s.name;
    EXPECT_EQ(2u, filter.RepeatCount());
}
