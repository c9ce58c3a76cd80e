// Connect control's dispatcher, its idle requests, the confirm every station machine sends
// it, the WPS reconnect, and the steps its procedures share.
#include "driver/radio/sleep_wakeup.h"
#include "driver/sta/connect/cntl_machine.h"

#include "driver/chip/led.h"
#include "driver/chip/radio_power.h"
#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/pending/sta.h"
#include "driver/sta/connect/cntl_steps.h"
#include "driver/sta/connect/mlme_requests.h"
#include "driver/sta/link/link_down.h"

namespace {

using CntlProc = void (*)(QXMPAdapter* pAd, const MlmeQueueElem* elem);

// What each waiting state acts on; every other element is dropped there.
struct CntlWait {
    // The single message id the state accepts.
    ULONG Msg;
    CntlProc Proc;
};
// Indexed directly by the state's number, so the rows must keep the order of the states and a new
// state needs its row in the matching place. Row 0 is a filler, since the dispatcher handles idle
// before looking here. Two states may share a message: CNTL_MSG_AUTH_CONF runs a different
// procedure in CNTL_WAIT_AUTH than in CNTL_WAIT_AUTH2.
constexpr CntlWait CNTL_WAITS[CNTL_STATE_LAST + 1] = {
    {0, nullptr},                                          // CNTL_IDLE: requests, below
    {CNTL_MSG_DISASSOC_CONF, CntlWaitDisassocProc},        // CNTL_WAIT_DISASSOC
    {CNTL_MSG_JOIN_CONF, CntlWaitJoinProc},                // CNTL_WAIT_JOIN
    {CNTL_MSG_REASSOC_CONF, CntlWaitReassocProc},          // CNTL_WAIT_REASSOC
    {CNTL_MSG_START_CONF, CntlWaitStartProc},              // CNTL_WAIT_START
    {CNTL_MSG_AUTH_CONF, CntlWaitAuthProc},                // CNTL_WAIT_AUTH
    {CNTL_MSG_ASSOC_CONF, CntlWaitAssocProc},              // CNTL_WAIT_ASSOC
    {CNTL_MSG_AUTH_CONF, CntlWaitAuthProc2},               // CNTL_WAIT_AUTH2
    {CNTL_MSG_SCAN_CONF, CntlWaitOidListScanProc},         // CNTL_WAIT_OID_LIST_SCAN
    {CNTL_MSG_DISASSOC_CONF, CntlWaitOidDisassocProc},     // CNTL_WAIT_OID_DISASSOC
    {CNTL_MSG_SCAN_CONF, CntlWaitScanForConnectProc},      // CNTL_WAIT_SCAN_FOR_CONNECT
};

bool RadioOn(const QXMPAdapter* pAd) { return pAd->Lifecycle.Cfg.RadioOn == 1; }

void CntlIdleProc(QXMPAdapter* pAd, const MlmeQueueElem* elem) {
    // With this flag set every idle request is dropped, disassociation included.
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_RADIO_OFF)) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "radio off: request 0x%x dropped", elem->MsgType);
        return;
    }
    // Restarted for each message that gets this far, even one the switch then drops.
    pAd->Sta.Cfg.IdleCountdown = DEFAULT_IDLE_COUNTDOWN;
    switch (elem->MsgType) {
    case OID_802_11_BSSID_LIST_SCAN:
        // Scan and connect requests also need the configured radio switch; roaming and
        // disassociation below do not test it.
        if (RadioOn(pAd)) CntlOidScanProc(pAd);
        break;
    case OID_802_11_SSID:
        if (RadioOn(pAd)) CntlOidSsidProc(pAd, elem);
        break;
    case CNTL_MSG_BSSID_REQ:
        if (RadioOn(pAd)) CntlOidBssidProc(pAd, elem);
        break;
    case CNTL_MSG_ROAMING_REQ: CntlMlmeRoamingProc(pAd); break;
    case OID_802_11_DISASSOCIATE: CntlOidDisassociateProc(pAd); break;
    case CNTL_MSG_DLS_REQ:
        // Direct links must be enabled, and the mode picks one of the two protocols; with any
        // other mode the request is ignored.
        if (pAd->Ext.DirectLinkEnable == 0) break;
        if (pAd->Ext.DirectLinkMode == DIRECT_LINK_MODE_DLS)
            CntlOidDlsSetupProc(pAd, elem);
        else if (pAd->Ext.DirectLinkMode == DIRECT_LINK_MODE_TDLS)
            CntlOidTdlsSetupProc(pAd, elem);
        break;
    default:
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "connect control idle: message 0x%x dropped", elem->MsgType);
        break;
    }
}

}  // namespace

void MlmeCntlInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc*) {
    sm->Base = 0;
    sm->NrState = 0;
    sm->NrMsg = 0;
    sm->CurrState.Write(0);
    // No action table exists, so its dimensions are zero; dispatch goes by the connect-control
    // state instead.
    sm->ActionTable = nullptr;
    SetCntlState(pAd, CNTL_IDLE);
}

void MlmeCntlMachinePerformAction(QXMPAdapter* pAd, StateMachine*, MlmeQueueElem* elem) {
    // Read once, so the element is judged by the state it arrived in even if its procedure changes
    // the state.
    const ULONG state = CntlStateOf(pAd);
    if (state == CNTL_IDLE) {
        CntlIdleProc(pAd, elem);
    } else if (state <= CNTL_STATE_LAST && elem->MsgType == CNTL_WAITS[state].Msg) {
        // The range test comes before the table is indexed. In CNTL_WAIT_JOIN, for instance, a
        // join confirm runs CntlWaitJoinProc, while an SSID request is dropped and not kept for
        // later.
        CNTL_WAITS[state].Proc(pAd, elem);
    } else {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "connect control state %u: message 0x%x dropped", state,
                 elem->MsgType);
    }
}

