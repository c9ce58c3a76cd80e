// The run token: one known thread runs at a time; seed 0 is the canonical schedule, other
// seeds preempt at scheduling points and replay exactly.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/host_thread.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/mutex.h"
#include "platform/kernel/sync.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/schedule_scope.h"

namespace {

using qx::platform::HostThread;
using qx::platform::ScheduleMode;

// Two threads, A then B, each logging its letter at every step; a step ends in a stall, a
// scheduling point. Returns the log.
std::string InterleaveSteps(uint64_t seed, int steps) {
    // Declared before the threads, so the token schedule is in force from their creation until
    // after they are gone.
    ScopedSchedule schedule(ScheduleMode::Token, seed);
    std::string log;
    // The shared string needs no lock of its own: under the token one thread runs at a time, and
    // control changes hands at the stall, after the append is complete.
    auto body = [&log, steps](char name) {
        for (int i = 0; i < steps; ++i) {
            log += name;
            KeStallExecutionProcessor(1);
        }
    };
    HostThread a([&] { body('A'); });
    HostThread b([&] { body('B'); });
    a.Join();
    b.Join();
    return log;
}

// The decision count goes with the winner so that a replay can be compared by the path it took as
// well as by its result.
struct RaceOutcome {
    char winner;
    uint64_t decisions;
};

// Two threads race to set a value first; each passes a scheduling point before trying.
RaceOutcome RaceToSet(uint64_t seed) {
    ScopedSchedule schedule(ScheduleMode::Token, seed);
    char winner = 0;
    auto racer = [&winner](char name) {
        // The stall is what makes this a race: a seeded schedule may switch here and let B go
        // first. The test and the assignment after it have no scheduling point between them, so
        // only one racer can find 0.
        KeStallExecutionProcessor(1);
        if (winner == 0) winner = name;
    };
    {
        // The inner block ends both thread objects before the winner and the decision count are
        // read. The return relies on neither racer still running by then.
        HostThread a([&] { racer('A'); });
        HostThread b([&] { racer('B'); });
    }
    return {winner, qx::platform::ScheduleDecisionCount()};
}

TEST(RunToken, SeedZeroRunsEachThreadUntilItBlocksThenTheLowestReadyId) {
    const std::string first = InterleaveSteps(0, 4);
    // Under seed 0 a stall does not hand over the token, so A finishes its four steps before B
    // logs anything. Switching at each stall would give ABABABAB instead.
    EXPECT_EQ("AAAABBBB", first);
    EXPECT_EQ(first, InterleaveSteps(0, 4));
}

TEST(RunToken, SameSeedSameInterleavingAndDecisionCount) {
    for (uint64_t seed : {1u, 7u, 42u}) {
        SCOPED_TRACE(seed);
        const RaceOutcome one = RaceToSet(seed);
        const RaceOutcome two = RaceToSet(seed);
        EXPECT_EQ(one.winner, two.winner);
        EXPECT_EQ(one.decisions, two.decisions);
        // Without at least one decision the equalities above would hold trivially, since the seed
        // would have had nothing to choose.
        EXPECT_GT(one.decisions, 0u);
        EXPECT_EQ(InterleaveSteps(seed, 4), InterleaveSteps(seed, 4));
    }
}

TEST(RunToken, SeedsReachBothOutcomesOfARaceToSetAValue) {
    EXPECT_EQ('A', RaceToSet(0).winner);
    // No particular seed is tied to a winner; it is enough that the 32 seeds between them produce
    // both letters.
    std::set<char> winners;
    for (uint64_t seed = 1; seed <= 32; ++seed) winners.insert(RaceToSet(seed).winner);
    EXPECT_EQ((std::set<char>{'A', 'B'}), winners);
}

TEST(RunToken, AFailingSeedReplaysTheSameFailure) {
    // The check "A sets the value first" fails under some seed; that seed fails every time.
    uint64_t failing = 0;
    // Seed 0 can stand for "none found" because the search starts at 1. The loop stops at the
    // first seed under which A loses.
    for (uint64_t seed = 1; seed <= 32 && failing == 0; ++seed) {
        if (RaceToSet(seed).winner != 'A') failing = seed;
    }
    ASSERT_NE(0u, failing);
    const RaceOutcome first = RaceToSet(failing);
    for (int replay = 0; replay < 3; ++replay) {
        const RaceOutcome again = RaceToSet(failing);
        EXPECT_EQ('B', again.winner);
        EXPECT_EQ(first.decisions, again.decisions);
    }
}

TEST(RunToken, AContendedSpinLockBlocksItsAcquirerAndHandsOverAtRelease) {
    // Under a seeded schedule the holder's stall lets the other thread run into the lock.
    ScopedSchedule schedule(ScheduleMode::Token, 1);
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    std::vector<std::string> log;
    // "tries" is logged before the acquire and "releases" before the actual release, so the log
    // shows a thread arriving at a held lock, and the new holder's entry cannot come before the
    // old holder's last one.
    auto body = [&](const std::string& name) {
        log.push_back(name + " tries");
        KIRQL old;
        KeAcquireSpinLock(&lock, &old);
        log.push_back(name + " holds");
        KeStallExecutionProcessor(1);
        log.push_back(name + " releases");
        KeReleaseSpinLock(&lock, old);
    };
    {
        HostThread a([&] { body("A"); });
        HostThread b([&] { body("B"); });
    }
    ASSERT_EQ(6u, log.size());
    // Whichever thread logged first becomes p, so the test does not depend on who starts. If
    // log[0] is "B tries", p is "B" and q is "A".
    const std::string p = log[0].substr(0, 1);
    const std::string q = p == "A" ? "B" : "A";
    // "q tries" falls between p's "holds" and "releases", which proves the lock was contended; "q
    // holds" comes only after p lets go.
    EXPECT_EQ((std::vector<std::string>{p + " tries", p + " holds", q + " tries", p + " releases", q + " holds",
                                        q + " releases"}),
              log);
}

TEST(RunToken, APlatformWaitInsideANoPreemptSectionAsserts) {
    driver_test::AssertRecorder asserts;
    qx::platform::Mutex mutex;
    {
        qx::platform::MutexLock guard(mutex);
        EXPECT_TRUE(qx::platform::InNoPreemptSection());
        LARGE_INTEGER oneUs;
        // A negative due time is relative, in units of 100 ns: 10 units make 1 microsecond. The
        // guard is still held here, so this wait has to trigger the assertion.
        oneUs.QuadPart = -10;
        KeDelayExecutionThread(KernelMode, FALSE, &oneUs);
    }
    EXPECT_FALSE(qx::platform::InNoPreemptSection());
    EXPECT_TRUE(asserts.Saw("platform wait inside a no-preempt section"));
}

TEST(RunToken, AConditionWaitLetsGoOfItsLockAndMovesTheClock) {
    qx::platform::Mutex mutex;
    qx::platform::Condition changed;
    bool set = false;
    // Read before the setter exists, so its whole delay falls inside the measured interval.
    const qx::platform::Ticks start = qx::platform::ClockNow();
    HostThread setter([&] {
        LARGE_INTEGER tenMs;
        tenMs.QuadPart = -10 * qx::platform::kTicksPerMs;
        KeDelayExecutionThread(KernelMode, FALSE, &tenMs);
        qx::platform::MutexLock guard(mutex);
        // The flag changes under the same mutex the waiter's predicate is read under, so the
        // waiter cannot miss the change between its check and its sleep.
        set = true;
        changed.NotifyAll();
    });
    std::unique_lock<qx::platform::Mutex> lock(mutex);
    // The setter needs this mutex to set the flag. If the wait kept hold of it, the predicate
    // could never become true and neither thread would get on.
    changed.Wait(lock, [&] { return set; });
    // Exact equality is possible because the clock is virtual: it advances by the requested delay,
    // with no scheduling time added.
    EXPECT_EQ(10 * qx::platform::kTicksPerMs, qx::platform::ClockNow() - start);
    // Released before the join, so this thread does not wait for the setter with the mutex still
    // held.
    lock.unlock();
    setter.Join();
}

}  // namespace
