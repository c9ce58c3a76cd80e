// Association and disassociation of stations with the soft access point.
#include "driver/ap/ap_assoc.h"

#include <cstring>

#include "driver/ap/ap_admission.h"
#include "driver/ap/ap_auth.h"
#include "driver/ap/ap_mgmt_sanity.h"
#include "driver/ap/ap_msg_type.h"
#include "driver/core/mlme_machines.h"
#include "driver/core/mlme_pool.h"
#include "driver/core/mlme_queue.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/trace_flags.h"
#include "driver/include/vendor_ie.h"
#include "driver/pending/p2p.h"
#include "driver/radio/mac_setters.h"

namespace {

// Turns a received Association or Reassociation Request into an admission verdict and a response
// frame, and handles disassociation from either side. Both request kinds run through one handler
// that parses, filters by SSID, access list and existing table entry, has the entry admitted,
// sends the response and then queues the handshake start. A station must therefore have
// authenticated first, since nothing here creates an entry. Requests failing a filter get no
// answer, while a refusal by the admission step is answered with its status. Station state lives
// in the MAC table entry, not in the state machine.
constexpr USHORT AID_FLAGS = 0xC000;
constexpr UCHAR CH14_CCK_RATES = 4;
constexpr UCHAR CCK_CHANNEL = 14;
constexpr UCHAR P2P_APPEND_ASSOC_RESPONSE = 2;
constexpr UCHAR HT_CAP_BODY_LEN = 26;
constexpr UCHAR VHT_OP_BODY_LEN = 5;
constexpr UCHAR WMM_PARAM_ELEMENT_LEN = 24;

// Selects the parser, the response subtype and the order of the HT and VHT elements; the rest of
// the handling is shared.
enum class RequestKind { Assoc, Reassoc };

// The frame being built in an MLME buffer.
struct Writer {
    // Length is the offset of the next free byte, counted from the start of the 802.11 header, so
    // it is also the final frame length. The buffer must have room for everything appended.
    PUCHAR Frame;
    ULONG Length;
    void Bytes(const void* data, ULONG length) {
        std::memcpy(Frame + Length, data, length);
        Length += length;
    }
    void Byte(UCHAR value) { Frame[Length++] = value; }
    void Le16(USHORT value) {
        PutLe16(Frame + Length, value);
        Length += 2;
    }
    void Element(UCHAR id, UCHAR length, const void* body) {
        Byte(id);
        Byte(length);
        Bytes(body, length);
    }
};

// When this holds, the response is cut down to what a CCK-only station can use: at most four rates
// and no extended rates, HT, VHT or P2P elements.
bool Channel14CckOnly(const QXMPAdapter* pAd) {
    return pAd->Sta.Cfg.Ch14BOnly != 0 && pAd->Sta.Cfg.Channel.Read() == CCK_CHANNEL;
}

// The fixed element length of 24 is made up of the 6-byte prefix, the QoS info byte, a reserved
// zero and four bytes for each of the four access categories. Adding or dropping a byte here means
// changing that constant too.
void AppendWmmParameter(QXMPAdapter* pAd, Writer* w) {
    const EdcaParm& edca = pAd->Ap.Cfg.BssEdcaParm;
    UCHAR qosInfo = static_cast<UCHAR>(edca.ParameterSetCount & WMM_QOS_INFO_COUNT_MASK);
    // The U-APSD bit is offered only while acting as a P2P group owner with both APSD and WMM
    // enabled.
    if (pAd->Ext.ApsdCapable != 0 && pAd->Ext.WmmCapable != 0 && pAd->P2p.P2pRole == P2P_ROLE_GO)
        qosInfo |= WMM_QOS_INFO_UAPSD;
    w->Byte(EID_VENDOR_SPECIFIC);
    w->Byte(WMM_PARAM_ELEMENT_LEN);
    w->Bytes(WMM_PARAM_PREFIX, sizeof(WMM_PARAM_PREFIX));
    w->Byte(qosInfo);
    w->Byte(0);
    for (UCHAR i = 0; i < EDCA_AC_COUNT; ++i) {
        // Packs the category index into bits 5-6, admission control into bit 4 and AIFSN into the
        // low four bits: index 3 with Acm 1 and Aifsn 2 gives 0x60 + 0x10 + 0x02 = 0x72.
        w->Byte(static_cast<UCHAR>((i << 5) + ((edca.Acm[i] & 1) << 4) + (edca.Aifsn[i] & 0x0F)));
        // The window exponents share a byte with the maximum in the high half: Cwmax 10 and Cwmin
        // 4 give 0xA4.
        w->Byte(static_cast<UCHAR>((edca.Cwmax[i] << 4) + (edca.Cwmin[i] & 0x0F)));
        w->Le16(edca.Txop[i]);
    }
}

void AppendHt(QXMPAdapter* pAd, Writer* w) {
    const MlmeSettings& cfg = pAd->Mlme.Cfg;
    w->Element(EID_HT_CAPABILITIES, HT_CAP_BODY_LEN, &cfg.OwnHtCapability);
    w->Element(EID_HT_OPERATION, HT_OPERATION_IE_LEN, cfg.HtOperation);
}

// Repeats the bodies of the two HT elements in vendor-specific form, for stations that know only
// the pre-standard layout. Each length counts the OUI, one type byte and the body, so the
// capability element has length 3 + 1 + 26 = 30.
void AppendVendorHt(QXMPAdapter* pAd, Writer* w) {
    const MlmeSettings& cfg = pAd->Mlme.Cfg;
    w->Byte(EID_VENDOR_SPECIFIC);
    w->Byte(static_cast<UCHAR>(OUI_LEN + 1 + HT_CAP_BODY_LEN));
    w->Bytes(PRE_STANDARD_HT_OUI, OUI_LEN);
    w->Byte(PRE_STANDARD_HT_CAP_TYPE);
    w->Bytes(&cfg.OwnHtCapability, HT_CAP_BODY_LEN);
    w->Byte(EID_VENDOR_SPECIFIC);
    w->Byte(static_cast<UCHAR>(OUI_LEN + 1 + HT_OPERATION_IE_LEN));
    w->Bytes(PRE_STANDARD_HT_OUI, OUI_LEN);
    w->Byte(PRE_STANDARD_HT_OP_TYPE);
    w->Bytes(cfg.HtOperation, HT_OPERATION_IE_LEN);
}

void AppendVht(QXMPAdapter* pAd, Writer* w) {
    const MlmeSettings& cfg = pAd->Mlme.Cfg;
    w->Element(EID_VHT_CAPABILITIES, VHT_CAPABILITY_IE_LEN, &cfg.ApVhtCapability);
    w->Element(EID_VHT_OPERATION, VHT_OP_BODY_LEN, &cfg.ApVhtOperation);
}

// The response's body after the fixed fields, in the order of its kind.
void AppendElements(QXMPAdapter* pAd, Writer* w, RequestKind kind, const MacTableEntry* entry,
                    const ApAssocRequest& request) {
    const StaSettings& sta = pAd->Sta.Cfg;
    const bool ch14 = Channel14CckOnly(pAd);
    // On a CCK-only channel 14 a list of 8 rates is cut to 4, while a list of 3 keeps its length.
    // The cut keeps the front of SupRate, so the CCK rates have to stand first there.
    w->Element(EID_SUPPORTED_RATES, ch14 && sta.SupRateLen > CH14_CCK_RATES ? CH14_CCK_RATES : sta.SupRateLen,
               sta.SupRate);
    if (sta.ExtRateLen != 0 && !ch14) w->Element(EID_EXT_SUPPORTED_RATES, sta.ExtRateLen, sta.ExtRate);
    if (pAd->Ext.WmmCapable != 0 && entry != nullptr && (entry->ClientFlags.Read() & CLIENT_FLAG_WMM) != 0)
        AppendWmmParameter(pAd, w);

    // HT and VHT are answered only if the station sent the matching capability itself; VHT also
    // needs a channel above the 2.4 GHz band.
    const bool ht = !ch14 && PhyModeIsHt(sta.PhyMode) && request.HtCapLength != 0;
    const bool vht = sta.Channel.Read() > LAST_2G_CHANNEL && pAd->Chip.Vht.ApVhtEnabled != 0 &&
                     request.VhtCapLength != 0 && !ch14;
    // An association response puts VHT between the standard and vendor HT elements, and only when
    // HT is present. A reassociation response puts VHT last and decides it independently of HT.
    if (kind == RequestKind::Assoc) {
        if (ht) {
            AppendHt(pAd, w);
            if (vht) AppendVht(pAd, w);
            AppendVendorHt(pAd, w);
        }
    } else {
        if (ht) {
            AppendHt(pAd, w);
            AppendVendorHt(pAd, w);
        }
        if (vht) AppendVht(pAd, w);
    }
    if (request.P2pIeLength != 0 && !ch14) {
        // The P2P helper writes straight into the frame and reports its size through length. The
        // writer has to be advanced by hand, or the next element would overwrite what was added.
        ULONG length = 0;
        P2pAppendP2pIE(pAd, P2P_APPEND_ASSOC_RESPONSE, 1, w->Frame + w->Length, &length);
        w->Length += length;
    }
    const UCHAR capability[PEER_CAPABILITY_BODY_LEN] = {PEER_CAPABILITY_OUI[0], PEER_CAPABILITY_OUI[1],
                                                        PEER_CAPABILITY_OUI[2], 0, 0, 0, 0};
    w->Element(EID_VENDOR_SPECIFIC, PEER_CAPABILITY_BODY_LEN, capability);
}

// Sent for refusals as well as admissions, with the status telling them apart. Without a buffer
// the station gets no answer.
void SendResponse(QXMPAdapter* pAd, RequestKind kind, const MacTableEntry* entry, const ApAssocRequest& request,
                  USHORT status, USHORT aid) {
    PUCHAR frame = nullptr;
    if (MlmeAllocateMemory(pAd, &frame) != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "no buffer: association response (status %u) not sent", status);
        return;
    }
    ApMgmtHeader(pAd, frame, kind == RequestKind::Assoc ? SUBTYPE_ASSOC_RESP : SUBTYPE_REASSOC_RESP, request.Addr2);
    Writer w{frame, HDR_LEN_3ADDR};
    w.Le16(request.CapabilityInfo);
    w.Le16(status);
    // The two top bits of the AID field are set on air, as 802.11 requires: AID 5 goes out as
    // 0xC005.
    w.Le16(static_cast<USHORT>(aid | AID_FLAGS));
    AppendElements(pAd, &w, kind, entry, request);
    MiniportMMRequest(pAd, frame, w.Length);
}

