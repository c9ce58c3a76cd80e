// The station's association machine (MACHINE_ASSOC): (re)association requests to the access
// point that was joined and authenticated, their responses and time-outs, disassociations
// both ways, and the routines of it that other code calls. Actions run on the MLME thread;
// MlmeDisassocReqAction is also called directly by halt, radio off and the command thread.
#pragma once

#include "driver/core/state_machine.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct MlmeQueueElem;

// Fills the record and table (4 states, 11 messages, ASSOC_IDLE) and creates AssocTimer,
// ReassocTimer and DisassocTimer (one-shot, the adapter as context).
void AssocStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
// Sends a disassociation and then a deauthentication with the request's reason to the
// request's address (an MlmeDisassocReq in elem->Msg; the element's ids are not looked at)
// and confirms CNTL_MSG_DISASSOC_CONF through the machine's 0 ms DisassocTimer. Without MLME
// buffers nothing is sent and MLME_STATUS_NO_RESOURCE is confirmed at once. No lock.
void MlmeDisassocReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
// Sends a disassociation and then a deauthentication (reason 7) to `address`, Addr3 the current
// BSSID; no state change, no confirm.
void MlmeSendDisassocAndDeauth(QXMPAdapter* pAd, const UCHAR* address);
// Turns the shared keys' WEP ciphers into their CKIP forms while CKIP key permutation is granted,
// and back otherwise, in the shared-key mode register and the key records. Passive level.
void AsicSetCkipKeyMode(QXMPAdapter* pAd);

// Timer routines (context: the adapter): each posts its time-out message and sets the MLME
// event, nothing while the adapter halts.
void AssocTimeout(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);
void ReassocTimeout(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);
void DisassocTimeout(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);
