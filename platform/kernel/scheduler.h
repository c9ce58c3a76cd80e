// The platform's scheduler: the one clock, the threads it knows and the waits they block in.
// Internal to platform/; the driver sees only the kernel calls built on it.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/kernel/clock.h"

namespace qx::platform::detail {

using qx::platform::Ticks;
constexpr Ticks kNever = INT64_MAX;

// One blocked thread. The waker sets `woken` under the scheduler lock.
struct Waiter {
    std::condition_variable cv;
    Ticks deadline = kNever;
    bool woken = false;
    bool timedOut = false;
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
};

// The scheduler lock guards the clock, every waiter and every dispatcher object.
std::unique_lock<std::mutex> LockScheduler();
Ticks NowLocked();

// Blocks the calling thread until it is woken or its deadline passes. Returns true when it
// was woken by a signal, false on time-out.
bool BlockLocked(std::unique_lock<std::mutex>& lock, Waiter& waiter);
// Wakes a blocked waiter (idempotent).
void WakeLocked(Waiter& waiter, bool timedOut);
// Moves a blocked waiter's deadline (wakes it when the new deadline has already passed).
void SetDeadlineLocked(Waiter& waiter, Ticks deadline);

// Thread bookkeeping: a creator announces a thread before starting it; the new thread adopts
// the announcement; a known thread leaves when it ends.
void AnnounceThreadLocked();
void AdoptAnnouncedThread();
void LeaveThread();

// Relative (negative) or absolute (positive, system time) 100 ns value to a clock deadline.
Ticks DeadlineFromTimeout(LONGLONG timeout, Ticks now);
// System time of clock tick 0, in 100 ns since 1601.
LONGLONG SystemTimeAtStart();

}  // namespace qx::platform::detail
