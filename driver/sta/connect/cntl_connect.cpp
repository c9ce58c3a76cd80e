// Connect control's connection requests in CNTL_IDLE: connect by SSID, connect by BSSID,
// roaming to a better access point of the same network, and disassociation.
#include "driver/chip/led.h"
#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_alloc.h"
#include "driver/core/qxmp_memory.h"
#include "driver/core/qxmp_timer.h"
#include "driver/core/up_time.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/baseband_ctrl.h"
#include "driver/pending/p2p.h"
#include "driver/pending/sta.h"
#include "driver/sta/auth/assoc_machine.h"
#include "driver/sta/auto_reconnect_ssid.h"
#include "driver/sta/connect/cntl_machine.h"
#include "driver/sta/connect/cntl_steps.h"
#include "driver/sta/connect/mlme_requests.h"
#include "driver/sta/connect/scan_for_connect.h"
#include "driver/sta/link/link_down.h"
#include "driver/sta/scan/bss_table.h"
#include "driver/sta/upkeep/upkeep.h"

namespace {

// Turns a request taken in CNTL_IDLE into a list of join candidates in MlmeAux and then picks the
// next step: disassociate, scan, join or stay idle. An SSID request sorts the scan results into
// SsidBssTab, a BSSID request builds a table of one entry, and roaming copies RoamTab. The state
// left behind is usually set by the shared steps that queue the work, so a procedure's last queued
// request decides what connect control waits for. An explicit disassociation queues nothing here
// and takes the link down in the same call.
bool CcxEnabled(const QXMPAdapter* pAd) { return (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_ENABLE) != 0; }

// The length is bounded before any byte is read, so an oversized pair is unequal even when the
// bytes agree. Two empty names compare zero bytes and count as the same.
bool SameSsid(const UCHAR* a, UCHAR aLen, const UCHAR* b, UCHAR bLen) {
    return aLen == bLen && aLen <= MAX_SSID_LEN && NdisEqualMemory(a, b, aLen);
}

// A stored length out of range reads as 0, which then matches only an empty SSID.
UCHAR CurrentSsidLen(const QXMPAdapter* pAd) { return pAd->Sta.Cfg.SsidLen <= MAX_SSID_LEN ? pAd->Sta.Cfg.SsidLen : 0; }

// A secured network whose port is still closed, or a configuration change waiting: the
// connection is made again even to the same access point.
bool ReconnectToSameBss(const QXMPAdapter* pAd) {
    const SecuritySettings& sec = pAd->Security.Cfg;
    const ULONG mode = sec.AuthMode;
    // 802.1X with WEP has no WPA or WAI AuthMode of its own, so its flag is tested beside the
    // modes. For a mode outside this list a closed port alone does not cause a reconnect.
    const bool keyed = mode == AUTH_MODE_WPA || mode == AUTH_MODE_WPA_PSK || mode == AUTH_MODE_WPA2 ||
                       mode == AUTH_MODE_WPA2_PSK || mode == AUTH_MODE_WAI_CERT || mode == AUTH_MODE_WAI_PSK ||
                       pAd->Sta.Connect.Ieee8021xWep == 1;
    return (keyed && sec.PortSecured.Read() == PORT_NOT_SECURED) || pAd->Sta.Cfg.ReconnectPending == 1;
}

// The WPS LED stops showing a run when an infrastructure link is given up for another network.
void StopWpsLed(QXMPAdapter* pAd) {
    WscControl& wsc = pAd->Wps.Ctl;
    // Nothing is touched unless the indication is active, no hold is set and the board's LED mode
    // is LED_MODE_CONNECT_9.
    if (wsc.WscLedIndicationActive.Read() != 1 || wsc.WscLedCmdHold.Read() != 0 ||
        (pAd->Chip.EepromSettings.LedMode & LED_MODE_BITS) != LED_MODE_CONNECT_9)
        return;
    wsc.WscLedIndicationActive.Write(0);
    wsc.WscLedCmdHold.Write(0);
    BOOLEAN cancelled = FALSE;
    // The cancel result is not needed: the normal LED command is queued either way.
    QXMPCancelTimer(&wsc.WscLedTimer, &cancelled);
    const UCHAR led = LED_NORMAL;
    QXUSBEnqueueInternalCmd(pAd, INTCMD_SET_LED, &led, sizeof(led));
}

// A scan for the requested SSID; connect control waits for its end.
void ScanForConnect(QXMPAdapter* pAd, UCHAR bssType, UCHAR scanType, ULONG requestTime) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    CntlQueueScan(pAd, aux.Ssid, aux.SsidLen, bssType, scanType, CNTL_WAIT_SCAN_FOR_CONNECT);
    // The scan request is already queued, or refused with connect control back in idle; these two
    // fields are written in both cases.
    aux.ScanRestarted = 0;
    // Takes the caller's time instead of reading the clock again, so the scan start equals
    // LastConnectRequestTime exactly.
    pAd->Sta.Scan.LastScanStartTime = requestTime;
}