// Only an admitted station gets a handshake. The queued message carries just the station's
// address, so it does not depend on the entry pointer staying valid.
void StartHandshake(QXMPAdapter* pAd, const MacTableEntry* entry, USHORT status) {
    if (status != STATUS_CODE_SUCCESS) return;
    bool start;
    // A group owner outside soft AP mode decides by the supplicant state; otherwise the entry's
    // own pre-shared-key mode decides.
    if (pAd->P2p.P2pRole == P2P_ROLE_GO && pAd->Ap.OpMode.Read() != OP_MODE_SOFT_AP)
        start = pAd->Security.Cfg.WpaSupplicantState == 1;
    else
        start = entry->AuthMode == AUTH_MODE_WPA_PSK || entry->AuthMode == AUTH_MODE_WPA2_PSK;
    // Queued behind what the drain already holds; the running drain takes it.
    if (start) MlmeEnqueue(pAd, MACHINE_AP_WPA, EAPOL_PACKET_START, MAC_ADDR_LEN, entry->Addr);
}

void HandleRequest(QXMPAdapter* pAd, MlmeQueueElem* elem, RequestKind kind) {
    // Both early checks come before the allocations, so these returns have nothing to free.
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST | ADAPTER_FLAG_HALT_IN_PROGRESS)) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "association request while the adapter goes away: dropped");
        return;
    }
    if (pAd->Ap.Wpa.CountermeasureActive.Read() == 1) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "association request during TKIP countermeasures: dropped");
        return;
    }
    PVOID p2pBuffer = nullptr;
    PVOID wscBuffer = nullptr;
    if (NdisAllocateMemoryWithTag(&p2pBuffer, AP_P2P_IE_BUFFER, QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS) return;
    if (NdisAllocateMemoryWithTag(&wscBuffer, AP_WPS_IE_BUFFER, QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS) {
        NdisFreeMemory(p2pBuffer, AP_P2P_IE_BUFFER, 0);
        return;
    }
    // The parser fills these buffers, and admission and the response still use the request, so
    // they are freed only at the end, on the refused paths too.
    ApAssocRequest request;
    request.P2pIe = static_cast<PUCHAR>(p2pBuffer);
    request.WscIe = static_cast<PUCHAR>(wscBuffer);
    const BOOLEAN parsed = kind == RequestKind::Assoc ? PeerAssocReqSanity(pAd, elem->Msg, elem->MsgLen, &request)
                                                      : PeerReassocReqSanity(pAd, elem->Msg, elem->MsgLen, &request);
    const StaSettings& sta = pAd->Sta.Cfg;
    MacTableEntry* entry = nullptr;
    if (!parsed) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "association request refused by its parser");
    } else if (request.SsidLength != sta.SsidLen || std::memcmp(request.Ssid, sta.Ssid, sta.SsidLen) != 0) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "association request for another SSID ignored");
    } else if (!ApCheckAccessControlList(pAd, request.Addr2)) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "association request refused by the access list");
    } else if ((entry = MacTableLookup(pAd, request.Addr2)) == nullptr) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "association request from a station that did not authenticate");
    } else {
        UCHAR maxRate = 0;
        for (UCHAR i = 0; i < request.RatesLength; ++i) {
            // The top bit of a rate byte marks a basic rate and is masked off before comparing:
            // 0x82 counts as 2, which is 1 Mb/s in 500 kb/s units. An empty list leaves maxRate at
            // 0.
            const UCHAR rate = request.Rates[i] & SUPPORTED_RATE_VALUE_MASK;
            if (rate > maxRate) maxRate = rate;
        }
        // Keeps this value when admission refuses before it assigns an AID, so such a response
        // carries 0xC001.
        USHORT aid = 1;
        const USHORT status = APBuildAssociation(
            pAd, entry, request.CapabilityInfo, maxRate, request.RsnIe, request.RsnIeLength, request.WmmInfoPresent,
            request.P2pIe, request.P2pIeLength, request.WscIe, request.WscIeLength,
            reinterpret_cast<const UCHAR*>(&request.HtCap), request.HtCapLength, request.VhtCap, request.VhtCapLength,
            &aid);
        AsicDisableRDG(pAd);
        entry->SupportedRatesLen = request.RatesLength;
        SendResponse(pAd, kind, entry, request, status, aid);
        // Runs after the response has been handed over, so the handshake start is queued behind
        // it.
        StartHandshake(pAd, entry, status);
    }
    NdisFreeMemory(wscBuffer, AP_WPS_IE_BUFFER, 0);
    NdisFreeMemory(p2pBuffer, AP_P2P_IE_BUFFER, 0);
}

