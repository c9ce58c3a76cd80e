/*
 * Answers a probe request with a probe response built in a pool buffer. The request is parsed and
 * its SSID matched before memory is taken. The fixed part, security, WMM, vendor and HT elements
 * then go through one bounded element writer, in the order of the calls. A group owner's WPS and
 * P2P elements are appended behind the writer's length, and the finished frame goes to
 * MiniportMMRequest.
 */
#include "driver/ap/ap_probe.h"

#include <cstring>

#include "driver/ap/ap_beacon_elements.h"
#include "driver/ap/ap_mgmt_sanity.h"
#include "driver/ap/ap_protection.h"
#include "driver/core/frame_build.h"
#include "driver/core/mlme_pool.h"
#include "driver/core/mlme_queue.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ht_elements.h"
#include "driver/include/ieee80211.h"
#include "driver/include/phy_mode.h"
#include "driver/include/vendor_ie.h"
#include "driver/include/vht_elements.h"
#include "driver/pending/p2p.h"

namespace {

constexpr UCHAR P2P_FRAME_KIND_PROBE = 2;
constexpr UCHAR CSA_MODE_NO_TX = 1;

bool GroupOwner(const QXMPAdapter* pAd) { return pAd->P2p.P2pRole == P2P_ROLE_GO; }

// Whom the access point answers: the wildcard unless hidden, its own SSID, and as group
// owner any SSID that begins with the Wi-Fi Direct wildcard.
bool Answers(QXMPAdapter* pAd, const UCHAR* ssid, UCHAR length) {
    const StaSettings& cfg = pAd->Sta.Cfg;
    if (length == 0) return pAd->Ap.Thread.BeaconFlag == 0;
    if (length == cfg.SsidLen && std::memcmp(ssid, cfg.Ssid, length) == 0) return true;
    // The length test comes first so that the compare stays within the received SSID; the caller's
    // buffer is not initialised beyond it.
    return GroupOwner(pAd) && length >= P2P_WILDCARD_SSID_LEN &&
           std::memcmp(ssid, P2P_WILDCARD_SSID, P2P_WILDCARD_SSID_LEN) == 0;
}

void PutFixedPart(QXMPAdapter* pAd, ApElementWriter* w, const ApRateSets& rates) {
    const StaSettings& cfg = pAd->Sta.Cfg;
    ApProtection& prot = pAd->Ap.Protection;
    const USHORT capability = static_cast<USHORT>(prot.ApCapabilityInfo.Read() | CAP_INFO_ESS);
    // The ESS bit is stored back into the shared capability, so later readers of ApCapabilityInfo
    // see it too, not just this frame.
    prot.ApCapabilityInfo.Write(capability);
    UCHAR fixed[12] = {};   // timestamp 0, interval, capability
    // Both fields are little-endian: a beacon period of 100 puts 0x64 0x00 at bytes 8 and 9.
    PutLe16(fixed + 8, cfg.BeaconPeriod);
    PutLe16(fixed + 10, capability);
    w->Put({{sizeof(fixed), fixed}});
    w->Element(EID_SSID, cfg.Ssid, cfg.SsidLen > MAX_SSID_LEN ? MAX_SSID_LEN : cfg.SsidLen);
    w->Element(EID_SUPPORTED_RATES, rates.Supported, rates.SupportedLength);
    const UCHAR channel = cfg.Channel.Read();
    w->Element(EID_DS_PARAMS, &channel, 1);
    // ERP and extended rates go out together; a rate set without an extended part gets neither.
    if (rates.ExtendedLength != 0) {
        const UCHAR erp = prot.ErpIeContent.Read();
        w->Element(EID_ERP, &erp, 1);
        w->Element(EID_EXT_SUPPORTED_RATES, rates.Extended, rates.ExtendedLength);
    }
}

void PutWmmAndVendor(QXMPAdapter* pAd, ApElementWriter* w) {
    // HT modes send the WMM element even with WmmCapable off, as HT builds on QoS. U-APSD is
    // stricter: it also needs WmmCapable itself and the group owner role.
    if (pAd->Ext.WmmCapable || PhyModeIsHt(pAd->Sta.Cfg.PhyMode)) {
        UCHAR body[WMM_PARAM_BODY_LEN];
        const BOOLEAN uapsd = pAd->Ext.ApUapsdCapable && pAd->Ext.WmmCapable && GroupOwner(pAd) ? TRUE : FALSE;
        ApMakeWmmParameterBody(pAd->Ap.Cfg.BssEdcaParm, uapsd, body);
        w->Element(EID_VENDOR_SPECIFIC, body, sizeof(body));
    }
    const UCHAR peer[PEER_CAPABILITY_BODY_LEN] = {PEER_CAPABILITY_OUI[0], PEER_CAPABILITY_OUI[1],
                                                  PEER_CAPABILITY_OUI[2], ApPeerCapabilityByte(pAd), 0, 0, 0};
    w->Element(EID_VENDOR_SPECIFIC, peer, sizeof(peer));
    if (ApChannelSwitchAnnounced(pAd)) {
        // The body order is mode, channel, count; mode 1 tells stations to hold their
        // transmissions until the switch.
        const UCHAR csa[3] = {CSA_MODE_NO_TX, pAd->Sta.Cfg.Channel.Read(), pAd->Ap.Cfg.ChannelSwitchCount};
        w->Element(EID_CHANNEL_SWITCH, csa, sizeof(csa));
    }
}

void PutHtElements(QXMPAdapter* pAd, ApElementWriter* w) {
    const ULONG phyMode = pAd->Sta.Cfg.PhyMode;
    // HT rates are OFDM, so a channel 14 limited to CCK carries none of the elements below, the
    // pre-standard ones included.
    if (!PhyModeIsHt(phyMode) || ApChannel14CckOnly(pAd)) return;
    const MlmeSettings& mlme = pAd->Mlme.Cfg;
    UCHAR htOperation[HT_OPERATION_IE_LEN];
    ApHtOperationBody(pAd, htOperation);
    // Taken from the HT operation body just built, so the separate offset element cannot disagree
    // with it.
    const UCHAR secondary = htOperation[HT_OP_INFO_BYTE] & HT_OP_SECONDARY_OFFSET_MASK;
    w->Element(EID_HT_CAPABILITIES, &mlme.OwnHtCapability, sizeof(HtCapabilityIe));
    w->Element(EID_HT_OPERATION, htOperation, HT_OPERATION_IE_LEN);
    w->Element(EID_SECONDARY_CHANNEL_OFFSET, &secondary, 1);
    // Both conditions count: in this mode channel 36 gets the VHT elements, channel 6 does not.
    if (pAd->Sta.Cfg.Channel.Read() > LAST_2G_CHANNEL && phyMode == PHYMODE_A_B_G_N_AC) {
        w->Element(EID_VHT_CAPABILITIES, &mlme.ApVhtCapability, sizeof(VhtCapabilityIe));
        w->Element(EID_VHT_OPERATION, &mlme.ApVhtOperation, sizeof(VhtOperationIe));
    }
    if (!GroupOwner(pAd)) ApPutPreStandardHt(pAd, w, htOperation);
}

// The group owner's WPS element always, its P2P element for a Wi-Fi Direct probe.
ULONG PutGroupOwnerElements(QXMPAdapter* pAd, MlmeQueueElem* elem, PUCHAR frame, ULONG length) {
    if (!GroupOwner(pAd)) return length;
    const BOOLEAN p2pProbe = P2pPeerProbeReqParse(pAd, elem);
    ULONG added = 0;
    P2pMakeProbeWscIE(pAd, SUBTYPE_PROBE_RESP, frame + length, &added);
    // Each builder writes at frame + length, so the length must advance here or the P2P element
    // would overwrite the WPS one.
    length += added;
    if (p2pProbe) {
        added = 0;
        P2pAppendP2pIE(pAd, P2P_FRAME_KIND_PROBE, SUBTYPE_PROBE_RESP, frame + length, &added);
        length += added;
    }
    return length;
}

}  // namespace

void APPeerProbeReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    UCHAR requester[MAC_ADDR_LEN];
    UCHAR ssid[MAX_SSID_LEN];
    UCHAR ssidLength = 0;
    if (!APPeerProbeReqSanity(pAd, elem->Msg, elem->MsgLen, requester, ssid, &ssidLength)) return;
    if (!Answers(pAd, ssid, ssidLength)) return;
    PUCHAR frame = nullptr;
    // The checks that can refuse a request come before the allocation, so their returns have
    // nothing to free.
    if (MlmeAllocateMemory(pAd, &frame) != NDIS_STATUS_SUCCESS) return;

    UCHAR bssid[MAC_ADDR_LEN];
    pAd->Sta.Bssid.CopyTo(bssid);
    MgtMacHeaderInit(pAd, frame, SUBTYPE_PROBE_RESP, 0, requester, bssid);
    // The group owner's own elements are bounded well below the room its builders leave.
    ApElementWriter w(frame, HDR_LEN_3ADDR, MLME_BUFFER_SIZE / 2);
    PutFixedPart(pAd, &w, ApAdvertisedRates(pAd));
    ApPutSecurityElements(pAd, &w);
    PutWmmAndVendor(pAd, &w);
    PutHtElements(pAd, &w);
    // An overflowing response is dropped whole rather than sent cut short, and its buffer is freed
    // here. Otherwise the buffer is handed to MiniportMMRequest and not touched again.
    if (w.Overflow()) {
        MlmeFreeMemory(pAd, frame);
        return;
    }
    // The group owner's elements are added while the arguments are evaluated, so they are in the
    // frame before the request starts.
    MiniportMMRequest(pAd, frame, PutGroupOwnerElements(pAd, elem, frame, w.Length()));
}
