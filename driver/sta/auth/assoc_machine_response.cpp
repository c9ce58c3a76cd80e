// The association machine's response actions: a granted (re)association taken over into the
// link's working state (AssocPostProc), a refusal's bookkeeping, the comeback time of a
// temporary refusal, and the fast-roaming reassociation that reconnects without link up.
#include "driver/sta/auth/assoc_machine_actions.h"

#include <algorithm>

#include "driver/core/qxmp_timer.h"
#include "driver/core/random_byte.h"
#include "driver/data/rx_data_steps.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_group.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/vendor_ie.h"
#include "driver/peer/mac_table.h"
#include "driver/pending/ext.h"
#include "driver/radio/mac_setters.h"
#include "driver/sta/auth/assoc_state.h"
#include "driver/sta/checks/mlme_sanity.h"
#include "driver/sta/connect/cntl_state.h"
#include "driver/sta/connect/cntl_steps.h"
#include "driver/sta/connect/fail_list.h"
#include "driver/sta/connect/mlme_requests.h"
#include "driver/sta/link/ht_negotiation.h"
#include "driver/sta/scan/bss_table.h"

namespace {

constexpr ULONG RSP_ELEMENTS = HDR_LEN_3ADDR + 6;   // after capability, status and AID
constexpr USHORT STATUS_FAIL_REPORT_BITS = 0xC0;    // statuses that owe the next AP a failure report

// The WMM defaults of a granted HT association without an EDCA parameter set (BE, BK, VI, VO).
constexpr UCHAR WMM_DEFAULT_AIFSN[EDCA_AC_COUNT] = {3, 7, 2, 2};
constexpr UCHAR WMM_DEFAULT_CWMIN[EDCA_AC_COUNT] = {4, 4, 3, 2};
constexpr UCHAR WMM_DEFAULT_CWMAX[EDCA_AC_COUNT] = {10, 10, 4, 3};
constexpr USHORT WMM_DEFAULT_TXOP[EDCA_AC_COUNT] = {0, 0, 94, 47};

bool ClientExtensionsOn(const QXMPAdapter* pAd) { return (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_ENABLE) != 0; }

bool FromRequestedAp(const QXMPAdapter* pAd, const AssocRspFields& rsp) {
    return NdisEqualMemory(rsp.Addr2, pAd->Sta.MlmeAux.Bssid, MAC_ADDR_LEN) != 0;
}

void FillWmmDefaults(EdcaParm& edca) {
    edca.Valid = 1;
    for (ULONG ac = 0; ac < EDCA_AC_COUNT; ++ac) {
        edca.Aifsn[ac] = WMM_DEFAULT_AIFSN[ac];
        edca.Cwmin[ac] = WMM_DEFAULT_CWMIN[ac];
        edca.Cwmax[ac] = WMM_DEFAULT_CWMAX[ac];
        edca.Txop[ac] = WMM_DEFAULT_TXOP[ac];
    }
}

// An infrastructure association makes the access point the current BSS at once.
void TakeInfrastructureLink(QXMPAdapter* pAd) {
    if (pAd->Sta.Cfg.InfrastructureMode != BSS_TYPE_INFRA) return;
    RxFragClear(pAd);
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    pAd->Mlme.OpStatusFlags.Or(OP_STATUS_MEDIA_CONNECTED);
    // The receive path reads the joining BSSID from its own copy: the MLME thread rewrites the
    // join record meanwhile.
    pAd->Sta.Connect.JoiningBssid.CopyFrom(aux.Bssid);
    pAd->Sta.Connect.HoldEarlyRxFrame.Write(static_cast<UCHAR>(1));
    AsicSetBssid(pAd, aux.Bssid);
    AsicEnableBssSync(pAd);
    pAd->Sta.Bssid.CopyFrom(aux.Bssid);
    FailListRemove(&pAd->Sta.Cfg.FailList, aux.Bssid);
}

// CKIP granted by the response: fresh sequence and a random start of the IV counter.
void TakeCkip(QXMPAdapter* pAd, UCHAR ckipFlags) {
    pAd->Ext.CkipFlags = ckipFlags;
    if ((ckipFlags & (CKIP_FLAG_KEY_PERMUTATION | CKIP_FLAG_MIC)) == 0) return;
    SecurityBlock& security = pAd->Security;
    security.CkipSequence = 0;
    for (ULONG i = 0; i + 1 < sizeof(security.CkipIv); ++i) security.CkipIv[i] = RandomByte(pAd);
    security.CkipIv[sizeof(security.CkipIv) - 1] = 0;
    pAd->Ext.CkipActive = 1;
}

// Stores at most ASSOC_IES_MAX element bytes; the response half reports the kept length.
void KeepResponseIes(AssocInfoRecord& info, const UCHAR* ies, ULONG length) {
    const USHORT kept = static_cast<USHORT>(std::min<ULONG>(length, ASSOC_IES_MAX));
    NdisMoveMemory(info.RspIes.Ies, ies, kept);
    info.RspIes.Length = kept;
    info.Info.ResponseIELength = kept;
}

void FillResponseFixedFields(AssocInformation& info, const AssocRspFields& rsp) {
    info.Length = ASSOC_INFO_LENGTH;
    info.AvailableResponseFixedIEs = ASSOC_RSP_FIXED_ALL;
    info.ResponseCapabilities = rsp.CapabilityInfo;
    info.ResponseStatusCode = STATUS_CODE_SUCCESS;
    info.ResponseAssociationId = rsp.Aid;
}

// VHT rates on 2.4 GHz towards the access point: an E1F6-class HT link below channel 14 whose
// access point offered them in its beacon and its response, or carries the vendor VHT elements.
void TakeVhtOn24G(QXMPAdapter* pAd, const AssocRspFields& rsp, MacTableEntry& ap) {
    ap.ClientFlags.And(~CLIENT_FLAG_VHT_24G);
    if (CHIP_GROUP_OF(pAd) != CHIP_GROUP_E1F6 || rsp.HtCapabilityLen == 0 || pAd->Sta.Cfg.Channel.Read() >= LAST_2G_CHANNEL)
        return;
    const bool offered = pAd->Mlme.Cfg.Vht24G256Qam != 0 &&
                         (pAd->Sta.MlmeAux.PeerVendorCapability & PEER_CAPABILITY_VHT_24G) != 0 &&
                         (rsp.PeerVendorCapability & PEER_CAPABILITY_VHT_24G) != 0;
    if (offered || pAd->Sta.PeerVendor.VendorVhtPresent == 1) ap.ClientFlags.Or(CLIENT_FLAG_VHT_24G);
}

// A temporary refusal with a comeback time waits for it on the request's timer.
bool AwaitComeback(QXMPAdapter* pAd, const MlmeQueueElem* elem, USHORT status, QXMPTimer& timer) {
    if (status != STATUS_CODE_ASSOC_REJECTED_TEMPORARILY) return false;
    const ULONG comeback = AssocComebackTime(elem->Msg, elem->MsgLen);
    if (comeback == 0) return false;
    QXMPSetTimer(pAd, &timer, comeback);
    return true;
}

// A response that fails its check or comes from another station changes nothing.
bool ParseResponse(QXMPAdapter* pAd, const MlmeQueueElem* elem, AssocRspFields* rsp) {
    *rsp = AssocRspFields{};
    return PeerAssocRspSanity(pAd, elem->Msg, elem->MsgLen, rsp) && FromRequestedAp(pAd, *rsp);
}

// Fast roaming with the client-extension key management reconnects without link up: the
// response half of the association information comes from the frame itself.
void CompleteFastRoam(QXMPAdapter* pAd, const MlmeQueueElem* elem, const AssocRspFields& rsp) {
    TakeCkip(pAd, rsp.CkipFlag);
    AssocInfoRecord& info = pAd->Sta.AssocInfo;
    FillResponseFixedFields(info.Info, rsp);
    KeepResponseIes(info, elem->Msg + RSP_ELEMENTS, elem->MsgLen > RSP_ELEMENTS ? elem->MsgLen - RSP_ELEMENTS : 0);
    info.Info.OffsetResponseIEs = ASSOC_INFO_LENGTH + info.ReqIes.Length;
    AssocFinish(pAd, ASSOC_IDLE, CNTL_MSG_REASSOC_CONF, MLME_STATUS_SUCCESS);
    AssocWakeMlme(pAd);
    pAd->Mlme.OpStatusFlags.Or(OP_STATUS_MEDIA_CONNECTED);
    CntlIndicateMedia(pAd, MEDIA_STATE_CONNECTED);
}

}  // namespace

