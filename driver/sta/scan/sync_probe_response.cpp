// Probe requests heard by the sync machine: the Wi-Fi Direct hook, and the probe response of
// the ad hoc network this station runs (wildcard or its own SSID; never during a scan).
#include "driver/sta/scan/sync_actions.h"

#include "driver/core/frame_build.h"
#include "driver/core/mlme_pool.h"
#include "driver/core/mlme_queue.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/oid/phy_mode_rate_lists.h"
#include "driver/pending/p2p.h"
#include "driver/security/wapi_ie.h"
#include "driver/sta/checks/mlme_sanity.h"
#include "driver/sta/link/adhoc_ht_elements.h"
#include "driver/sta/scan/probe_request_frame.h"
#include "driver/sta/scan/sync_adhoc_templates.h"

namespace {

// This holds the place of the eight-byte timestamp that opens a probe response body; the fields
// after it depend on that offset.
constexpr UCHAR TIMESTAMP_ZERO[8] = {};
// The length byte must cover both parts that follow it: 20 bytes of template body plus the 2 of
// WAPI_BKID_COUNT_ZERO make 22. Changing either part means changing this value.
constexpr UCHAR WAPI_IE_BODY_LEN = 22;                  // the template's body and a zero BKID count
constexpr UCHAR WAPI_BKID_COUNT_ZERO[2] = {};

// The OFDM rates offered beside the CCK ones on 2.4 GHz, none of them basic.
constexpr UCHAR OFDM_EXT_RATES[] = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};

// The pointers borrow existing rate lists and own nothing. An offer without extended rates has
// ExtLen 0 and a null Ext, and the frame builder call uses that zero to leave out the related
// elements.
struct RateOffer {
    const UCHAR* Sup;
    UCHAR SupLen;
    const UCHAR* Ext;
    UCHAR ExtLen;
};

// The order of the tests matters. Channel 6 with AdhocMode 0 gets CCK rates alone; with any other
// AdhocMode it reaches the last line and gets CCK plus the OFDM extension. Channel 36 fails the
// first test, whatever AdhocMode is, and gets OFDM rates as its supported set.
RateOffer RatesOffered(const QXMPAdapter* pAd, UCHAR channel) {
    const StaSettings& sta = pAd->Sta.Cfg;
    const LegacyRateLists* cck = LegacyRateListsOfMode(PHYMODE_B);
    const LegacyRateLists* ofdm = LegacyRateListsOfMode(PHYMODE_A);
    if ((sta.AdhocMode == 0 && channel <= LAST_2G_CHANNEL) || Channel14CckOnly(pAd, channel))
        return {cck->SupRate, cck->SupRateLen, nullptr, 0};
    if (channel > LAST_2G_CHANNEL) return {ofdm->SupRate, ofdm->SupRateLen, nullptr, 0};
    return {cck->SupRate, cck->SupRateLen, OFDM_EXT_RATES, sizeof(OFDM_EXT_RATES)};
}

// Unlike PrivacyOn in the start request, this looks at the cipher alone and takes no account of
// WPS.
bool Encrypted(ULONG status) {
    return status == ENCRYPTION_WEP_ENABLED || status == ENCRYPTION_TKIP_ENABLED || status == ENCRYPTION_AES_ENABLED ||
           status == ENCRYPTION_SMS4_ENABLED;
}

