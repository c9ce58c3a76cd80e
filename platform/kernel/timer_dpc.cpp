/*
 * Expires kernel timers and runs queued DPCs on one service thread, started by the first timer or
 * DPC. Queuing a DPC or setting a timer changes the shared lists under the scheduler lock, then
 * moves the sleeping service's deadline through RescheduleLocked. Each pass of the service expires
 * due timers, runs at most one DPC with the lock released, and sleeps only when the queue is
 * empty. FlushDpcs waits for that idle point.
 */
#include "platform/kernel/timer_dpc.h"

#include <thread>
#include <vector>

#include "platform/kernel/irql.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/sync_internal.h"

using namespace qx::platform::detail;

namespace {

// The timer and DPC service: one platform thread that expires timers and runs DPCs at
// dispatch level, in order.
struct DpcService {
    bool started = false;
    // Both lists run through the objects' own Next fields, so a queued DPC or armed timer must
    // stay in memory until it is taken out.
    KDPC* queueHead = nullptr;
    KDPC* queueTail = nullptr;
    KTIMER* timers = nullptr;  // armed timers, earliest due first
    int armed = 0;
    bool running = false;      // a DPC routine is executing
    Waiter* serviceWaiter = nullptr;
    std::vector<Waiter*> flushWaiters;
};

DpcService& D() {
    static DpcService* service = new DpcService;
    return *service;
}

// The caller checks Inserted first; queuing a DPC twice would overwrite its Next and break the
// list.
void QueueDpcLocked(PKDPC dpc) {
    DpcService& d = D();
    dpc->Inserted = 1;
    dpc->Next = nullptr;
    if (d.queueTail) d.queueTail->Next = dpc;
    else d.queueHead = dpc;
    d.queueTail = dpc;
}

bool UnqueueDpcLocked(PKDPC dpc) {
    DpcService& d = D();
    KDPC* previous = nullptr;
    for (KDPC* p = d.queueHead; p; previous = p, p = p->Next) {
        if (p != dpc) continue;
        if (previous) previous->Next = p->Next;
        else d.queueHead = p->Next;
        if (d.queueTail == p) d.queueTail = previous;
        p->Next = nullptr;
        p->Inserted = 0;
        return true;
    }
    return false;
}

// Timers due at the same tick keep their arming order: into 10, 20, 30 a new 20 goes after the
// existing one.
void InsertTimerLocked(PKTIMER timer) {
    KTIMER** link = &D().timers;
    while (*link && (*link)->DueTime <= timer->DueTime) link = &(*link)->Next;
    timer->Next = *link;
    *link = timer;
    timer->Inserted = 1;
    ++D().armed;
}

bool UnlinkTimerLocked(PKTIMER timer) {
    if (!timer->Inserted) return false;
    for (KTIMER** link = &D().timers; *link; link = &(*link)->Next) {
        if (*link == timer) {
            *link = timer->Next;
            break;
        }
    }
    timer->Next = nullptr;
    timer->Inserted = 0;
    --D().armed;
    return true;
}

// Tells the service thread when it must next run.
void RescheduleLocked() {
    DpcService& d = D();
    // A service that is awake looks at both lists again before it sleeps, so it needs no notice.
    if (!d.serviceWaiter) return;
    Ticks due = d.queueHead ? NowLocked() : (d.timers ? d.timers->DueTime : kNever);
    SetDeadlineLocked(*d.serviceWaiter, due);
}

void ExpireDueTimersLocked() {
    DpcService& d = D();
    Ticks now = NowLocked();
    while (d.timers && d.timers->DueTime <= now) {
        KTIMER* timer = d.timers;
        UnlinkTimerLocked(timer);
        SignalLocked(&timer->Header);
        // A DPC still queued from an earlier expiry is not queued again, so several expiries can
        // share one run.
        if (timer->Dpc && !timer->Dpc->Inserted) QueueDpcLocked(timer->Dpc);
        if (timer->Period > 0) {
            // Advancing from the old due time avoids drift and catches up on missed periods: due
            // at 100 with a period worth 50 ticks, a timer seen at tick 210 expires for 100, 150
            // and 200 and is armed for 250.
            timer->DueTime += static_cast<Ticks>(timer->Period) * qx::platform::kTicksPerMs;
            InsertTimerLocked(timer);
        }
    }
}

void ServiceThread(ThreadRecord* record) {
    AdoptAnnouncedThread(record);
    DpcService& d = D();
    auto lock = LockScheduler();
    for (;;) {
        ExpireDueTimersLocked();
        if (KDPC* dpc = d.queueHead) {
            // Taken off first, so the routine may queue its own DPC again. The fields are copied
            // under the lock because a new insertion can overwrite them, and the DPC is not
            // touched after the call.
            UnqueueDpcLocked(dpc);
            PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
            PVOID context = dpc->DeferredContext;
            PVOID argument1 = dpc->SystemArgument1;
            PVOID argument2 = dpc->SystemArgument2;
            // Tells FlushDpcs about a DPC that has left the queue but not finished.
            d.running = true;
            lock.unlock();
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            routine(dpc, context, argument1, argument2);
            QX_PLATFORM_ASSERT(KeGetCurrentIrql() == DISPATCH_LEVEL, "DPC returned at the wrong level");
            KeLowerIrql(old);
            lock.lock();
            d.running = false;
            continue;
        }
        for (Waiter* w : d.flushWaiters) WakeLocked(*w, false);
        d.flushWaiters.clear();
        Waiter waiter;
        waiter.deadline = d.timers ? d.timers->DueTime : kNever;
        d.serviceWaiter = &waiter;
        // The lock is held from the list checks up to this call, so no insertion slips by; the
        // loop reads the lists again whatever ended the wait.
        BlockLocked(lock, waiter);
        d.serviceWaiter = nullptr;
    }
}

void StartServiceLocked() {
    if (D().started) return;
    D().started = true;
    std::thread(ServiceThread, AnnounceThreadLocked()).detach();
}

}  // namespace

