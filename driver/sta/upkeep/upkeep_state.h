// Station upkeep: roaming configuration and bookkeeping, channel quality.
//
// The roaming fields are read and written by the roaming check (command thread or MLME
// thread, never both at once: the once-a-second work does not run while connect control
// scans); the receive marks only by the channel-quality routine of the once-a-second work.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

// Roaming defaults (no configuration writes them yet). With the client-extension roaming
// rules a candidate must beat the current RSSI by more than this margin; 6 dB is about one
// rate step and keeps a station from swinging between two access points of similar strength.
constexpr UCHAR DEFAULT_ROAM_DELTA_THRESHOLD = 6;
// No absolute floor for candidates (0 disables it).
constexpr CHAR DEFAULT_ROAM_MIN_RSSI = 0;

struct UpkeepState {
    UCHAR RoamDeltaThreshold;    // dB a candidate must beat the current RSSI by (client-extension rules)
    CHAR RoamMinRssi;            // dBm floor of candidates; 0: not applied
    CHAR RoamHoldCount;          // roaming decisions deferred in a row (client-extension rules)
    ULONG RoamCount;             // roaming requests posted
    Shared<ULONGLONG> RxOkMark;          // RxGoodFrameCount at the previous channel-quality run
    Shared<ULONG> RxErrMark;             // RxErrorCount at the previous channel-quality run
};
