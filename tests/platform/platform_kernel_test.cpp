// The kernel stand-in: the virtual clock, waits, threads, timers, DPCs, IRQL, pool, lookaside.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "platform/kernel/wdm.h"
#include "tests/support/assert_recorder.h"

using qx::platform::ClockNow;
using qx::platform::Ticks;
using qx::platform::kTicksPerMs;
using qx::platform::kTicksPerSecond;

namespace {

// Exercises the kernel calls against a clock that the platform moves, not real time. A test notes
// ClockNow, starts threads or arms timers, then blocks itself so the clock can jump to the next
// deadline, and compares exact tick counts afterwards. Threads are joined by turning the handle
// into a referenced object, closing the handle and waiting on the object, because their contexts
// live on the test's stack. The clock, live thread count and pool totals outlast a single test, so
// checks on them use differences from a starting value.
LARGE_INTEGER Relative(Ticks ticks) {
    LARGE_INTEGER value;
    // A negative due time counts from now, while a positive one would name an absolute system
    // time. One millisecond becomes -10000; zero stays zero, which turns a wait into a poll and
    // makes a timer due at once.
    value.QuadPart = -ticks;
    return value;
}

// Runs `body` on a system thread and waits for it to end.
template <typename F>
void RunOnSystemThread(F body) {
    // Carries the callable through the PVOID context, since a thread routine is a plain function
    // pointer. The box sits in this stack frame, so the wait below must finish before the function
    // returns.
    struct Box {
        F body;
        static void Start(PVOID context) { static_cast<Box*>(context)->body(); }
    } box{body};
    HANDLE handle;
    // ASSERT_EQ returns from the enclosing function when it fails, which is why this helper
    // returns void. The calling test carries on after such a failure.
    ASSERT_EQ(STATUS_SUCCESS, PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr,
                                                   nullptr, &Box::Start, &box));
    PVOID thread;
    // A wait needs the object, not the handle. The reference taken here keeps the thread object
    // alive once the handle is closed, until the matching dereference.
    ASSERT_EQ(STATUS_SUCCESS, ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &thread, nullptr));
    ZwClose(handle);
    ASSERT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr));
    ObDereferenceObject(thread);
}

std::vector<std::string>& gAsserts = AssertRecorder::Messages();

}  // namespace

TEST(VirtualClock, LongSleepsCostNoRealTime) {
    auto realStart = std::chrono::steady_clock::now();
    Ticks start = ClockNow();
    LARGE_INTEGER sleep = Relative(60 * kTicksPerSecond);
    // While the caller waits for the thread and the thread sleeps, nothing is left to run, so the
    // clock jumps straight to the deadline. The exact comparison below also rules out overshoot.
    RunOnSystemThread([&] { KeDelayExecutionThread(KernelMode, FALSE, &sleep); });
    EXPECT_EQ(start + 60 * kTicksPerSecond, ClockNow());
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(2));
}

TEST(VirtualClock, TimeStandsStillWhileAThreadRuns) {
    Ticks start = ClockNow();
    LARGE_INTEGER sleep = Relative(5 * kTicksPerMs);
    HANDLE handle;
    struct Sleeper {
        static void Run(PVOID p) { KeDelayExecutionThread(KernelMode, FALSE, static_cast<PLARGE_INTEGER>(p)); }
    };
    ASSERT_EQ(STATUS_SUCCESS, PsCreateSystemThread(&handle, 0, nullptr, nullptr, nullptr, &Sleeper::Run, &sleep));
    // The main thread keeps running: the sleeper's deadline cannot be reached.
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(start, ClockNow());
    PVOID thread;
    ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &thread, nullptr);
    ZwClose(handle);
    // Blocking here is what lets the clock move. As time stood still until now, the sleep ends 5
    // ms after `start` no matter when the sleeper first ran.
    KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(thread);
    EXPECT_EQ(start + 5 * kTicksPerMs, ClockNow());
}