// All four conditions must hold. An empty table with scanning for connect switched off goes on to
// the iterator instead, and an ad hoc request has its own scan rule in CntlOidSsidProc.
bool NoInfraCandidate(const QXMPAdapter* pAd) {
    const MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    return aux.SsidBssTab.BssNr.Read() == 0 && pAd->Sta.Cfg.ScanForConnectEnable == 1 && aux.BssType == BSS_TYPE_INFRA &&
           MlmeValidateSSID(aux.Ssid, aux.SsidLen);
}

// Step 10 of the SSID road: the infrastructure link is given up for another network or
// access point without waiting for the disassociation to finish.
void SsidWhileInfraLinkUp(QXMPAdapter* pAd, ULONG requestTime) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    // Moving between access points of one network leaves the flag as it was; only a different name
    // raises it.
    if (!SameSsid(pAd->Sta.Cfg.Ssid, CurrentSsidLen(pAd), aux.Ssid, aux.SsidLen)) aux.IndicateDisconnectNow = 1;
    // This sets CNTL_WAIT_DISASSOC, but a step below may replace that state. After ScanForConnect,
    // for example, connect control accepts only the scan's confirm and drops the disassociation's.
    CntlDisassociateFirst(pAd);
    StopWpsLed(pAd);
    if (NoInfraCandidate(pAd)) {
        ScanForConnect(pAd, BSS_TYPE_ANY, SCAN_ACTIVE, requestTime);
        return;
    }
    aux.BssIdx = 0;
    if (pAd->Wps.Cfg.WscState == WSC_STATE_AP_SEARCH)
        MlmeAutoReconnectRequest(pAd);
    else
        IterateOnBssTab(pAd);
}

// The BSS type connect by BSSID joins: the configured one.
UCHAR ConfiguredBssType(const QXMPAdapter* pAd) {
    // Mode 0 is ad hoc; every other value joins as infrastructure.
    return pAd->Sta.Cfg.InfrastructureMode != 0 ? BSS_TYPE_INFRA : BSS_TYPE_ADHOC;
}

// While WPS runs, the station's security follows the access point being joined by BSSID.
void WpsSecurityFromEntry(QXMPAdapter* pAd, const BssEntry& entry) {
    if (pAd->Wps.Cfg.WscState == WSC_STATE_IDLE) return;
    SecuritySettings& sec = pAd->Security.Cfg;
    sec.AuthMode = entry.AuthMode;
    sec.EncryptionStatus.Write(entry.WepStatus);
    // This override comes before the range tests below, so an entry advertising mixed RSN ciphers
    // takes the RSN pair and group ciphers even if its own AuthMode was lower.
    if (entry.RsnMixedCiphers != 0) sec.AuthMode = AUTH_MODE_WPA2_PSK;
    // The tests rely on the numeric order of the modes. WPA2 is tried first because it would also
    // pass the WPA test; modes below WPA keep the ciphers already set.
    if (sec.AuthMode >= AUTH_MODE_WPA2) {
        sec.PairCipher = entry.RsnPairwiseCipher;
        sec.GroupCipher = entry.RsnGroupCipher;
    } else if (sec.AuthMode >= AUTH_MODE_WPA) {
        sec.PairCipher = entry.WpaPairwiseCipher;
        sec.GroupCipher = entry.WpaGroupCipher;
    }
}

}  // namespace

