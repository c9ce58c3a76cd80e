/*
 * Wraps the platform's miniport timers in a record with its own state. QXMPInitTimer must come
 * first, because Valid gates both arming and cancelling. Cancelled is cleared by each arming and
 * set by a successful cancel, so a cancelled timer can be armed again without another
 * initialisation.
 */
#include "driver/core/qxmp_timer.h"

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"

void QXMPInitTimer(QXMPAdapter* pAd, QXMPTimer* timer, PNDIS_TIMER_FUNCTION callback, UCHAR repeat,
                   PVOID context) {
    timer->Repeat.Write(repeat);
    timer->Cancelled.Write(0);
    NdisMInitializeTimer(&timer->Timer, pAd->Lifecycle.MiniportAdapterHandle, callback, context);
    // Set last, so the record is not accepted before the platform timer is set up.
    timer->Valid.Write(1);
}

void QXMPSetTimer(QXMPAdapter* pAd, QXMPTimer* timer, ULONG periodMs) {
    if (QXMPTestFlag(pAd, ADAPTER_REFUSE_SET_TIMER)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TIMER, "halting: timer %p not armed", static_cast<void*>(timer));
        return;
    }
    if (timer->Valid.Read() == 0) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_TIMER, "timer %p was never initialised", static_cast<void*>(timer));
        return;
    }
    timer->Period.Write(periodMs);
    // Cleared before arming, or a later cancel would be skipped as already done.
    timer->Cancelled.Write(0);
    if (timer->Repeat.Read() == 1)
        NdisMSetPeriodicTimer(&timer->Timer, periodMs);
    else
        NdisMSetTimer(&timer->Timer, periodMs);
}

void QXMPCancelTimer(QXMPTimer* timer, PBOOLEAN cancelled) {
    if (timer->Valid.Read() == 0) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_TIMER, "timer %p was never initialised", static_cast<void*>(timer));
        return;
    }
    if (timer->Cancelled.Read() == 0) NdisMCancelTimer(&timer->Timer, cancelled);
    if (*cancelled) timer->Cancelled.Write(1);
}