TEST(VirtualClock, StallAdvancesByItsLengthAndSystemTimeFollows) {
    Ticks start = ClockNow();
    LARGE_INTEGER before, after;
    KeQuerySystemTime(&before);
    // A stall moves the clock without blocking the thread. 50 + 20 us make 70 us, or 700 units of
    // 100 ns, and both the tick clock and the system time must show it.
    KeStallExecutionProcessor(50);
    KeStallExecutionProcessor(20);
    KeQuerySystemTime(&after);
    EXPECT_EQ(start + 70 * qx::platform::kTicksPerUs, ClockNow());
    EXPECT_EQ(700, after.QuadPart - before.QuadPart);
    LARGE_INTEGER frequency;
    KeQueryPerformanceCounter(&frequency);
    EXPECT_EQ(kTicksPerSecond, frequency.QuadPart);
}

TEST(Events, WaitTimesOutOnTheVirtualClock) {
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    Ticks start = ClockNow();
    LARGE_INTEGER timeout = Relative(1 * kTicksPerSecond);
    // Nobody signals the event, so the wait can end only by its time-out, and the clock must then
    // stand exactly on the deadline.
    EXPECT_EQ(STATUS_TIMEOUT, KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout));
    EXPECT_EQ(start + kTicksPerSecond, ClockNow());
    LARGE_INTEGER poll;
    poll.QuadPart = 0;
    EXPECT_EQ(STATUS_TIMEOUT, KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll));
}

TEST(Events, SynchronizationWakesOneNotificationWakesAll) {
    struct Case {
        EVENT_TYPE type;
        int expectedWoken;
    };
    // A synchronization event resets itself as it releases a waiter, so one of three succeeds and
    // two time out. A notification event stays set and lets all three through.
    for (Case c : {Case{SynchronizationEvent, 1}, Case{NotificationEvent, 3}}) {
        KEVENT event;
        KeInitializeEvent(&event, c.type, FALSE);
        std::atomic<int> woken{0};
        struct Ctx {
            KEVENT* event;
            std::atomic<int>* woken;
        } ctx{&event, &woken};
        struct Waiter {
            static void Run(PVOID p) {
                auto* ctx = static_cast<Ctx*>(p);
                // The bound matters for the synchronization case: two waiters get no signal, and
                // without a time-out the joins below would not return.
                LARGE_INTEGER timeout = Relative(10 * kTicksPerMs);
                if (KeWaitForSingleObject(ctx->event, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS) {
                    ctx->woken->fetch_add(1);
                }
            }
        };
        std::vector<PVOID> threads;
        for (int i = 0; i < 3; ++i) {
            HANDLE handle;
            PsCreateSystemThread(&handle, 0, nullptr, nullptr, nullptr, &Waiter::Run, &ctx);
            PVOID thread;
            ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &thread, nullptr);
            ZwClose(handle);
            threads.push_back(thread);
        }
        // Let the three waiters block, then signal once.
        LARGE_INTEGER settle = Relative(1 * kTicksPerMs);
        // The 1 ms pause blocks this thread so the waiters can run up to their waits, and it ends
        // well before their 10 ms time-outs.
        KeDelayExecutionThread(KernelMode, FALSE, &settle);
        KeSetEvent(&event, 0, FALSE);
        for (PVOID thread : threads) {
            KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
            ObDereferenceObject(thread);
        }
        EXPECT_EQ(c.expectedWoken, woken.load()) << "event type " << c.type;
        // Releasing a waiter consumed the synchronization event's signal, so it reads 0. The
        // notification event still reads 1 because nothing reset it.
        EXPECT_EQ(c.type == NotificationEvent ? 1 : 0, KeReadStateEvent(&event));
    }
}

