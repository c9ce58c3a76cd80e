// Run-time records of the MLME core that start-up and halt touch: the media-disconnect and
// periodic timers armed at the end of initialise, and the MLME buffer pool.
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/include/qxmp_timer.h"

constexpr ULONG MLME_POOL_BUFFERS = 20;
constexpr ULONG MLME_POOL_BUFFER_SIZE = 2048;

struct MlmeCoreState {
    QXMPTimer MediaDisconnectTimer;   // one-shot, 100 ms after start: indicates the initial media state
    QXMPTimer PeriodicTimer;          // the 100 ms tick
    PUCHAR PoolBuffer[MLME_POOL_BUFFERS];
    UCHAR Initialized;                // MlmeInit succeeded and MlmeHalt has not run
};
