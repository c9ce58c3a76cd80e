// MACHINE_AUTH and MACHINE_AUTH_RSP: records, action tables, and the exchange that connect
// control asks for (frame 1, frame 2, frame 4).
#include "driver/sta/auth/auth_machine.h"

#include "driver/core/frame_build.h"
#include "driver/core/mlme_machines.h"
#include "driver/core/mlme_messages.h"
#include "driver/core/mlme_pool.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/core/random_byte.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_id.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/sta/checks/mlme_sanity.h"
#include "driver/sta/connect/cntl_machine.h"
#include "driver/sta/connect/cntl_state.h"
#include "driver/sta/connect/fail_list.h"
#include "driver/sta/connect/mlme_requests.h"

namespace {

// Every pair not listed drops its message.
const StateMachineRow AUTH_ACTIONS[] = {
    {AUTH_IDLE, AUTH_MSG_MLME_AUTH_REQ, MlmeAuthReqAction},
    {AUTH_WAIT_SEQ2, AUTH_MSG_MLME_AUTH_REQ, InvalidStateWhenAuth},
    {AUTH_WAIT_SEQ2, AUTH_MSG_PEER_AUTH_EVEN, PeerAuthRspAtSeq2Action},
    {AUTH_WAIT_SEQ2, AUTH_MSG_TIMEOUT, AuthTimeoutAction},
    {AUTH_WAIT_SEQ4, AUTH_MSG_MLME_AUTH_REQ, InvalidStateWhenAuth},
    {AUTH_WAIT_SEQ4, AUTH_MSG_PEER_AUTH_EVEN, PeerAuthRspAtSeq4Action},
    {AUTH_WAIT_SEQ4, AUTH_MSG_TIMEOUT, AuthTimeoutAction},
};

// Access points whose address starts with one of these get the interoperability limits.
constexpr UCHAR INTEROP_AP_OUIS[][3] = {
    {0x00, 0x1E, 0x58}, {0x00, 0x00, 0x11}, {0x00, 0x03, 0x7F}, {0x00, 0x40, 0xF4}, {0x00, 0x1C, 0xF0},
};

// Three 16-bit little-endian fields, at offsets 0, 2 and 4.
constexpr ULONG AUTH_BODY_LEN = 6;   // algorithm, sequence, status
constexpr USHORT AUTH_SEQ_1 = 1;
constexpr USHORT AUTH_SEQ_2 = 2;
constexpr USHORT AUTH_SEQ_4 = 4;

// Compares only the first three address bytes and returns 1 or 0, the form in which
// MlmeAuthReqAction stores it as InteropApOui.
UCHAR InteropOui(const UCHAR* address) {
    for (const auto& oui : INTEROP_AP_OUIS)
        if (NdisEqualMemory(address, oui, sizeof(oui))) return 1;
    return 0;
}

void CancelAuthTimer(QXMPAdapter* pAd) {
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&pAd->Sta.MlmeAux.AuthTimer, &cancelled);
}

// Frame 1: header, algorithm, sequence 1, status 0.
BOOLEAN SendFrame1(QXMPAdapter* pAd, const UCHAR* address, USHORT alg) {
    // Addr3 is taken from MlmeAux.Bssid, so the caller must have stored the new target there
    // first. The frame is 24 header bytes plus 6, 30 in all.
    PUCHAR buffer = nullptr;
    if (MlmeAllocateMemory(pAd, &buffer) != NDIS_STATUS_SUCCESS) return FALSE;
    MgtMacHeaderInit(pAd, buffer, SUBTYPE_AUTH, 0, address, pAd->Sta.MlmeAux.Bssid);
    UCHAR body[AUTH_BODY_LEN];
    PutLe16(body, alg);
    PutLe16(body + 2, AUTH_SEQ_1);
    PutLe16(body + 4, 0);
    ULONG length = 0;
    MakeOutgoingFrame(buffer + HDR_LEN_3ADDR, &length, {{sizeof(body), body}});
    MiniportMMRequest(pAd, buffer, HDR_LEN_3ADDR + length);
    return TRUE;
}

