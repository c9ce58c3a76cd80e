#include "driver/pending/rate.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

void MlmeDynamicTxRateSwitching(QXMPAdapter*, ULONG, ULONG) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "station rate adaptation not built yet");
}

void StaQuickResponeForRateUpExec(QXMPAdapter*, ULONG, ULONG) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "station quick rate check not built yet");
}