TEST(Threads, TerminateEndsTheThreadAndPriorityIsKept) {
    int before = qx::platform::LiveSystemThreadCount();
    std::atomic<KPRIORITY> seen{0};
    std::atomic<bool> pastTerminate{false};
    RunOnSystemThread([&] {
        KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
        seen = KeQueryPriorityThread(KeGetCurrentThread());
        EXPECT_EQ(PASSIVE_LEVEL, KeGetCurrentIrql());
        // Ends the calling thread without returning, so the assignment after it must not run. The
        // thread object still becomes signalled, which lets the helper's wait finish.
        PsTerminateSystemThread(STATUS_SUCCESS);
        pastTerminate = true;
    });
    EXPECT_EQ(LOW_REALTIME_PRIORITY, seen.load());
    EXPECT_FALSE(pastTerminate.load());
    EXPECT_EQ(before, qx::platform::LiveSystemThreadCount());
}

TEST(Threads, InjectedCreationFailure) {
    struct Noop {
        static void Run(PVOID) {}
    };
    // The argument is the number of creations that still succeed before a single failure. With 1,
    // the first succeeds, the second fails and the third succeeds again.
    qx::platform::FailSystemThreadCreationAfter(1);
    HANDLE first = nullptr, second = nullptr, third = nullptr;
    EXPECT_EQ(STATUS_SUCCESS, PsCreateSystemThread(&first, 0, nullptr, nullptr, nullptr, &Noop::Run, nullptr));
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES,
              PsCreateSystemThread(&second, 0, nullptr, nullptr, nullptr, &Noop::Run, nullptr));
    EXPECT_EQ(nullptr, second);
    EXPECT_EQ(STATUS_SUCCESS, PsCreateSystemThread(&third, 0, nullptr, nullptr, nullptr, &Noop::Run, nullptr));
    // The failed creation gave no handle, so only the first and third threads are joined.
    for (HANDLE handle : {first, third}) {
        PVOID thread;
        ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &thread, nullptr);
        ZwClose(handle);
        KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(thread);
    }
}

namespace {
// Passed to the DPC as its context and written from there, so a log must outlive its timer and any
// DPC still queued.
struct TimerLog {
    std::vector<Ticks> fired;
    std::vector<KIRQL> levels;
    static void Dpc(PKDPC, PVOID context, PVOID, PVOID) {
        auto* log = static_cast<TimerLog*>(context);
        log->fired.push_back(ClockNow());
        log->levels.push_back(KeGetCurrentIrql());
    }
};
}  // namespace

TEST(Timers, OneShotPeriodicAndZeroDueTime) {
    struct Case {
        const char* name;
        Ticks due;
        LONG periodMs;
        Ticks runFor;
        std::vector<Ticks> expected;  // relative to the start
    };
    // The periodic case runs for 450 ms, halfway between two expiries: it sees 100, 200, 300 and
    // 400 ms, while the one at 500 ms falls outside the window.
    const std::vector<Case> cases = {
        {"zero due time fires at once", 0, 0, 10 * kTicksPerMs, {0}},
        {"60 s one-shot", 60 * kTicksPerSecond, 0, 61 * kTicksPerSecond, {60 * kTicksPerSecond}},
        {"100 ms periodic", 100 * kTicksPerMs, 100, 450 * kTicksPerMs,
         {100 * kTicksPerMs, 200 * kTicksPerMs, 300 * kTicksPerMs, 400 * kTicksPerMs}},
    };
    for (const Case& c : cases) {
        TimerLog log;
        KTIMER timer;
        KDPC dpc;
        KeInitializeTimer(&timer);
        KeInitializeDpc(&dpc, &TimerLog::Dpc, &log);
        Ticks start = ClockNow();
        KeSetTimerEx(&timer, Relative(c.due), c.periodMs, &dpc);
        LARGE_INTEGER sleep = Relative(c.runFor);
        KeDelayExecutionThread(KernelMode, FALSE, &sleep);
        KeCancelTimer(&timer);
        // Cancelling a timer does not take back a DPC that is already queued. The flush comes
        // before the log is read and before the log, timer and DPC go out of scope.
        qx::platform::FlushDpcs();
        std::vector<Ticks> relative;
        for (Ticks t : log.fired) relative.push_back(t - start);
        // Comparing whole vectors checks the number of expiries as well as their times, so an
        // extra or missing one fails too.
        EXPECT_EQ(c.expected, relative) << c.name;
        for (KIRQL level : log.levels) EXPECT_EQ(DISPATCH_LEVEL, level) << c.name;
    }
    EXPECT_EQ(0, qx::platform::ArmedTimerCount());
}

