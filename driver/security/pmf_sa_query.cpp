// The SA Query machine: a suspicious unprotected disassociation or deauthentication starts a
// query of the access point; a matching answer keeps the association, silence for 1000 ms
// ends it as the disassociate request does.
#include "driver/security/pmf.h"

#include <cstring>

#include "driver/core/cmd_codes.h"
#include "driver/core/frame_build.h"
#include "driver/core/mlme_machines.h"
#include "driver/core/mlme_pool.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/sta/auth/assoc_machine_actions.h"
#include "driver/sta/auth/assoc_state.h"
#include "driver/sta/auto_reconnect_ssid.h"
#include "driver/sta/checks/action_sanity.h"
#include "driver/sta/connect/cntl_state.h"

namespace {

QXMPAdapter* AdapterOf(PVOID functionContext) { return static_cast<QXMPAdapter*>(functionContext); }

StateMachine& PmfMachine(QXMPAdapter* pAd) { return pAd->Mlme.Machines.Record[MACHINE_PMF]; }

void SetPmfState(QXMPAdapter* pAd, ULONG state) { PmfMachine(pAd).CurrState.Write(state); }

// The cancel results are not examined: each caller sets the machine idle whether or not a timer
// was still pending.
void CancelSaQueryTimers(QXMPAdapter* pAd) {
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&pAd->Mlme.Core.PmfSaQueryRetryTimer, &cancelled);
    QXMPCancelTimer(&pAd->Mlme.Core.PmfSaQueryTimer, &cancelled);
}

// The transaction identifier of a received SA Query frame of at least SA_QUERY_FRAME_LEN bytes.
USHORT TransactionIdOf(const MlmeQueueElem* elem) { return GetLe16(elem->Msg + SA_QUERY_ID_OFFSET); }

// The length is bounded before the sanity check is given the message. Callers read the transaction
// identifier only after this has passed, because TransactionIdOf checks no length itself.
bool WellFormedSaQuery(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    return elem->MsgLen >= SA_QUERY_FRAME_LEN && elem->MsgLen <= MLME_MSG_MAX_LEN &&
           PeerSaQuerySanity(pAd, elem->Wcid, elem->Msg, elem->MsgLen);
}

}  // namespace

// Pairs not set here keep DropAction. A second start while a query is waiting is therefore
// dropped, and neither changes the identifier nor pushes the time-out back.
void PmfStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, PMF_DIMS.NrState, PMF_DIMS.NrMsg, DropAction, PMF_STATE_IDLE, 0);
    StateMachineSetAction(sm, PMF_STATE_IDLE, PMF_MSG_SA_QUERY_START, PmfSaQueryStartAction);
    StateMachineSetAction(sm, PMF_STATE_IDLE, PMF_MSG_PEER_SA_QUERY_REQ, PmfPeerSaQueryReqAction);
    // A response in the idle state reaches the same action, which returns at its state check.
    StateMachineSetAction(sm, PMF_STATE_IDLE, PMF_MSG_PEER_SA_QUERY_RSP, PmfPeerSaQueryRspAction);
    StateMachineSetAction(sm, PMF_STATE_WAIT_SA_QUERY_RSP, PMF_MSG_PEER_SA_QUERY_RSP, PmfPeerSaQueryRspAction);
    StateMachineSetAction(sm, PMF_STATE_WAIT_SA_QUERY_RSP, PMF_MSG_SA_QUERY_RESTART_TIMER,
                          PmfSaQueryRestartTimerAction);
}

// Builds and queues one SA Query frame for the current BSSID. A request advances the identifier
// behind transactionId; any other action only reads it.
void PmfSendSaQuery(QXMPAdapter* pAd, UCHAR action, Shared<USHORT>* transactionId) {
    PUCHAR frame = nullptr;
    // The buffer comes first, so a failed allocation leaves the identifier unchanged and an answer
    // to the previous request still matches.
    if (MlmeAllocateMemory(pAd, &frame) != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "SA Query action %u: no MLME buffer, not sent", action);
        return;
    }
    USHORT id = 0;
    // The + 1 turns the value before the increment into the one now stored: from 0 the first
    // request carries 1, and after 65535 the cast wraps to 0.
    if (action == SA_QUERY_ACTION_REQUEST)
        id = static_cast<USHORT>(transactionId->Add(1) + 1);
    else
        id = transactionId->Read();
    UCHAR bssid[MAC_ADDR_LEN];
    pAd->Sta.Bssid.CopyTo(bssid);
    MgtMacHeaderInit(pAd, frame, SUBTYPE_ACTION, 0, bssid, bssid);
    const UCHAR category = CATEGORY_SA_QUERY;
    UCHAR idBytes[2];
    PutLe16(idBytes, id);
    ULONG length = 0;
    // The body is 4 bytes after the header: category, action and the identifier, low byte first.
    MakeOutgoingFrame(frame + HDR_LEN_3ADDR, &length, {{1, &category}, {1, &action}, {sizeof(idBytes), idBytes}});
    MiniportMMRequest(pAd, frame, HDR_LEN_3ADDR + length);   // the ring owns the buffer now
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "SA Query action %u sent, transaction %u", action, id);
}

