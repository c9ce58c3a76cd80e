#include "platform/kernel/scheduler.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/kernel/irql.h"
#include "platform/kernel/mutex.h"

namespace qx::platform::detail {

enum class ThreadState { Running, Ready, Blocked };

// One known thread. It sleeps on a parking spot of its own, apart from the scheduler lock,
// and is poked there for wake-ups and token grants; every sleep is followed by a look at the
// scheduler's state, so a poke too many costs only that look.
struct ThreadRecord {
    uint64_t id = 0;
    ThreadState state = ThreadState::Running;
    int64_t priority = 0;  // seeded schedules run the ready thread of highest priority
    std::mutex parkMutex;
    std::condition_variable parked;
    bool poked = false;  // under parkMutex

    void Poke() {
        {
            std::lock_guard<std::mutex> guard(parkMutex);
            poked = true;
        }
        parked.notify_one();
    }
    // Sleeps until poked or, when given, `until`; true when poked.
    bool Park(std::optional<std::chrono::steady_clock::time_point> until) {
        std::unique_lock<std::mutex> guard(parkMutex);
        const bool wasPoked = until ? parked.wait_until(guard, *until, [this] { return poked; })
                                    : (parked.wait(guard, [this] { return poked; }), true);
        poked = false;
        return wasPoked;
    }
};

namespace {

using SteadyClock = std::chrono::steady_clock;

// 2026-01-01 00:00:00 UTC in 100 ns units since 1601-01-01.
constexpr LONGLONG kSystemTimeAtStart = 134115840000000000LL;
// A seeded schedule lowers the running thread's priority at a few change points, drawn from
// its first steps (scheduling points).
constexpr int kChangePoints = 3;
constexpr uint64_t kChangeWindow = 4096;
// Real time a ready thread waits, with no hand-over anywhere, before the run is declared
// stuck: the token holder is blocked outside the platform.
constexpr auto kTokenWatchdog = std::chrono::seconds(20);
constexpr auto kWatchdogPoll = std::chrono::seconds(1);

struct Scheduler {
    std::mutex mutex;
    Ticks virtualNow = 0;
    bool realTime = false;
    SteadyClock::time_point realStart = SteadyClock::now();
    ScheduleMode mode = ScheduleMode::Token;
    uint64_t seed = 0;
    uint64_t decisions = 0;   // token hand-overs since the schedule was set
    uint64_t handovers = 0;   // token hand-overs since the process started (watchdog)
    uint64_t steps = 0;       // scheduling points passed under a seeded schedule
    uint64_t changePoints[kChangePoints] = {};
    int64_t lowestPriority = 0;
    uint64_t nextId = 1;
    uint64_t ranked = 0;      // threads given a priority since the schedule was set
    int known = 0;
    int runnable = 0;
    Waiter* waiters = nullptr;                   // every blocked waiter
    ThreadRecord* running = nullptr;             // the token holder
    std::map<uint64_t, ThreadRecord*> ready;     // threads waiting for the token, by id
    std::map<uint64_t, ThreadRecord*> threads;   // every known thread, by id
    // Records of threads that left, for new threads: a record is never freed, since a thread
    // that handed the token on may poke its next holder just after that one left (a poke too
    // many is harmless).
    std::vector<ThreadRecord*> retired;
};

// Never destroyed: threads may still block or leave while the process exits.
Scheduler& S() {
    static Scheduler* scheduler = new Scheduler;
    return *scheduler;
}

// Token mode under a seed other than 0: scheduling points may hand the token over.
std::atomic<bool> gPreemptive{false};
thread_local int tNoPreempt = 0;

// The calling thread's record; a thread that ends while known leaves the scheduler.
struct ThreadSlot {
    ThreadRecord* record = nullptr;
    ~ThreadSlot() {
        if (record) LeaveThread();
    }
};
thread_local ThreadSlot tSelf;

uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// Drawn in the order threads become known after the schedule was set, so that a replay
// ranks them alike whatever ids the process gave out before.
int64_t NextInitialPriority() {
    Scheduler& s = S();
    return static_cast<int64_t>(Mix(s.seed ^ Mix(s.ranked++)) >> 2);
}

bool TokenActiveLocked() {
    Scheduler& s = S();
    return !s.realTime && s.mode == ScheduleMode::Token;
}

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

// Seed 0: the lowest ready id. Other seeds: the highest priority (ties to the lower id).
ThreadRecord* PickReadyLocked() {
    Scheduler& s = S();
    if (s.ready.empty()) return nullptr;
    ThreadRecord* best = s.ready.begin()->second;
    if (s.seed == 0) return best;
    for (auto& [id, t] : s.ready) {
        if (t->priority > best->priority) best = t;
    }
    return best;
}

// Gives `t` the token; `poke` false leaves waking it to the caller.
void GrantLocked(ThreadRecord* t, bool poke = true) {
    Scheduler& s = S();
    s.ready.erase(t->id);
    t->state = ThreadState::Running;
    s.running = t;
    ++s.decisions;
    ++s.handovers;
    if (poke) t->Poke();
}

// The holder gives the token up: to the chosen ready thread, after moving the clock when
// nobody is ready. Returns the thread granted it (woken already when `poke`).
ThreadRecord* PassTokenLocked(bool poke = true) {
    Scheduler& s = S();
    s.running = nullptr;
    if (s.ready.empty()) AdvanceIfIdleLocked();
    ThreadRecord* next = PickReadyLocked();
    if (next) GrantLocked(next, poke);
    return next;
}

// Lets go of the scheduler lock, wakes `handOff` (a thread granted the token: woken only now,
// it does not find the lock still held) and sleeps until poked or `until`; relocks. True
// when poked.
bool ParkLocked(std::unique_lock<std::mutex>& lock, ThreadRecord* me,
                std::optional<std::chrono::steady_clock::time_point> until, ThreadRecord* handOff) {
    lock.unlock();
    if (handOff) handOff->Poke();
    const bool poked = me->Park(until);
    lock.lock();
    return poked;
}

void ReportStuckToken(uint64_t waiting) {
    std::fprintf(stderr,
                 "platform: token holder blocked outside the platform (thread %llu holds the run "
                 "token, thread %llu waits for it)\n",
                 static_cast<unsigned long long>(S().running->id),
                 static_cast<unsigned long long>(waiting));
    std::abort();
}

// Waits until the calling thread holds the token; `handOff` (a thread granted the token and
// not yet woken) is woken first.
void WaitForTokenLocked(std::unique_lock<std::mutex>& lock, ThreadRecord* me, ThreadRecord* handOff = nullptr) {
    Scheduler& s = S();
    if (!TokenActiveLocked() || s.running == me) {  // the common case: no clock read
        if (handOff) handOff->Poke();
        return;
    }
    uint64_t handovers = s.handovers;
    auto since = SteadyClock::now();
    while (TokenActiveLocked() && s.running != me) {
        if (!s.running) {
            GrantLocked(me, false);
            break;
        }
        if (ParkLocked(lock, me, SteadyClock::now() + kWatchdogPoll, std::exchange(handOff, nullptr))) continue;
        if (s.handovers != handovers) {
            handovers = s.handovers;
            since = SteadyClock::now();
        } else if (s.running && s.running != me && SteadyClock::now() - since > kTokenWatchdog) {
            ReportStuckToken(me->id);
        }
    }
    if (handOff) handOff->Poke();
}

ThreadRecord* NewRecordLocked() {
    Scheduler& s = S();
    ThreadRecord* t;
    if (s.retired.empty()) {
        t = new ThreadRecord;
    } else {
        t = s.retired.back();
        s.retired.pop_back();
        t->state = ThreadState::Running;
    }
    t->id = s.nextId++;
    t->priority = NextInitialPriority();
    s.threads[t->id] = t;
    ++s.known;
    ++s.runnable;
    if (TokenActiveLocked()) {
        t->state = ThreadState::Ready;
        s.ready[t->id] = t;
    }
    return t;
}

void EnsureKnownLocked(std::unique_lock<std::mutex>& lock) {
    if (!tSelf.record) tSelf.record = NewRecordLocked();
    WaitForTokenLocked(lock, tSelf.record);
}

// After a change of mode: under the token the caller holds it and every other thread that
// is not blocked waits for it; otherwise every thread runs.
void ApplyModeLocked() {
    Scheduler& s = S();
    ThreadRecord* me = tSelf.record;
    if (TokenActiveLocked()) {
        for (auto& [id, t] : s.threads) {
            if (t != me && t->state == ThreadState::Running) {
                t->state = ThreadState::Ready;
                s.ready[id] = t;
            }
        }
        if (me) {
            s.ready.erase(me->id);
            me->state = ThreadState::Running;
        }
        s.running = me;
    } else {
        for (auto& [id, t] : s.ready) t->state = ThreadState::Running;
        s.ready.clear();
        s.running = nullptr;
    }
    for (auto& [id, t] : s.threads) t->Poke();
    gPreemptive.store(TokenActiveLocked() && s.seed != 0);
}

std::chrono::steady_clock::time_point RealTimeOf(Ticks t) {
    return S().realStart + std::chrono::nanoseconds(t * 100);
}

}  // namespace

std::unique_lock<std::mutex> LockScheduler() {
    std::unique_lock<std::mutex> lock(S().mutex);
    EnsureKnownLocked(lock);
    return lock;
}

Ticks NowLocked() {
    Scheduler& s = S();
    if (!s.realTime) return s.virtualNow;
    auto elapsed = std::chrono::steady_clock::now() - s.realStart;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
}

bool BlockLocked(std::unique_lock<std::mutex>& lock, Waiter& w) {
    QX_PLATFORM_ASSERT(tNoPreempt == 0, "platform wait inside a no-preempt section");
    Scheduler& s = S();
    ThreadRecord* me = tSelf.record;
    w.thread = me;
    w.woken = false;
    w.timedOut = false;
    if (w.deadline <= NowLocked()) return false;
    LinkWaiter(w);
    --s.runnable;
    me->state = ThreadState::Blocked;
    // The thread given the token is woken once the lock is let go.
    ThreadRecord* granted = nullptr;
    if (TokenActiveLocked() && s.running == me) granted = PassTokenLocked(false);
    else AdvanceIfIdleLocked();
    if (granted == me) granted = nullptr;  // due itself, and already holding the token
    while (!w.woken) {
        ThreadRecord* handOff = std::exchange(granted, nullptr);
        if (TokenActiveLocked()) {
            // Woken, it is poked only by its grant: the poll brings it to WaitForTokenLocked,
            // whose watchdog looks after a ready thread that is never granted the token.
            ParkLocked(lock, me, SteadyClock::now() + kWatchdogPoll, handOff);
        } else if (!s.realTime || w.deadline == kNever) {
            ParkLocked(lock, me, std::nullopt, handOff);
        } else if (!ParkLocked(lock, me, RealTimeOf(w.deadline), handOff) && !w.woken && NowLocked() >= w.deadline) {
            WakeLocked(w, true);
        }
    }
    WaitForTokenLocked(lock, me, granted);
    return !w.timedOut;
}

void WakeLocked(Waiter& w, bool timedOut) {
    if (w.woken) return;
    Scheduler& s = S();
    w.woken = true;
    w.timedOut = timedOut;
    UnlinkWaiter(w);
    ++s.runnable;
    ThreadRecord* t = w.thread;
    if (TokenActiveLocked()) {
        t->state = ThreadState::Ready;
        s.ready[t->id] = t;
        // A ready thread runs once the token is granted to it, and the grant wakes it; woken
        // now, it would find the token held and sleep again. Only a token nobody holds is
        // taken by the thread itself.
        if (!s.running) t->Poke();
    } else {
        t->state = ThreadState::Running;
        t->Poke();
    }
}

void SetDeadlineLocked(Waiter& w, Ticks deadline) {
    w.deadline = deadline;
    if (w.woken) return;
    if (deadline <= NowLocked()) {
        WakeLocked(w, true);
    } else if (S().realTime && w.thread) {
        w.thread->Poke();  // re-evaluate the real-time wait
    }
}

bool RunTokenActiveLocked() { return TokenActiveLocked(); }

void SchedulingPoint() {
    if (!gPreemptive.load(std::memory_order_relaxed) || tNoPreempt > 0) return;
    auto lock = LockScheduler();
    SchedulingPointLocked(lock);
}

void SchedulingPointLocked(std::unique_lock<std::mutex>& lock) {
    if (!gPreemptive.load(std::memory_order_relaxed) || tNoPreempt > 0) return;
    Scheduler& s = S();
    ThreadRecord* me = tSelf.record;
    if (!me || s.running != me) return;
    ++s.steps;
    for (uint64_t point : s.changePoints) {
        if (s.steps == point) me->priority = --s.lowestPriority;
    }
    ThreadRecord* best = PickReadyLocked();
    if (!best || best->priority <= me->priority) return;
    me->state = ThreadState::Ready;
    s.ready[me->id] = me;
    PassTokenLocked();
    WaitForTokenLocked(lock, me);
}

ThreadRecord* AnnounceThreadLocked() { return NewRecordLocked(); }

void AdoptAnnouncedThread(ThreadRecord* record) {
    std::unique_lock<std::mutex> lock(S().mutex);
    tSelf.record = record;
    WaitForTokenLocked(lock, record);
}

void LeaveThread() {
    std::lock_guard<std::mutex> guard(S().mutex);
    Scheduler& s = S();
    ThreadRecord* me = tSelf.record;
    if (!me) return;
    tSelf.record = nullptr;
    --s.known;
    if (me->state != ThreadState::Blocked) --s.runnable;
    s.ready.erase(me->id);
    s.threads.erase(me->id);
    if (TokenActiveLocked() && (s.running == me || !s.running)) PassTokenLocked();
    else AdvanceIfIdleLocked();
    s.retired.push_back(me);
}

Ticks DeadlineFromTimeout(LONGLONG timeout, Ticks now) {
    if (timeout < 0) return now - timeout;
    return timeout - kSystemTimeAtStart;
}

LONGLONG SystemTimeAtStart() { return kSystemTimeAtStart; }

void EnterNoPreempt() { ++tNoPreempt; }
void LeaveNoPreempt() { --tNoPreempt; }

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
    ApplyModeLocked();
}