// Applies only to a group owner in one of the listed connect states. Callers run it before
// deleting the entry, because the entry is passed on.
void LeaveGroup(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* address) {
    const ULONG state = pAd->P2p.Ctl.ConnectState;
    if (pAd->P2p.P2pRole == P2P_ROLE_GO && (state == P2P_GO_ASSOC_AUTH || state >= AP_P2P_GO_STATES))
        P2pClientLeaveGroup(pAd, entry, address);
}

}  // namespace

// Everything runs in state 0, and messages without a row below fall to DropAction.
void APAssocStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, AP_ASSOC_DIMS.NrState, AP_ASSOC_DIMS.NrMsg, DropAction, 0, 0);
    StateMachineSetActions(sm, {StateMachineRow{0, AP_ASSOC_MSG_MLME_DISASSOC_REQ, APMlmeDisassocReqAction},
                                StateMachineRow{0, AP_ASSOC_MSG_PEER_DISASSOC, APPeerDisassocAction},
                                StateMachineRow{0, AP_ASSOC_MSG_PEER_ASSOC_REQ, APPeerAssocReqAction},
                                StateMachineRow{0, AP_ASSOC_MSG_PEER_REASSOC_REQ, APPeerReassocReqAction}});
}

void APPeerAssocReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem) { HandleRequest(pAd, elem, RequestKind::Assoc); }

void APPeerReassocReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    HandleRequest(pAd, elem, RequestKind::Reassoc);
}

// A queued WCID beyond the table ends the work before any event is logged or anything is removed.
void APPeerDisassocAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    UCHAR addr2[MAC_ADDR_LEN];
    USHORT reason = 0;
    if (!ApPeerDisassocDeauthSanity(pAd, elem->Msg, elem->MsgLen, addr2, &reason)) return;
    MacTableEntry* entry = MacTableLookup(pAd, addr2);
    if (elem->Wcid >= MAX_MAC_TABLE_ENTRIES) return;
    ApLogWirelessEvent(pAd, addr2, AP_EVENT_DISASSOC);
    LeaveGroup(pAd, entry, addr2);
    MacTableDeleteEntry(pAd, elem->Wcid, addr2);
}

// Takes requests queued by the driver itself, including those from the class-3 error path. A
// message shorter than the request structure is ignored.
void APMlmeDisassocReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    if (elem->MsgLen < sizeof(ApStationRequest)) return;
    ApStationRequest request;
    std::memcpy(&request, elem->Msg, sizeof(request));
    // The request names the station by address: a queued WCID is not the station's.
    MacTableEntry* entry = MacTableLookup(pAd, request.Addr);
    if (entry != nullptr) {
        ApLogWirelessEvent(pAd, request.Addr, AP_EVENT_DISASSOC);
        MacTableDeleteEntry(pAd, entry->Aid, request.Addr);
    }
    // Sent even when no entry was found, so a station the table no longer knows is still told. The
    // address comes from the local copy, which outlives the deleted entry.
    ApSendReasonFrame(pAd, SUBTYPE_DISASSOC, request.Addr, request.Reason);
}
