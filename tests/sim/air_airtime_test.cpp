// The time a send holds the medium: per try DIFS and the mean backoff of a contention window
// that doubles with each retry, the try's protection, the frame, then SIFS and the ACK (or the
// wait for it); a group frame has no ACK. The air's opt-in limit is off by default.
#include <gtest/gtest.h>

#include <vector>

#include "sim/air/air.h"
#include "tests/support/air_test_frames.h"

using qx::sim::AirAddress;
using qx::sim::AirFrame;
using qx::sim::AirProtection;
using qx::test::AIR_RECEIVER;
using qx::test::AIR_NOBODY;
using qx::test::AIR_BROADCAST;
using qx::test::AirDataTo;

namespace {

std::vector<qx::sim::AirTry> Tries(size_t count, AirProtection protection) {
    std::vector<qx::sim::AirTry> tries(count);
    for (qx::sim::AirTry& t : tries) t = {{qx::sim::AirMode::OFDM, 0}, protection, {qx::sim::AirMode::OFDM, 0}};
    return tries;
}

// Hand-computed at OFDM 6 Mb/s: data 68 us, ACK and CTS (10 bytes, the air's frames carry no
// FCS) 40 us, RTS (16 bytes) 48 us; 5 GHz: SIFS 16,
// DIFS 34, mean backoffs 67, 139, 283 us (windows 15, 31, 63 slots of 9 us); 2.4 GHz: SIFS 10,
// DIFS 28.
struct AirtimeCase {
    const char* name;
    uint8_t channel;
    AirAddress to;
    size_t tries;
    AirProtection protection;
    bool expectAnswer;
    uint32_t attempts;
    uint32_t airtimeUs;
};

const AirtimeCase CASES[] = {
    // 101 + 68 + 16 + 40
    {"acknowledged at once", 36, AIR_RECEIVER, 4, AirProtection::NONE, true, 1, 225},
    // 95 + 68 + 10 + 40
    {"acknowledged at once, 2.4 GHz", 6, AIR_RECEIVER, 4, AirProtection::NONE, true, 1, 213},
    // (101 + 173 + 317) + 3 * (68 + 16 + 40)
    {"three unanswered tries", 36, AIR_NOBODY, 3, AirProtection::NONE, true, 3, 963},
    // 225 + RTS 48 + 16 + CTS 40 + 16
    {"after an RTS and its CTS", 36, AIR_RECEIVER, 1, AirProtection::RTS_CTS, true, 1, 345},
    // 225 + CTS 40 + 16
    {"after a CTS-to-self", 36, AIR_RECEIVER, 1, AirProtection::CTS_TO_SELF, true, 1, 281},
    // Two RTS with no CTS (waited for as long): (101 + 173) + 2 * 120, no frame
    {"RTS unanswered", 36, AIR_NOBODY, 2, AirProtection::RTS_CTS, true, 2, 514},
    // 101 + 68, no ACK
    {"group frame", 36, AIR_BROADCAST, 3, AirProtection::NONE, true, 1, 169},
    // 101 + CTS-to-self 40 + 16 + 68
    {"no answer expected, protected", 36, AIR_RECEIVER, 3, AirProtection::RTS_CTS, false, 1, 225},
};

TEST(AirAirtime, ASendHoldsTheMediumForItsTriesAndTheirAnswers) {
    for (const AirtimeCase& c : CASES) {
        SCOPED_TRACE(c.name);
        qx::sim::Air air(1);
        const qx::sim::RadioId a = air.AddRadio("sender", c.channel);
        const qx::sim::RadioId b = air.AddRadio("receiver", c.channel);
        air.SetAckAddress(b, AIR_RECEIVER);
        const qx::sim::SendOutcome outcome =
            air.SendTries(a, AirFrame{c.channel, {}, 20, AirDataTo(c.to)}, Tries(c.tries, c.protection), c.expectAnswer);
        EXPECT_EQ(c.attempts, outcome.attempts);
        EXPECT_EQ(c.airtimeUs, outcome.airtimeUs);
    }
}

TEST(AirAirtime, TheLimitIsOffUntilTurnedOn) {
    qx::sim::Air air(1);
    EXPECT_FALSE(air.AirtimeLimited());
    air.LimitByAirtime(true);
    EXPECT_TRUE(air.AirtimeLimited());
    air.LimitByAirtime(false);
    EXPECT_FALSE(air.AirtimeLimited());
}

}  // namespace
