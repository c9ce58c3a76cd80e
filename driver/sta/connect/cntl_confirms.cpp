// Connect control's waiting states: each acts on the confirm it waits for (the others were
// dropped by the dispatcher) and moves on to the next request, the next candidate, link up or
// the end of the attempt.
#include "driver/core/cmd_codes.h"
#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/pending/sta.h"
#include "driver/radio/radar_channel.h"
#include "driver/security/key_install_release.h"
#include "driver/sta/connect/cntl_machine.h"
#include "driver/sta/connect/cntl_steps.h"
#include "driver/sta/connect/mlme_requests.h"
#include "driver/sta/link/link_down.h"
#include "driver/sta/link/link_up.h"
#include "driver/sta/scan/bss_table.h"

namespace {

bool Succeeded(const MlmeQueueElem* elem) { return CntlConfirmStatus(elem) == MLME_STATUS_SUCCESS; }
bool WpsRunning(const QXMPAdapter* pAd) { return pAd->Wps.Cfg.WscState >= WSC_STATE_AP_SEARCH; }
bool CckmOffered(const QXMPAdapter* pAd) { return (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_CCKM) != 0; }

// The algorithm of both authentication attempts.
USHORT AuthAlgorithm(const QXMPAdapter* pAd) {
    if (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_NETWORK_EAP) return AUTH_ALG_NETWORK_EAP;
    const ULONG mode = pAd->Security.Cfg.AuthMode;
    return mode == AUTH_MODE_SHARED || mode == AUTH_MODE_AUTO_SWITCH ? AUTH_ALG_SHARED : AUTH_ALG_OPEN;
}

void RequestAuth(QXMPAdapter* pAd, USHORT algorithm, ULONG waitState) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    MlmeAuthReq request{};
    AuthParmFill(pAd, &request, aux.Bssid, algorithm);
    aux.Alg = algorithm;
    CntlQueueRequest(pAd, MACHINE_AUTH, AUTH_MSG_MLME_AUTH_REQ, MLME_AUTH_REQ_LEN, &request, waitState);
}

// The association after a successful authentication; the first attempt's success may
// reassociate instead (fast roaming keys in place).
void RequestAssoc(QXMPAdapter* pAd, bool firstAttempt) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    MlmeAssocReq request{};
    AssocParmFill(pAd, &request, aux.Bssid, aux.CapabilityInfo, ASSOC_TIMEOUT_MS, pAd->Sta.ListenInterval);
    if (firstAttempt && CckmOffered(pAd) && pAd->Sta.Connect.CcxKeyReady.Read() == 1) {
        CntlQueueRequest(pAd, MACHINE_ASSOC, ASSOC_MSG_MLME_REASSOC_REQ, MLME_ASSOC_REQ_LEN, &request,
                         CNTL_WAIT_REASSOC);
        return;
    }
    // A WPS run that keeps the RSN element out associates without the privacy bit.
    if (firstAttempt && pAd->Wps.Cfg.WscState != WSC_STATE_IDLE && (pAd->Wps.Cfg.WscOptions & WSC_OPTION_V1_ONLY))
        aux.CapabilityInfo &= ~CAP_INFO_PRIVACY;
    CntlQueueRequest(pAd, MACHINE_ASSOC, ASSOC_MSG_MLME_ASSOC_REQ, MLME_ASSOC_REQ_LEN, &request, CNTL_WAIT_ASSOC);
}

// The next candidate after a failed join or second authentication: with client extensions on
// an infrastructure link, the access point still associated to is passed over.
void CandidateAdvance(QXMPAdapter* pAd) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    const BssTable& candidates = aux.SsidBssTab;
    const bool skipCurrent = (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_ENABLE) != 0 &&
                             (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) != 0;
    while (skipCurrent && aux.BssIdx + 1 < MAX_LEN_OF_BSS_TABLE &&
           BssEntryHasBssid(candidates.Entry[aux.BssIdx + 1], pAd->Sta.Bssid.Snapshot().data())) {
        ++aux.BssIdx;
        if (aux.BssIdx >= candidates.BssNr.Read()) return;
    }
    // Up to the table size itself, so that a full list ends instead of retrying its last entry.
    if (aux.BssIdx < MAX_LEN_OF_BSS_TABLE) ++aux.BssIdx;
}

// After a (re)association: the receive path stops holding frames and the one it kept goes up.
void DeliverHeldFrame(QXMPAdapter* pAd) {
    pAd->Sta.Connect.HoldEarlyRxFrame.Write(0);
    pAd->Data.HeldRxFrameValid.Write(0);
    QXMPIndicateEarlyRxFrame(pAd);
}

}  // namespace

void CntlWaitDisassocProc(QXMPAdapter* pAd, const MlmeQueueElem*) {
    LinkDown(pAd, FALSE);
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    if (aux.SsidBssTab.BssNr.Read() == 0 && pAd->Sta.Cfg.InfrastructureMode == 0) {
        MlmeStartReq start{};
        StartParmFill(pAd, &start, aux.Ssid, aux.SsidLen);
        CntlQueueRequest(pAd, MACHINE_SYNC, SYNC_MSG_MLME_START_REQ, MLME_START_REQ_LEN, &start, CNTL_WAIT_START);
        return;
    }
    aux.BssIdx = 0;
    if (pAd->Wps.Cfg.WscState == WSC_STATE_AP_SEARCH) {
        MlmeAutoReconnectRequest(pAd);
    } else if (pAd->Wps.Ctl.WscLedIndicationActive.Read() == 0) {
        IterateOnBssTab(pAd);
    } else {
        // The WPS LED still shows a run: no new attempt now, and nothing left to wait for.
        SetCntlState(pAd, CNTL_IDLE);
    }
}