void CntlOidSsidProc(QXMPAdapter* pAd, const MlmeQueueElem* elem) {
    CntlSsidReq request{};
    if (elem->MsgLen < sizeof(request)) return;
    NdisMoveMemory(&request, elem->Msg, sizeof(request));
    // The check must precede the narrowing to UCHAR: a length of 260 would otherwise become 4 and
    // pass as a short name.
    if (request.SsidLength > MAX_SSID_LEN) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "SSID request of %u bytes dropped", request.SsidLength);
        return;
    }
    const UCHAR ssidLen = static_cast<UCHAR>(request.SsidLength);

    CntlRadioWakeUp(pAd);
    pAd->P2p.Ctl.PhaseTick = 0;
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    // The whole buffer is cleared first so that a short name does not keep the tail of a longer
    // earlier one.
    NdisZeroMemory(aux.Ssid, sizeof(aux.Ssid));
    NdisMoveMemory(aux.Ssid, request.Ssid, ssidLen);
    aux.SsidLen = ssidLen;
    // A request by name must not carry the address left by an earlier BSSID request.
    NdisZeroMemory(aux.Bssid, sizeof(aux.Bssid));
    aux.BssType = static_cast<UCHAR>(request.BssType);

    StaSettings& cfg = pAd->Sta.Cfg;
    if (CcxEnabled(pAd) && cfg.DiagnosticChannelMode == 0 &&
        SameSsid(aux.Ssid, ssidLen, DIAGNOSTIC_CHANNEL_SSID, sizeof(DIAGNOSTIC_CHANNEL_SSID)))
        cfg.DiagnosticChannelMode = 1;

    AutoReconnectSsidSet(pAd, aux.Ssid, ssidLen);
    // Any other name leaves the previous probe SSID in place.
    if (MlmeSsidIsGenuine(aux.Ssid, ssidLen)) {
        ScanState& scan = pAd->Sta.Scan;
        NdisZeroMemory(scan.ConnectProbeSsid, sizeof(scan.ConnectProbeSsid));
        NdisMoveMemory(scan.ConnectProbeSsid, aux.Ssid, ssidLen);
        scan.ConnectProbeSsidLen = ssidLen;
    }

    // Sorting reads the name stored above, so it has to follow the fill. The decisions below look
    // at the count and at entry 0 of the result.
    BssTableSsidSort(pAd, &aux.SsidBssTab, aux.Ssid, aux.SsidLen);
    // A held-off request returns before the link or the request time is touched, but the name, the
    // reconnect SSID and the candidate table are already updated.
    if (pAd->P2p.P2pDiscoveryState != P2P_DISABLE && P2pInfraConnectHeldOff(pAd, aux.Ssid, ssidLen)) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "SSID request held off by Wi-Fi Direct");
        return;
    }
    const ULONG now = UpTimeMs();
    pAd->Sta.Connect.LastConnectRequestTime = now;

    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    const BssTable& candidates = aux.SsidBssTab;
    // Only the first candidate is compared. If another access point of the same network sorts
    // ahead of the current one, the test fails and the infrastructure branch below moves to it.
    if ((op & OP_STATUS_MEDIA_CONNECTED) != 0 && candidates.BssNr.Read() > 0 &&
        SameSsid(candidates.Entry[0].Ssid, candidates.Entry[0].SsidLen, cfg.Ssid, CurrentSsidLen(pAd)) &&
        BssEntryHasBssid(candidates.Entry[0], pAd->Sta.Bssid.Snapshot().data())) {
        if (ReconnectToSameBss(pAd)) {
            CntlDisassociateFirst(pAd);
        } else {
            // The link is kept and no frame is requested; the operating system is simply told
            // again that it is connected, which answers its request.
            if (op & OP_STATUS_INFRA_ON) CntlIndicateMedia(pAd, MEDIA_STATE_CONNECTED);
            SetCntlState(pAd, CNTL_IDLE);
        }
        return;
    }
    if (op & OP_STATUS_INFRA_ON) {
        SsidWhileInfraLinkUp(pAd, now);
        return;
    }
    // Link down finishes inside this call, so the request goes straight on to scanning or joining
    // without a wait state.
    if (op & OP_STATUS_ADHOC_ON) CntlLeaveAdhoc(pAd);

    if (NoInfraCandidate(pAd)) {
        pAd->Sta.Scan.ScanKeepEntries = 1;
        ScanForConnect(pAd, BSS_TYPE_ANY, SCAN_CONNECT, now);
        if (pAd->P2p.Ctl.ConnectState == P2P_I_AM_CLIENT_ASSOC_AUTH) pAd->P2p.Ctl.PhaseTick = 0;
        return;
    }
    // With AdhocScanFirst at 0 an empty ad hoc table is passed to the iterator as it is.
    if (aux.BssType == BSS_TYPE_ADHOC && candidates.BssNr.Read() == 0 && request.AdhocScanFirst != 0) {
        pAd->Sta.Scan.ScanKeepEntries = 1;
        ScanForConnect(pAd, BSS_TYPE_ADHOC, SCAN_CONNECT, now);
        return;
    }
    if (aux.BssType == BSS_TYPE_INFRA && MlmeValidateSSIDPrintable(aux.Ssid, aux.SsidLen)) LEDConnectionStart(pAd);
    aux.BssIdx = 0;
    // A name that fails validation may still start an automatic scan, but only with the control
    // flag set and a channel known; otherwise nothing more is queued.
    if (MlmeValidateSSID(aux.Ssid, aux.SsidLen))
        IterateOnBssTab(pAd);
    else if (QXMPCheckCntlFlag(pAd) && aux.Channel.Read() != 0)
        MlmeAutoScan(pAd);
}

