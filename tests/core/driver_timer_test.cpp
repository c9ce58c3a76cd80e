// QXMPTimer: arming and cancelling rules, refusal while halting, one-shot and periodic
// firing on the virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "driver/core/qxmp_timer.h"
#include "tests/support/driver_test_support.h"

using qx::platform::ClockNow;
using qx::platform::kTicksPerMs;
using qx::platform::kTicksPerSecond;
using qx::platform::Ticks;

namespace {

// Collects what the timer callback sees. Its address goes to QXMPInitTimer as the context and
// comes back as the callback's second argument. The mutex guards the growth of times, while the
// atomic counters can be read without it.
struct Fired {
    std::mutex mutex;
    std::vector<Ticks> times;
    std::atomic<int> count{0};
    std::atomic<int> aboveDispatch{0};
    std::atomic<int> belowDispatch{0};

    static void Callback(PVOID, PVOID context, PVOID, PVOID) {
        auto* self = static_cast<Fired*>(context);
        // Any level other than DISPATCH_LEVEL is counted, so a zero here means every firing ran at
        // exactly that level.
        if (KeGetCurrentIrql() != DISPATCH_LEVEL) self->belowDispatch++;
        std::lock_guard<std::mutex> guard(self->mutex);
        self->times.push_back(ClockNow());
        // Raised only after the time is stored, so a count of n means that times already holds n
        // entries.
        self->count++;
    }
};

// NdisMSleep takes microseconds, hence the factor of 1000. The flush lets timer callbacks that
// came due during the sleep finish before the test reads its counters.
void SleepMs(ULONG ms) {
    NdisMSleep(ms * 1000);
    qx::platform::FlushDpcs();
}

// One timer with its adapter; disarms the platform timer before the record goes away.
struct TimerEnv {
    std::unique_ptr<QXMPAdapter> adapter = driver_test::ZeroAdapter();
    std::unique_ptr<QXMPTimer> timer = std::make_unique<QXMPTimer>();
    Fired fired;

    void Init(UCHAR repeat) { QXMPInitTimer(adapter.get(), timer.get(), &Fired::Callback, repeat, &fired); }
    // The destructor body runs before any member is destroyed, so the timer, the adapter and the
    // callback's context still exist while a last queued callback is flushed.
    ~TimerEnv() {
        if (timer->Valid.Read()) {
            BOOLEAN ignored = FALSE;
            // Goes to the platform timer directly, because QXMPCancelTimer does not ask the
            // platform once a record is marked cancelled.
            NdisMCancelTimer(&timer->Timer, &ignored);
            qx::platform::FlushDpcs();
        }
    }
};

}  // namespace

TEST(DriverTimer, OneShotFiresOnceAfterSixtySecondsAtDispatchLevel) {
    TimerEnv env;
    env.Init(0);
    const Ticks start = ClockNow();
    QXMPSetTimer(env.adapter.get(), env.timer.get(), 60000);
    EXPECT_EQ(60000u, env.timer->Period.Read());

    // Stops 1 ms short of the due time; the next 2 ms carry the clock to 60001 ms, just past it.
    SleepMs(59999);
    EXPECT_EQ(0, env.fired.count.load());
    SleepMs(2);
    ASSERT_EQ(1, env.fired.count.load());
    // The callback must see the clock at the due time itself, not at 60001 ms where the sleep
    // ends.
    EXPECT_EQ(start + 60 * kTicksPerSecond, env.fired.times[0]);
    EXPECT_EQ(0, env.fired.belowDispatch.load());

    SleepMs(120000);
    EXPECT_EQ(1, env.fired.count.load());
}

TEST(DriverTimer, PeriodicFiresEveryHundredMillisecondsUntilCancelled) {
    TimerEnv env;
    env.Init(1);
    const Ticks start = ClockNow();
    QXMPSetTimer(env.adapter.get(), env.timer.get(), 100);
    // 1050 ms lies between the tenth firing at 1000 ms and the eleventh at 1100 ms, so exactly ten
    // are due.
    SleepMs(1050);
    ASSERT_EQ(10, env.fired.count.load());
    for (int i = 0; i < 10; ++i) EXPECT_EQ(start + (i + 1) * 100 * kTicksPerMs, env.fired.times[i]) << i;

    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(env.timer.get(), &cancelled);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(1, env.timer->Cancelled.Read());
    SleepMs(1000);
    EXPECT_EQ(10, env.fired.count.load());
}

TEST(DriverTimer, RepeatOtherThanOneIsOneShot) {
    for (UCHAR repeat : {0, 2, 0xFF}) {
        TimerEnv env;
        env.Init(repeat);
        QXMPSetTimer(env.adapter.get(), env.timer.get(), 100);
        // Long enough for ten periods of 100 ms, so a count of one rules out periodic firing.
        SleepMs(1000);
        EXPECT_EQ(1, env.fired.count.load()) << "repeat " << int(repeat);
    }
}

