#include "driver/pending/txpower.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

NDIS_STATUS LoadExtPwrTab(QXMPAdapter* pAd) {
    pAd->TxPower.Cfg.ExtPwrTabLoaded = 0;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "no external power table loaded");
    return NDIS_STATUS_FAILURE;
}

void QXMPSetSingleSKUParameters(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "single-SKU set-up not done yet");
}

void ReadPerChannelPowerDeltaE1A4(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "E1A4 per-channel power deltas not read yet");
}

void LoadTxPowerInfoFromEepromE1F6(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "E1F6-class per-rate powers not read yet");
}
