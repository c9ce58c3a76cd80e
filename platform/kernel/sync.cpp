/*
 * Implements events, waits on dispatcher objects, and spin locks on top of the scheduler lock. A
 * waiting thread links a block from its own stack into the object's wait list and sleeps in the
 * scheduler; SignalLocked unlinks the block and wakes it, while a wait that times out unlinks its
 * own. A spin lock word holds its owner's mark: a contended acquirer blocks on a side list under
 * the run token and otherwise yields and retries.
 */
#include "platform/kernel/sync.h"

#include <atomic>
#include <deque>
#include <map>
#include <thread>

#include "platform/kernel/handle.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/sync_internal.h"

using namespace qx::platform::detail;

// Lives on the waiting thread's stack, so it must be out of the list before KeWaitForSingleObject
// returns.
struct QX_WAIT_BLOCK {
    Waiter* waiter;
    QX_WAIT_BLOCK* next;
};

namespace qx::platform::detail {

// A thread object starts with its handle kind instead of a dispatcher header, so the first 32 bits
// pick the cast; the Thread kind must not match the leading bytes of an event or timer.
DISPATCHER_HEADER* HeaderOf(PVOID object) {
    if (*static_cast<const uint32_t*>(object) == static_cast<uint32_t>(HandleKind::Thread)) {
        return ThreadHeader(object);
    }
    return static_cast<DISPATCHER_HEADER*>(object);
}

// Waiters are served from the head, longest wait first. With A and B waiting, a synchronisation
// event wakes A and ends at state 0 with B still queued; other types wake both and stay at 1.
void SignalLocked(DISPATCHER_HEADER* header) {
    header->SignalState = 1;
    QX_WAIT_BLOCK** link = &header->WaitListHead;
    while (*link) {
        QX_WAIT_BLOCK* block = *link;
        if (block->waiter->woken) {  // timed out, not yet unlinked by its thread
            link = &block->next;
            continue;
        }
        *link = block->next;
        WakeLocked(*block->waiter, false);
        if (header->Type == QX_OBJECT_SYNCHRONIZATION_EVENT) {
            header->SignalState = 0;  // one waiter takes the signal
            return;
        }
    }
}

}  // namespace qx::platform::detail

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state) {
    auto lock = LockScheduler();
    event->Header.Type = type == SynchronizationEvent ? QX_OBJECT_SYNCHRONIZATION_EVENT
                                                      : QX_OBJECT_NOTIFICATION_EVENT;
    event->Header.Initialized = 1;
    event->Header.SignalState = state ? 1 : 0;
    event->Header.WaitListHead = nullptr;
}

LONG KeSetEvent(PKEVENT event, LONG, BOOLEAN) {
    auto lock = LockScheduler();
    QX_PLATFORM_ASSERT(event->Header.Initialized, "KeSetEvent on an uninitialised event");
    LONG previous = event->Header.SignalState;
    SignalLocked(&event->Header);
    SchedulingPointLocked(lock);
    return previous;
}

LONG KeResetEvent(PKEVENT event) {
    auto lock = LockScheduler();
    LONG previous = event->Header.SignalState;
    event->Header.SignalState = 0;
    return previous;
}

void KeClearEvent(PKEVENT event) { KeResetEvent(event); }

LONG KeReadStateEvent(PKEVENT event) {
    auto lock = LockScheduler();
    return event->Header.SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                               PLARGE_INTEGER timeout) {
    // A zero time-out never blocks, so it is exempt from the check.
    if (!timeout || timeout->QuadPart != 0) QX_ASSERT_MAY_BLOCK("KeWaitForSingleObject");
    auto lock = LockScheduler();
    DISPATCHER_HEADER* header = HeaderOf(object);
    QX_PLATFORM_ASSERT(header->Initialized, "wait on an uninitialised object");
    if (header->SignalState > 0) {
        if (header->Type == QX_OBJECT_SYNCHRONIZATION_EVENT) header->SignalState = 0;
        return STATUS_SUCCESS;
    }
    if (timeout && timeout->QuadPart == 0) return STATUS_TIMEOUT;

    Waiter waiter;
    waiter.deadline = timeout ? DeadlineFromTimeout(timeout->QuadPart, NowLocked()) : kNever;
    QX_WAIT_BLOCK block{&waiter, nullptr};
    QX_WAIT_BLOCK** tail = &header->WaitListHead;
    while (*tail) tail = &(*tail)->next;
    *tail = &block;

    // On success SignalLocked has already unlinked the block and taken a synchronisation event's
    // signal, so the state is not read again.
    if (BlockLocked(lock, waiter)) return STATUS_SUCCESS;
    // Until this thread runs again the timed-out block is still linked; SignalLocked skips it by
    // its woken flag.
    for (QX_WAIT_BLOCK** link = &header->WaitListHead; *link; link = &(*link)->next) {
        if (*link == &block) {
            *link = block.next;
            break;
        }
    }
    return STATUS_TIMEOUT;
}

