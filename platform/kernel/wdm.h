// The kernel platform as the driver sees it.
#pragma once

#include "platform/kernel/clock.h"
#include "platform/kernel/files.h"
#include "platform/kernel/interlocked.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/lookaside.h"
#include "platform/kernel/nt_types.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/timer_dpc.h"

// TRUE when the running system supports at least the given WDM version.
BOOLEAN IoIsWdmVersionAvailable(UCHAR majorVersion, UCHAR minorVersion);

namespace qx::platform {
// The WDM version the simulated system offers (6.0 unless a test or the host sets another).
void SetWdmVersion(UCHAR majorVersion, UCHAR minorVersion);
}