// Not for a DPC that is still queued: clearing Next would cut off the entries behind it.
void KeInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = context;
    dpc->SystemArgument1 = nullptr;
    dpc->SystemArgument2 = nullptr;
    dpc->Inserted = 0;
    dpc->Next = nullptr;
}

BOOLEAN KeInsertQueueDpc(PKDPC dpc, PVOID systemArgument1, PVOID systemArgument2) {
    auto lock = LockScheduler();
    // The arguments of the first insertion stay in force.
    if (dpc->Inserted) return FALSE;
    dpc->SystemArgument1 = systemArgument1;
    dpc->SystemArgument2 = systemArgument2;
    QueueDpcLocked(dpc);
    StartServiceLocked();
    RescheduleLocked();
    SchedulingPointLocked(lock);
    return TRUE;
}

BOOLEAN KeRemoveQueueDpc(PKDPC dpc) {
    auto lock = LockScheduler();
    return UnqueueDpcLocked(dpc) ? TRUE : FALSE;
}

void KeInitializeTimer(PKTIMER timer) {
    auto lock = LockScheduler();
    timer->Header.Type = QX_OBJECT_TIMER;
    timer->Header.Initialized = 1;
    timer->Header.SignalState = 0;
    timer->Header.WaitListHead = nullptr;
    timer->DueTime = 0;
    timer->Period = 0;
    timer->Dpc = nullptr;
    timer->Inserted = 0;
    timer->Next = nullptr;
}

BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG periodMs, PKDPC dpc) {
    auto lock = LockScheduler();
    QX_PLATFORM_ASSERT(timer->Header.Initialized, "KeSetTimer on an uninitialised timer");
    // Must precede the new DueTime, because the list is sorted by it.
    bool wasArmed = UnlinkTimerLocked(timer);
    Ticks now = NowLocked();
    timer->DueTime = dueTime.QuadPart == 0 ? now : DeadlineFromTimeout(dueTime.QuadPart, now);
    timer->Period = periodMs;
    timer->Dpc = dpc;
    timer->Header.SignalState = 0;
    InsertTimerLocked(timer);
    StartServiceLocked();
    RescheduleLocked();
    SchedulingPointLocked(lock);
    return wasArmed ? TRUE : FALSE;
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc) {
    return KeSetTimerEx(timer, dueTime, 0, dpc);
}

// A DPC that the timer has already queued stays queued.
BOOLEAN KeCancelTimer(PKTIMER timer) {
    auto lock = LockScheduler();
    bool wasArmed = UnlinkTimerLocked(timer);
    if (wasArmed) RescheduleLocked();
    return wasArmed ? TRUE : FALSE;
}

namespace qx::platform {

int ArmedTimerCount() {
    auto lock = LockScheduler();
    return D().armed;
}

void FlushDpcs() {
    QX_ASSERT_MAY_BLOCK("FlushDpcs");
    auto lock = LockScheduler();
    DpcService& d = D();
    // Checked again after each wake, since new work may have arrived before this thread runs;
    // timers due later are not waited for.
    while (d.started && (d.queueHead || d.running || (d.timers && d.timers->DueTime <= NowLocked()))) {
        Waiter waiter;
        d.flushWaiters.push_back(&waiter);
        RescheduleLocked();
        BlockLocked(lock, waiter);
    }
}

}  // namespace qx::platform
