// Microsecond delays. Callers that may block sleep; callers holding a spin lock or running
// in a completion routine busy-wait in 50-microsecond steps, so they keep such delays short.
#pragma once

#include "platform/kernel/nt_types.h"

// Waits at least us microseconds: sleeps at passive level, otherwise stalls.
void QXMPusecDelay(ULONG us);
// Always stalls: us / 50 stalls of 50 microseconds, then one of the remainder if any.
void QXMPusecStall(ULONG us);
// The same stall, used by the E1F6 transmit-shaping calibration.
void QXMPusecStallTxShaping(ULONG us);
