// Locks of the platform's and the simulator's own bookkeeping, and a condition to wait on
// through the platform.
//
// Holding a Mutex is a no-preempt section: the run token is not handed over at a scheduling
// point inside it, so a holder never leaves another thread stuck on the lock. A platform
// wait inside one is an assertion failure; wait on a Condition instead, which lets go of the
// lock while the thread blocks.
#pragma once

#include <mutex>

#include "platform/kernel/clock.h"

namespace qx::platform {

// True while the calling thread holds a Mutex or RecursiveMutex.
bool InNoPreemptSection();

namespace detail {
void EnterNoPreempt();
void LeaveNoPreempt();
}  // namespace detail

class Mutex {
public:
    void lock() {
        mutex_.lock();
        detail::EnterNoPreempt();
    }
    bool try_lock() {
        if (!mutex_.try_lock()) return false;
        detail::EnterNoPreempt();
        return true;
    }
    void unlock() {
        detail::LeaveNoPreempt();
        mutex_.unlock();
    }

private:
    std::mutex mutex_;
};

class RecursiveMutex {
public:
    void lock() {
        mutex_.lock();
        detail::EnterNoPreempt();
    }
    void unlock() {
        detail::LeaveNoPreempt();
        mutex_.unlock();
    }

private:
    std::recursive_mutex mutex_;
};

using MutexLock = std::lock_guard<Mutex>;

// Threads block on it in a platform wait, so virtual time moves while they wait. The lock
// passed in is held (once) on entry and on return.
class Condition {
public:
    Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    // Waits until pred() holds.
    template <typename Lock, typename Pred>
    void Wait(Lock& lock, Pred pred) {
        while (!pred()) WaitOnce(lock, INT64_MAX);
    }
    // Waits until pred() holds or the clock reaches `deadline`; returns pred().
    template <typename Lock, typename Pred>
    bool WaitUntil(Lock& lock, Ticks deadline, Pred pred) {
        while (!pred()) {
            if (!WaitOnce(lock, deadline)) return pred();
        }
        return true;
    }
    // One wait: returns false when the deadline passed without a notification.
    template <typename Lock>
    bool WaitOnce(Lock& lock, Ticks deadline) {
        return Block([&lock] { lock.unlock(); }, [&lock] { lock.lock(); }, deadline);
    }
    void NotifyAll();

private:
    template <typename Fn>
    struct Callback {
        static void Call(void* fn) { (*static_cast<Fn*>(fn))(); }
    };
    template <typename Unlock, typename Relock>
    bool Block(Unlock unlock, Relock relock, Ticks deadline) {
        return BlockFor(&Callback<Unlock>::Call, &unlock, &Callback<Relock>::Call, &relock, deadline);
    }
    bool BlockFor(void (*unlock)(void*), void* unlockArg, void (*relock)(void*), void* relockArg,
                  Ticks deadline);

    struct Entry;
    Entry* waiters_ = nullptr;
};

}  // namespace qx::platform