TEST(Timers, CancelReportsWhetherArmed) {
    TimerLog log;
    KTIMER timer;
    KDPC dpc;
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, &TimerLog::Dpc, &log);
    EXPECT_FALSE(KeCancelTimer(&timer));
    // The result tells whether the timer was already armed: FALSE on the first call, TRUE on the
    // second. Setting it again moves the same timer, so the armed count stays at 1.
    EXPECT_FALSE(KeSetTimer(&timer, Relative(kTicksPerSecond), &dpc));
    EXPECT_TRUE(KeSetTimer(&timer, Relative(kTicksPerSecond), &dpc));  // re-armed
    EXPECT_EQ(1, qx::platform::ArmedTimerCount());
    EXPECT_TRUE(KeCancelTimer(&timer));
    EXPECT_FALSE(KeCancelTimer(&timer));
    // Sleeps past the 1 s due time, so a cancelled timer that still fired would show up in the
    // log.
    LARGE_INTEGER sleep = Relative(2 * kTicksPerSecond);
    KeDelayExecutionThread(KernelMode, FALSE, &sleep);
    EXPECT_TRUE(log.fired.empty());
}

TEST(Irql, SpinLockRaisesAndBlockingAbovePassiveTrips) {
    // With the recorder in place a tripped assertion becomes a message and execution goes on, so
    // the test can release the lock and inspect the text.
    AssertRecorder recorder;
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(DISPATCH_LEVEL, KeGetCurrentIrql());
    LARGE_INTEGER sleep = Relative(1 * kTicksPerMs);
    // The lock has raised the level to dispatch, where a wait with a non-zero time-out is illegal.
    // Exactly one message is expected from this call.
    KeDelayExecutionThread(KernelMode, FALSE, &sleep);
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(PASSIVE_LEVEL, KeGetCurrentIrql());
    ASSERT_EQ(1u, gAsserts.size());
    EXPECT_NE(std::string::npos, gAsserts[0].find("above passive level"));

    // A zero time-out only tests the object and is legal at dispatch level.
    gAsserts.clear();
    KEVENT event;
    // Starts signalled, so the poll below succeeds at once instead of timing out.
    KeInitializeEvent(&event, NotificationEvent, TRUE);
    KeAcquireSpinLock(&lock, &old);
    LARGE_INTEGER poll;
    poll.QuadPart = 0;
    EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll));
    KeReleaseSpinLock(&lock, old);
    EXPECT_TRUE(gAsserts.empty());
}

TEST(Irql, SpinLockExcludesOtherThreads) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    // Deliberately a plain long: the spin lock is the only thing that keeps increments from being
    // lost. Four threads of 20000 rounds must give 80000.
    long counter = 0;
    auto body = [&] {
        for (int i = 0; i < 20000; ++i) {
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            ++counter;
            KeReleaseSpinLock(&lock, old);
        }
    };
    struct Box {
        decltype(body)* fn;
        static void Run(PVOID p) { (*static_cast<Box*>(p)->fn)(); }
    } box{&body};
    std::vector<PVOID> threads;
    for (int i = 0; i < 4; ++i) {
        HANDLE handle;
        PsCreateSystemThread(&handle, 0, nullptr, nullptr, nullptr, &Box::Run, &box);
        PVOID thread;
        ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &thread, nullptr);
        ZwClose(handle);
        threads.push_back(thread);
    }
    for (PVOID thread : threads) {
        KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(thread);
    }
    EXPECT_EQ(80000, counter);
}