// The security element of the answer (WPA-None or the ad hoc RSN element), or none.
FrameField SecurityElement(const QXMPAdapter* pAd) {
    const SecuritySettings& sec = pAd->Security.Cfg;
    if (sec.AuthMode == AUTH_MODE_WPA_NONE && sec.EncryptionStatus.Read() == ENCRYPTION_TKIP_ENABLED)
        return {sizeof(WPA_NONE_TKIP_IE), WPA_NONE_TKIP_IE};
    if (sec.AuthMode == AUTH_MODE_WPA_NONE && sec.EncryptionStatus.Read() == ENCRYPTION_AES_ENABLED)
        return {sizeof(WPA_NONE_AES_IE), WPA_NONE_AES_IE};
    if (sec.AuthMode == AUTH_MODE_WPA2_PSK && sec.EncryptionStatus.Read() == ENCRYPTION_AES_ENABLED)
        return {sizeof(RSN_IE_TEMPLATE), RSN_IE_TEMPLATE};
    // An empty field adds nothing to the frame. WEP ends here, for example: its answer carries the
    // privacy bit but no security element.
    return {0, nullptr};
}

// Both the enable bit and a WAI authentication mode are needed; null tells the caller to leave out
// the whole WAPI element.
const UCHAR* WapiTemplate(const QXMPAdapter* pAd) {
    const SecuritySettings& sec = pAd->Security.Cfg;
    if ((sec.WapiEnable & WAPI_ENABLE_ON) == 0) return nullptr;
    if (sec.AuthMode == AUTH_MODE_WAI_PSK) return WapiIeTemplate;
    if (sec.AuthMode == AUTH_MODE_WAI_CERT) return WapiCertIeTemplate;
    return nullptr;
}

