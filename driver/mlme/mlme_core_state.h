// Run-time records of the MLME core that start-up and halt touch: the media-disconnect and
// periodic timers armed at the end of initialise, the MLME buffer pool and the shift
// register of the jitter byte source.
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/include/qxmp_timer.h"
#include "driver/mlme/mlme_pool.h"

struct MlmeCoreState {
    QXMPTimer MediaDisconnectTimer;   // one-shot, 100 ms after start: indicates the initial media state
    QXMPTimer PeriodicTimer;          // the 100 ms tick
    MlmeMemoryPool Pool;
    ULONG LfsrState;                  // shift register of LfsrRandomByte; never 0 once seeded
    UCHAR Initialized;                // MlmeInit succeeded and MlmeHalt has not run
};
