// Miniport timers over the kernel timer and DPC: the callback runs at dispatch level on
// the platform's DPC thread.
#include "platform/kernel/irql.h"
#include "platform/ndis/ndis.h"

namespace {

void MiniportTimerDpc(PKDPC dpc, PVOID deferredContext, PVOID, PVOID) {
    auto* timer = static_cast<PNDIS_MINIPORT_TIMER>(deferredContext);
    timer->MiniportTimerFunction(dpc, timer->MiniportTimerContext, nullptr, nullptr);
}

LARGE_INTEGER RelativeMs(UINT ms) {
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(ms) * qx::platform::kTicksPerMs;
    return due;
}

}  // namespace

void NdisMInitializeTimer(PNDIS_MINIPORT_TIMER timer, NDIS_HANDLE miniportAdapterHandle,
                          PNDIS_TIMER_FUNCTION timerFunction, PVOID functionContext) {
    QX_PLATFORM_ASSERT(timerFunction != nullptr, "NdisMInitializeTimer without a timer function");
    // Re-initialising an armed timer would drop it from the platform's timer list while it
    // is still linked there; the real platform corrupts its list the same way.
    if (timer->Timer.Header.Type == QX_OBJECT_TIMER && timer->Timer.Header.Initialized && timer->Timer.Inserted) {
        qx::platform::AssertFailed("NdisMInitializeTimer on an armed timer", __FILE__, __LINE__);
        return;
    }
    KeInitializeTimer(&timer->Timer);
    KeInitializeDpc(&timer->Dpc, MiniportTimerDpc, timer);
    timer->MiniportTimerFunction = timerFunction;
    timer->MiniportTimerContext = functionContext;
    timer->Miniport = miniportAdapterHandle;
    timer->NextDeferredTimer = nullptr;
}

void NdisMSetTimer(PNDIS_MINIPORT_TIMER timer, UINT millisecondsToDelay) {
    KeSetTimerEx(&timer->Timer, RelativeMs(millisecondsToDelay), 0, &timer->Dpc);
}

void NdisMSetPeriodicTimer(PNDIS_MINIPORT_TIMER timer, UINT millisecondsPeriod) {
    KeSetTimerEx(&timer->Timer, RelativeMs(millisecondsPeriod), static_cast<LONG>(millisecondsPeriod), &timer->Dpc);
}

void NdisMCancelTimer(PNDIS_MINIPORT_TIMER timer, PBOOLEAN timerCancelled) {
    // Disarm first, then take back an expiry whose callback is queued but not yet started.
    BOOLEAN armed = KeCancelTimer(&timer->Timer);
    BOOLEAN queued = KeRemoveQueueDpc(&timer->Dpc);
    *timerCancelled = (armed || queued) ? TRUE : FALSE;
}
