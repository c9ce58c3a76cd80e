// The station's authentication machines.
//
// MACHINE_AUTH runs one exchange at a time for connect control: frame 1, frame 2, and for
// shared key the WEP-protected frame 3 and frame 4; every request is answered by exactly one
// CNTL_MSG_AUTH_CONF. MACHINE_AUTH_RSP takes what the access point sends on its own:
// deauthentications (odd-sequence authentication frames are dropped). MlmeDeauthReqAction and
// Cls2errAction send deauthentications for other code.
//
// Actions run one at a time on the MLME thread; AuthTimeout runs in timer context.
#pragma once

#include "driver/core/state_machine.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct MlmeQueueElem;

// States of MACHINE_AUTH (CurrState of its record).
constexpr ULONG AUTH_IDLE = 0;
constexpr ULONG AUTH_WAIT_SEQ2 = 1;          // frame 1 sent: frame 2 or the time-out
constexpr ULONG AUTH_WAIT_SEQ4 = 2;          // shared-key frame 3 sent: frame 4 or the time-out
// MACHINE_AUTH_RSP never leaves its first state (dimensions: AUTH_DIMS, AUTH_RSP_DIMS).

// Shared-key frame 3 waits this long for frame 4 (ms): the E1F6 class answers slower.
constexpr ULONG AUTH_SEQ4_TIMEOUT_E1F6_CLASS_MS = 800;
constexpr ULONG AUTH_SEQ4_TIMEOUT_MS = 500;

// Fills the record and table (3 x 3) and creates AuthTimer (one-shot, AuthTimeout).
void AuthStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
// Fills the record and table (2 x 3: PeerDeauthAction for deauthentications) and seeds the
// jitter shift register (LfsrSeedRandom).
void AuthRspStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);

// ---- MACHINE_AUTH actions ----
void MlmeAuthReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void PeerAuthRspAtSeq2Action(QXMPAdapter* pAd, MlmeQueueElem* elem);
void PeerAuthRspAtSeq4Action(QXMPAdapter* pAd, MlmeQueueElem* elem);
void AuthTimeoutAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
// A request while an exchange runs: the exchange is abandoned (its timer left running).
void InvalidStateWhenAuth(QXMPAdapter* pAd, MlmeQueueElem* elem);
// ---- MACHINE_AUTH_RSP action ----
void PeerDeauthAction(QXMPAdapter* pAd, MlmeQueueElem* elem);

// Timer routine of AuthTimer (context: the adapter): before a frame 2 that never came, a
// reason-6 deauthentication; then AUTH_MSG_TIMEOUT.
void AuthTimeout(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);

// Sends a deauthentication for the element's MlmeDisassocReq (address, reason) with Addr3 =
// MlmeAux.Bssid, sets MACHINE_AUTH idle and confirms CNTL_MSG_DEAUTH_CONF. Called directly;
// the element's machine and message ids are not looked at.
void MlmeDeauthReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
// Sends a deauthentication with reason 6 to the address (Addr3 = MlmeAux.Bssid); nothing when
// no MLME buffer is free. Up to dispatch level.
void Cls2errAction(QXMPAdapter* pAd, const UCHAR* address);

// Internal to the machine's files.
void AuthSetState(QXMPAdapter* pAd, ULONG state);
ULONG AuthStateOf(const QXMPAdapter* pAd);
// Sets the state, then confirms CNTL_MSG_AUTH_CONF with the status.
void AuthFinish(QXMPAdapter* pAd, ULONG state, USHORT status);
// Builds and sends shared-key frame 3 to `peer` with the CHALLENGE_TEXT_LEN bytes of frame 2's
// challenge; FALSE when no MLME buffer was free (nothing sent).
BOOLEAN AuthSendSharedKeyFrame3(QXMPAdapter* pAd, const UCHAR* peer, USHORT alg, const UCHAR* challenge);
