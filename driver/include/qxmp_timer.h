// QXMPTimer: the record wrapping an NDIS miniport timer. Every timed action of the driver
// is one of these. The fields are shared between whoever arms and cancels the timer and
// are accessed through driver/include/shared_field.h (no lock).
#pragma once

#include "driver/include/shared_field.h"
#include "platform/ndis/ndis.h"

struct QXMPTimer {
    Shared<UCHAR> Valid;                 // 1 once QXMPInitTimer ran; a zero record only traces
    NDIS_MINIPORT_TIMER Timer;
    Shared<ULONG> Period;                // ms given to the last successful QXMPSetTimer
    Shared<UCHAR> Cancelled;             // 1 after a cancel the platform confirmed
    Shared<UCHAR> Repeat;                // 1 = periodic, anything else = one-shot
};
