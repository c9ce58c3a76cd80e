#include "platform/kernel/scheduler.h"

#include <chrono>
#include <cstdlib>
#include <string_view>

#include "platform/kernel/irql.h"

namespace qx::platform::detail {
namespace {

// 2026-01-01 00:00:00 UTC in 100 ns units since 1601-01-01.
constexpr LONGLONG kSystemTimeAtStart = 134115840000000000LL;

struct Scheduler {
    std::mutex mutex;
    Ticks virtualNow = 0;
    bool realTime = false;
    std::chrono::steady_clock::time_point realStart = std::chrono::steady_clock::now();
    int known = 0;
    int runnable = 0;
    Waiter* waiters = nullptr;  // every blocked waiter
};

// Never destroyed: threads may still block or leave while the process exits.
Scheduler& S() {
    static Scheduler* scheduler = new Scheduler;
    return *scheduler;
}

struct ThreadRecord {
    bool known = false;
    ~ThreadRecord() {
        if (known) LeaveThread();
    }
};
thread_local ThreadRecord tThread;

void LinkWaiter(Waiter& w) {
    Scheduler& s = S();
    w.prev = nullptr;
    w.next = s.waiters;
    if (s.waiters) s.waiters->prev = &w;
    s.waiters = &w;
}

void UnlinkWaiter(Waiter& w) {
    Scheduler& s = S();
    if (w.prev) w.prev->next = w.next;
    else if (s.waiters == &w) s.waiters = w.next;
    if (w.next) w.next->prev = w.prev;
    w.prev = w.next = nullptr;
}

void WakeDueLocked(Ticks now) {
    for (Waiter* w = S().waiters; w;) {
        Waiter* next = w->next;
        if (w->deadline <= now) WakeLocked(*w, true);
        w = next;
    }
}

// Virtual time: nobody can run, so jump to the earliest deadline and wake what is due.
void AdvanceIfIdleLocked() {
    Scheduler& s = S();
    if (s.realTime || s.runnable > 0) return;
    Ticks earliest = kNever;
    for (Waiter* w = s.waiters; w; w = w->next) earliest = std::min(earliest, w->deadline);
    if (earliest == kNever) return;  // every thread waits without a deadline
    if (earliest > s.virtualNow) s.virtualNow = earliest;
    WakeDueLocked(s.virtualNow);
}

std::chrono::steady_clock::time_point RealTimeOf(Ticks t) {
    return S().realStart + std::chrono::nanoseconds(t * 100);
}

void EnsureKnown(std::unique_lock<std::mutex>&) {
    if (tThread.known) return;
    tThread.known = true;
    ++S().known;
    ++S().runnable;
}

}  // namespace

std::unique_lock<std::mutex> LockScheduler() {
    std::unique_lock<std::mutex> lock(S().mutex);
    EnsureKnown(lock);
    return lock;
}

Ticks NowLocked() {
    Scheduler& s = S();
    if (!s.realTime) return s.virtualNow;
    auto elapsed = std::chrono::steady_clock::now() - s.realStart;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
}

bool BlockLocked(std::unique_lock<std::mutex>& lock, Waiter& w) {
    Scheduler& s = S();
    w.woken = false;
    w.timedOut = false;
    if (w.deadline <= NowLocked()) return false;
    LinkWaiter(w);
    --s.runnable;
    AdvanceIfIdleLocked();
    while (!w.woken) {
        if (!s.realTime || w.deadline == kNever) {
            w.cv.wait(lock);
        } else if (w.cv.wait_until(lock, RealTimeOf(w.deadline)) == std::cv_status::timeout &&
                   !w.woken && NowLocked() >= w.deadline) {
            WakeLocked(w, true);
        }
    }
    return !w.timedOut;
}

void WakeLocked(Waiter& w, bool timedOut) {
    if (w.woken) return;
    w.woken = true;
    w.timedOut = timedOut;
    UnlinkWaiter(w);
    ++S().runnable;
    w.cv.notify_one();
}

void SetDeadlineLocked(Waiter& w, Ticks deadline) {
    w.deadline = deadline;
    if (w.woken) return;
    if (deadline <= NowLocked()) {
        WakeLocked(w, true);
    } else if (S().realTime) {
        w.cv.notify_one();  // re-evaluate the real-time wait
    }
}

void AnnounceThreadLocked() {
    ++S().known;
    ++S().runnable;
}

void AdoptAnnouncedThread() { tThread.known = true; }

void LeaveThread() {
    std::lock_guard<std::mutex> guard(S().mutex);
    Scheduler& s = S();
    tThread.known = false;
    --s.known;
    --s.runnable;
    AdvanceIfIdleLocked();
}

Ticks DeadlineFromTimeout(LONGLONG timeout, Ticks now) {
    if (timeout < 0) return now - timeout;
    return timeout - kSystemTimeAtStart;
}

LONGLONG SystemTimeAtStart() { return kSystemTimeAtStart; }

}  // namespace qx::platform::detail

