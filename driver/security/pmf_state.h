// Protected management frames: the SA Query machine's transaction identifier and the
// registry switch that admits the PMF test request.
#pragma once

#include "platform/kernel/nt_types.h"

struct PmfMachineState {
    // Identifier of the station's last SA Query request (0 until the first). Written by the
    // machine's actions and the retry timer: through shared_field.h.
    USHORT SaQueryTransactionId;
    // Registry "PMFTest": non-zero admits the PMF test request; off by default.
    UCHAR TestRequestEnabled;
};
