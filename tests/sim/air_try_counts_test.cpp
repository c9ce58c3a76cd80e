// A sender's tries on the air: every try of an acknowledged SendTries send counts, and those
// that drew no acknowledgement count as failed (a frame sent to no one fails every try; one
// to a radio that acknowledges it succeeds at its first); group frames and other senders'
// tries do not count.
#include <gtest/gtest.h>

#include <vector>

#include "sim/air/air.h"
#include "tests/support/air_test_frames.h"

using qx::sim::AirFrame;
using qx::test::AIR_RECEIVER;
using qx::test::AIR_NOBODY;
using qx::test::AIR_BROADCAST;
using qx::test::AirDataTo;

namespace {

std::vector<qx::sim::AirTry> Tries(size_t count) {
    std::vector<qx::sim::AirTry> tries(count);
    for (qx::sim::AirTry& t : tries) t.phy = {qx::sim::AirMode::OFDM, 0};
    return tries;
}

TEST(AirTryCounts, EachSenderCountsItsTriesAndFailures) {
    qx::sim::Air air(1);
    const qx::sim::RadioId a = air.AddRadio("sender", 36);
    const qx::sim::RadioId b = air.AddRadio("receiver", 36);
    air.SetAckAddress(b, AIR_RECEIVER);

    air.SendTries(a, AirFrame{36, {}, 20, AirDataTo(AIR_RECEIVER)}, Tries(4));   // 1 try, acknowledged
    air.SendTries(a, AirFrame{36, {}, 20, AirDataTo(AIR_NOBODY)}, Tries(3));     // 3 tries, all failed
    air.SendTries(a, AirFrame{36, {}, 20, AirDataTo(AIR_BROADCAST)}, Tries(3));  // a group frame: not counted
    air.SendTries(a, AirFrame{36, {}, 20, AirDataTo(AIR_NOBODY)}, Tries(2), false);  // no answer expected

    const qx::sim::TryCounts sent = air.TriesOf(a);
    EXPECT_EQ(4u, sent.tries);
    EXPECT_EQ(3u, sent.failed);
    const qx::sim::TryCounts other = air.TriesOf(b);
    EXPECT_EQ(0u, other.tries);
    EXPECT_EQ(0u, other.failed);
}

}  // namespace
