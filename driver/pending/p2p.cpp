/*
 * Answers the driver's Wi-Fi Direct calls with small fixed behaviour, so scan, sync, association
 * and link code can call in without special cases. Many routines only trace, and the queries among
 * them return FALSE. The ones with an effect work on pAd->P2p: start-up and stop write the same
 * disabled state, event posting records and signals, and the service's set requests are counted in
 * Pending. Three timer routines do no work themselves but queue an internal command. Routines with
 * an output parameter fill it on every call, so a caller can read it afterwards.
 */
#include "driver/pending/p2p.h"

#include "driver/core/cmd_queue.h"
#include "driver/core/mlme_machines.h"
#include "driver/include/adapter.h"
#include "driver/include/hw_register_access.h"
#include "driver/include/trace_flags.h"
#include "driver/include/vendor_ie.h"

void P2pEventMaintain(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "Wi-Fi Direct events not built yet"); }

void P2pPeriodicExec(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "Wi-Fi Direct periodic work not built yet"); }

void P2pGPTimeOutHandle(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "notice-of-absence phase not built yet"); }

void P2pExecCommand(QXMPAdapter*, ULONG, const P2pCommandRecord*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "Wi-Fi Direct command not built yet"); }

// Only the latest type is kept while the count keeps rising: posting types 3 and then 5 before the
// service looks leaves LastPostedEvent at 5 and the count two higher.
void P2pIndicateEvent(QXMPAdapter* pAd, ULONG eventType) {
    P2pControl& ctl = pAd->P2p.Ctl;
    ctl.LastPostedEvent = eventType;
    ++ctl.PostedEventCount;
    // The event is set last, so a thread it wakes finds the type and count already updated. The
    // service may not have registered an event, in which case the record alone remains. Wait is
    // FALSE because no wait call follows directly.
    if (ctl.ServiceEvent != nullptr) KeSetEvent(ctl.ServiceEvent, 0, FALSE);
}

void P2pResetState(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "Wi-Fi Direct reset not built yet"); }

void P2pPeerTableInit(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "Wi-Fi Direct peer table not built yet"); }

void P2pSetIdle(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "Wi-Fi Direct idle not built yet"); }

void P2pGoSwitchChannel(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "group owner channel restore not built yet"); }

// Writes the same two values as QXMPInitP2P, so a stop brings these fields back to their start-up
// state; the peer table, the event record and the Pending counters keep their contents.
void P2pDisable(QXMPAdapter* pAd) {
    pAd->P2p.P2pDiscoveryState = P2P_DISABLE;
    // The absence state is a shared field and has to go through Write, unlike the plain discovery
    // state above.
    pAd->P2p.GoAbsence.State.Write(P2P_GO_ABSENCE_NONE);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "Wi-Fi Direct stop: only the discovery state is cleared");
}

void P2pStopGo(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "group-owner stop not built yet"); }

void P2pResetListenState(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "listen reset not built yet"); }

void P2pCheckPeerListed(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "peer check not built yet"); }

// The entry is chosen by index alone and the address argument plays no part, so the caller must
// pass the index of the entry it means.
void P2pPeerTableDelete(QXMPAdapter* pAd, UCHAR index, const UCHAR*) {
    // Valid indexes run from 0 to P2P_PEER_TABLE_SIZE - 1; a larger one is ignored, which keeps
    // the zeroing inside the table.
    if (index < P2P_PEER_TABLE_SIZE) NdisZeroMemory(&pAd->P2p.Ctl.PeerTable[index], sizeof(P2pPeerEntry));
}

void P2pStartGroupFormationAsGo(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "standing group owner start not built yet");
}

// The mark is written whatever the frame holds, so result must point to a valid byte, and the
// caller never reads an unset value.
void P2pMlmeTxStatusMark(QXMPAdapter*, const UCHAR*, UCHAR* result) {
    *result = 0;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "action-frame status marks not built yet");
}

void P2pMlmeTxAckDone(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "action-frame acknowledgement not built yet"); }

void P2pDisconnectClients(QXMPAdapter*, UCHAR selector) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "client disconnect (selector %u) not built yet", selector);
}

// Puts discovery and absence into known disabled states, so that code testing them after start-up
// does not depend on what the adapter memory held.
void QXMPInitP2P(QXMPAdapter* pAd) {
    pAd->P2p.P2pDiscoveryState = P2P_DISABLE;
    pAd->P2p.GoAbsence.State.Write(P2P_GO_ABSENCE_NONE);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "Wi-Fi Direct defaults not built yet: disabled");
}

