#include "driver/core/qxmp_timer.h"

#include <atomic>

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

namespace {

template <typename T>
T Load(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <typename T>
void Store(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

}  // namespace

void QXMPInitTimer(QXMPAdapter* pAd, QXMPTimer* timer, PNDIS_TIMER_FUNCTION callback, UCHAR repeat,
                   PVOID context) {
    Store<UCHAR>(timer->Repeat, repeat);
    Store<UCHAR>(timer->Cancelled, 0);
    NdisMInitializeTimer(&timer->Timer, pAd->Lifecycle.MiniportAdapterHandle, callback, context);
    Store<UCHAR>(timer->Valid, 1);
}

void QXMPSetTimer(QXMPAdapter* pAd, QXMPTimer* timer, ULONG periodMs) {
    if (QXMPTestFlag(pAd, ADAPTER_REFUSE_SET_TIMER)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TIMER, "halting: timer %p not armed", static_cast<void*>(timer));
        return;
    }
    if (Load(timer->Valid) == 0) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_TIMER, "timer %p was never initialised", static_cast<void*>(timer));
        return;
    }
    Store<ULONG>(timer->Period, periodMs);
    Store<UCHAR>(timer->Cancelled, 0);
    if (Load(timer->Repeat) == 1)
        NdisMSetPeriodicTimer(&timer->Timer, periodMs);
    else
        NdisMSetTimer(&timer->Timer, periodMs);
}

void QXMPCancelTimer(QXMPTimer* timer, PBOOLEAN cancelled) {
    if (Load(timer->Valid) == 0) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_TIMER, "timer %p was never initialised", static_cast<void*>(timer));
        return;
    }
    if (Load(timer->Cancelled) == 0) NdisMCancelTimer(&timer->Timer, cancelled);
    if (*cancelled) Store<UCHAR>(timer->Cancelled, 1);
}