ULONG AssocComebackTime(const UCHAR* frame, ULONG frameLength) {
    // The supported rates come first; the walk starts behind them.
    if (frameLength < RSP_ELEMENTS + ELEMENT_HEADER_BYTES) return 0;
    ULONG comeback = 0;
    ULONG at = RSP_ELEMENTS + ELEMENT_HEADER_BYTES + frame[RSP_ELEMENTS + 1];
    while (at + ELEMENT_HEADER_BYTES <= frameLength) {
        const UCHAR length = frame[at + 1];
        if (at + ELEMENT_HEADER_BYTES + length > frameLength) break;
        const UCHAR* body = frame + at + ELEMENT_HEADER_BYTES;
        if (frame[at] == EID_TIMEOUT_INTERVAL && length == TIMEOUT_INTERVAL_BODY_LEN &&
            body[0] == TIMEOUT_INTERVAL_ASSOC_COMEBACK)
            comeback = GetLe32(body + 1);  // the last one counts
        at += ELEMENT_HEADER_BYTES + length;
    }
    // An access point may not park the station for longer than the cap.
    return std::min(comeback, ASSOC_COMEBACK_MAX_MS);
}

void AssocPostProc(QXMPAdapter* pAd, const AssocRspFields& rsp) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    aux.BssType = BSS_TYPE_INFRA;
    NdisMoveMemory(aux.Bssid, rsp.Addr2, MAC_ADDR_LEN);
    aux.Aid = rsp.Aid;
    aux.CapabilityInfo = static_cast<USHORT>(
        rsp.CapabilityInfo & (pAd->Sta.Cfg.DiagnosticChannelMode ? CAP_INFO_ESS : ASSOC_REQ_CAPABILITY_MASK));

    EdcaParm edca = rsp.EdcaParm;
    if (rsp.HtCapabilityLen > 0 && edca.Valid == 0) FillWmmDefaults(edca);
    aux.EdcaParm = edca;

    NdisMoveMemory(aux.SupRate, rsp.SupRate, rsp.SupRateLen);
    aux.SupRateLen = rsp.SupRateLen;
    QXMPCheckRates(pAd, aux.SupRate, &aux.SupRateLen);
    NdisMoveMemory(aux.ExtRate, rsp.ExtRate, rsp.ExtRateLen);
    aux.ExtRateLen = rsp.ExtRateLen;
    QXMPCheckRates(pAd, aux.ExtRate, &aux.ExtRateLen);

    const bool vht = pAd->Mlme.Cfg.VhtEnabled == 1 && rsp.VhtPresent == 1;
    if (rsp.HtCapabilityLen > 0) {
        QXMPCheckHt(pAd, STATION_AP_WCID, rsp.HtCapability, rsp.AddHtInfo, rsp.VhtPresent, rsp.VhtCapability);
        if (vht) QXMPCheckVht(pAd, STATION_AP_WCID, rsp.VhtCapability, rsp.VhtOperation);
    }
    MacTableEntry& ap = pAd->Ap.MacTab.Content[STATION_AP_WCID];
    TakeVhtOn24G(pAd, rsp, ap);

    const ULONG index = BssTableSearch(pAd, &pAd->Mlme.ScanTab, rsp.Addr2, aux.Channel.Read());
    if (index != BSS_NOT_FOUND) {
        const BssEntry& bss = pAd->Mlme.ScanTab.Entry[index];
        AssocInfoRecord& info = pAd->Sta.AssocInfo;
        FillResponseFixedFields(info.Info, rsp);
        KeepResponseIes(info, bss.VarIes, bss.VarIeLen);
    }
}

void PeerAssocRspAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    AssocRspFields rsp;
    if (!ParseResponse(pAd, elem, &rsp)) return;
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&aux.AssocTimer, &cancelled);

    if (rsp.Status == STATUS_CODE_SUCCESS) {
        TakeInfrastructureLink(pAd);
        AssocPostProc(pAd, rsp);
        TakeCkip(pAd, rsp.CkipFlag);
        CcxUpdateApHistory(pAd, &pAd->Ext.Cfg.ApHistory, aux.Bssid, 0);
        AssocFinish(pAd, ASSOC_IDLE, CNTL_MSG_ASSOC_CONF, MLME_STATUS_SUCCESS);
        AssocWakeMlme(pAd);
        return;
    }

    const USHORT status = rsp.Status;
    if (ClientExtensionsOn(pAd) && (status == STATUS_CODE_AP_UNABLE_TO_HANDLE_NEW_STA ||
                                    status == STATUS_CODE_NOT_SUPPORTED_AUTH_ALG ||
                                    status == STATUS_CODE_INVALID_RSN_CAPABILITIES))
        NdisMoveMemory(pAd->Sta.Connect.CcxRefusedApBssid, aux.Bssid, MAC_ADDR_LEN);
    if (status & STATUS_FAIL_REPORT_BITS) {
        pAd->Sta.FailReport.FailReportReason.Write(FAIL_REPORT_ASSOC_REFUSED);
        pAd->Sta.FailReport.FailReportPending.Write(static_cast<UCHAR>(1));
    }
    if (status == STATUS_CODE_NOT_SUPPORTED_AUTH_ALG)
        FailListAdd(pAd, &pAd->Sta.Cfg.FailList, aux.Bssid, FAIL_REASON_REFUSED);
    if (AwaitComeback(pAd, elem, status, aux.AssocTimer)) return;
    pAd->Sta.Connect.RoamingInProgress.Write(static_cast<UCHAR>(0));
    AssocFinish(pAd, ASSOC_IDLE, CNTL_MSG_ASSOC_CONF, status);
    AssocWakeMlme(pAd);
}

void PeerReassocRspAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    AssocRspFields rsp;
    if (!ParseResponse(pAd, elem, &rsp)) return;
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&aux.ReassocTimer, &cancelled);

    if (rsp.Status == STATUS_CODE_SUCCESS) {
        TakeInfrastructureLink(pAd);
        AssocPostProc(pAd, rsp);
    } else if (AwaitComeback(pAd, elem, rsp.Status, aux.ReassocTimer)) {
        return;
    } else {
        pAd->Sta.Connect.RoamingInProgress.Write(static_cast<UCHAR>(0));
    }

    const bool fastRoam = (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_CCKM) != 0 &&
                          pAd->Sta.Connect.CcxKeyReady.Read() == 1 && rsp.Status == STATUS_CODE_SUCCESS;
    if (fastRoam) {
        CompleteFastRoam(pAd, elem, rsp);
        return;
    }
    AssocFinish(pAd, ASSOC_IDLE, CNTL_MSG_REASSOC_CONF, rsp.Status);
}
