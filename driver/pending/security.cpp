#include "driver/pending/security.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/mlme/mlme_machines.h"

NDIS_STATUS QXMPWPAAddKeyProc(QXMPAdapter*, const void*, ULONG length) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "WPA key install (%u bytes) not built yet", length);
    return NDIS_STATUS_FAILURE;
}

NDIS_STATUS QXMPWPARemoveKey(QXMPAdapter*, const void*, ULONG length) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "WPA key removal (%u bytes) not built yet", length);
    return NDIS_STATUS_FAILURE;
}

void QXMPSetWcidKey(QXMPAdapter*, UCHAR wcid, const void*, ULONG) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "key install for wcid %u not built yet", wcid);
}

BOOLEAN EapolTypeToMsg(UCHAR eapolType, ULONG* msgType) {
    if (eapolType > EAPOL_TYPE_LAST) return FALSE;
    *msgType = eapolType;
    return TRUE;
}

BOOLEAN QXMPCalculateTxMic(QXMPAdapter*, PNDIS_PACKET, const UCHAR*, const CipherKey*, UCHAR) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "Michael MIC not built yet");
    return FALSE;
}

BOOLEAN QXMPSoftEncryptCCMP(QXMPAdapter*, PUCHAR, PUCHAR, ULONG length, UCHAR, CipherKey*, BOOLEAN) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "software CCMP not built yet (%u bytes)", length);
    return FALSE;
}

BOOLEAN QXMPSoftEncryptTKIP(QXMPAdapter*, PUCHAR, PUCHAR, ULONG length, UCHAR, UCHAR, CipherKey*, BOOLEAN) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "software TKIP not built yet (%u bytes)", length);
    return FALSE;
}

BOOLEAN QXMPCkipCalCMIC(QXMPAdapter*, UCHAR*, const UCHAR*, const UCHAR*, PNDIS_PACKET, const CipherKey*,
                        const UCHAR*, const UCHAR*) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "CKIP MIC not built yet");
    return FALSE;
}

BOOLEAN WpiComputeMic(const UCHAR*, const UCHAR*, ULONG blocks, const UCHAR*, UCHAR*) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "WAPI MIC not built yet (%u blocks)", blocks);
    return FALSE;
}

BOOLEAN WpiOfbCrypt(const UCHAR*, const UCHAR*, ULONG length, const UCHAR*, UCHAR*) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "WAPI encryption not built yet (%u bytes)", length);
    return FALSE;
}

void WpaStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, WPA_DIMS.NrState, WPA_DIMS.NrMsg, DropAction, 0, 0);
}

void WapiApStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, WAPI_AE_DIMS.NrState, WAPI_AE_DIMS.NrMsg, DropAction, 0, 0);
}

void WapiStaStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, WAPI_ASUE_DIMS.NrState, WAPI_ASUE_DIMS.NrMsg, DropAction, 0, 0);
}

void PmfStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, PMF_DIMS.NrState, PMF_DIMS.NrMsg, DropAction, 0, 0);
}

void PmfSaQueryRetryTimeout(PVOID, PVOID, PVOID, PVOID) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "SA Query retry not built yet");
}

void PmfSaQueryTimeout(PVOID, PVOID, PVOID, PVOID) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "SA Query time-out not built yet");
}
