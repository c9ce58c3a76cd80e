// Microsecond delays (sleep at passive level, 50-microsecond stalls above it) and the
// byte-wise memory routines.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/core/qxmp_delay.h"
#include "driver/core/qxmp_memory.h"
#include "tests/support/driver_test_support.h"

using qx::platform::ClockNow;
using qx::platform::kTicksPerUs;
using qx::platform::Ticks;

// Checks delays by the exact ticks the platform clock advances and by the list of recorded stalls,
// and the memory routines on small buffers with results worked out by hand. Holding a spin lock
// raises the level to dispatch, which makes QXMPusecDelay stall; without the lock it sleeps. An
// AssertRecorder in each delay test collects platform assertions, so a blocking call at the wrong
// level shows up as a message.
TEST(DriverDelay, AboveDispatchStallsInFiftyMicrosecondSteps) {
    driver_test::AssertRecorder asserts;
    NDIS_SPIN_LOCK lock;
    NdisAllocateSpinLock(&lock);
    struct Case {
        ULONG us;
        std::vector<ULONG> stalls;
    };
    const Case cases[] = {
        {120, {50, 50, 20}}, {100, {50, 50}}, {49, {49}}, {50, {50}}, {1, {1}}, {0, {}},
    };
    for (const Case& c : cases) {
        // A new recorder for each case, so its calls belong to this delay alone.
        qx::platform::StallRecorder stalls;
        NdisAcquireSpinLock(&lock);
        const Ticks start = ClockNow();
        // 120 splits into 50, 50 and 20; 100 must not end in a stall of 0, and a delay of 0 makes
        // no stall.
        QXMPusecDelay(c.us);
        const Ticks elapsed = ClockNow() - start;
        NdisReleaseSpinLock(&lock);
        EXPECT_EQ(static_cast<Ticks>(c.us) * kTicksPerUs, elapsed) << c.us;
        EXPECT_EQ(c.stalls, stalls.Calls()) << c.us;
    }
    // A sleep at dispatch level would have tripped the platform's blocking assertion.
    EXPECT_TRUE(driver_test::AssertRecorder::Messages().empty());
}

TEST(DriverDelay, StallRoutinesStallAtPassiveLevelToo) {
    driver_test::AssertRecorder asserts;
    // Both routines share one signature and are called without a lock, where QXMPusecDelay would
    // have slept.
    for (auto stall : {&QXMPusecStall, &QXMPusecStallTxShaping}) {
        const Ticks start = ClockNow();
        stall(120);
        EXPECT_EQ(120 * kTicksPerUs, ClockNow() - start);
    }
    EXPECT_TRUE(driver_test::AssertRecorder::Messages().empty());
}

TEST(DriverDelay, PassiveLevelSleeps) {
    driver_test::AssertRecorder asserts;
    qx::platform::StallRecorder stalls;
    const Ticks start = ClockNow();
    QXMPusecDelay(15000);
    EXPECT_EQ(15000 * kTicksPerUs, ClockNow() - start);
    EXPECT_TRUE(stalls.Calls().empty());  // one sleep, no stall
    EXPECT_TRUE(driver_test::AssertRecorder::Messages().empty());
}

// The counterpart to the tests that expect no messages: it shows that a forbidden sleep really is
// recorded.
TEST(DriverDelay, SleepUnderSpinLockTripsTheIrqlAssertion) {
    driver_test::AssertRecorder asserts;
    NDIS_SPIN_LOCK lock;
    NdisAllocateSpinLock(&lock);
    NdisAcquireSpinLock(&lock);
    NdisMSleep(10);
    NdisReleaseSpinLock(&lock);
    EXPECT_TRUE(asserts.Saw("NdisMSleep called above passive level"));
    EXPECT_EQ(PASSIVE_LEVEL, KeGetCurrentIrql());
}

TEST(DriverMemory, EqualAndCompare) {
    struct Case {
        std::vector<UCHAR> a, b;
        ULONG length;
        // equal is 1 or 0; compare is 0 for the same bytes, 1 when a is greater and 2 when b is.
        ULONG equal, compare;
    };
    const Case cases[] = {
        {{}, {}, 0, 1, 0},
        {{0x11}, {0x22}, 0, 1, 0},                 // length 0 looks at nothing
        {{0x80}, {0x7F}, 1, 0, 1},                 // unsigned: 0x80 is greater
        {{0x7F}, {0x80}, 1, 0, 2},
        {{0x00, 0x01}, {0x00, 0x02}, 2, 0, 2},
        {{1, 2, 3}, {1, 2, 3}, 3, 1, 0},
        {{1, 2, 3, 9}, {1, 2, 3, 4}, 3, 1, 0},     // the difference lies beyond the length
        {{0xFF, 0x00}, {0x00, 0xFF}, 2, 0, 1},     // the first difference decides
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << " first " << (c.a.empty() ? -1 : c.a[0]));
        EXPECT_EQ(c.equal, QXMPEqualMemory(c.a.data(), c.b.data(), c.length));
        EXPECT_EQ(c.compare, QXMPCompareMemory(c.a.data(), c.b.data(), c.length));
    }
}

// The only non-zero byte is at index 6, so length 6 stops just short of it and length 7 includes
// it.
TEST(DriverMemory, AllZeroLooksAtExactlyTheLength) {
    const UCHAR bytes[] = {0, 0, 0, 0, 0, 0, 7};
    EXPECT_TRUE(QXMPAllZero(bytes, 0));
    EXPECT_TRUE(QXMPAllZero(bytes, 6));
    EXPECT_FALSE(QXMPAllZero(bytes, 7));
    EXPECT_FALSE(QXMPAllZero(bytes + 6, 1));
}

TEST(DriverMemory, ZeroTouchesExactlyTheLength) {
    UCHAR buf[8];
    // The fill on both sides of the zeroed range exposes a write before index 2 or after index 5.
    std::memset(buf, 0xAA, sizeof(buf));
    QXMPZeroMemory(buf + 2, 4);
    const UCHAR expected[8] = {0xAA, 0xAA, 0, 0, 0, 0, 0xAA, 0xAA};
    EXPECT_EQ(0, std::memcmp(expected, buf, sizeof(buf)));
    QXMPZeroMemory(buf, 0);
    EXPECT_EQ(0xAA, buf[0]);
}

TEST(DriverMemory, MoveIsAForwardByteCopy) {
    UCHAR plain[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    UCHAR out[6] = {};
    QXMPMoveMemory(out, plain, 6);
    EXPECT_EQ(0, std::memcmp(plain, out, 6));

    // Destination inside the source: each byte copied is one already overwritten.
    UCHAR overlap[6] = {'A', 'B', 'C', 'D', 'E', 'F'};
    // Index 1 receives A, is then read as the source for index 2, and so on up to index 4. F at
    // index 5 lies beyond the four bytes.
    QXMPMoveMemory(overlap + 1, overlap, 4);
    const UCHAR forward[6] = {'A', 'A', 'A', 'A', 'A', 'F'};
    EXPECT_EQ(0, std::memcmp(forward, overlap, 6));

    // Destination before the source behaves like an ordinary move.
    UCHAR down[6] = {'A', 'B', 'C', 'D', 'E', 'F'};
    // Each source byte is read before the copy reaches it, so C, D, E, F arrive intact and the
    // last two places keep E and F.
    QXMPMoveMemory(down, down + 2, 4);
    const UCHAR moved[6] = {'C', 'D', 'E', 'F', 'E', 'F'};
    EXPECT_EQ(0, std::memcmp(moved, down, 6));
}
