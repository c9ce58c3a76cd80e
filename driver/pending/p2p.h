// Placeholders of Wi-Fi Direct, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "driver/core/state_machine.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

struct P2pCommandRecord;

// Re-posts pending Wi-Fi Direct user events. Placeholder: nothing.
void P2pEventMaintain(QXMPAdapter* pAd);
// The Wi-Fi Direct per-tick work. Placeholder: nothing.
void P2pPeriodicExec(QXMPAdapter* pAd);
// Switches between the absent and present phases of a notice-of-absence schedule. Placeholder: nothing.
void P2pGPTimeOutHandle(QXMPAdapter* pAd);
// Runs one command of the user-mode Wi-Fi Direct service. Placeholder: runs nothing.
void P2pExecCommand(QXMPAdapter* pAd, ULONG length, const P2pCommandRecord* record);

// Resets Wi-Fi Direct to its configuration defaults. Placeholder: nothing.
void P2pResetState(QXMPAdapter* pAd);
// Clears the peer table. Placeholder: there is no peer table yet.
void P2pPeerTableInit(QXMPAdapter* pAd);
// Discovery state idle, listen sub-state 2, phase counter 0. Placeholder: nothing.
void P2pSetIdle(QXMPAdapter* pAd);
// Switches a running group owner back to its operating channel and bandwidth.
// Placeholder: nothing.
void P2pGoSwitchChannel(QXMPAdapter* pAd);

// ---- Services the command thread calls ----
// Stops Wi-Fi Direct operation. Placeholder: only the discovery state becomes P2P_DISABLE.
void P2pDisable(QXMPAdapter* pAd);
// Stops group-owner operation. Placeholder: nothing.
void P2pStopGo(QXMPAdapter* pAd);
// Resets the listen sub-state fields. Placeholder: nothing.
void P2pResetListenState(QXMPAdapter* pAd);
// Resets the stored connect target when it matches the current peer. Placeholder: nothing.
void P2pCheckPeerListed(QXMPAdapter* pAd);
// Deletes one peer-table entry. Placeholder: the entry is zeroed.
void P2pPeerTableDelete(QXMPAdapter* pAd, UCHAR index, const UCHAR deviceAddr[6]);
// Starts group formation as a standing group owner. Placeholder: nothing.
void P2pStartGroupFormationAsGo(QXMPAdapter* pAd);
// Marks an outgoing Wi-Fi Direct action frame whose acknowledgement is to be reported:
// *result 7 when it is a negotiation, invitation or discoverability frame, anything else
// when not marked. Placeholder: *result 0, nothing is marked.
void P2pMlmeTxStatusMark(QXMPAdapter* pAd, const UCHAR* frame, UCHAR* result);
// The marked Wi-Fi Direct frame was acknowledged. Placeholder: nothing.
void P2pMlmeTxAckDone(QXMPAdapter* pAd);
// Deauthenticates a selected set of the group's stations. Placeholder: nothing is sent.
void P2pDisconnectClients(QXMPAdapter* pAd, UCHAR selector);

// Posts an event of `eventType` to the user-mode Wi-Fi Direct service and signals its
// registered event. Placeholder (NOT DONE: no event record is filled for the service): the
// type is kept as the last posted event, counted, and the registered event is set.
void P2pIndicateEvent(QXMPAdapter* pAd, ULONG eventType);

// Wi-Fi Direct defaults at start-up. Placeholder: Wi-Fi Direct stays disabled (discovery
// state P2P_DISABLE).
void QXMPInitP2P(QXMPAdapter* pAd);

// Ends an absence period and releases the frames held during it (passive level); schedule is
// the absence schedule or null. Placeholder: there is no absence hold yet (traced only).
void P2pResumeTxAfterAbsence(QXMPAdapter* pAd, const void* schedule);

struct MacTableEntry;
// Removes a leaving client's peer-table entry (found by the entry, or by the address when the
// entry is null) and arms a Wi-Fi Direct timer of 1000 ms. Placeholder: nothing (traced).
void P2pClientLeaveGroup(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* address);