void P2pResumeTxAfterAbsence(QXMPAdapter*, const void*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "absence hold not built yet: nothing to release");
}

void P2pClientLeaveGroup(QXMPAdapter*, MacTableEntry*, const UCHAR*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "Wi-Fi Direct client leave not built yet");
}

// The answer is 255 for any body, including one of length 0. Since "no reason" is 255 and not 0, a
// caller has to compare with P2P_MINOR_REASON_NONE rather than test for zero.
void P2pPeerGroupLeave(QXMPAdapter*, const UCHAR*, ULONG length, UCHAR* minorReason) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "Wi-Fi Direct elements of %u bytes not parsed yet", length);
    *minorReason = P2P_MINOR_REASON_NONE;
}

void P2pScanDoneUpdateState(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "Wi-Fi Direct scan-done states not built yet");
}

void P2PStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    // The dimensions come from P2P_DIMS, so the storage behind table must be sized from the same
    // constant. DropAction is the default handler, which means a message sent to this machine is
    // dropped until an action is installed for it.
    StateMachineInit(sm, table, P2P_DIMS.NrState, P2P_DIMS.NrMsg, DropAction, 0, 0);
}

// Queues the stop instead of doing it in the timer routine, leaving the work to the consumer of
// the command queue. The context is cast without a check, so the timer must have been initialised
// with the adapter as its context.
void P2PStopGoTimer(PVOID, PVOID functionContext, PVOID, PVOID) {
    QXUSBEnqueueInternalCmd(static_cast<QXMPAdapter*>(functionContext), INTCMD_P2P_STOP_GO, nullptr, 0);
}

void P2PCTWindowTimer(PVOID, PVOID, PVOID, PVOID) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "CTWindow end not built yet");
}

// Works like P2PStopGoTimer; the command has no payload, so whoever handles it must take what it
// needs from the adapter.
void P2pConnectTimeoutTimer(PVOID, PVOID functionContext, PVOID, PVOID) {
    QXUSBEnqueueInternalCmd(static_cast<QXMPAdapter*>(functionContext), INTCMD_P2P_ABORT_CONNECT, nullptr, 0);
}

void P2pWpsTimeoutTimer(PVOID, PVOID, PVOID, PVOID) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "Wi-Fi Direct WPS time-out not built yet");
}

// The phase change itself belongs to the command's handler; this routine only requests it.
void P2pNoaSwitchTimer(PVOID, PVOID functionContext, PVOID, PVOID) {
    QXUSBEnqueueInternalCmd(static_cast<QXMPAdapter*>(functionContext), INTCMD_P2P_GP_TIMEOUT, nullptr, 0);
}

void P2pPreAbsenceTimer(PVOID, PVOID, PVOID, PVOID) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "absence hold not built yet");
}

void P2pPeerPublicActionDispatch(QXMPAdapter*, MlmeQueueElem*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "Wi-Fi Direct public action not handled yet");
}

void P2pPeerGasInitReqAction(QXMPAdapter*, MlmeQueueElem*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "GAS initial request not handled yet");
}

void P2pPeerGasInitRspAction(QXMPAdapter*, MlmeQueueElem*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "GAS initial response not handled yet");
}

void P2pPeerGasComebackReqAction(QXMPAdapter*, MlmeQueueElem*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "GAS comeback request not handled yet");
}

void P2pPeerGasComebackRspAction(QXMPAdapter*, MlmeQueueElem*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "GAS comeback response not handled yet");
}

// FALSE tells the caller that the scan was not taken over, so the caller still has to run it.
BOOLEAN P2pGoScanAbsence(QXMPAdapter*, const MlmeScanReq*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "group-owner absence scan not built yet");
    return FALSE;
}

// Returns without a trace, and FALSE for every SSID, so no connect request is delayed here.
BOOLEAN P2pInfraConnectHeldOff(QXMPAdapter*, const UCHAR*, UCHAR) { return FALSE; }

BOOLEAN P2pListenChannelSwitch(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "group owner listen phase not built yet");
    return FALSE;
}

void P2pStartBeaconTx(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "group owner beacons not built yet"); }

void PeerP2pProbeReq(QXMPAdapter*, MlmeQueueElem*, BOOLEAN listen) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "Wi-Fi Direct probe answer not built yet (listen %u)", listen);
}

