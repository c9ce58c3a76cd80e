/*
 * Keeps the WPS run flags, the two LED timers and the call records in pAd->Wps, and answers the
 * BSS-table and association code from them. WscStateMachineInit has to run before WscResetState or
 * WscCancelTimers, because those cancel the timers it initialises. The two access-point searches
 * share one lookup. The registrar and set-request services note their calls in Wps.Pending, where
 * counters add up and the other fields hold the latest call.
 */
#include "driver/pending/wps.h"

#include "driver/core/cmd_queue.h"
#include "driver/core/mlme_machines.h"
#include "driver/core/mlme_messages.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/include/wsc_ie.h"
#include "driver/sta/scan/bss_table.h"

void WscStart(QXMPAdapter* pAd) {
    pAd->Wps.Ctl.WscRunning = 1;
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WPS start: the WPS engine is not built yet");
}

// Timers are left alone here; WscCancelTimers and WscResetState cancel them.
void WscStop(QXMPAdapter* pAd) {
    pAd->Wps.Ctl.WscRunning = 0;
    // WscStart does not clear this mark, so one left standing would carry over into the next run.
    pAd->Wps.Ctl.WscWalkTimeExpired = 0;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "WPS stop");
}

void WscStopByCmd(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "WPS stop by command not built yet"); }

BOOLEAN WscAPHasSecuritySetting(QXMPAdapter*) { return FALSE; }

void WscLEDTimer(PVOID, PVOID, PVOID, PVOID) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "WPS LED timer not built yet"); }

void WscSkipTurnOffLEDTimer(PVOID, PVOID functionContext, PVOID, PVOID) {
    // The context is the adapter that WscStateMachineInit handed to QXMPInitTimer.
    auto* pAd = static_cast<QXMPAdapter*>(functionContext);
    // The hold is released before the chip test, so chips outside E1xx leave it too; only the
    // re-applied LED state is particular to E1xx.
    pAd->Wps.Ctl.WscSkipTurnOffPending = 0;
    pAd->Wps.Ctl.WscLedCmdHold.Write(0);
    if (!IS_E1XX_CHIP(pAd)) return;
    const UCHAR state = pAd->Chip.Led.LedSavedState.Read();
    QXUSBEnqueueInternalCmd(pAd, INTCMD_SET_LED, &state, sizeof(state));  // timer routines run at dispatch level
}

// On FALSE *msgType is not written, so the caller must test the result first. For EAPOL-Start the
// EAP code is ignored; an EAP frame with any code but request, response or failure is refused.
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

namespace {

// The ScanTab index of the table's only access point, else BSS_NOT_FOUND.
ULONG OnlyApIndex(QXMPAdapter* pAd, const BssTable* apTable) {
    // An empty table and one with several candidates both end here, so Entry[0] is read only when
    // it is the single valid entry.
    if (apTable->BssNr.Read() != 1) return BSS_NOT_FOUND;
    const BssEntry& ap = apTable->Entry[0];
    const BssTable& scanTab = pAd->Mlme.ScanTab;
    for (ULONG i = 0; i < scanTab.BssNr.Read(); ++i) {
        const BssEntry& e = scanTab.Entry[i];
        // The channel has to match as well: an access point listed on channel 6 is not matched by
        // a ScanTab entry with the same BSSID on channel 1. The index returned counts in ScanTab,
        // not in apTable, and the first match wins.
        if (e.Channel == ap.Channel && NdisEqualMemory(e.Bssid, ap.Bssid, MAC_ADDR_LEN)) return i;
    }
    return BSS_NOT_FOUND;
}

}  // namespace

// The BSSID and channel arguments are ignored, and *index is written on every path, so the caller
// need not preset it.
void WscPBCModeAPSearch(QXMPAdapter* pAd, const UCHAR*, UCHAR, BssTable* apTable, ULONG* index) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "WPS PBC access-point search not built yet");
    *index = OnlyApIndex(pAd, apTable);
}

void WscPINModeAPSearch(QXMPAdapter* pAd, const UCHAR*, UCHAR, BssTable* apTable, ULONG* index) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "WPS PIN access-point search not built yet");
    *index = OnlyApIndex(pAd, apTable);
}

void WscCheckWPSAP(BssEntry*) {}

void WscStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, WSC_DIMS.NrState, WSC_DIMS.NrMsg, DropAction, 0, WSC_MSG_BASE);
    // The LED timers already have their callbacks; an LED hold arms the second.
    QXMPInitTimer(pAd, &pAd->Wps.Ctl.WscLedTimer, WscLEDTimer, 0, pAd);
    QXMPInitTimer(pAd, &pAd->Wps.Ctl.WscSkipTurnOffLedTimer, WscSkipTurnOffLEDTimer, 0, pAd);
}