void MlmeCntlConfirm(QXMPAdapter* pAd, ULONG msgType, USHORT status) {
    UCHAR body[sizeof(status)];
    // Low byte first, as CntlConfirmStatus reads it: status 0x0102 travels as 02 01.
    PutLe16(body, status);
    MlmeEnqueue(pAd, MACHINE_CNTL, msgType, sizeof(body), body);
}

void MlmeAutoReconnectRequest(QXMPAdapter* pAd) {
    WpsSettings& wps = pAd->Wps.Cfg;
    // States below the access point search are left untouched; later ones are set back to it.
    if (wps.WscState < WSC_STATE_AP_SEARCH) return;
    wps.WscState = WSC_STATE_AP_SEARCH;
    wps.WscStatus = WSC_STATUS_AP_SEARCH;
    const UCHAR led = LED_WPS_PROGRESS;
    QXUSBEnqueueInternalCmd(pAd, INTCMD_SET_LED, &led, sizeof(led));
    MlmeEnqueue(pAd, MACHINE_CNTL, CNTL_MSG_BSSID_REQ, MAC_ADDR_LEN, pAd->Wps.ApChoice.WscApBssid);
    // The BSSID request just queued is accepted only in CNTL_IDLE; in a waiting state the
    // dispatcher would drop it.
    SetCntlState(pAd, CNTL_IDLE);
    // Wakes the MLME thread so that the queued request is handled promptly.
    CntlSetMlmeEvent(pAd);
}

// ---- Shared steps ----

USHORT CntlConfirmStatus(const MlmeQueueElem* elem) {
    // A confirm too short to hold a status counts as a failure, so a missing status is not taken
    // for success.
    return elem->MsgLen >= sizeof(USHORT) ? GetLe16(elem->Msg) : MLME_STATUS_UNSPECIFIED_FAILURE;
}

// Increment 0 gives the woken thread no priority boost, and FALSE says that no wait call follows
// directly.
void CntlSetMlmeEvent(QXMPAdapter* pAd) { KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE); }

void CntlRadioWakeUp(QXMPAdapter* pAd) {
    // The two conditions are tested separately, since the radio may be off for idling, dozing, or
    // both.
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF)) AsicRadioOn(pAd);
    if (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_DOZE) AsicForceWakeup(pAd);
}

void CntlDisassociateFirst(QXMPAdapter* pAd) {
    MlmeDisassocReq request{};
    // The snapshot is a temporary that lives until the end of this statement, so its pointer is
    // valid only for this call.
    DisassocParmFill(pAd, &request, pAd->Sta.Bssid.Snapshot().data(), REASON_DEAUTH_LEAVING);
    CntlQueueRequest(pAd, MACHINE_ASSOC, ASSOC_MSG_MLME_DISASSOC_REQ, MLME_DISASSOC_REQ_LEN, &request,
                     CNTL_WAIT_DISASSOC);
}

void CntlIndicateMedia(QXMPAdapter* pAd, ULONG mediaState) {
    pAd->Sta.Cfg.MediaState.Write(mediaState);
    // Every value other than connected is reported as a disconnect. The stored state is updated
    // first, so it already agrees when the system is told.
    const NDIS_STATUS status =
        mediaState == MEDIA_STATE_CONNECTED ? NDIS_STATUS_MEDIA_CONNECT : NDIS_STATUS_MEDIA_DISCONNECT;
    NdisMIndicateStatus(pAd->Lifecycle.MiniportAdapterHandle, status, nullptr, 0);
    // NDIS expects each status indication to be followed by its completion call.
    NdisMIndicateStatusComplete(pAd->Lifecycle.MiniportAdapterHandle);
}

// Link down takes the media-connected bit down and reports an ad hoc disconnect itself, at
// once; reporting it here again would tell the operating system twice.
void CntlLeaveAdhoc(QXMPAdapter* pAd) { LinkDown(pAd, FALSE); }

void CntlQueueRequest(QXMPAdapter* pAd, ULONG machine, ULONG msgType, ULONG length, const void* body,
                      ULONG waitState) {
    // The waiting state is entered only once the request is queued. Requests and confirms are
    // handled one at a time on the MLME thread, so the answer cannot be processed before the state
    // is set.
    if (MlmeEnqueue(pAd, machine, msgType, length, body)) {
        SetCntlState(pAd, waitState);
    } else {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_MLME, "connect control: request %u of machine %u refused, idle", msgType,
                 machine);
        // A refused request will bring no confirm, and waiting for one would leave new requests
        // dropped.
        SetCntlState(pAd, CNTL_IDLE);
    }
}

void CntlQueueScan(QXMPAdapter* pAd, const UCHAR* ssid, UCHAR ssidLen, UCHAR bssType, UCHAR scanType,
                   ULONG waitState) {
    MlmeScanReq request{};
    ScanParmFill(pAd, &request, ssid, ssidLen, bssType, scanType);
    // Every scan ends in the same confirm message, so the caller's wait state decides which
    // procedure receives the result.
    CntlQueueRequest(pAd, MACHINE_SYNC, SYNC_MSG_MLME_SCAN_REQ, MLME_SCAN_REQ_LEN, &request, waitState);
}