void SendAdhocProbeResponse(QXMPAdapter* pAd, const UCHAR* requester) {
    const StaSettings& sta = pAd->Sta.Cfg;
    MlmeSettings& mlme = pAd->Mlme.Cfg;
    const UCHAR channel = sta.Channel.Read();
    const RateOffer rates = RatesOffered(pAd, channel);

    PUCHAR buffer = nullptr;
    // Without a buffer the request simply goes unanswered; no state has changed by then, so a
    // later request is handled normally.
    if (MlmeAllocateMemory(pAd, &buffer) != NDIS_STATUS_SUCCESS) return;

    UCHAR header[HDR_LEN_3ADDR];
    MgtMacHeaderInit(pAd, header, SUBTYPE_PROBE_RESP, 0, requester, pAd->Sta.Bssid.Snapshot().data());
    const USHORT beaconPeriod = sta.BeaconPeriod;
    const USHORT capability = CAP_INFO_IBSS | (Encrypted(pAd->Security.Cfg.EncryptionStatus.Read()) ? CAP_INFO_PRIVACY : 0) |
                              (pAd->Data.Cfg.TxPreamble == PREAMBLE_SHORT ? CAP_INFO_SHORT_PREAMBLE : 0);
    // Two-byte fields go out low byte first, built by hand so that the host's byte order plays no
    // part: a beacon period of 100 becomes 0x64, 0x00.
    const UCHAR fixed[] = {UCHAR(beaconPeriod), UCHAR(beaconPeriod >> 8), UCHAR(capability), UCHAR(capability >> 8)};
    // The same capped length serves the element header and the body, so the two cannot disagree
    // and the read stays within MAX_SSID_LEN.
    const UCHAR ssidLen = pAd->Sta.CurrentSsidLen <= MAX_SSID_LEN ? pAd->Sta.CurrentSsidLen : MAX_SSID_LEN;
    const UCHAR ssidHdr[] = {EID_SSID, ssidLen};
    const UCHAR rateHdr[] = {EID_SUPPORTED_RATES, rates.SupLen};
    const UCHAR ds[] = {EID_DS_PARAMS, 1, channel};
    const USHORT atim = pAd->Sta.CurrentLinkParams.AtimWin;
    const UCHAR ibss[] = {EID_IBSS_PARAMS, 2, UCHAR(atim), UCHAR(atim >> 8)};
    const UCHAR erp[] = {EID_ERP, 1, 0};
    const UCHAR extHdr[] = {EID_EXT_SUPPORTED_RATES, rates.ExtLen};
    const FrameField security = SecurityElement(pAd);

    // These are the same three conditions under which MlmeStartReqAction sets up HT, so keep the
    // two places in step.
    const bool withHt = !Channel14CckOnly(pAd, channel) && sta.AdhocNMode && PhyModeIsHt(sta.PhyMode);
    const HtCapabilityIe htCap = withHt ? AdhocHtCapability(mlme) : HtCapabilityIe{};
    const UCHAR htCapHdr[] = {EID_HT_CAPABILITIES, UCHAR(sizeof(HtCapabilityIe))};
    const UCHAR htOpHdr[] = {EID_HT_OPERATION, UCHAR(HT_OPERATION_IE_LEN)};
    // The offset is taken from the HT operation element sent just before it, so both elements name
    // the same secondary side.
    const UCHAR secondary[] = {EID_SECONDARY_CHANNEL_OFFSET, 1,
                               UCHAR(mlme.HtOperation[HT_OP_INFO_BYTE] & HT_OP_SECONDARY_OFFSET_MASK)};

    const UCHAR* wapi = WapiTemplate(pAd);
    const UCHAR wapiHdr[] = {EID_WAPI, WAPI_IE_BODY_LEN};
    // The template's own id and length bytes are skipped because wapiHdr supplies them with the
    // longer length. The size of WapiIeTemplate is used for the certificate template too, so both
    // must be equally long.
    const ULONG wapiBody = sizeof(WapiIeTemplate) - ELEMENT_HEADER_BYTES;

    // VHT belongs to 5 GHz, so channels up to LAST_2G_CHANNEL never carry these elements.
    const bool withVht = channel > LAST_2G_CHANNEL && mlme.VhtEnabled == 1 && PhyModeIsHt(sta.PhyMode);
    const UCHAR vhtCapHdr[] = {EID_VHT_CAPABILITIES, UCHAR(sizeof(VhtCapabilityIe))};
    const UCHAR vhtOpHdr[] = {EID_VHT_OPERATION, UCHAR(sizeof(VhtOperationIe))};

    ULONG length = 0;
    // The list order is the order on the air, and an optional part is dropped by giving it length
    // 0. Each header and its body must share one condition, or a receiver would misread everything
    // after them. The ERP element depends on the extended rates, so it appears only in the mixed
    // CCK and OFDM offer.
    MakeOutgoingFrame(buffer, &length,
                      {{sizeof(header), header},
                       {sizeof(TIMESTAMP_ZERO), TIMESTAMP_ZERO},
                       {sizeof(fixed), fixed},
                       {sizeof(ssidHdr), ssidHdr},
                       {ssidLen, pAd->Sta.CurrentSsid},
                       {sizeof(rateHdr), rateHdr},
                       {rates.SupLen, rates.Sup},
                       {sizeof(ds), ds},
                       {sizeof(ibss), ibss},
                       {rates.ExtLen ? ULONG(sizeof(erp)) : 0, erp},
                       {rates.ExtLen ? ULONG(sizeof(extHdr)) : 0, extHdr},
                       {rates.ExtLen, rates.Ext},
                       security,
                       {withHt ? ULONG(sizeof(htCapHdr)) : 0, htCapHdr},
                       {withHt ? ULONG(sizeof(htCap)) : 0, &htCap},
                       {withHt ? ULONG(sizeof(htOpHdr)) : 0, htOpHdr},
                       {withHt ? HT_OPERATION_IE_LEN : 0, mlme.HtOperation},
                       {withHt ? ULONG(sizeof(secondary)) : 0, secondary},
                       {wapi ? ULONG(sizeof(wapiHdr)) : 0, wapiHdr},
                       {wapi ? wapiBody : 0, wapi ? wapi + ELEMENT_HEADER_BYTES : nullptr},
                       {wapi ? ULONG(sizeof(WAPI_BKID_COUNT_ZERO)) : 0, WAPI_BKID_COUNT_ZERO},
                       {withVht ? ULONG(sizeof(vhtCapHdr)) : 0, vhtCapHdr},
                       {withVht ? ULONG(sizeof(VhtCapabilityIe)) : 0, &mlme.OwnVhtCapability},
                       {withVht ? ULONG(sizeof(vhtOpHdr)) : 0, vhtOpHdr},
                       {withVht ? ULONG(sizeof(VhtOperationIe)) : 0, &mlme.OwnVhtOperation}});
    // The buffer is handed over with the length the builder produced and is neither freed nor
    // touched here afterwards.
    MiniportMMRequest(pAd, buffer, length);
}

}  // namespace

