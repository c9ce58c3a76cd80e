// The QXMPTimer wrapper around NDIS miniport timers. Two rules of its own: nothing is
// armed once the adapter is halting, and a cancel remembers that it succeeded.
#pragma once

#include "driver/include/qxmp_timer.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Sets repeat, clears the cancelled mark, initialises the platform timer with the adapter's
// miniport handle, callback and context, then marks the record valid.
void QXMPInitTimer(QXMPAdapter* pAd, QXMPTimer* timer, PNDIS_TIMER_FUNCTION callback, UCHAR repeat,
                   PVOID context);
// Arms the timer for periodMs (periodically when repeat is 1); nothing while halting or
// on a record that was never initialised.
void QXMPSetTimer(QXMPAdapter* pAd, QXMPTimer* timer, ULONG periodMs);
// Cancels the timer. *cancelled is written only when the platform is asked: not for a
// record never initialised, nor for one already marked cancelled.
void QXMPCancelTimer(QXMPTimer* timer, PBOOLEAN cancelled);
