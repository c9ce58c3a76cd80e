// The association machine's record and action table, its timers, and the actions that end an
// exchange without a response: time-outs and requests that meet a busy machine.
#include "driver/sta/auth/assoc_machine.h"

#include "driver/core/mlme_machines.h"
#include "driver/core/mlme_messages.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/sta/auth/assoc_machine_actions.h"
#include "driver/sta/auth/assoc_state.h"
#include "driver/sta/connect/cntl_machine.h"
#include "driver/sta/connect/cntl_state.h"

// Ties the association machine together: a table picks the action for each state and message, and
// timers feed it time-out messages. The timer routines change no state themselves; they queue a
// message and wake the MLME thread, and the action found in the table then ends the exchange
// through AssocFinish. The assertion keeps the declared dimensions equal to the counts that
// AssocStateMachineInit passes on.
static_assert(ASSOC_STATE_COUNT == ASSOC_DIMS.NrState && ASSOC_MSG_COUNT == ASSOC_DIMS.NrMsg);

namespace {

// Every pair not listed drops its message (peer requests, messages 4 and 6, always).
const StateMachineRow ASSOC_ACTIONS[] = {
    {ASSOC_IDLE, ASSOC_MSG_MLME_ASSOC_REQ, MlmeAssocReqAction},
    {ASSOC_IDLE, ASSOC_MSG_MLME_REASSOC_REQ, MlmeReassocReqAction},
    {ASSOC_IDLE, ASSOC_MSG_MLME_DISASSOC_REQ, MlmeDisassocReqAction},
    {ASSOC_IDLE, ASSOC_MSG_PEER_DISASSOC, PeerDisassocAction},

    {ASSOC_WAIT_RSP, ASSOC_MSG_MLME_ASSOC_REQ, InvalidStateWhenAssoc},
    {ASSOC_WAIT_RSP, ASSOC_MSG_MLME_REASSOC_REQ, InvalidStateWhenReassoc},
    {ASSOC_WAIT_RSP, ASSOC_MSG_MLME_DISASSOC_REQ, InvalidStateWhenDisassociate},
    {ASSOC_WAIT_RSP, ASSOC_MSG_PEER_DISASSOC, PeerDisassocAction},
    {ASSOC_WAIT_RSP, ASSOC_MSG_PEER_ASSOC_RSP, PeerAssocRspAction},
    {ASSOC_WAIT_RSP, ASSOC_MSG_PEER_REASSOC_RSP, PeerAssocRspAction},
    {ASSOC_WAIT_RSP, ASSOC_MSG_ASSOC_TIMEOUT, AssocTimeoutAction},

    {REASSOC_WAIT_RSP, ASSOC_MSG_MLME_ASSOC_REQ, InvalidStateWhenAssoc},
    {REASSOC_WAIT_RSP, ASSOC_MSG_MLME_REASSOC_REQ, InvalidStateWhenReassoc},
    {REASSOC_WAIT_RSP, ASSOC_MSG_MLME_DISASSOC_REQ, InvalidStateWhenDisassociate},
    {REASSOC_WAIT_RSP, ASSOC_MSG_PEER_DISASSOC, PeerDisassocAction},
    {REASSOC_WAIT_RSP, ASSOC_MSG_PEER_ASSOC_RSP, PeerReassocRspAction},
    {REASSOC_WAIT_RSP, ASSOC_MSG_PEER_REASSOC_RSP, PeerReassocRspAction},
    {REASSOC_WAIT_RSP, ASSOC_MSG_REASSOC_TIMEOUT, ReassocTimeoutAction},

    {DISASSOC_WAIT_RSP, ASSOC_MSG_MLME_ASSOC_REQ, InvalidStateWhenAssoc},
    {DISASSOC_WAIT_RSP, ASSOC_MSG_MLME_REASSOC_REQ, InvalidStateWhenReassoc},
    {DISASSOC_WAIT_RSP, ASSOC_MSG_MLME_DISASSOC_REQ, InvalidStateWhenDisassociate},
    {DISASSOC_WAIT_RSP, ASSOC_MSG_PEER_DISASSOC, PeerDisassocAction},
    {DISASSOC_WAIT_RSP, ASSOC_MSG_DISASSOC_TIMEOUT, DisassocTimeoutAction},
};

// Shared body of the three timer routines; context must be the adapter that was registered with
// the timer.
void PostTimeout(PVOID context, ULONG msg) {
    QXMPAdapter* pAd = static_cast<QXMPAdapter*>(context);
    // Once a halt has begun, an expiry must not queue new work for the machine.
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS)) return;
    // Queued before the event is set, so the woken thread finds the message waiting.
    MlmeEnqueue(pAd, MACHINE_ASSOC, msg, 0, nullptr);
    KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
}

}  // namespace

void AssocStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table) {
    // Goes first because it sets DropAction as the default for the whole table; the rows are laid
    // over it afterwards. Of the 4 x 11 = 44 pairs, 23 are listed and 21 keep the default.
    StateMachineInit(sm, table, ASSOC_STATE_COUNT, ASSOC_MSG_COUNT, DropAction, ASSOC_IDLE, 0);
    StateMachineSetActions(sm, ASSOC_ACTIONS);
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    // The last argument comes back as functionContext, which PostTimeout casts to the adapter. The
    // timers do not repeat, so each exchange has to arm its own.
    QXMPInitTimer(pAd, &aux.AssocTimer, AssocTimeout, FALSE, pAd);
    QXMPInitTimer(pAd, &aux.ReassocTimer, ReassocTimeout, FALSE, pAd);
    QXMPInitTimer(pAd, &aux.DisassocTimer, DisassocTimeout, FALSE, pAd);
}

void AssocSetState(QXMPAdapter* pAd, ULONG state) {
    pAd->Mlme.Machines.Record[MACHINE_ASSOC].CurrState.Write(state);
}

ULONG AssocStateOf(const QXMPAdapter* pAd) { return pAd->Mlme.Machines.Record[MACHINE_ASSOC].CurrState.Read(); }

// The state must change before the confirm is queued: connect control may answer the confirm with
// a new request, and one that still met a wait state would be rejected by an InvalidStateWhen
// action.
void AssocFinish(QXMPAdapter* pAd, ULONG state, ULONG confirm, USHORT status) {
    AssocSetState(pAd, state);
    MlmeCntlConfirm(pAd, confirm, status);
}

void AssocWakeMlme(QXMPAdapter* pAd) { KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE); }

void AssocTimeout(PVOID, PVOID functionContext, PVOID, PVOID) { PostTimeout(functionContext, ASSOC_MSG_ASSOC_TIMEOUT); }

void ReassocTimeout(PVOID, PVOID functionContext, PVOID, PVOID) {
    PostTimeout(functionContext, ASSOC_MSG_REASSOC_TIMEOUT);
}

void DisassocTimeout(PVOID, PVOID functionContext, PVOID, PVOID) {
    PostTimeout(functionContext, ASSOC_MSG_DISASSOC_TIMEOUT);
}

// Reached only from ASSOC_WAIT_RSP; in the other states the same message is dropped, so a late
// expiry cannot produce a second confirm.
void AssocTimeoutAction(QXMPAdapter* pAd, MlmeQueueElem*) {
    AssocFinish(pAd, ASSOC_IDLE, CNTL_MSG_ASSOC_CONF, MLME_STATUS_TIMEOUT);
}

void ReassocTimeoutAction(QXMPAdapter* pAd, MlmeQueueElem*) {
    AssocFinish(pAd, ASSOC_IDLE, CNTL_MSG_REASSOC_CONF, MLME_STATUS_TIMEOUT);
}

// A disassociation gets no answer from the peer, so this expiry is its normal end and is confirmed
// as a success, unlike the two time-outs above.
void DisassocTimeoutAction(QXMPAdapter* pAd, MlmeQueueElem*) {
    AssocFinish(pAd, ASSOC_IDLE, CNTL_MSG_DISASSOC_CONF, MLME_STATUS_SUCCESS);
    AssocWakeMlme(pAd);
}

// A request that meets a running exchange abandons it; its timer stays armed and its late
// time-out or response is dropped in ASSOC_IDLE.
void InvalidStateWhenAssoc(QXMPAdapter* pAd, MlmeQueueElem*) {
    // The confirm names the request that was just refused, not the exchange it interrupted. An
    // association request arriving in REASSOC_WAIT_RSP, for example, yields CNTL_MSG_ASSOC_CONF
    // with the reject status, and no separate confirm for the reassociation.
    AssocFinish(pAd, ASSOC_IDLE, CNTL_MSG_ASSOC_CONF, MLME_STATUS_STATE_MACHINE_REJECT);
    AssocWakeMlme(pAd);
}

void InvalidStateWhenReassoc(QXMPAdapter* pAd, MlmeQueueElem*) {
    AssocFinish(pAd, ASSOC_IDLE, CNTL_MSG_REASSOC_CONF, MLME_STATUS_STATE_MACHINE_REJECT);
    AssocWakeMlme(pAd);
}

// Only the state is reset and the refusal confirmed; no disassociation frame is sent for this
// request.
void InvalidStateWhenDisassociate(QXMPAdapter* pAd, MlmeQueueElem*) {
    AssocFinish(pAd, ASSOC_IDLE, CNTL_MSG_DISASSOC_CONF, MLME_STATUS_STATE_MACHINE_REJECT);
    AssocWakeMlme(pAd);
}
