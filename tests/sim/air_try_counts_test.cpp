// A sender's tries on the air: every try of an acknowledged SendTries send counts, and those
// that drew no acknowledgement count as failed (a frame sent to no one fails every try; one
// to a radio that acknowledges it succeeds at its first); group frames and other senders'
// tries do not count.
#include <gtest/gtest.h>

#include <vector>

#include "sim/air/air.h"

using qx::sim::AirAddress;
using qx::sim::AirFrame;

namespace {

constexpr AirAddress SENDER{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr AirAddress RECEIVER{0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
constexpr AirAddress NOBODY{0x02, 0x00, 0x00, 0x00, 0x00, 0x09};
constexpr AirAddress BROADCAST{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

std::vector<uint8_t> DataTo(const AirAddress& to) {
    std::vector<uint8_t> f(24 + 8, 0);
    f[0] = 0x08;
    std::copy(to.begin(), to.end(), f.begin() + 4);
    std::copy(SENDER.begin(), SENDER.end(), f.begin() + 10);
    std::copy(to.begin(), to.end(), f.begin() + 16);
    return f;
}

std::vector<qx::sim::AirTry> Tries(size_t count) {
    std::vector<qx::sim::AirTry> tries(count);
    for (qx::sim::AirTry& t : tries) t.phy = {qx::sim::AirMode::OFDM, 0};
    return tries;
}

TEST(AirTryCounts, EachSenderCountsItsTriesAndFailures) {
    qx::sim::Air air(1);
    const qx::sim::RadioId a = air.AddRadio("sender", 36);
    const qx::sim::RadioId b = air.AddRadio("receiver", 36);
    air.SetAckAddress(b, RECEIVER);

    air.SendTries(a, AirFrame{36, {}, 20, DataTo(RECEIVER)}, Tries(4));   // 1 try, acknowledged
    air.SendTries(a, AirFrame{36, {}, 20, DataTo(NOBODY)}, Tries(3));     // 3 tries, all failed
    air.SendTries(a, AirFrame{36, {}, 20, DataTo(BROADCAST)}, Tries(3));  // a group frame: not counted
    air.SendTries(a, AirFrame{36, {}, 20, DataTo(NOBODY)}, Tries(2), false);  // no answer expected

    const qx::sim::TryCounts sent = air.TriesOf(a);
    EXPECT_EQ(4u, sent.tries);
    EXPECT_EQ(3u, sent.failed);
    const qx::sim::TryCounts other = air.TriesOf(b);
    EXPECT_EQ(0u, other.tries);
    EXPECT_EQ(0u, other.failed);
}

}  // namespace
