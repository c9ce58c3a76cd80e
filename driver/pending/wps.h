// Placeholders of Wi-Fi Protected Setup, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "driver/core/state_machine.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct BssEntry;
struct BssTable;

// Starts a WPS run. Placeholder: marks the run active (WscRunning) and nothing more.
void WscStart(QXMPAdapter* pAd);
// Stops WPS and returns to its defaults. Placeholder: the run ends (WscRunning 0) and the
// walk-time mark is cleared.
void WscStop(QXMPAdapter* pAd);
// Stops a WPS run from the command thread. Placeholder: nothing beyond a trace.
void WscStopByCmd(QXMPAdapter* pAd);
// TRUE when the stored credential's encryption type is 2, 4 or 8. Placeholder: there is no
// stored credential yet, so FALSE.
BOOLEAN WscAPHasSecuritySetting(QXMPAdapter* pAd);

// Timer routines of the WPS LED (context: the adapter).
// WscLEDTimer: posts LED states 12 and 13. Placeholder: nothing.
void WscLEDTimer(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);
// WscSkipTurnOffLEDTimer: clears WscSkipTurnOffPending and WscLedCmdHold; on E1xx chips then
// re-applies LedSavedState. Placeholder with that behaviour (the state through INTCMD_SET_LED).
void WscSkipTurnOffLEDTimer(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2,
                            PVOID systemSpecific3);

// Message of MACHINE_WSC for a received EAPOL frame: EAPOL-Start or EAP-Request
// WSC_MSG_EAP_REQ, EAP-Response WSC_MSG_EAP_RSP, EAP-Failure WSC_MSG_EAP_FAIL; FALSE for any
// other frame. Placeholder: exactly this mapping; the WPS machine that takes them is not built.
BOOLEAN WscMsgTypeSubst(UCHAR eapolType, UCHAR eapCode, ULONG* msgType);

// ---- Services the BSS table calls ----
// The access-point search of a PBC run: collects into apTable the PBC-active access points of
// ScanTab on the channel, removes duplicates by UUID-E, and writes the ScanTab index of the
// access point when exactly one remains, else BSS_NOT_FOUND.
// Placeholder: apTable is not rebuilt (the WSC element tests arrive with WPS); it answers from
// apTable as it stands: the ScanTab index of its only access point (same BSSID and channel),
// else BSS_NOT_FOUND.
void WscPBCModeAPSearch(QXMPAdapter* pAd, const UCHAR* bssid, UCHAR channel, BssTable* apTable, ULONG* index);
// The same for access points whose WSC element allows the configured PIN mode.
// Placeholder: as WscPBCModeAPSearch.
void WscPINModeAPSearch(QXMPAdapter* pAd, const UCHAR* bssid, UCHAR channel, BssTable* apTable, ULONG* index);
// Sets the entry's WscModelMatch to 1 when its WSC element has device-password id 0, the
// expected model name and number and WSC state 2; never clears it.
// Placeholder: the model test arrives with WPS; WscModelMatch is left as it is.
void WscCheckWPSAP(BssEntry* entry);

// ---- Machine set up by MlmeInit, reset by MlmeHalt ----
// Initialiser of the WPS machine (record and table of WSC_DIMS, Base WSC_MSG_BASE, state 0,
// every entry DropAction, then its actions and timers). Placeholder: no action is installed;
// of the timers only the two LED timers (WscLedTimer, WscSkipTurnOffLedTimer) are initialised.
void WscStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
// Cancels every WPS timer and returns WPS to its idle state. Placeholder: cancels the two
// LED timers (the only WPS timers so far), ends the run (WscRunning 0) and returns WscState
// and WscStatus to 0.
void WscResetState(QXMPAdapter* pAd);

// The WSC element of the station's probe requests (the Wi-Fi Direct form when p2pForm is
// set), written to `buffer` with its length in *length. Placeholder: WPS has nothing to add,
// so the element is empty (*length 0, nothing written).
void WscMakeProbeReqIE(QXMPAdapter* pAd, BOOLEAN p2pForm, PUCHAR buffer, USHORT* length);
// The WSC element of association requests, written to `buffer` (at least 38 bytes) with its
// length in *length: Version and Request Type, then the version-2 vendor extension when the
// role's record announces version 2. Placeholder: there are no role records yet; the 16-byte
// form with Version 0x10 and Request Type 1 as enrollee, else 3.
void WscMakeAssocReqIE(QXMPAdapter* pAd, PUCHAR buffer, USHORT* length);
// Sends EAPOL-Start to the access point and arms the EAP timer. Placeholder: sends nothing
// (traced).
void WscSendEapolStart(QXMPAdapter* pAd);

// ---- Services of the WPS set requests (request context) ----
// Cancels the eleven WPS timers of the run. Placeholder: cancels the two LED timers (the only
// WPS timers so far) and counts the call.
void WscCancelTimers(QXMPAdapter* pAd);
// Prepares the registrar's key pair for a new run. Placeholder: counts the call.
void WscInitRegistrarPair(QXMPAdapter* pAd);
// Arms the WPS walk timer. Placeholder: there is no walk timer yet; the period is recorded.
void WscArmWalkTimer(QXMPAdapter* pAd, ULONG periodMs);
// Builds and sends M2 of the waiting registration from the registrar's stored identifier byte
// and message buffer. Placeholder: nothing is built or sent; the call is counted.
void WscBuildMessageM2(QXMPAdapter* pAd);
// The registrar engine's step for a received message. Placeholder: the call and its message
// type and second address are recorded; nothing runs.
void WscRegistrarEAPAction(QXMPAdapter* pAd, ULONG msgType, ULONG arg2, ULONG arg3, const UCHAR* record,
                           const UCHAR* secondAddress);
// Records a PBC session of an enrollee in the session table. Placeholder: the table's count
// (Session.PbcSessionCount) grows and the arguments are recorded; no entries are kept.
void WscPBCSessionRecord(QXMPAdapter* pAd, const UCHAR* address, UCHAR version, const UCHAR* uuidE,
                         USHORT devicePasswordId, ULONG upTime);
// Stores a customised WSC element for association requests; the status is the request's.
// Placeholder: refuses it (NDIS_STATUS_NOT_SUPPORTED) and counts the call.
NDIS_STATUS WscSetCustomizedIEParam(QXMPAdapter* pAd, PVOID buffer, ULONG length);
