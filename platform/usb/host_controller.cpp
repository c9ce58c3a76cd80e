/*
 * Runs one shared thread that completes IRPs and calls timed callbacks at dispatch level. Other
 * threads queue work under one mutex and signal one condition; Run takes the work out, releases
 * the mutex while it calls out, then signals again to wake those waiting in stop, flush or cancel.
 * Ready IRPs go before due timed work. Starts are counted, and work may be queued only between the
 * first start and the last stop.
 */
#include "platform/usb/host_controller.h"

#include <deque>
#include <map>
#include <thread>
#include <vector>

#include "platform/kernel/irql.h"
#include "platform/kernel/mutex.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/sync.h"

namespace qx::platform {
namespace {

struct TimedWork {
    Ticks due;
    HostControllerCallback callback;
    PVOID context;
};

struct HostController {
    Mutex lifecycle;  // serialises start and stop
    // Guarded by lifecycle, not by the mutex below.
    int starts = 0;

    Mutex mutex;  // guards everything below
    Condition changed;  // work arrived, work finished or the thread ended
    std::deque<PIRP> ready;
    std::map<uint64_t, TimedWork> timed;
    // Starts at 1, which leaves 0 free to mean "no callback running" in runningTimedId.
    uint64_t nextTimedId = 1;
    uint64_t runningTimedId = 0;
    uint64_t handedOver = 0;
    // Raised only after IoCompleteRequest has returned, so handedOver minus completed is the
    // number of IRPs still queued or in progress.
    uint64_t completed = 0;
    bool stop = false;
    bool running = false;
};

// Never destroyed: the thread may outlive static destruction when a test forgets a stop.
HostController& H() {
    static HostController* controller = new HostController;
    return *controller;
}

// Lets the waiting calls detect that they are on the thread they would wait for.
thread_local bool tOnHostController = false;

void CompleteAtDispatch(PIRP irp) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    KeLowerIrql(old);
}

void Run(detail::ThreadRecord* record) {
    detail::AdoptAnnouncedThread(record);
    tOnHostController = true;
    HostController& h = H();
    std::unique_lock<Mutex> lock(h.mutex);
    for (;;) {
        if (!h.ready.empty()) {
            PIRP irp = h.ready.front();
            h.ready.pop_front();
            // Completion routines may hand over more IRPs or schedule work, which takes this
            // mutex, so it must not be held here.
            lock.unlock();
            CompleteAtDispatch(irp);
            lock.lock();
            ++h.completed;
            h.changed.NotifyAll();
            continue;
        }
        auto earliest = h.timed.end();
        for (auto it = h.timed.begin(); it != h.timed.end(); ++it) {
            // The strict comparison keeps the lowest id on a tie: if ids 3 and 5 are both due at
            // 100, 3 runs first.
            if (earliest == h.timed.end() || it->second.due < earliest->second.due) earliest = it;
        }
        if (earliest != h.timed.end() && earliest->second.due <= ClockNow()) {
            TimedWork work = earliest->second;
            // Set under the same hold of the mutex as the erase, so a canceller finds the id
            // either in the map or marked as running.
            h.runningTimedId = earliest->first;
            h.timed.erase(earliest);
            lock.unlock();
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            work.callback(work.context);
            KeLowerIrql(old);
            lock.lock();
            h.runningTimedId = 0;
            h.changed.NotifyAll();
            continue;
        }
        // Reached only with no IRP ready and no timed work due, so a stop still lets queued IRPs
        // complete.
        if (h.stop) break;
        // Sleeps until new work or the absolute due time of the earliest timed work.
        h.changed.WaitOnce(lock, earliest != h.timed.end() ? earliest->second.due : detail::kNever);
    }
    h.timed.clear();  // owners cancel their own work before the last stop; drop what is left
    h.running = false;
    h.changed.NotifyAll();
    tOnHostController = false;
    lock.unlock();
    detail::LeaveThread();
}

}  // namespace

void StartHostController() {
    HostController& h = H();
    MutexLock life(h.lifecycle);
    // Only the step from 0 to 1 goes on. The lifecycle lock is held to the end, so a second
    // starter returns only after the thread is launched.
    if (h.starts++ > 0) return;
    {
        MutexLock guard(h.mutex);
        h.stop = false;
        // Set here and not by the new thread, so work can be queued as soon as the start returns.
        h.running = true;
    }
    detail::ThreadRecord* record;
    {
        auto scheduler = detail::LockScheduler();
        // Announced before the thread exists; Run then adopts this record.
        record = detail::AnnounceThreadLocked();
    }
    std::thread(Run, record).detach();
}

void StopHostController() {
    HostController& h = H();
    QX_PLATFORM_ASSERT(!tOnHostController, "StopHostController called on the host-controller thread");
    int left;
    {
        MutexLock life(h.lifecycle);
        QX_PLATFORM_ASSERT(h.starts > 0, "StopHostController without a start");
        if (h.starts <= 0) return;
        left = --h.starts;
    }
    if (left > 0) return;
    std::unique_lock<Mutex> lock(h.mutex);
    h.stop = true;
    h.changed.NotifyAll();
    h.changed.Wait(lock, [&] { return !h.running; });
}

bool HostControllerRunning() {
    MutexLock guard(H().mutex);
    return H().running;
}

bool IsHostControllerThread() { return tOnHostController; }

void HostControllerCompleteIrp(PIRP irp) {
    HostController& h = H();
    {
        MutexLock guard(h.mutex);
        QX_PLATFORM_ASSERT(h.running, "an IRP was completed while the host controller is stopped");
        h.ready.push_back(irp);
        ++h.handedOver;
        h.changed.NotifyAll();
    }
    // Called after the mutex is released, so the host-controller thread can take it and pick up
    // the IRP.
    detail::SchedulingPoint();
}

uint64_t HostControllerScheduleAt(Ticks due, HostControllerCallback callback, PVOID context) {
    HostController& h = H();
    MutexLock guard(h.mutex);
    QX_PLATFORM_ASSERT(h.running, "timed work scheduled while the host controller is stopped");
    uint64_t id = h.nextTimedId++;
    h.timed.emplace(id, TimedWork{due, callback, context});
    h.changed.NotifyAll();
    return id;
}

bool HostControllerCancelScheduled(uint64_t id) {
    HostController& h = H();
    std::unique_lock<Mutex> lock(h.mutex);
    if (h.timed.erase(id) > 0) return true;
    // Once this returns off the host-controller thread, the callback is not running and its
    // context is no longer needed for it. An id that has already finished gives false at once.
    if (!tOnHostController) h.changed.Wait(lock, [&] { return h.runningTimedId != id; });
    return false;
}

void FlushHostController() {
    HostController& h = H();
    QX_PLATFORM_ASSERT(!tOnHostController, "FlushHostController called on the host-controller thread");
    std::unique_lock<Mutex> lock(h.mutex);
    // A snapshot, so later IRPs do not prolong the wait: with 7 handed over and 5 completed, it
    // ends at 7 even if more arrive.
    uint64_t target = h.handedOver;
    h.changed.Wait(lock, [&] { return h.completed >= target || !h.running; });
}

uint64_t HostControllerCompletedCount() {
    MutexLock guard(H().mutex);
    return H().completed;
}

}  // namespace qx::platform