void CntlOidBssidProc(QXMPAdapter* pAd, const MlmeQueueElem* elem) {
    // The body is the bare address, so the BSS type has to come from the configuration.
    if (elem->MsgLen < MAC_ADDR_LEN) return;
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    NdisMoveMemory(aux.Bssid, elem->Msg, MAC_ADDR_LEN);
    aux.BssType = ConfiguredBssType(pAd);
    pAd->P2p.Ctl.PhaseTick = 0;
    pAd->Sta.Connect.LastConnectRequestTime = UpTimeMs();
    CntlRadioWakeUp(pAd);

    if (aux.BssType == BSS_TYPE_ADHOC && CntlAdhocDfsForbidden(pAd, aux.Channel.Read())) {
        SetCntlState(pAd, CNTL_IDLE);
        return;
    }
    // The scan table is searched by address and channel together; during WPS the channel is the
    // one stored with the chosen access point.
    const UCHAR channel = pAd->Wps.Cfg.WscState != WSC_STATE_IDLE ? pAd->Wps.ApChoice.WscApChannel : aux.Channel.Read();
    const ULONG index = BssTableSearch(pAd, &pAd->Mlme.ScanTab, aux.Bssid, channel);
    if (index == BSS_NOT_FOUND) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "BSSID request: BSS not in the scan table");
        SetCntlState(pAd, CNTL_IDLE);
        return;
    }
    // A reference into the scan table, not a copy; the candidate table below receives its own
    // copy.
    const BssEntry& entry = pAd->Mlme.ScanTab.Entry[index];
    BssTable& candidates = aux.SsidBssTab;
    BssTableInit(&candidates);
    candidates.Entry[0] = entry;
    // The count is written after the entry is in place, so a count of 1 always refers to a filled
    // entry.
    candidates.BssNr.Write(1);
    aux.BssIdx = 0;
    // An overlong name is cut to the maximum here, whereas an SSID request of that length is
    // dropped.
    const UCHAR ssidLen = entry.SsidLen <= MAX_SSID_LEN ? entry.SsidLen : MAX_SSID_LEN;
    NdisZeroMemory(aux.Ssid, sizeof(aux.Ssid));
    NdisMoveMemory(aux.Ssid, entry.Ssid, ssidLen);
    aux.SsidLen = ssidLen;
    AutoReconnectSsidSet(pAd, entry.Ssid, ssidLen);

    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    // Already on this access point: the return also skips the WPS security update at the end.
    if ((op & OP_STATUS_MEDIA_CONNECTED) != 0 && BssEntryHasBssid(entry, pAd->Sta.Bssid.Snapshot().data())) {
        SetCntlState(pAd, CNTL_IDLE);
        return;
    }
    if (op & OP_STATUS_INFRA_ON) {
        // Only the disassociation is queued on this branch; the candidate and its name stay in
        // MlmeAux.
        CntlDisassociateFirst(pAd);
    } else {
        if (op & OP_STATUS_ADHOC_ON) CntlLeaveAdhoc(pAd);
        JoinChooseCiphers(pAd, entry);
        MlmeJoinReq join{};
        // Index 0 is the single candidate stored above.
        JoinParmFill(pAd, &join, 0);
        CntlQueueRequest(pAd, MACHINE_SYNC, SYNC_MSG_MLME_JOIN_REQ, MLME_JOIN_REQ_LEN, &join, CNTL_WAIT_JOIN);
    }
    WpsSecurityFromEntry(pAd, entry);
}

