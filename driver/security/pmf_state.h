// Protected management frames: the SA Query machine's transaction identifier and the
// registry switch that admits the PMF test request.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

struct PmfMachineState {
    // Identifier of the station's last SA Query request (0 until the first). Written by the
    // machine's actions and the retry timer: through shared_field.h.
    Shared<USHORT> SaQueryTransactionId;
    // The station queued its own protected disassociation or deauthentication: the access point
    // drops the keys with it, so nothing queued after it is sealed. Cleared at link down.
    // Written under MgmtRingLock, cleared by the MLME thread: through shared_field.h.
    Shared<UCHAR> MgmtSealEnded;
    // Registry "PMFTest": non-zero admits the PMF test request; off by default.
    UCHAR TestRequestEnabled;
};
