/*
 * Holds the periodic and the quick rate-check entry points for AGS and AGSv2 tables. All four
 * share one parameter list, so a caller can pick one by table type without changing its arguments.
 * Each body only traces and leaves the statistics untouched.
 */
#include "driver/pending/rate.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

void MlmeDynamicTxRateSwitchingAGSv2(QXMPAdapter*, MacTableEntry*, const UCHAR*, UCHAR, RateSwitchTxStats*, UCHAR) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "AGSv2 rate switching not built yet");
}

void MlmeDynamicTxRateSwitchingAGS(QXMPAdapter*, MacTableEntry*, const UCHAR*, UCHAR, RateSwitchTxStats*, UCHAR) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "AGS rate switching not built yet");
}

// Ignores its arguments just as the periodic routines do.
void StaQuickResponeForRateUpExecAGSv2(QXMPAdapter*, MacTableEntry*, const UCHAR*, UCHAR, RateSwitchTxStats*, UCHAR) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "AGSv2 quick rate check not built yet");
}

void StaQuickResponeForRateUpExecAGS(QXMPAdapter*, MacTableEntry*, const UCHAR*, UCHAR, RateSwitchTxStats*, UCHAR) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "AGS quick rate check not built yet");
}