bool IsRealTime() {
    auto lock = LockScheduler();
    return S().realTime;
}

void SetSchedule(ScheduleMode mode, uint64_t seed) {
    auto lock = LockScheduler();
    Scheduler& s = S();
    s.mode = mode;
    s.seed = seed;
    s.decisions = 0;
    s.steps = 0;
    s.lowestPriority = 0;
    s.ranked = 0;
    for (int i = 0; i < kChangePoints; ++i) s.changePoints[i] = 1 + Mix(seed + i) % kChangeWindow;
    for (auto& [id, t] : s.threads) t->priority = NextInitialPriority();
    ApplyModeLocked();
}

ScheduleMode CurrentScheduleMode() {
    auto lock = LockScheduler();
    return S().mode;
}

uint64_t RunSeed() {
    auto lock = LockScheduler();
    return S().seed;
}

uint64_t ScheduleDecisionCount() {
    auto lock = LockScheduler();
    return S().decisions;
}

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

bool InNoPreemptSection() { return tNoPreempt > 0; }

// ---- Condition ----

struct Condition::Entry {
    Waiter waiter;
    Entry* next = nullptr;
};

bool Condition::BlockFor(void (*unlock)(void*), void* unlockArg, void (*relock)(void*), void* relockArg,
                         Ticks deadline) {
    auto lock = LockScheduler();
    Entry entry;
    entry.waiter.deadline = deadline;
    entry.next = waiters_;
    waiters_ = &entry;
    unlock(unlockArg);
    bool woken = BlockLocked(lock, entry.waiter);
    for (Entry** link = &waiters_; *link; link = &(*link)->next) {
        if (*link == &entry) {
            *link = entry.next;
            break;
        }
    }
    lock.unlock();
    relock(relockArg);
    return woken;
}