void CntlMlmeRoamingProc(QXMPAdapter* pAd) {
    CntlRadioWakeUp(pAd);
    const ULONG now = UpTimeMs();
    ConnectState& connect = pAd->Sta.Connect;
    connect.LastRoamTime = now;
    connect.LastConnectRequestTime = now;
    pAd->Ext.AdmittedFrameCount = 0;
    BbSetTxRxBwCtrl(pAd, PHY_BW_20);

    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    // The iterator walks SsidBssTab, so the roaming candidates are copied there and the position
    // is reset after the sort has reordered them.
    BssTableCopy(&aux.SsidBssTab, aux.RoamTab);
    BssTableSortByRssi(pAd, &aux.SsidBssTab);
    aux.BssIdx = 0;
    // Every roam walks its reassociation candidates from the first.
    aux.RoamIdx = 0;

    const ULONG cipher = pAd->Security.Cfg.EncryptionStatus.Read();
    // Fast roaming needs the CCKM bit, a ready key and TKIP or AES. The mark is set before the
    // iterator starts the first join.
    if ((pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_CCKM) != 0 && connect.CcxKeyReady.Read() == 1 &&
        (cipher == ENCRYPTION_TKIP_ENABLED || cipher == ENCRYPTION_AES_ENABLED))
        connect.RoamingInProgress.Write(1);
    IterateOnBssTab(pAd);
}

void CntlOidDisassociateProc(QXMPAdapter* pAd) {
    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    if (op & OP_STATUS_INFRA_ON) {
        // The association machine's action runs at once on a request made here; the confirm it
        // queues later finds connect control idle and is dropped.
        MlmeQueueElem* elem = nullptr;
        if (QXMPAllocTyped(&elem, sizeof(MlmeQueueElem), QX_TAG_DRIVER) == NDIS_STATUS_SUCCESS) {
            NdisZeroMemory(elem, sizeof(*elem));
            elem->Machine = MACHINE_ASSOC;
            elem->MsgType = ASSOC_MSG_MLME_DISASSOC_REQ;
            elem->MsgLen = MLME_DISASSOC_REQ_LEN;
            // The address is read while the link is still up, ahead of LinkDown below.
            DisassocParmFill(pAd, reinterpret_cast<MlmeDisassocReq*>(elem->Msg), pAd->Sta.Bssid.Snapshot().data(), REASON_DEAUTH_LEAVING);
            MlmeDisassocReqAction(pAd, elem);
            // The element never entered the queue, so this procedure still owns it and must free
            // it.
            QXMPFreeMemory(&elem, sizeof(MlmeQueueElem));
        } else {
            QX_TRACE(TRACE_LEVEL_ERROR, FLAG_MLME, "disassociate: no request element, the access point is not told");
        }
        // Runs even when the allocation failed, so the local link always ends.
        LinkDown(pAd, FALSE);
    } else if (op & OP_STATUS_ADHOC_ON) {
        CntlLeaveAdhoc(pAd);
    }
}
