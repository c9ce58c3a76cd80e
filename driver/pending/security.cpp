#include "driver/pending/security.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/mlme/mlme_machines.h"






BOOLEAN WpiComputeMic(const UCHAR*, const UCHAR*, ULONG blocks, const UCHAR*, UCHAR*) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "WAPI MIC not built yet (%u blocks)", blocks);
    return FALSE;
}

BOOLEAN WpiOfbCrypt(const UCHAR*, const UCHAR*, ULONG length, const UCHAR*, UCHAR*) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "WAPI encryption not built yet (%u bytes)", length);
    return FALSE;
}

UCHAR PMF_ExtractBIPAction(QXMPAdapter*, const UCHAR*, ULONG length) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "no integrity group key yet: group frame of %u bytes refused", length);
    return PMF_BIP_FAILED;
}





CipherKey* QXMPLookupPeerGroupKey(QXMPAdapter*, const UCHAR*, UCHAR keyIndex) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_RX, "no ad hoc peer keys yet (key %u)", keyIndex);
    return nullptr;
}

BOOLEAN WpiRxDecryptAndVerify(QXMPAdapter*, ULONG, PUCHAR, ULONG* length, PUCHAR, UCHAR) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_RX, "WAPI decryption not built yet (%u bytes)", *length);
    return FALSE;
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

void QXMPSetPeerGroupKey(QXMPAdapter*, UCHAR, const UCHAR*, UCHAR keyIndex, ULONG, ULONG, const UCHAR*) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "ad hoc peer group key %u not stored: not built yet", keyIndex);
}

void QXMPSetOwnGroupKey(QXMPAdapter*, const UCHAR*, UCHAR keyIndex, ULONG, ULONG, const UCHAR*) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "own ad hoc group key %u not installed: not built yet", keyIndex);
}

void QXMPInitCipherAttrib(QXMPAdapter*, MacTableEntry* entry) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "cipher attributes of WCID %u not set: not built yet",
             entry != nullptr ? entry->Aid : 0);
}