// Opens a query in three steps: send the request, enter the waiting state, then arm the retry
// timer and have the machine arm the time-out through a message to itself.
void PmfSaQueryStartAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    PmfSendSaQuery(pAd, SA_QUERY_ACTION_REQUEST, &pAd->Security.Pmf.SaQueryTransactionId);
    // The state must change before the restart message is handled: that message has an action only
    // in the waiting state, and in idle it would be dropped with the time-out never armed.
    SetPmfState(pAd, PMF_STATE_WAIT_SA_QUERY_RSP);
    QXMPSetTimer(pAd, &pAd->Mlme.Core.PmfSaQueryRetryTimer, SA_QUERY_RETRY_MS);
    // The time-out is armed by the machine itself, in the waiting state.
    const ULONG length = elem->MsgLen <= MLME_MSG_MAX_LEN ? elem->MsgLen : 0;
    // A length above the message maximum is passed as 0, so the copy of the element stays within
    // its buffer; PmfSaQueryRestartTimerAction does not look at the content.
    MlmeEnqueue(pAd, MACHINE_PMF, PMF_MSG_SA_QUERY_RESTART_TIMER, length, elem->Msg);
    MlmeHandler(pAd);
}

// The time-out counts from the handling of this message, not from the sending of the request.
void PmfSaQueryRestartTimerAction(QXMPAdapter* pAd, MlmeQueueElem*) {
    QXMPSetTimer(pAd, &pAd->Mlme.Core.PmfSaQueryTimer, SA_QUERY_TIMEOUT_MS);
}

// Ends the query only when the machine is waiting, the frame is well formed and the identifier
// matches. A response that fails one of these leaves both timers and the state as they were.
void PmfPeerSaQueryRspAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    if (PmfMachine(pAd).CurrState.Read() != PMF_STATE_WAIT_SA_QUERY_RSP) return;
    if (!WellFormedSaQuery(pAd, elem)) return;
    const USHORT id = TransactionIdOf(elem);
    // Only the newest request counts: if request 5 was followed by retry 6, a response carrying 5
    // is ignored and the wait goes on.
    if (id != pAd->Security.Pmf.SaQueryTransactionId.Read()) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "SA Query response %u ignored: not the last request", id);
        return;
    }
    CancelSaQueryTimers(pAd);
    SetPmfState(pAd, PMF_STATE_IDLE);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "SA Query answered (transaction %u): the association stays", id);
}

void PmfPeerSaQueryReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    if (!WellFormedSaQuery(pAd, elem)) return;
    const ULONG assoc = AssocStateOf(pAd);
    if (assoc == ASSOC_WAIT_RSP || assoc == REASSOC_WAIT_RSP) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "SA Query request not answered while an association is awaited");
        return;
    }
    // A local holder carries the peer's identifier into the response, so the answer echoes it and
    // the station's own request counter stays untouched.
    Shared<USHORT> id;
    id.Write(TransactionIdOf(elem));
    PmfSendSaQuery(pAd, SA_QUERY_ACTION_RESPONSE, &id);
}

// Abandons a waiting query without the disconnect steps of PmfSaQueryTimeout, which would
// otherwise still be due for a link that is already gone.
void PmfSaQueryLinkDown(QXMPAdapter* pAd) {
    // The timers run only while the machine waits for a response.
    if (PmfMachine(pAd).CurrState.Read() != PMF_STATE_WAIT_SA_QUERY_RSP) return;
    CancelSaQueryTimers(pAd);
    SetPmfState(pAd, PMF_STATE_IDLE);
}

// Repeats the request under the next identifier. State and time-out are left alone, so a retry
// does not lengthen the wait.
void PmfSaQueryRetryTimeout(PVOID, PVOID functionContext, PVOID, PVOID) {
    QXMPAdapter* pAd = AdapterOf(functionContext);
    PmfSendSaQuery(pAd, SA_QUERY_ACTION_REQUEST, &pAd->Security.Pmf.SaQueryTransactionId);
}

// Ends the query first, then clears what ties the station to the network, and leaves the
// disassociation itself to the MLME thread.
void PmfSaQueryTimeout(PVOID, PVOID functionContext, PVOID, PVOID) {
    QXMPAdapter* pAd = AdapterOf(functionContext);
    CancelSaQueryTimers(pAd);
    SetPmfState(pAd, PMF_STATE_IDLE);
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "SA Query unanswered: leaving the network");

    // The zeroed size includes Count, so the cache is empty and not merely blank in its entries.
    NdisZeroMemory(&pAd->Security.Pmkids, sizeof(pAd->Security.Pmkids));
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    aux.IndicateDisconnectNow = 1;
    AutoReconnectSsidClear(pAd);
    pAd->Mlme.OpStatusFlags.And(~OP_STATUS_MEDIA_CONNECTED);

    // The machines are restarted only if the control machine is busy, and before the request is
    // queued, so that the restart comes ahead of it.
    if (CntlStateOf(pAd) != CNTL_IDLE) MlmeRestartStateMachine(pAd);
    // The disassociation touches the chip: it runs in the MLME thread, not in this routine.
    MlmeEnqueue(pAd, MACHINE_CNTL, OID_802_11_DISASSOCIATE, 0, nullptr);
    // Wait is FALSE, as KeSetEvent requires at dispatch level, where timer routines run.
    KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
}