// Goes further than WscStop by cancelling the timers and returning the machine's state and status
// to idle, but leaves the walk-time mark as it is.
void WscResetState(QXMPAdapter* pAd) {
    // Both cancels write the same flag and nothing reads it: the reset goes on whether or not a
    // timer was pending.
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&pAd->Wps.Ctl.WscLedTimer, &cancelled);
    QXMPCancelTimer(&pAd->Wps.Ctl.WscSkipTurnOffLedTimer, &cancelled);
    pAd->Wps.Ctl.WscRunning = 0;
    pAd->Wps.Cfg.WscState = WSC_STATE_IDLE;
    pAd->Wps.Cfg.WscStatus = 0;
}

// The zero length is the whole answer; the buffer keeps its old bytes and must not be read as an
// element.
void WscMakeProbeReqIE(QXMPAdapter*, BOOLEAN, PUCHAR, USHORT* length) { *length = 0; }

void WscMakeAssocReqIE(QXMPAdapter* pAd, PUCHAR buffer, USHORT* length) {
    // Any role other than enrollee is announced as a registrar.
    const UCHAR requestType = pAd->Wps.Ctl.RoleWord == WSC_ROLE_ENROLLEE ? WSC_REQUEST_TYPE_ENROLLEE
                                                                         : WSC_REQUEST_TYPE_WLAN_MANAGER_REGISTRAR;
    // The length byte 14 counts what follows it: 4 bytes of OUI and type, 5 of Version and 5 of
    // Request Type. Attribute ids and lengths go out high byte first.
    const UCHAR element[] = {
        EID_VENDOR_SPECIFIC, 14, WSC_OUI_TYPE[0], WSC_OUI_TYPE[1], WSC_OUI_TYPE[2], WSC_OUI_TYPE[3],
        WSC_ATTR_VERSION >> 8, WSC_ATTR_VERSION & 0xFF, 0x00, 0x01, WSC_VERSION_1,
        WSC_ATTR_REQUEST_TYPE >> 8, WSC_ATTR_REQUEST_TYPE & 0xFF, 0x00, 0x01, requestType,
    };
    // Ties the array to its length byte: 2 header bytes plus 14 make 16. A new attribute has to
    // change both numbers.
    static_assert(sizeof(element) == 16);
    NdisMoveMemory(buffer, element, sizeof(element));
    *length = sizeof(element);
}
void WscSendEapolStart(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WPS EAPOL-Start not built yet"); }

// Leaves WscRunning and the machine's state alone, unlike WscResetState.
void WscCancelTimers(QXMPAdapter* pAd) {
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&pAd->Wps.Ctl.WscLedTimer, &cancelled);
    QXMPCancelTimer(&pAd->Wps.Ctl.WscSkipTurnOffLedTimer, &cancelled);
    ++pAd->Wps.Pending.TimerCancels;
}

void WscInitRegistrarPair(QXMPAdapter* pAd) { ++pAd->Wps.Pending.RegistrarPairInits; }

void WscArmWalkTimer(QXMPAdapter* pAd, ULONG periodMs) { pAd->Wps.Pending.WalkTimerMs = periodMs; }

void WscBuildMessageM2(QXMPAdapter* pAd) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WPS M2 not built yet");
    ++pAd->Wps.Pending.M2Builds;
}

// secondAddress must point to a full MAC address, because it is copied without a null test.
void WscRegistrarEAPAction(QXMPAdapter* pAd, ULONG msgType, ULONG, ULONG, const UCHAR*, const UCHAR* secondAddress) {
    WscPendingCalls& calls = pAd->Wps.Pending;
    ++calls.RegistrarActions;
    calls.LastRegistrarMsgType = msgType;
    NdisMoveMemory(calls.LastRegistrarPeer, secondAddress, MAC_ADDR_LEN);
}

void WscPBCSessionRecord(QXMPAdapter* pAd, const UCHAR* address, UCHAR version, const UCHAR* uuidE,
                         USHORT devicePasswordId, ULONG) {
    WscPendingCalls& calls = pAd->Wps.Pending;
    ++calls.PbcRecords;
    NdisMoveMemory(calls.LastPbcAddress, address, MAC_ADDR_LEN);
    calls.LastPbcVersion = version;
    // The size comes from the destination, so uuidE must supply at least that many bytes.
    NdisMoveMemory(calls.LastPbcUuid, uuidE, sizeof(calls.LastPbcUuid));
    calls.LastPbcPasswordId = devicePasswordId;
    // The count stops at WSC_PBC_SESSIONS_MAX while PbcRecords keeps growing. Addresses are not
    // compared, so the same enrollee recorded twice counts twice.
    if (pAd->Wps.Session.PbcSessionCount < WSC_PBC_SESSIONS_MAX) ++pAd->Wps.Session.PbcSessionCount;
}

// The buffer and length are not looked at, so every input gets the same refusal.
NDIS_STATUS WscSetCustomizedIEParam(QXMPAdapter* pAd, PVOID, ULONG) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "customised WSC element not built yet");
    ++pAd->Wps.Pending.CustomIeCalls;
    return NDIS_STATUS_NOT_SUPPORTED;
}