// ---- Spin locks ----

namespace {

thread_local char tLockOwnerMark;

// A thread-local's address differs between live threads; the set low bit makes a held word odd,
// never the 0 that means free.
ULONG_PTR OwnerMark() { return reinterpret_cast<ULONG_PTR>(&tLockOwnerMark) | 1; }

// Under the run token a contended spin lock blocks its acquirer on the lock's wait list; the
// release hands it over. Scheduler lock held.
std::map<PKSPIN_LOCK, std::deque<Waiter*>>& SpinWaitLists() {
    static auto* lists = new std::map<PKSPIN_LOCK, std::deque<Waiter*>>;
    return *lists;
}
// Lets a release without blocked waiters skip the scheduler lock.
std::atomic<int> gSpinWaiters{0};

// Returns false when the lock must be spun for (no run token).
bool WaitForSpinLock(PKSPIN_LOCK lock) {
    auto scheduler = LockScheduler();
    if (!RunTokenActiveLocked()) return false;
    // The holder may have released since the failed exchange; true sends the caller back to try
    // again instead of sleeping with nobody to wake it.
    if (std::atomic_ref<ULONG_PTR>(*lock).load(std::memory_order_acquire) == 0) return true;
    Waiter waiter;
    SpinWaitLists()[lock].push_back(&waiter);
    ++gSpinWaiters;
    BlockLocked(scheduler, waiter);
    return true;
}

void WakeSpinWaiter(PKSPIN_LOCK lock) {
    if (gSpinWaiters.load() == 0) return;
    auto scheduler = LockScheduler();
    auto found = SpinWaitLists().find(lock);
    if (found == SpinWaitLists().end()) return;
    Waiter* next = found->second.front();
    found->second.pop_front();
    // Erasing an emptied list keeps each map entry non-empty, which front() above relies on.
    if (found->second.empty()) SpinWaitLists().erase(found);
    --gSpinWaiters;
    WakeLocked(*next, false);
}

// Being woken does not grant the lock: the loop repeats the exchange and waits again if another
// thread got there first.
void AcquireRaw(PKSPIN_LOCK lock) {
    std::atomic_ref<ULONG_PTR> word(*lock);
    ULONG_PTR mine = OwnerMark();
    QX_PLATFORM_ASSERT(word.load(std::memory_order_relaxed) != mine,
                       "spin lock acquired twice by one thread");
    SchedulingPoint();
    for (;;) {
        ULONG_PTR expected = 0;
        if (word.compare_exchange_strong(expected, mine, std::memory_order_acquire)) return;
        if (!WaitForSpinLock(lock)) std::this_thread::yield();
    }
}

void ReleaseRaw(PKSPIN_LOCK lock) {
    std::atomic_ref<ULONG_PTR> word(*lock);
    QX_PLATFORM_ASSERT(word.load(std::memory_order_relaxed) == OwnerMark(),
                       "spin lock released by a thread that does not hold it");
    // Cleared before the wake, so the woken thread can find the word free.
    word.store(0, std::memory_order_release);
    WakeSpinWaiter(lock);
    SchedulingPoint();
}

}  // namespace

bool qx::platform::SpinLockHeldByCurrentThread(const KSPIN_LOCK* lock) {
    return std::atomic_ref<ULONG_PTR>(*const_cast<PKSPIN_LOCK>(lock)).load(std::memory_order_relaxed) == OwnerMark();
}

void KeInitializeSpinLock(PKSPIN_LOCK lock) {
    std::atomic_ref<ULONG_PTR>(*lock).store(0, std::memory_order_relaxed);
}

// Raising first here and lowering last in KeReleaseSpinLock keep the holder at dispatch level for
// as long as it owns the lock.
void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql) {
    KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
    AcquireRaw(lock);
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql) {
    ReleaseRaw(lock);
    KeLowerIrql(newIrql);
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
    QX_PLATFORM_ASSERT(KeGetCurrentIrql() >= DISPATCH_LEVEL,
                       "KeAcquireSpinLockAtDpcLevel below dispatch level");
    AcquireRaw(lock);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) { ReleaseRaw(lock); }
