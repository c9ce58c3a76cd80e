/*
 * Runs system threads as detached std::threads around a reference-counted KTHREAD.
 * PsCreateSystemThread registers the handle, counts the thread as live and announces it to the
 * scheduler before starting it; RunSystemThread adopts the announcement, calls the routine, then
 * counts down, signals the object and drops its reference. The handle table's mutex guards which
 * thread handles are open and also pairs the live count with the condition that
 * WaitForSystemThreadCount sleeps on.
 */
#include "platform/kernel/thread.h"

#include <atomic>
#include <set>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/event_object.h"
#include "platform/kernel/files.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/mutex.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/sync_internal.h"

using namespace qx::platform::detail;

// A thread object doubles as its handle record; it lives while a handle, a reference or the
// running thread holds it.
struct KTHREAD {
    // Must stay first: HeaderOf and the handle calls read the kind through a plain pointer to the
    // object.
    qx::platform::HandleHeader handle{qx::platform::HandleKind::Thread};
    DISPATCHER_HEADER Header{};
    std::atomic<int> references{1};
    // Stored and reported only; nothing here schedules by it.
    std::atomic<KPRIORITY> priority{8};
    PKSTART_ROUTINE routine = nullptr;
    PVOID context = nullptr;
};

namespace {

std::atomic<int> gLiveSystemThreads{0};
std::atomic<int> gFailCreationAfter{-1};

// Thread handles not yet closed: a closed handle is refused instead of reaching a freed object.
struct HandleTable {
    qx::platform::Mutex mutex;
    std::set<KTHREAD*> open;
    qx::platform::Condition threadEnded;  // the live count went down
};

// The table is never destroyed, so detached threads still ending at process exit can use it.
HandleTable& Handles() {
    static HandleTable* table = new HandleTable;
    return *table;
}

// Counts down by compare-exchange, so concurrent creators each take a separate step. Armed with 2,
// successive calls see 2, 1 and 0: the first two pass, the third is refused and leaves -1, which
// is disarmed.
bool CreationRefused() {
    int skip = gFailCreationAfter.load();
    while (skip >= 0) {
        if (gFailCreationAfter.compare_exchange_weak(skip, skip - 1)) return skip == 0;
    }
    return false;
}
thread_local KTHREAD* tCurrentThread = nullptr;

// Thrown by PsTerminateSystemThread; caught at the bottom of the thread.
struct ThreadTermination {};

void Dereference(KTHREAD* thread) {
    if (thread->references.fetch_sub(1) == 1) delete thread;
}

void RunSystemThread(KTHREAD* thread, ThreadRecord* record) {
    AdoptAnnouncedThread(record);
    tCurrentThread = thread;
    try {
        thread->routine(thread->context);
    } catch (const ThreadTermination&) {
    }
    QX_PLATFORM_ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL, "system thread ended above passive level");
    // Counted out before the object is signalled, so whoever sees the thread end sees the count.
    {
        qx::platform::MutexLock guard(Handles().mutex);
        gLiveSystemThreads.fetch_sub(1);
        Handles().threadEnded.NotifyAll();
    }
    {
        // Signalling needs the object, so it comes before this thread gives up its own reference.
        auto lock = LockScheduler();
        SignalLocked(&thread->Header);
    }
    tCurrentThread = nullptr;
    // Deletes the object if the handle is closed and no other reference is left.
    Dereference(thread);
    LeaveThread();
}

}  // namespace

namespace qx::platform::detail {
DISPATCHER_HEADER* ThreadHeader(PVOID thread) { return &static_cast<KTHREAD*>(thread)->Header; }
}  // namespace qx::platform::detail

NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ACCESS_MASK, OBJECT_ATTRIBUTES*, HANDLE,
                              CLIENT_ID*, PKSTART_ROUTINE startRoutine, PVOID startContext) {
    if (CreationRefused()) return STATUS_INSUFFICIENT_RESOURCES;
    auto* thread = new KTHREAD;
    thread->Header.Type = QX_OBJECT_THREAD;
    thread->Header.Initialized = 1;
    thread->routine = startRoutine;
    thread->context = startContext;
    // Set before the thread starts, so neither an early close nor an early end can free the object
    // under the other holder.
    thread->references.store(2);  // the handle and the running thread
    {
        qx::platform::MutexLock guard(Handles().mutex);
        Handles().open.insert(thread);
        gLiveSystemThreads.fetch_add(1);
    }
    ThreadRecord* record;
    {
        auto lock = LockScheduler();
        record = AnnounceThreadLocked();
    }
    *threadHandle = thread;
    // The handle is stored by now, so the routine may read the caller's variable at once.
    std::thread(RunSystemThread, thread, record).detach();
    SchedulingPoint();
    return STATUS_SUCCESS;
}

// Unwinds to RunSystemThread, running destructors on the way; a catch-all handler in the routine
// that does not rethrow would keep the thread going.
NTSTATUS PsTerminateSystemThread(NTSTATUS) {
    QX_PLATFORM_ASSERT(tCurrentThread != nullptr, "PsTerminateSystemThread outside a system thread");
    throw ThreadTermination{};
}

PKTHREAD KeGetCurrentThread() {
    if (tCurrentThread) return tCurrentThread;
    // Threads the platform did not create get an object of their own for priority calls.
    thread_local KTHREAD foreign;
    return &foreign;
}

KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority) {
    return thread->priority.exchange(priority);
}

KPRIORITY KeQueryPriorityThread(PKTHREAD thread) { return thread->priority.load(); }

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK, PVOID objectType, KPROCESSOR_MODE, PVOID* object,
                                   PVOID) {
    if (!handle) return STATUS_INVALID_PARAMETER;
    if (objectType != nullptr && objectType == *ExEventObjectType) return qx::platform::ReferenceUserEvent(handle, object);
    auto* thread = static_cast<KTHREAD*>(handle);
    qx::platform::MutexLock guard(Handles().mutex);
    // The pointer is looked up before it is dereferenced. Holding the mutex through the increment
    // keeps ZwClose from removing the handle, and then dropping its reference, in between.
    if (!Handles().open.contains(thread)) return STATUS_INVALID_HANDLE;
    thread->references.fetch_add(1);
    *object = thread;
    return STATUS_SUCCESS;
}

void ObDereferenceObject(PVOID object) {
    if (qx::platform::DereferenceUserEvent(object)) return;
    auto* header = static_cast<qx::platform::HandleHeader*>(object);
    if (header->kind == qx::platform::HandleKind::Thread) Dereference(static_cast<KTHREAD*>(object));
}

NTSTATUS ZwClose(HANDLE handle) {
    auto* header = static_cast<qx::platform::HandleHeader*>(handle);
    if (!header) return STATUS_INVALID_PARAMETER;
    switch (header->kind) {
        case qx::platform::HandleKind::Thread: {
            auto* thread = static_cast<KTHREAD*>(handle);
            {
                qx::platform::MutexLock guard(Handles().mutex);
                if (Handles().open.erase(thread) == 0) return STATUS_INVALID_HANDLE;
            }
            // Closing does not stop the thread; its own reference keeps the object alive until it
            // ends.
            Dereference(thread);
            return STATUS_SUCCESS;
        }
        case qx::platform::HandleKind::File:
            return qx::platform::CloseFileHandle(handle);
    }
    return STATUS_INVALID_PARAMETER;
}

namespace qx::platform {
int LiveSystemThreadCount() { return gLiveSystemThreads.load(); }
void FailSystemThreadCreationAfter(int skip) { gFailCreationAfter.store(skip); }

bool WaitForSystemThreadCount(int count, ULONG timeoutMs) {
    QX_ASSERT_MAY_BLOCK("WaitForSystemThreadCount");
    Ticks deadline = ClockNow() + static_cast<Ticks>(timeoutMs) * kTicksPerMs;
    std::unique_lock<Mutex> lock(Handles().mutex);
    // The count drops under this same mutex, so a thread that ends between the check and the sleep
    // is not missed.
    return Handles().threadEnded.WaitUntil(lock, deadline, [count] { return gLiveSystemThreads.load() <= count; });
}
}  // namespace qx::platform
