// The platform's scheduler: the one clock, the threads it knows, the run token and the waits
// threads block in. Internal to platform/; the driver sees only the kernel calls built on it.
#pragma once

#include <mutex>

#include "platform/kernel/clock.h"

namespace qx::platform::detail {

using qx::platform::Ticks;
constexpr Ticks kNever = INT64_MAX;

struct ThreadRecord;

// One blocked thread. The waker sets `woken` under the scheduler lock.
struct Waiter {
    ThreadRecord* thread = nullptr;  // set when the thread blocks
    Ticks deadline = kNever;
    bool woken = false;
    bool timedOut = false;
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
};

// The scheduler lock guards the clock, every waiter and every dispatcher object. Taking it
// makes the calling thread known and, under the run token, waits for the token.
std::unique_lock<std::mutex> LockScheduler();
Ticks NowLocked();

// Blocks the calling thread until it is woken or its deadline passes (the run token goes to
// the next ready thread meanwhile). Returns true when it was woken by a signal, false on
// time-out.
bool BlockLocked(std::unique_lock<std::mutex>& lock, Waiter& waiter);
// Wakes a blocked waiter (idempotent); under the run token its thread becomes ready.
void WakeLocked(Waiter& waiter, bool timedOut);
// Moves a blocked waiter's deadline (wakes it when the new deadline has already passed).
void SetDeadlineLocked(Waiter& waiter, Ticks deadline);

// True while one run token lets a single known thread run at a time.
bool RunTokenActiveLocked();

// A scheduling point: with a seeded schedule the token may pass to another ready thread here.
// Nothing happens inside a no-preempt section, in real time, in free mode or under seed 0.
void SchedulingPoint();
void SchedulingPointLocked(std::unique_lock<std::mutex>& lock);

// Thread bookkeeping: a creator announces a thread before starting it (its id is given
// under the creator's token); the new thread adopts the announcement and waits for the token;
// a known thread leaves when it ends.
ThreadRecord* AnnounceThreadLocked();
void AdoptAnnouncedThread(ThreadRecord* record);
void LeaveThread();

// Relative (negative) or absolute (positive, system time) 100 ns value to a clock deadline.
Ticks DeadlineFromTimeout(LONGLONG timeout, Ticks now);
// System time of clock tick 0, in 100 ns since 1601.
LONGLONG SystemTimeAtStart();

}  // namespace qx::platform::detail
