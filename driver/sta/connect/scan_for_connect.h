// Whether the station's connect machine scans for its network itself: the scan-for-connect
// control byte is 1 and the client extensions are off (bit 0 of the CCX control word clear).
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

BOOLEAN QXMPCheckCntlFlag(const QXMPAdapter* pAd);