// The cancel rules: whether the platform is asked, what the caller's out value becomes,
// and whether the record stays marked cancelled.
TEST(DriverTimer, CancelRules) {
    // Where initialOut differs from expectedOut, the cancel must have written the value; where
    // they match on a kept value, the two opposite starting values together show it was left
    // alone.
    struct Case {
        const char* name;
        std::function<void(TimerEnv&)> prepare;
        BOOLEAN initialOut;
        BOOLEAN expectedOut;
        UCHAR expectedMark;
    };
    auto armed = [](TimerEnv& e) {
        e.Init(0);
        QXMPSetTimer(e.adapter.get(), e.timer.get(), 1000);
    };
    // A failed ASSERT leaves only this lambda, not the test that calls it.
    auto cancelledOnce = [armed](TimerEnv& e) {
        armed(e);
        BOOLEAN c = FALSE;
        QXMPCancelTimer(e.timer.get(), &c);
        ASSERT_TRUE(c);
    };
    const Case cases[] = {
        {"never initialised, out TRUE kept", [](TimerEnv&) {}, TRUE, TRUE, 0},
        {"never initialised, out FALSE kept", [](TimerEnv&) {}, FALSE, FALSE, 0},
        {"armed one-shot is cancelled and marked", armed, FALSE, TRUE, 1},
        {"second cancel does not ask the platform (FALSE kept)", cancelledOnce, FALSE, FALSE, 1},
        {"second cancel does not ask the platform (TRUE kept)", cancelledOnce, TRUE, TRUE, 1},
        {"fired one-shot: platform says FALSE, not marked",
         [](TimerEnv& e) {
             // The timer fires at 100 ms, within the 200 ms sleep, so nothing is left to cancel
             // afterwards.
             e.Init(0);
             QXMPSetTimer(e.adapter.get(), e.timer.get(), 100);
             SleepMs(200);
             ASSERT_EQ(1, e.fired.count.load());
         },
         TRUE, FALSE, 0},
        {"initialised, never armed: platform says FALSE", [](TimerEnv& e) { e.Init(0); }, TRUE, FALSE, 0},
        {"re-armed after a cancel: mark cleared, cancel works again",
         [cancelledOnce](TimerEnv& e) {
             cancelledOnce(e);
             QXMPSetTimer(e.adapter.get(), e.timer.get(), 500);
             ASSERT_EQ(0, e.timer->Cancelled.Read());
         },
         FALSE, TRUE, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimerEnv env;
        c.prepare(env);
        BOOLEAN out = c.initialOut;
        QXMPCancelTimer(env.timer.get(), &out);
        EXPECT_EQ(c.expectedOut, out);
        EXPECT_EQ(c.expectedMark, env.timer->Cancelled.Read());
    }
}

// Arming is refused only while halting; the record is left as it was.
TEST(DriverTimer, ArmingRefusedOnlyWhileHalting) {
    struct Case {
        ULONG flags;
        bool armed;
    };
    const Case cases[] = {
        {0, true},
        {ADAPTER_FLAG_HALT_IN_PROGRESS, false},
        {ADAPTER_FLAG_HALT_IN_PROGRESS | ADAPTER_FLAG_NIC_NOT_EXIST, false},
        {ADAPTER_FLAG_NIC_NOT_EXIST, true},
        {ADAPTER_FLAG_RESET_IN_PROGRESS | ADAPTER_FLAG_RADIO_OFF | ADAPTER_FLAG_CMDQ_CLOSED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
        TimerEnv env;
        env.Init(0);
        // Leave a distinctive record: armed once for 700 ms, then cancelled.
        QXMPSetTimer(env.adapter.get(), env.timer.get(), 700);
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(env.timer.get(), &cancelled);
        ASSERT_TRUE(cancelled);

        // Set only after the first arming and cancel, since the halt flag would have refused that
        // arming too.
        QXMPSetFlag(env.adapter.get(), c.flags);
        QXMPSetTimer(env.adapter.get(), env.timer.get(), 100);
        // A refused call leaves the 700 ms period and the cancelled mark; an accepted one stores
        // 100 and clears the mark.
        EXPECT_EQ(c.armed ? 100u : 700u, env.timer->Period.Read());
        EXPECT_EQ(c.armed ? 0 : 1, env.timer->Cancelled.Read());
        // Outlasts both 100 ms and 700 ms, so a zero count also shows that the cancelled first
        // arming never fired.
        SleepMs(1000);
        EXPECT_EQ(c.armed ? 1 : 0, env.fired.count.load());
    }
}

TEST(DriverTimer, NeverInitialisedRecordIsNotArmed) {
    TimerEnv env;
    // Compared as a before and after pair, so the check does not depend on the count starting at
    // zero.
    const int armedBefore = qx::platform::ArmedTimerCount();
    QXMPSetTimer(env.adapter.get(), env.timer.get(), 100);
    EXPECT_EQ(armedBefore, qx::platform::ArmedTimerCount());
    EXPECT_EQ(0u, env.timer->Period.Read());
    EXPECT_EQ(0, env.timer->Valid.Read());
}
