// The USB host controller: the thread on which completed USB requests are handed back to the
// driver. A lower USB device that finishes an IRP passes it here; the host-controller thread
// runs IoCompleteRequest, and with it the driver's completion routines, at dispatch level,
// asynchronously to whoever submitted the IRP. The thread is a platform thread: the virtual
// clock knows it, and it waits in platform waits.
#pragma once

#include <cstdint>

#include "platform/kernel/clock.h"
#include "platform/kernel/io.h"

namespace qx::platform {

// Starts the host-controller thread. Calls nest: each start needs a stop, and the thread
// ends at the last stop (after completing every IRP it was handed). One per process, shared
// by every simulated device; each simulated device holds a start for its lifetime. Passive level.
void StartHostController();
void StopHostController();
bool HostControllerRunning();
// True on the host-controller thread.
bool IsHostControllerThread();

// Hands a finished IRP (IoStatus already set) to the host controller, which completes it on
// its thread at dispatch level. The lower device must have marked the IRP pending
// (IoMarkIrpPending) and return STATUS_PENDING from its dispatch. Callable up to dispatch level.
void HostControllerCompleteIrp(PIRP irp);

// Timed work on the host-controller thread, run at dispatch level when the clock reaches
// `due` (ClockNow() units). Returns an id for cancelling; ids are never 0.
using HostControllerCallback = void (*)(PVOID context);
uint64_t HostControllerScheduleAt(Ticks due, HostControllerCallback callback, PVOID context);
// Removes a scheduled callback; returns true when it was removed before it ran. When the
// callback is running at this moment, waits until it has returned (unless called from it).
bool HostControllerCancelScheduled(uint64_t id);

// Waits until every IRP handed over before the call has been completed. Not on the
// host-controller thread.
void FlushHostController();
// IRPs the host controller has completed since the process started.
uint64_t HostControllerCompletedCount();

}  // namespace qx::platform
