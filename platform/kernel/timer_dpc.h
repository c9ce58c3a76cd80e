// Kernel timers and deferred procedure calls. DPCs and timer callbacks run at dispatch
// level on the platform's timer and DPC service thread.
#pragma once

#include "platform/kernel/sync.h"

struct KDPC;
using PKDPC = KDPC*;
using PKDEFERRED_ROUTINE = void (*)(PKDPC dpc, PVOID deferredContext, PVOID systemArgument1,
                                    PVOID systemArgument2);

struct KDPC {
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    UCHAR Inserted;  // queued and not yet run (platform-owned)
    KDPC* Next;      // platform-owned queue link
};

struct KTIMER {
    DISPATCHER_HEADER Header;
    LONGLONG DueTime;  // platform-owned: absolute due time on the clock
    LONG Period;       // milliseconds, 0 for a one-shot timer
    PKDPC Dpc;
    UCHAR Inserted;    // armed (platform-owned)
    KTIMER* Next;      // platform-owned queue link
};
using PKTIMER = KTIMER*;

void KeInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context);
BOOLEAN KeInsertQueueDpc(PKDPC dpc, PVOID systemArgument1, PVOID systemArgument2);
BOOLEAN KeRemoveQueueDpc(PKDPC dpc);

void KeInitializeTimer(PKTIMER timer);
// dueTime < 0: relative, > 0: absolute system time, 0: due at once. Returns TRUE when
// the timer was already armed.
BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc);
BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG periodMs, PKDPC dpc);
// Returns TRUE when the timer was armed.
BOOLEAN KeCancelTimer(PKTIMER timer);

namespace qx::platform {

// Timers currently armed, over the whole platform.
int ArmedTimerCount();
// Blocks the caller (passive level) until every queued DPC and due timer callback ran.
void FlushDpcs();

}  // namespace qx::platform
