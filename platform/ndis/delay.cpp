// Sleeps, stalls and the two clocks NDIS offers, all on the platform's one clock.
#include "platform/kernel/irql.h"
#include "platform/ndis/ndis.h"

void NdisMSleep(ULONG microsecondsToSleep) {
    QX_ASSERT_MAY_BLOCK("NdisMSleep");
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) return;  // reported once, by the line above
    LARGE_INTEGER interval;
    interval.QuadPart = -static_cast<LONGLONG>(microsecondsToSleep) * qx::platform::kTicksPerUs;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

void NdisStallExecution(UINT microsecondsToStall) { KeStallExecutionProcessor(microsecondsToStall); }

void NdisGetSystemUpTime(PULONG systemUpTime) {
    *systemUpTime = static_cast<ULONG>(qx::platform::ClockNow() / qx::platform::kTicksPerMs);
}

void NdisGetCurrentSystemTime(PLARGE_INTEGER systemTime) { KeQuerySystemTime(systemTime); }
