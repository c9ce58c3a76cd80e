// Spin locks, events and waits.
#pragma once

#include "platform/kernel/irql.h"
#include "platform/kernel/nt_types.h"

// ---- Dispatcher objects (events, threads and timers can be waited on) ----
struct QX_WAIT_BLOCK;

struct DISPATCHER_HEADER {
    UCHAR Type;          // one of the QX_OBJECT_* values below
    UCHAR Initialized;   // 1 once the object was initialised
    LONG SignalState;
    QX_WAIT_BLOCK* WaitListHead;  // threads blocked on the object (platform-owned)
};

enum : UCHAR {
    QX_OBJECT_NOTIFICATION_EVENT = 1,
    QX_OBJECT_SYNCHRONIZATION_EVENT = 2,
    QX_OBJECT_THREAD = 3,
    QX_OBJECT_TIMER = 4,
};

enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
enum KWAIT_REASON { Executive = 0, UserRequest = 13 };
enum KPROCESSOR_MODE : UCHAR { KernelMode = 0, UserMode = 1 };

struct KEVENT {
    DISPATCHER_HEADER Header;
};
using PKEVENT = KEVENT*;

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state);
// Returns the previous signal state.
LONG KeSetEvent(PKEVENT event, LONG increment, BOOLEAN wait);
LONG KeResetEvent(PKEVENT event);
void KeClearEvent(PKEVENT event);
LONG KeReadStateEvent(PKEVENT event);

// timeout: null = no time-out; < 0 relative, > 0 absolute system time, in 100 ns units;
// 0 only tests the object. Returns STATUS_SUCCESS (STATUS_WAIT_0) or STATUS_TIMEOUT.
// Blocking is legal at passive level only.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode,
                               BOOLEAN alertable, PLARGE_INTEGER timeout);

// ---- Spin locks: taking one raises the caller to dispatch level ----
using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;

void KeInitializeSpinLock(PKSPIN_LOCK lock);
void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql);
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock);

namespace qx::platform {

// True when the calling thread holds the lock (a lock records its owner while held).
bool SpinLockHeldByCurrentThread(const KSPIN_LOCK* lock);

}  // namespace qx::platform

// A routine that requires its caller to hold a spin lock (kernel or NDIS) states it here;
// a caller that does not hold it fails a platform assertion.
#define QX_ASSERT_HELD(lock) \
    QX_PLATFORM_ASSERT(::qx::platform::SpinLockHeldByCurrentThread(lock), #lock " not held by the caller")