void CntlWaitJoinProc(QXMPAdapter* pAd, const MlmeQueueElem* elem) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    BssTable& scanTab = pAd->Mlme.ScanTab;
    const ULONG index = BssTableSearch(pAd, &scanTab, aux.Bssid, aux.Channel.Read());
    const USHORT status = CntlConfirmStatus(elem);
    if (status == MLME_STATUS_SUCCESS) {
        if (index != BSS_NOT_FOUND) scanTab.Entry[index].JoinFailCount = 0;
        if (aux.BssType == BSS_TYPE_ADHOC) {
            LinkUp(pAd, BSS_TYPE_ADHOC);
            pAd->Mlme.OpStatusFlags.Or(OP_STATUS_MEDIA_CONNECTED);
            CntlIndicateMedia(pAd, MEDIA_STATE_CONNECTED);
            SetCntlState(pAd, CNTL_IDLE);
            pAd->Sta.Connect.JoinTickCount.Write(0);
        } else {
            RequestAuth(pAd, AuthAlgorithm(pAd), CNTL_WAIT_AUTH);
        }
        return;
    }
    if (WpsRunning(pAd)) {
        MlmeAutoReconnectRequest(pAd);
        return;
    }
    if (status == MLME_STATUS_TIMEOUT && index != BSS_NOT_FOUND &&
        ++scanTab.Entry[index].JoinFailCount >= JOIN_TIMEOUTS_BEFORE_REMOVAL) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "join timed out %u times: BSS removed",
                 JOIN_TIMEOUTS_BEFORE_REMOVAL);
        BssTableDeleteEntry(&scanTab, aux.Bssid, aux.Channel.Read());
    }
    CandidateAdvance(pAd);
    IterateOnBssTab(pAd);
}

void CntlWaitAuthProc(QXMPAdapter* pAd, const MlmeQueueElem* elem) {
    if (Succeeded(elem))
        RequestAssoc(pAd, true);
    else
        RequestAuth(pAd, AuthAlgorithm(pAd), CNTL_WAIT_AUTH2);
}

void CntlWaitAuthProc2(QXMPAdapter* pAd, const MlmeQueueElem* elem) {
    if (Succeeded(elem)) {
        RequestAssoc(pAd, false);
        return;
    }
    if (pAd->Security.Cfg.AuthMode == AUTH_MODE_AUTO_SWITCH && pAd->Sta.MlmeAux.Alg == AUTH_ALG_SHARED) {
        RequestAuth(pAd, AUTH_ALG_OPEN, CNTL_WAIT_AUTH2);
        return;
    }
    if (WpsRunning(pAd)) {
        MlmeAutoReconnectRequest(pAd);
        return;
    }
    SetCntlState(pAd, CNTL_IDLE);
    CandidateAdvance(pAd);
    if (pAd->P2p.P2pDiscoveryState != P2P_DISABLE && pAd->P2p.Ctl.ConnectState == P2P_I_AM_CLIENT_ASSOC_AUTH) {
        MlmeEnqueue(pAd, MACHINE_CNTL, CNTL_MSG_BSSID_REQ, MAC_ADDR_LEN, pAd->Wps.ApChoice.WscApBssid);
        SetCntlState(pAd, CNTL_IDLE);
        CntlSetMlmeEvent(pAd);
        return;
    }
    IterateOnBssTab(pAd);
}

void CntlWaitAssocProc(QXMPAdapter* pAd, const MlmeQueueElem* elem) {
    if (Succeeded(elem)) {
        LinkUp(pAd, BSS_TYPE_INFRA);
        SetCntlState(pAd, CNTL_IDLE);
        DeliverHeldFrame(pAd);
        return;
    }
    if (WpsRunning(pAd)) {
        MlmeAutoReconnectRequest(pAd);
        return;
    }
    ++pAd->Sta.MlmeAux.BssIdx;
    IterateOnBssTab(pAd);
}

void CntlWaitReassocProc(QXMPAdapter* pAd, const MlmeQueueElem* elem) {
    if (Succeeded(elem)) {
        LinkUp(pAd, BSS_TYPE_INFRA);
        // Fast roaming keeps the keys of the previous association.
        if (CckmOffered(pAd)) pAd->Security.Cfg.PortSecured.Write(PORT_SECURED);
        SetCntlState(pAd, CNTL_IDLE);
        DeliverHeldFrame(pAd);
        return;
    }
    ++pAd->Sta.MlmeAux.RoamIdx;
    IterateOnRoamTab(pAd);
}

void CntlWaitStartProc(QXMPAdapter* pAd, const MlmeQueueElem* elem) {
    const bool radar = RadarChannelCheck(pAd, pAd->Sta.Cfg.Channel.Read()) != FALSE;
    if (!Succeeded(elem)) {
        SetCntlState(pAd, CNTL_IDLE);
        return;
    }
    LinkUp(pAd, BSS_TYPE_ADHOC);
    SetCntlState(pAd, CNTL_IDLE);
    if (radar) {
        pAd->Radio.RadarDetectMode.Write(RADAR_MODE_SILENCE);
        pAd->Radio.RadarDetectCount = 0;
        ApCntlTraceOnly(pAd);
    }
}

void CntlWaitOidDisassocProc(QXMPAdapter* pAd, const MlmeQueueElem*) {
    LinkDown(pAd, FALSE);
    SetCntlState(pAd, CNTL_IDLE);
}
