#include "driver/pending/rate.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

void AsicUpdateProtect(QXMPAdapter*, USHORT operatingMode, ULONG registerMask, UCHAR, UCHAR) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "protection update (mode %u, mask 0x%x) not built yet", operatingMode,
             registerMask);
}

void MlmeDynamicTxRateSwitching(QXMPAdapter*, ULONG, ULONG) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "station rate adaptation not built yet");
}

void StaQuickResponeForRateUpExec(QXMPAdapter*, ULONG, ULONG) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "station quick rate check not built yet");
}

void MlmeSelectTxRateTable(QXMPAdapter*, MacTableEntry*, const UCHAR**, UCHAR*, UCHAR*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "rate-switch tables not built yet");
}

void AsicUpdateAutoFallBackTable(QXMPAdapter*, const UCHAR*, MacTableEntry*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "fallback-rate registers not built yet");
}
