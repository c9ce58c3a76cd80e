// The association machine's actions and the helpers its files share (internal to
// driver/sta/assoc_machine*.cpp). Every action runs on the MLME thread and sets the machine's
// state before it queues its one confirm to connect control.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct MlmeQueueElem;
struct AssocRspFields;

// Request actions (ASSOC_IDLE).
void MlmeAssocReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void MlmeReassocReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
// Responses: PeerAssocRspAction in ASSOC_WAIT_RSP, PeerReassocRspAction in REASSOC_WAIT_RSP,
// each for both response subtypes.
void PeerAssocRspAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void PeerReassocRspAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
// A disassociation from a peer (any state).
void PeerDisassocAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
// Time-outs and requests that meet a busy machine.
void AssocTimeoutAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void ReassocTimeoutAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void DisassocTimeoutAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void InvalidStateWhenAssoc(QXMPAdapter* pAd, MlmeQueueElem* elem);
void InvalidStateWhenReassoc(QXMPAdapter* pAd, MlmeQueueElem* elem);
void InvalidStateWhenDisassociate(QXMPAdapter* pAd, MlmeQueueElem* elem);

// Takes a granted (re)association over into MlmeAux, the access point's MAC-table entry and
// the response half of the association information.
void AssocPostProc(QXMPAdapter* pAd, const AssocRspFields& rsp);
// The association comeback time of a status-30 response (0: none), at most
// ASSOC_COMEBACK_MAX_MS.
ULONG AssocComebackTime(const UCHAR* frame, ULONG frameLength);

// The machine's state; written through shared_field.h (MlmeDisassocReqAction runs on other
// threads too).
void AssocSetState(QXMPAdapter* pAd, ULONG state);
ULONG AssocStateOf(const QXMPAdapter* pAd);
// Sets the state, then queues the confirm to connect control.
void AssocFinish(QXMPAdapter* pAd, ULONG state, ULONG confirm, USHORT status);
// Wakes the MLME thread (after a confirm it must see at once).
void AssocWakeMlme(QXMPAdapter* pAd);