// No Wi-Fi Direct minor reason code (P2pPeerGroupLeave).
constexpr UCHAR P2P_MINOR_REASON_NONE = 255;
// Looks in the body of a received deauthentication, from the byte after its reason code
// (`length` bytes), for a Wi-Fi Direct element with a minor reason code and reports it, or
// P2P_MINOR_REASON_NONE. Placeholder: Wi-Fi Direct elements are not parsed yet; always
// P2P_MINOR_REASON_NONE.
void P2pPeerGroupLeave(QXMPAdapter* pAd, const UCHAR* body, ULONG length, UCHAR* minorReason);

// After a scan pass: advances the discovery and connect states that waited for it.
// Placeholder: no state is advanced (traced).
void P2pScanDoneUpdateState(QXMPAdapter* pAd);

// ---- Machine and timers that MlmeInit sets up ----
// Initialiser of the Wi-Fi Direct machine (record and table of P2P_DIMS, Base 0, state 0,
// every entry DropAction, then its actions). Placeholder: no action is installed.
void P2PStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
// Timer routines (context: the adapter), armed by Wi-Fi Direct. Placeholders: the stop and
// connect time-outs post their commands (INTCMD_P2P_STOP_GO, INTCMD_P2P_ABORT_CONNECT), the
// notice-of-absence switch posts INTCMD_P2P_GP_TIMEOUT; the CTWindow, WPS time-out and
// pre-absence routines do nothing yet (nothing arms them).
void P2PStopGoTimer(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);
void P2PCTWindowTimer(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);
void P2pConnectTimeoutTimer(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2,
                            PVOID systemSpecific3);
void P2pWpsTimeoutTimer(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);
void P2pNoaSwitchTimer(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);
void P2pPreAbsenceTimer(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);

// ---- Public action frames routed by the action machine ----
struct MlmeQueueElem;
// A Wi-Fi Direct public action frame (vendor action 50 6F 9A 09). Placeholder: dropped (traced).
void P2pPeerPublicActionDispatch(QXMPAdapter* pAd, MlmeQueueElem* elem);
// GAS initial request / response and comeback request / response (public actions 10-13).
// Placeholders: dropped (traced).
void P2pPeerGasInitReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void P2pPeerGasInitRspAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void P2pPeerGasComebackReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void P2pPeerGasComebackRspAction(QXMPAdapter* pAd, MlmeQueueElem* elem);

// ---- Services connect control calls ----
struct MlmeScanReq;
// A running group owner takes a list scan into a notice-of-absence period: TRUE when it did.
// Placeholder: absence periods are not built; FALSE (the scan runs at once).
BOOLEAN P2pGoScanAbsence(QXMPAdapter* pAd, const MlmeScanReq* request);
// TRUE while a connect request for this SSID must wait: the infrastructure network Wi-Fi
// Direct recorded at its last link-up has this SSID, deauthenticated the station with P2P
// minor reason 2 or 4, its 150-tick hold-off runs and its manageability byte has bit 0 set.
// Placeholder: Wi-Fi Direct records no infrastructure network yet; FALSE.
BOOLEAN P2pInfraConnectHeldOff(QXMPAdapter* pAd, const UCHAR* ssid, UCHAR ssidLen);

// ---- Services of the station's scan ----
// As a group owner: TRUE when the owner keeps the current channel for its own listen phase,
// so the scan leaves this channel untouched. Placeholder: there is no listen phase yet (FALSE).
BOOLEAN P2pListenChannelSwitch(QXMPAdapter* pAd);
// Resumes the group owner's beacons at the end of a scan. Placeholder: there are no owner
// beacons yet; nothing (traced).
void P2pStartBeaconTx(QXMPAdapter* pAd);

// ---- Services of the sync machine ----
struct MlmeQueueElem;
// Answers a probe request that carries a Wi-Fi Direct element (listen: the device is in its
// listen phase). Placeholder: answers nothing (traced).
void PeerP2pProbeReq(QXMPAdapter* pAd, MlmeQueueElem* elem, BOOLEAN listen);
// Stops the group owner's beacons. Placeholder: nothing (traced).
void P2pStopBeaconTx(QXMPAdapter* pAd);

