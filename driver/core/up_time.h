// The platform's up-time in milliseconds: every time stamp and age of the station machines is
// a difference of two of these (unsigned 32-bit arithmetic).
#pragma once

#include "platform/ndis/ndis.h"

inline ULONG UpTimeMs() {
    ULONG now = 0;
    NdisGetSystemUpTime(&now);
    return now;
}