// An answer to the running exchange: a frame that passes its check, comes from the access
// point being authenticated and carries the awaited sequence number.
struct AuthAnswer {
    UCHAR Addr2[MAC_ADDR_LEN];
    USHORT Alg;
    USHORT Seq;
    USHORT Status;
    // Read only from the sequence-2 answer, where it goes into frame 3.
    UCHAR Challenge[CHALLENGE_TEXT_LEN];
};

// The sanity check comes first because it fills in the address and sequence number compared
// afterwards. On false the callers return without touching timer or state, so a stray frame or a
// repeated frame 2 cannot end the exchange.
bool TakeAnswer(QXMPAdapter* pAd, const MlmeQueueElem* elem, USHORT seq, AuthAnswer* answer) {
    if (!PeerAuthSanity(pAd, elem->Msg, elem->MsgLen, answer->Addr2, &answer->Alg, &answer->Seq, &answer->Status,
                        answer->Challenge))
        return false;
    return NdisEqualMemory(answer->Addr2, pAd->Sta.MlmeAux.Bssid, MAC_ADDR_LEN) && answer->Seq == seq;
}

}  // namespace

void AuthSetState(QXMPAdapter* pAd, ULONG state) { pAd->Mlme.Machines.Record[MACHINE_AUTH].CurrState.Write(state); }

ULONG AuthStateOf(const QXMPAdapter* pAd) { return pAd->Mlme.Machines.Record[MACHINE_AUTH].CurrState.Read(); }

// The state is written before the confirm: a new request that follows it must find the machine
// idle, since in a waiting state InvalidStateWhenAuth would reject it.
void AuthFinish(QXMPAdapter* pAd, ULONG state, USHORT status) {
    AuthSetState(pAd, state);
    MlmeCntlConfirm(pAd, CNTL_MSG_AUTH_CONF, status);
}

void AuthStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table) {
    // Fills the table with DropAction, so it must run before the listed actions are set over it.
    StateMachineInit(sm, table, AUTH_DIMS.NrState, AUTH_DIMS.NrMsg, DropAction, AUTH_IDLE, 0);
    StateMachineSetActions(sm, AUTH_ACTIONS);
    // MlmeAuthReqAction cancels this timer before it ever arms it, so it has to be initialised
    // here.
    QXMPInitTimer(pAd, &pAd->Sta.MlmeAux.AuthTimer, AuthTimeout, FALSE, pAd);
}

void AuthRspStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, AUTH_RSP_DIMS.NrState, AUTH_RSP_DIMS.NrMsg, DropAction, 0, 0);
    // A deauthentication from the peer is handled alike in every state of this machine.
    for (ULONG state = 0; state < AUTH_RSP_DIMS.NrState; ++state)
        StateMachineSetAction(sm, state, AUTH_RSP_MSG_PEER_DEAUTH, PeerDeauthAction);
    LfsrSeedRandom(pAd);
}

// Starts an exchange. Each refusal and a failed send end in AuthFinish with the machine idle; only
// a frame 1 handed over arms the timer and moves on to AUTH_WAIT_SEQ2.
void MlmeAuthReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    UCHAR addr[MAC_ADDR_LEN];
    ULONG timeout = 0;
    USHORT alg = 0;
    if (!MlmeAuthReqSanity(pAd, elem->Msg, elem->MsgLen, addr, &timeout, &alg)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "authentication request refused: bad format");
        AuthFinish(pAd, AUTH_IDLE, MLME_STATUS_INVALID_FORMAT);
        return;
    }
    // TKIP countermeasures keep the station away from the access point of the last link.
    if (pAd->Security.TkipCountermeasureActive.Read() == 1 &&
        NdisEqualMemory(addr, pAd->Sta.Link.LastBssid, MAC_ADDR_LEN)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "authentication refused: TKIP countermeasures");
        AuthFinish(pAd, AUTH_IDLE, MLME_STATUS_STATE_MACHINE_REJECT);
        return;
    }
    // A timer left from an earlier exchange could otherwise fire into this one and end it as timed
    // out.
    CancelAuthTimer(pAd);
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    // Must precede SendFrame1, which reads the address for Addr3; TakeAnswer later matches answers
    // against it.
    NdisMoveMemory(aux.Bssid, addr, MAC_ADDR_LEN);
    // Kept for the sequence-2 action, which decides by the requested algorithm whether two frames
    // are enough.
    aux.Alg = alg;
    pAd->Sta.Auth.InteropApOui = InteropOui(addr);
    if (!SendFrame1(pAd, addr, alg)) {
        AuthFinish(pAd, AUTH_IDLE, MLME_STATUS_NO_RESOURCE);
        return;
    }
    QXMPSetTimer(pAd, &aux.AuthTimer, timeout);
    AuthSetState(pAd, AUTH_WAIT_SEQ2);
}

