#include "platform/usb/host_controller.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/irql.h"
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
    std::mutex lifecycle;  // serialises start and stop
    int starts = 0;
    std::thread thread;

    std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    std::deque<PIRP> ready;
    std::map<uint64_t, TimedWork> timed;
    uint64_t nextTimedId = 1;
    uint64_t runningTimedId = 0;
    uint64_t handedOver = 0;
    uint64_t completed = 0;
    bool stop = false;
    bool running = false;
    KEVENT wake;
};

// Never destroyed: the thread may outlive static destruction when a test forgets a stop.
HostController& H() {
    static HostController* controller = new HostController;
    return *controller;
}

thread_local bool tOnHostController = false;

void Wake() { KeSetEvent(&H().wake, IO_NO_INCREMENT, FALSE); }

void CompleteAtDispatch(PIRP irp) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    KeLowerIrql(old);
}

void Run() {
    detail::AdoptAnnouncedThread();
    tOnHostController = true;
    HostController& h = H();
    std::unique_lock<std::mutex> lock(h.mutex);
    for (;;) {
        if (!h.ready.empty()) {
            std::deque<PIRP> batch;
            batch.swap(h.ready);
            lock.unlock();
            for (PIRP irp : batch) CompleteAtDispatch(irp);
            lock.lock();
            h.completed += batch.size();
            h.changed.notify_all();
            continue;
        }
        Ticks now = ClockNow();
        auto earliest = h.timed.end();
        for (auto it = h.timed.begin(); it != h.timed.end(); ++it) {
            if (earliest == h.timed.end() || it->second.due < earliest->second.due) earliest = it;
        }
        if (earliest != h.timed.end() && earliest->second.due <= now) {
            TimedWork work = earliest->second;
            h.runningTimedId = earliest->first;
            h.timed.erase(earliest);
            lock.unlock();
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            work.callback(work.context);
            KeLowerIrql(old);
            lock.lock();
            h.runningTimedId = 0;
            h.changed.notify_all();
            continue;
        }
        if (h.stop) break;
        LARGE_INTEGER timeout;
        bool timedWait = earliest != h.timed.end();
        if (timedWait) timeout.QuadPart = -(earliest->second.due - now);
        lock.unlock();
        KeWaitForSingleObject(&h.wake, Executive, KernelMode, FALSE, timedWait ? &timeout : nullptr);
        lock.lock();
    }
    h.timed.clear();  // owners cancel their own work before the last stop; drop what is left
    h.running = false;
    h.changed.notify_all();
    tOnHostController = false;
}

}  // namespace

void StartHostController() {
    HostController& h = H();
    std::lock_guard<std::mutex> life(h.lifecycle);
    if (h.starts++ > 0) return;
    {
        std::lock_guard<std::mutex> guard(h.mutex);
        h.stop = false;
        h.running = true;
    }
    KeInitializeEvent(&h.wake, SynchronizationEvent, FALSE);
    {
        auto scheduler = detail::LockScheduler();
        detail::AnnounceThreadLocked();
    }
    h.thread = std::thread(Run);
}

void StopHostController() {
    HostController& h = H();
    QX_PLATFORM_ASSERT(!tOnHostController, "StopHostController called on the host-controller thread");
    std::lock_guard<std::mutex> life(h.lifecycle);
    QX_PLATFORM_ASSERT(h.starts > 0, "StopHostController without a start");
    if (h.starts <= 0 || --h.starts > 0) return;
    {
        std::lock_guard<std::mutex> guard(h.mutex);
        h.stop = true;
    }
    Wake();
    h.thread.join();
}

bool HostControllerRunning() {
    std::lock_guard<std::mutex> guard(H().mutex);
    return H().running;
}

bool IsHostControllerThread() { return tOnHostController; }

void HostControllerCompleteIrp(PIRP irp) {
    HostController& h = H();
    {
        std::lock_guard<std::mutex> guard(h.mutex);
        QX_PLATFORM_ASSERT(h.running, "an IRP was completed while the host controller is stopped");
        h.ready.push_back(irp);
        ++h.handedOver;
    }
    Wake();
}

uint64_t HostControllerScheduleAt(Ticks due, HostControllerCallback callback, PVOID context) {
    HostController& h = H();
    uint64_t id;
    {
        std::lock_guard<std::mutex> guard(h.mutex);
        QX_PLATFORM_ASSERT(h.running, "timed work scheduled while the host controller is stopped");
        id = h.nextTimedId++;
        h.timed.emplace(id, TimedWork{due, callback, context});
    }
    Wake();
    return id;
}

bool HostControllerCancelScheduled(uint64_t id) {
    HostController& h = H();
    std::unique_lock<std::mutex> lock(h.mutex);
    if (h.timed.erase(id) > 0) return true;
    if (!tOnHostController) {
        h.changed.wait(lock, [&] { return h.runningTimedId != id; });
    }
    return false;
}

void FlushHostController() {
    HostController& h = H();
    QX_PLATFORM_ASSERT(!tOnHostController, "FlushHostController called on the host-controller thread");
    std::unique_lock<std::mutex> lock(h.mutex);
    uint64_t target = h.handedOver;
    h.changed.wait(lock, [&] { return h.completed >= target || !h.running; });
}

uint64_t HostControllerCompletedCount() {
    std::lock_guard<std::mutex> guard(H().mutex);
    return H().completed;
}

}  // namespace qx::platform