// ---- Services of the access point's once-a-second work and sync machine (group owner) ----
// Rewrites the group owner's beacon (its P2P element and absence schedule) every second.
// Placeholder: there are no owner beacons yet; nothing (traced).
void P2pGoBeaconRefresh(QXMPAdapter* pAd);
// TRUE when a probe request the group owner answers is a Wi-Fi Direct probe (its P2P
// element asks for the owner). Placeholder: there is no P2P element reader yet (FALSE).
BOOLEAN P2pPeerProbeReqParse(QXMPAdapter* pAd, MlmeQueueElem* elem);
// Appends the group owner's WPS element of a probe response (subtype 5) at `frame` and
// reports its length. Placeholder: nothing is appended (length 0, traced).
void P2pMakeProbeWscIE(QXMPAdapter* pAd, UCHAR subtype, PUCHAR frame, ULONG* length);

// ---- Hooks of the beacon handlers at scan and join ----
// Updates the Wi-Fi Direct peer table from a frame heard during a scan; TRUE when the frame
// belongs to a Wi-Fi Direct device or group. Placeholder: there is no peer table yet, so no
// frame is recognised (FALSE).
BOOLEAN PeerP2pBeaconProbeRspAtScan(QXMPAdapter* pAd, MlmeQueueElem* elem, USHORT capabilityInfo, UCHAR channel);
// Applies the group owner's absence schedule from its beacon while the station is its client.
// Placeholder: there is no absence schedule yet (traced).
void PeerP2pBeacon(QXMPAdapter* pAd, const UCHAR* transmitter, MlmeQueueElem* elem);
// ---- Services of the association request ----
// Appends the Wi-Fi Direct element of an association request at `frame` and reports its
// length (kind 1 while the connect state is a WPS enrolment or a client association, else 0;
// the third argument is always 0). Placeholder: the element without attributes (221, 4, the
// Wi-Fi Direct OUI and type), 6 bytes.
void P2pAppendP2pIE(QXMPAdapter* pAd, UCHAR kind, UCHAR reserved, PUCHAR frame, ULONG* length);

// Join-time hook for the target's frame (its result is not used). Placeholder: nothing (traced).
void P2pJoinBeaconCheck(QXMPAdapter* pAd, MlmeQueueElem* elem, const UCHAR* bssid);
// Answers, as a Wi-Fi Direct device, the probe the station just sent for a connect SSID
// (1 as a device, 2 as group owner). Placeholder: sends nothing (traced with the role).
void P2pSendProbeRsp(QXMPAdapter* pAd, UCHAR role);

// ---- Service of key installation ----
struct MacTableEntry;
// Reports that the handshake of a Wi-Fi Direct client link finished (entry: the group owner's
// MAC-table entry). Placeholder: nothing (traced).
void P2pWPADone(QXMPAdapter* pAd, MacTableEntry* entry, UCHAR flag);
// Wi-Fi Direct state on a new station link. Placeholder: nothing (traced).
void P2pLinkUp(QXMPAdapter* pAd);
// ---- Services of link down ----
// Resets Wi-Fi Direct and notice-of-absence state when the station's link ends and removes
// group peers; peerInitiated as LinkDown got it. Placeholder: nothing (traced).
void P2pLinkDown(QXMPAdapter* pAd, UCHAR peerInitiated);

// NOT DONE: the Wi-Fi Direct test commands of the register poke (debug-command Values with low
// byte 0x60 to 0x6F). Placeholder: traces the record and does nothing else.
struct HwRegisterAccess;
void P2pHwRegTestCmd(QXMPAdapter* pAd, const HwRegisterAccess* record);

// ---- Services of the Wi-Fi Direct service's set requests ----
// Joins the group of the device at `deviceAddr` (6 bytes) as a client. Placeholder (NOT DONE:
// no connection is started): the call and the address are recorded in P2pPendingCalls and
// NDIS_STATUS_NOT_SUPPORTED is returned.
NDIS_STATUS P2pConnectAsClient(QXMPAdapter* pAd, ULONG length, const UCHAR* deviceAddr);
// Restores the Wi-Fi Direct defaults. Placeholder (NOT DONE): the call is only recorded.
void P2pSetDefaultConfig(QXMPAdapter* pAd);
// Loads the persistent-group table from its 1060-byte record. Placeholder (NOT DONE): the
// call and the record's first byte are recorded; no group is loaded.
void P2pSetPersistentTable(QXMPAdapter* pAd, const UCHAR* record);