void PeerAuthRspAtSeq2Action(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    AuthAnswer answer = {};
    if (!TakeAnswer(pAd, elem, AUTH_SEQ_2, &answer)) return;   // the timer decides
    // Cancelled only once the answer has been accepted; until then the timer is what ends an
    // exchange whose answer never comes.
    CancelAuthTimer(pAd);
    if (answer.Status != MLME_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "authentication refused, status %u", answer.Status);
        // A refusal at this step puts the access point on the fail list; one at sequence 4 does
        // not.
        FailListAdd(pAd, &pAd->Sta.Cfg.FailList, answer.Addr2, FAIL_REASON_REFUSED);
        if (answer.Alg == AUTH_ALG_OPEN) pAd->Sta.Scan.JoinKeepChannel = 1;
        AuthFinish(pAd, AUTH_IDLE, answer.Status);
        return;
    }
    // Open system is judged by what was requested, network EAP by what the answer names; both are
    // complete after frame 2. Any other pairing, such as shared key requested and answered, goes
    // on to frame 3 with the challenge.
    if (pAd->Sta.MlmeAux.Alg == AUTH_ALG_OPEN || answer.Alg == AUTH_ALG_NETWORK_EAP) {
        AuthFinish(pAd, AUTH_IDLE, MLME_STATUS_SUCCESS);
        return;
    }
    if (!AuthSendSharedKeyFrame3(pAd, answer.Addr2, answer.Alg, answer.Challenge)) {
        AuthFinish(pAd, AUTH_IDLE, MLME_STATUS_NO_RESOURCE);
        return;
    }
    // The first timer was cancelled above, so the wait for frame 4 needs its own, with a period
    // that depends on the chip class.
    QXMPSetTimer(pAd, &pAd->Sta.MlmeAux.AuthTimer,
                 IS_E1F6_CLASS_CHIP(pAd) ? AUTH_SEQ4_TIMEOUT_E1F6_CLASS_MS : AUTH_SEQ4_TIMEOUT_MS);
    AuthSetState(pAd, AUTH_WAIT_SEQ4);
}

// Last step of shared key: success and refusal both leave the machine idle, and the peer's status
// code goes to connect control unchanged.
void PeerAuthRspAtSeq4Action(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    AuthAnswer answer = {};
    if (!TakeAnswer(pAd, elem, AUTH_SEQ_4, &answer)) return;
    CancelAuthTimer(pAd);
    if (answer.Status != MLME_STATUS_SUCCESS)
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "shared-key authentication refused, status %u", answer.Status);
    AuthFinish(pAd, AUTH_IDLE, answer.Status);
}

// Gives up the running exchange as well as the new request. The timer is left alone: AUTH_IDLE has
// no row for the timeout message, so a late one is dropped, and the next MlmeAuthReqAction cancels
// the timer before arming it.
void InvalidStateWhenAuth(QXMPAdapter* pAd, MlmeQueueElem*) {
    // Traced before AuthFinish, which would overwrite the busy state being reported.
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "authentication request while busy (state %u)", AuthStateOf(pAd));
    AuthFinish(pAd, AUTH_IDLE, MLME_STATUS_STATE_MACHINE_REJECT);
}