void P2pStopBeaconTx(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "group-owner beacons not built yet"); }

void P2pGoBeaconRefresh(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "group-owner beacon refresh not built yet");
}

BOOLEAN P2pPeerProbeReqParse(QXMPAdapter*, MlmeQueueElem*) { return FALSE; }

// A length of 0 is reported and frame is left untouched, so a caller that advances by the length
// stays at the same position.
void P2pMakeProbeWscIE(QXMPAdapter*, UCHAR subtype, PUCHAR, ULONG* length) {
    *length = 0;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "group-owner WPS element of subtype %u not built yet", subtype);
}

BOOLEAN PeerP2pBeaconProbeRspAtScan(QXMPAdapter*, MlmeQueueElem*, USHORT, UCHAR channel) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "no Wi-Fi Direct peer table yet: frame on channel %u not recognised", channel);
    return FALSE;
}

// The trace reads the channel from elem, so elem must point to a received frame's element.
void PeerP2pBeacon(QXMPAdapter*, const UCHAR*, MlmeQueueElem* elem) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "no absence schedule yet: group owner's beacon on channel %u", elem->Channel);
}

// The caller must leave room for 6 bytes at frame. length receives only the size of this element,
// not a running total, so the caller adds it to its own offset.
void P2pAppendP2pIE(QXMPAdapter*, UCHAR kind, UCHAR, PUCHAR frame, ULONG* length) {
    frame[0] = EID_VENDOR_SPECIFIC;
    // The length byte counts what follows the two header bytes: with a 4-byte prefix it is 4,
    // while the reported total is 2 + 4 = 6.
    frame[1] = sizeof(P2P_IE_PREFIX);
    NdisMoveMemory(frame + ELEMENT_HEADER_BYTES, P2P_IE_PREFIX, sizeof(P2P_IE_PREFIX));
    *length = ELEMENT_HEADER_BYTES + sizeof(P2P_IE_PREFIX);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "Wi-Fi Direct attributes not built yet: bare element (kind %u)", kind);
}

void P2pJoinBeaconCheck(QXMPAdapter*, MlmeQueueElem*, const UCHAR*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "Wi-Fi Direct join check not built yet");
}

void P2pSendProbeRsp(QXMPAdapter*, UCHAR role) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "Wi-Fi Direct probe response (role %u) not built yet", role);
}

void P2pWPADone(QXMPAdapter*, MacTableEntry*, UCHAR flag) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "Wi-Fi Direct handshake end (%u) not built yet", flag);
}
void P2pLinkUp(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "Wi-Fi Direct link-up state not built yet"); }
void P2pLinkDown(QXMPAdapter*, UCHAR peerInitiated) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "Wi-Fi Direct link down (%u) not built yet", peerInitiated);
}

void P2pHwRegTestCmd(QXMPAdapter*, const HwRegisterAccess* record) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_OID, "Wi-Fi Direct test command 0x%08x not built yet", record->Value);
}

// Each call is counted and overwrites the address of the one before. The copy takes the full size
// of LastConnectAddress whatever length says, so deviceAddr must hold a whole address; length is
// used only in the trace.
NDIS_STATUS P2pConnectAsClient(QXMPAdapter* pAd, ULONG length, const UCHAR* deviceAddr) {
    P2pPendingCalls& calls = pAd->P2p.Pending;
    ++calls.ConnectsAsClient;
    NdisMoveMemory(calls.LastConnectAddress, deviceAddr, sizeof calls.LastConnectAddress);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_OID, "Wi-Fi Direct connect as client (%u bytes) not built yet", length);
    // A failure status lets the requester see that no connection is under way, although the call
    // was recorded.
    return NDIS_STATUS_NOT_SUPPORTED;
}

void P2pSetDefaultConfig(QXMPAdapter* pAd) {
    ++pAd->P2p.Pending.DefaultConfigs;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_OID, "Wi-Fi Direct defaults not built yet");
}

// Reads just the first byte of the record, so record must not be null; the count tells repeated
// loads apart even when that byte is the same.
void P2pSetPersistentTable(QXMPAdapter* pAd, const UCHAR* record) {
    P2pPendingCalls& calls = pAd->P2p.Pending;
    ++calls.PersistentTables;
    calls.LastPersistentFirstByte = record[0];
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_OID, "Wi-Fi Direct persistent table not built yet");
}
