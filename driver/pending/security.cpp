#include "driver/pending/security.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/mlme/mlme_machines.h"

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

UCHAR QXMPSoftEncryptCCMPMlme(QXMPAdapter*, PUCHAR, PUCHAR, ULONG bodyLength, UCHAR, CipherKey*) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "software CCMP of management frames not built yet (%u bytes)", bodyLength);
    return 0;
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

BOOLEAN QXMPSoftDecryptCCMPMlme(QXMPAdapter*, PUCHAR, PUCHAR, ULONG payloadLength, CipherKey*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "software CCMP not built yet: %u bytes not decrypted", payloadLength);
    return FALSE;
}

BOOLEAN QXMPSoftDecryptTKIP(QXMPAdapter*, PUCHAR, PUCHAR, ULONG length, UCHAR, CipherKey*, BOOLEAN) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_RX, "software TKIP decryption not built yet (%u bytes)", length);
    return FALSE;
}

BOOLEAN QXMPSoftDecryptCCMP(QXMPAdapter*, PUCHAR, PUCHAR, ULONG length, CipherKey*, BOOLEAN) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_RX, "software CCMP decryption not built yet (%u bytes)", length);
    return FALSE;
}

BOOLEAN QXMPCkipRxCheck(QXMPAdapter*, PUCHAR, ULONG mpduLength, BOOLEAN) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_RX, "CKIP receive check not built yet (%u bytes)", mpduLength);
    return FALSE;
}

BOOLEAN WpiRxDecryptAndVerify(QXMPAdapter*, ULONG, PUCHAR, ULONG* length, PUCHAR, UCHAR) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_RX, "WAPI decryption not built yet (%u bytes)", *length);
    return FALSE;
}

BOOLEAN QXMPTkipCompareMic(QXMPAdapter*, const UCHAR*, const UCHAR*, const UCHAR*, const UCHAR*, ULONG length, UCHAR) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_RX, "Michael check not built yet (%u bytes)", length);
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
