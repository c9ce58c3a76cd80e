#include "driver/pending/wps.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/cmd/cmd_queue.h"

void WscStart(QXMPAdapter* pAd) {
    pAd->Wps.Ctl.WscRunning = 1;
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WPS start: the WPS engine is not built yet");
}

void WscStop(QXMPAdapter* pAd) {
    pAd->Wps.Ctl.WscRunning = 0;
    pAd->Wps.Ctl.WscWalkTimeExpired = 0;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "WPS stop");
}

void WscStopByCmd(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "WPS stop by command not built yet"); }

BOOLEAN WscAPHasSecuritySetting(QXMPAdapter*) { return FALSE; }

void WscLEDTimer(PVOID, PVOID, PVOID, PVOID) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "WPS LED timer not built yet"); }

void WscSkipTurnOffLEDTimer(PVOID, PVOID functionContext, PVOID, PVOID) {
    auto* pAd = static_cast<QXMPAdapter*>(functionContext);
    pAd->Wps.Ctl.WscSkipTurnOffPending = 0;
    pAd->Wps.Ctl.WscLedCmdHold = 0;
    if (!IS_E1XX_CHIP(pAd)) return;
    const UCHAR state = pAd->Chip.Led.LedSavedState;
    QXUSBEnqueueInternalCmd(pAd, INTCMD_SET_LED, &state, sizeof(state));  // timer routines run at dispatch level
}

BOOLEAN WscMsgTypeSubst(UCHAR eapolType, UCHAR eapCode, ULONG* msgType) {
    if (eapolType == EAPOL_TYPE_START || (eapolType == EAPOL_TYPE_EAP && eapCode == EAP_CODE_REQUEST)) {
        *msgType = WSC_MSG_EAP_REQ;
    } else if (eapolType == EAPOL_TYPE_EAP && eapCode == EAP_CODE_RESPONSE) {
        *msgType = WSC_MSG_EAP_RSP;
    } else if (eapolType == EAPOL_TYPE_EAP && eapCode == EAP_CODE_FAILURE) {
        *msgType = WSC_MSG_EAP_FAIL;
    } else {
        return FALSE;
    }
    return TRUE;
}