namespace qx::platform {

using namespace detail;

Ticks ClockNow() {
    auto lock = LockScheduler();
    return NowLocked();
}

void SetRealTime(bool realTime) {
    auto lock = LockScheduler();
    Scheduler& s = S();
    if (s.realTime == realTime) return;
    // Keep the clock continuous across the switch.
    Ticks now = NowLocked();
    s.realTime = realTime;
    if (realTime) {
        s.realStart = std::chrono::steady_clock::now() - std::chrono::nanoseconds(now * 100);
    } else {
        s.virtualNow = now;
    }
    for (Waiter* w = s.waiters; w; w = w->next) w->cv.notify_one();
}

bool IsRealTime() {
    auto lock = LockScheduler();
    return S().realTime;
}

// The schedule settings; the run token itself is not built yet: every mode runs free.
namespace {
ScheduleMode gScheduleMode = ScheduleMode::Free;
uint64_t gRunSeed = 0;
}  // namespace

void SetSchedule(ScheduleMode mode, uint64_t seed) {
    auto lock = LockScheduler();
    gScheduleMode = mode;
    gRunSeed = seed;
}

ScheduleMode CurrentScheduleMode() {
    auto lock = LockScheduler();
    return gScheduleMode;
}

uint64_t RunSeed() {
    auto lock = LockScheduler();
    return gRunSeed;
}

uint64_t ScheduleDecisionCount() { return 0; }

void SetScheduleFromEnvironment() {
    ScheduleMode mode = CurrentScheduleMode();
    uint64_t seed = RunSeed();
    if (const char* m = std::getenv("QX_SCHED_MODE")) {
        if (std::string_view(m) == "free") mode = ScheduleMode::Free;
        if (std::string_view(m) == "token") mode = ScheduleMode::Token;
    }
    if (const char* s = std::getenv("QX_SCHED_SEED")) seed = std::strtoull(s, nullptr, 0);
    SetSchedule(mode, seed);
}

void RegisterCurrentThread() { auto lock = LockScheduler(); }

int KnownThreadCount() {
    auto lock = LockScheduler();
    return S().known;
}

int RunnableThreadCount() {
    auto lock = LockScheduler();
    return S().runnable;
}

}  // namespace qx::platform

// ---- Time sources built on the clock ----

using namespace qx::platform::detail;

void KeQuerySystemTime(PLARGE_INTEGER currentTime) {
    currentTime->QuadPart = SystemTimeAtStart() + qx::platform::ClockNow();
}

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER performanceFrequency) {
    if (performanceFrequency) performanceFrequency->QuadPart = qx::platform::kTicksPerSecond;
    LARGE_INTEGER counter;
    counter.QuadPart = qx::platform::ClockNow();
    return counter;
}

namespace {
thread_local std::vector<ULONG>* tStallLog = nullptr;
}

qx::platform::StallRecorder::StallRecorder() : previous_(tStallLog) { tStallLog = &calls_; }
qx::platform::StallRecorder::~StallRecorder() { tStallLog = previous_; }

void KeStallExecutionProcessor(ULONG microSeconds) {
    if (tStallLog) tStallLog->push_back(microSeconds);
    auto lock = LockScheduler();
    if (S().realTime) {
        Ticks end = NowLocked() + static_cast<Ticks>(microSeconds) * qx::platform::kTicksPerUs;
        lock.unlock();
        while (qx::platform::ClockNow() < end) {
        }
        return;
    }
    S().virtualNow += static_cast<Ticks>(microSeconds) * qx::platform::kTicksPerUs;
    WakeDueLocked(S().virtualNow);
}

NTSTATUS KeDelayExecutionThread(UCHAR, BOOLEAN, PLARGE_INTEGER interval) {
    QX_ASSERT_MAY_BLOCK("KeDelayExecutionThread");
    auto lock = LockScheduler();
    Waiter w;
    w.deadline = DeadlineFromTimeout(interval->QuadPart, NowLocked());
    BlockLocked(lock, w);
    return STATUS_SUCCESS;
}