TEST(Pool, AccountsPerTagAndInjectsFailures) {
    // Totals are compared with this baseline because other code may already hold pool. 100 + 28
    // bytes must raise it by exactly 128.
    auto baseline = qx::platform::OutstandingPool();
    PVOID a = ExAllocatePoolWithTag(NonPagedPool, 100, QX_TAG("Tst1"));
    PVOID b = ExAllocatePoolWithTag(NonPagedPool, 28, QX_TAG("Tst2"));
    ASSERT_TRUE(a && b);
    auto byTag = qx::platform::OutstandingPoolByTag();
    EXPECT_EQ(100u, byTag["Tst1"].bytes);
    EXPECT_EQ(1u, byTag["Tst2"].allocations);
    EXPECT_EQ(baseline.bytes + 128, qx::platform::OutstandingPool().bytes);

    // Counts as for thread creation: `c` succeeds, `d` gets the one failure and `e` succeeds.
    qx::platform::FailPoolAllocationAfter(1);
    PVOID c = ExAllocatePoolWithTag(NonPagedPool, 8, QX_TAG("Tst3"));
    PVOID d = ExAllocatePoolWithTag(NonPagedPool, 8, QX_TAG("Tst3"));
    PVOID e = ExAllocatePoolWithTag(NonPagedPool, 8, QX_TAG("Tst3"));
    EXPECT_NE(nullptr, c);
    EXPECT_EQ(nullptr, d);
    EXPECT_NE(nullptr, e);

    // Fails by tag instead of by count. Passing 0 lifts the rule, and the same request then
    // succeeds.
    qx::platform::FailPoolAllocationsWithTag(QX_TAG("Tst4"));
    EXPECT_EQ(nullptr, ExAllocatePoolWithTag(NonPagedPool, 8, QX_TAG("Tst4")));
    qx::platform::FailPoolAllocationsWithTag(0);
    PVOID f = ExAllocatePoolWithTag(NonPagedPool, 8, QX_TAG("Tst4"));
    EXPECT_NE(nullptr, f);

    // `d` is left out because it is null. A return to the baseline also shows that failed requests
    // were not charged.
    for (PVOID p : {a, b, c, e, f}) ExFreePool(p);
    EXPECT_EQ(baseline.bytes, qx::platform::OutstandingPool().bytes);
    EXPECT_EQ(baseline.allocations, qx::platform::OutstandingPool().allocations);
}

TEST(Lookaside, RecyclesEntriesAndDeleteReleasesAll) {
    auto baseline = qx::platform::OutstandingPool();
    NPAGED_LOOKASIDE_LIST list;
    ExInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 64, QX_TAG("C3El"), 0);
    std::vector<PVOID> entries;
    for (int i = 0; i < 10; ++i) entries.push_back(ExAllocateFromNPagedLookasideList(&list));
    for (PVOID e : entries) ExFreeToNPagedLookasideList(&list, e);
    PVOID again = ExAllocateFromNPagedLookasideList(&list);
    // A freed entry is recycled rather than allocated anew.
    EXPECT_NE(entries.end(), std::find(entries.begin(), entries.end(), again));
    ExFreeToNPagedLookasideList(&list, again);
    // All entries have been given back, yet the list keeps some of them, so they still count as
    // outstanding pool until the list is deleted.
    EXPECT_GT(qx::platform::OutstandingPool().bytes, baseline.bytes);
    ExDeleteNPagedLookasideList(&list);
    EXPECT_EQ(baseline.bytes, qx::platform::OutstandingPool().bytes);
}

TEST(Wdm, VersionQuery) {
    qx::platform::SetWdmVersion(6, 0);
    EXPECT_TRUE(IoIsWdmVersionAvailable(6, 0));
    // The query asks for at least the given version, so 6.0 also satisfies 1.0x30, while the
    // reverse fails below.
    EXPECT_TRUE(IoIsWdmVersionAvailable(1, 0x30));
    qx::platform::SetWdmVersion(1, 0x30);
    EXPECT_FALSE(IoIsWdmVersionAvailable(6, 0));
    // The version is a platform-wide setting, so it is put back to 6.0 for the tests that follow.
    qx::platform::SetWdmVersion(6, 0);
}