void Condition::NotifyAll() {
    auto lock = LockScheduler();
    for (Entry* e = waiters_; e; e = e->next) WakeLocked(e->waiter, false);
    waiters_ = nullptr;
    SchedulingPointLocked(lock);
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
    Scheduler& s = S();
    if (s.realTime) {
        Ticks end = NowLocked() + static_cast<Ticks>(microSeconds) * qx::platform::kTicksPerUs;
        lock.unlock();
        while (qx::platform::ClockNow() < end) {
        }
        return;
    }
    s.virtualNow += static_cast<Ticks>(microSeconds) * qx::platform::kTicksPerUs;
    WakeDueLocked(s.virtualNow);
    // A busy-waiting thread lets the others run meanwhile, as other processors would.
    if (gPreemptive.load(std::memory_order_relaxed) && tNoPreempt == 0) {
        tSelf.record->priority = --s.lowestPriority;
    }
    SchedulingPointLocked(lock);
}

NTSTATUS KeDelayExecutionThread(UCHAR, BOOLEAN, PLARGE_INTEGER interval) {
    QX_ASSERT_MAY_BLOCK("KeDelayExecutionThread");
    auto lock = LockScheduler();
    Waiter w;
    w.deadline = DeadlineFromTimeout(interval->QuadPart, NowLocked());
    BlockLocked(lock, w);
    return STATUS_SUCCESS;
}
