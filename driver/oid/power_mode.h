// The station's power-save mode as a request sets it (CAM, maximum and fast power save).
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Records `mode` (PS_MODE_*) as the configured mode and, unless the station's power-save hold
// is set, as the mode in effect; CAM also wakes the chip and leaves power save at once. The
// other modes are entered later by the once-a-second power-save check.
// NDIS_STATUS_INVALID_DATA, with nothing changed, for an unknown mode. Command thread.
NDIS_STATUS QXMPSetPowerMode(QXMPAdapter* pAd, ULONG mode);