// Two independent steps run on one request: the Wi-Fi Direct hook first, then the ad hoc answer. A
// request taken by the hook can still be answered as an ad hoc one.
void PeerProbeReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    const P2pBlock& p2p = pAd->P2p;
    const ULONG discovery = p2p.P2pDiscoveryState;
    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    if (discovery == P2P_SEARCH) {
        PeerP2pProbeReq(pAd, elem, FALSE);
    } else if (discovery == P2P_LISTEN) {
        PeerP2pProbeReq(pAd, elem, TRUE);
    } else if (discovery == P2P_ENABLE_LISTEN_ONLY || discovery == P2P_IDLE) {
        // In these two states the hook runs only if the radio is on the listen channel or on the
        // station's own centre channel; a request heard elsewhere is passed over.
        const UCHAR tuned = pAd->Radio.TunedChannel.Read();
        if (tuned == p2p.Search.ListenChannel || tuned == pAd->Sta.Cfg.CentralChannel) PeerP2pProbeReq(pAd, elem, TRUE);
    } else if ((op & OP_STATUS_INFRA_ON) != 0 && discovery >= 1) {
        PeerP2pProbeReq(pAd, elem, TRUE);
    }

    if ((op & OP_STATUS_ADHOC_ON) == 0) return;
    UCHAR requester[MAC_ADDR_LEN] = {};
    UCHAR ssid[MAX_SSID_LEN] = {};
    UCHAR ssidLen = 0;
    if (!PeerProbeReqSanity(pAd, elem->Msg, elem->MsgLen, requester, ssid, &ssidLen)) return;
    // A zero length is the wildcard and matches any network. Otherwise the lengths are compared
    // first, which bounds the byte comparison: a 5-byte request never matches a 4-byte SSID
    // sharing its first four bytes.
    if (ssidLen != 0 &&
        (ssidLen != pAd->Sta.CurrentSsidLen || ssidLen > MAX_SSID_LEN || !NdisEqualMemory(ssid, pAd->Sta.CurrentSsid, ssidLen)))
        return;
    SendAdhocProbeResponse(pAd, requester);
}

// Only the Wi-Fi Direct hook runs here. The radio may be away from the network's channel during a
// scan, so an answer naming that channel would mislead the requester.
void PeerProbeReqAtScanAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    const P2pBlock& p2p = pAd->P2p;
    const ULONG discovery = p2p.P2pDiscoveryState;
    const ULONG connect = p2p.Ctl.ConnectState;
    if (discovery == P2P_SEARCH) {
        PeerP2pProbeReq(pAd, elem, FALSE);
    } else if (discovery == P2P_LISTEN) {
        // P2P_LISTEN passes the request on whatever the tuned channel, while the listen-only state
        // below also requires the listen channel. The station's centre channel does not count
        // here, unlike in PeerProbeReqAction.
        PeerP2pProbeReq(pAd, elem, TRUE);
    } else if (discovery == P2P_ENABLE_LISTEN_ONLY && pAd->Radio.TunedChannel.Read() == p2p.Search.ListenChannel) {
        PeerP2pProbeReq(pAd, elem, TRUE);
    } else if ((pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) != 0 &&
               (connect == P2P_CONNECT_IDLE || connect == P2P_CONNECT_IDLE + 1)) {
        PeerP2pProbeReq(pAd, elem, TRUE);
    }
}
