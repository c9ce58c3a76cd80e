/*
 * Appends the general elements of the association and reassociation requests, each function
 * deciding for itself whether its element belongs in the frame. The decisions combine the
 * adapter's own settings with what the join record MlmeAux holds about the target, chiefly its
 * channel and announced capabilities. Elements go out through the shared writer in call order, so
 * the caller fixes their sequence. Most functions only read adapter state, but the HT step can
 * update the join record and the VHT step can reset the access point's table entry.
 */
#include "driver/sta/auth/assoc_request_elements.h"

#include <algorithm>

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_group.h"
#include "driver/include/ieee80211.h"
#include "driver/include/phy_mode.h"
#include "driver/include/trace_flags.h"
#include "driver/include/vendor_ie.h"
#include "driver/mlme/mlme_settings.h"
#include "driver/peer/mac_table.h"
#include "driver/pending/ext.h"
#include "driver/pending/p2p.h"
#include "driver/pending/wps.h"
#include "driver/sta/auth/assoc_request_writer.h"

namespace {

// Maximum A-MPDU length exponent offered to the target: 3 (64 KB) with a VHT target, else 2.
constexpr UCHAR AMPDU_EXPONENT_VHT_TARGET = 3;
constexpr UCHAR AMPDU_EXPONENT_HT_TARGET = 2;
// Operating mode notification value: 20 MHz, one spatial stream.
constexpr UCHAR OP_MODE_20MHZ_1SS = 0;
// Bytes of the access point's transmit power envelope carried on 2.4 GHz.
constexpr UCHAR VHT_24G_TX_POWER_ENVELOPE_LEN = 3;
// The most a Wi-Fi Direct element of a request takes; it is written in place.
constexpr ULONG P2P_ASSOC_IE_MAX = 512;
// The most the WSC association element takes (Version, Request Type, vendor extension, test attribute).
constexpr ULONG WSC_ASSOC_IE_MAX = 64;

bool IsE1F6Group(const QXMPAdapter* pAd) { return CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1F6; }

// The own VHT capability as sent: without the single-user beamforming fields when an E1F6-class
// chip talks to a peer that announces none of them.
VhtCapabilityIe OwnVhtCapabilityFor(const QXMPAdapter* pAd, ULONG peerVhtCapInfo) {
    // A copy is changed, so the configured capability keeps its beamforming fields for the next
    // target.
    VhtCapabilityIe cap = pAd->Mlme.Cfg.OwnVhtCapability;
    if (IsE1F6Group(pAd) && (peerVhtCapInfo & VHT_CAP_SU_BEAMFORMING_MASK) == 0)
        cap.VhtCapInfo &= ~VHT_CAP_SU_BEAMFORMING_MASK;
    return cap;
}

void AppendExtCapability(QXMPAdapter* pAd, AssocRequestWriter* writer) {
    const MlmeSettings& cfg = pAd->Mlme.Cfg;
    UCHAR ext[EXT_CAPABILITY_LEN];
    NdisMoveMemory(ext, cfg.OwnExtCapability, sizeof(ext));
    // Up to channel 14 the element depends on the 20/40 coexistence setting; above it, on VHT, and
    // the coexistence bit is taken out. Channel 6 with coexistence off sends nothing, while
    // channel 36 with VHT on sends the element without that bit.
    if (pAd->Sta.MlmeAux.Channel.Read() <= LAST_2G_CHANNEL) {
        if (!(cfg.HtBaConfig & BA_CAP_COEXIST_2040)) return;
    } else {
        if (cfg.VhtEnabled != 1) return;
        ext[0] = static_cast<UCHAR>(ext[0] & ~EXT_CAP_COEXIST_2040_BIT);
    }
    writer->Element(EID_EXT_CAPABILITIES, ext, sizeof(ext));
}

}  // namespace

void AppendSsidAndRates(QXMPAdapter* pAd, AssocRequestWriter* writer, AssocIeBuffer* ies) {
    const MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    // The three lengths are capped before use, so that an oversized value in the join record
    // cannot make the writer read past these limits.
    const UCHAR ssidLen = std::min<UCHAR>(aux.SsidLen, MAX_SSID_LEN);
    const UCHAR supLen = std::min<UCHAR>(aux.SupRateLen, BSS_RATE_LEN);
    const UCHAR extLen = std::min<UCHAR>(aux.ExtRateLen, BSS_RATE_LEN);
    if (writer->Element(EID_SSID, aux.Ssid, ssidLen) && ies) AssocIesAppendLast(ies, *writer);
    if (writer->Element(EID_SUPPORTED_RATES, aux.SupRate, supLen) && ies) AssocIesAppendLast(ies, *writer);
    // Left out when there are no extended rates, whereas the SSID and supported rates are handed
    // to the writer even when empty. This element is not copied to `ies`.
    if (extLen != 0) writer->Element(EID_EXT_SUPPORTED_RATES, aux.ExtRate, extLen);
}

bool Channel14CckOnlyTarget(const QXMPAdapter* pAd) {
    return pAd->Sta.Cfg.Ch14BOnly != 0 && pAd->Sta.MlmeAux.Channel.Read() == LAST_2G_CHANNEL;
}

void AppendHtElements(QXMPAdapter* pAd, AssocRequestWriter* writer, bool setAmpduExponent) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    // Returning here also skips the extended capabilities at the end, so a target without HT gets
    // neither element.
    if (aux.HtCapabilityLen == 0 || !PhyModeIsHt(pAd->Sta.Cfg.PhyMode)) return;
    if (setAmpduExponent) {
        const UCHAR exponent = aux.VhtCapable == 1 ? AMPDU_EXPONENT_VHT_TARGET : AMPDU_EXPONENT_HT_TARGET;
        // The exponent is written into the join record itself, and the other bits of the byte are
        // kept. A reassociation passes false and sends whatever the record then holds.
        aux.HtCapability.AmpduParams = static_cast<UCHAR>((aux.HtCapability.AmpduParams & ~AMPDU_FACTOR_MASK) | exponent);
    }
    if (pAd->Sta.CurrentLinkParams.Ht.SecondFlag == 1) {
        // The pre-standard form: a vendor element with the whole HT capability body.
        const UCHAR header[] = {EID_VENDOR_SPECIFIC, 4 + sizeof(HtCapabilityIe), PRE_STANDARD_HT_OUI[0],
                                PRE_STANDARD_HT_OUI[1], PRE_STANDARD_HT_OUI[2], PRE_STANDARD_HT_CAP_TYPE};
        // The length byte counts the 3 OUI bytes, the type byte and the capability body, but not
        // the two header bytes. A 26-byte body gives 30.
        writer->Append({{sizeof(header), header}, {sizeof(HtCapabilityIe), &aux.HtCapability}});
    } else {
        // The length follows the join record, capped at the structure's size so that nothing
        // behind the structure is sent.
        writer->Element(EID_HT_CAPABILITIES, &aux.HtCapability,
                        std::min<UCHAR>(aux.HtCapabilityLen, sizeof(HtCapabilityIe)));
    }
    AppendExtCapability(pAd, writer);
}

void AppendVhtElements(QXMPAdapter* pAd, AssocRequestWriter* writer) {
    const MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    // VHT elements in their standard form go out only above channel 14; AppendVht24GVendorElement
    // handles the channels below 14.
    if (pAd->Mlme.Cfg.VhtEnabled != 1 || aux.Channel.Read() <= LAST_2G_CHANNEL || !PhyModeIsHt(pAd->Sta.Cfg.PhyMode)) return;
    const VhtCapabilityIe cap = OwnVhtCapabilityFor(pAd, aux.VhtCapability.VhtCapInfo);
    writer->Element(EID_VHT_CAPABILITIES, &cap, sizeof(cap));
    if (pAd->Mlme.Cfg.VhtCenterKeep == 1) {
        writer->Element(EID_OPERATING_MODE_NOTIFICATION, &OP_MODE_20MHZ_1SS, 1);
        // The stored operating mode for the access point is reset along with the notification, to
        // the same value 0 that was just announced.
        MacTableEntry& ap = pAd->Ap.MacTab.Content[STATION_AP_WCID];
        ap.VhtOpMode[0] = 0;
        ap.VhtOpMode[1] = 0;
    }
}

void AppendVendorCapability(QXMPAdapter* pAd, AssocRequestWriter* writer, bool withVht24G) {
    const MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    // Each bit is set only when the own setting is on and the target announced the same bit, so
    // the request never claims more than the target offered. The element is sent even when no bit
    // remains.
    const ULONG peer = aux.PeerVendorCapability;
    UCHAR capability = 0;
    if (pAd->Data.PiggyBackConfigured && (peer & PEER_CAPABILITY_AGGREGATION)) capability |= PEER_CAPABILITY_AGGREGATION;
    if (pAd->Sta.Cfg.VendorCapEnable && (peer & PEER_CAPABILITY_PIGGYBACK)) capability |= PEER_CAPABILITY_PIGGYBACK;
    if (pAd->Mlme.Cfg.RdgSwitch && (peer & PEER_CAPABILITY_RDG)) capability |= PEER_CAPABILITY_RDG;
    // Only the association asks for this bit, and the strict comparison leaves channel 14 out.
    // TakeVhtOn24G later looks for the same bit in the beacon and in the response before turning
    // the rates on.
    if (withVht24G && IsE1F6Group(pAd) && aux.Channel.Read() < LAST_2G_CHANNEL && pAd->Mlme.Cfg.Vht24G256Qam &&
        (peer & PEER_CAPABILITY_VHT_24G))
        capability |= PEER_CAPABILITY_VHT_24G;
    const UCHAR body[PEER_CAPABILITY_BODY_LEN] = {PEER_CAPABILITY_OUI[0], PEER_CAPABILITY_OUI[1],
                                                  PEER_CAPABILITY_OUI[2], capability, 0, 0, 0};
    writer->Element(EID_VENDOR_SPECIFIC, body, sizeof(body));
}

void AppendVht24GVendorElement(QXMPAdapter* pAd, AssocRequestWriter* writer) {
    const PeerVendorState& vendor = pAd->Sta.PeerVendor;
    // All of these must hold: the right chip group, a channel below 14, the 256-QAM setting, and a
    // target whose own vendor VHT element was seen.
    if (!IsE1F6Group(pAd) || pAd->Sta.MlmeAux.Channel.Read() >= LAST_2G_CHANNEL || !pAd->Mlme.Cfg.Vht24G256Qam ||
        vendor.VendorVhtPresent != 1)
        return;
    // Sized as the sum of the pieces listed below. MakeOutgoingFrame is not told the size of the
    // buffer, so a new piece needs its bytes added here as well.
    UCHAR body[PRE_STANDARD_VHT_ELEMENTS + 2 + sizeof(VhtCapabilityIe) + 2 + sizeof(VhtOperationIe) + 2 +
               VHT_24G_TX_POWER_ENVELOPE_LEN];
    ULONG length = 0;
    const UCHAR prefix[PRE_STANDARD_VHT_ELEMENTS] = {PRE_STANDARD_HT_OUI[0], PRE_STANDARD_HT_OUI[1],
                                                     PRE_STANDARD_HT_OUI[2], PRE_STANDARD_VHT_TYPE,
                                                     PRE_STANDARD_VHT_SUBTYPE};
    if (pAd->Mlme.Cfg.VhtEnabled == 1) {
        // The target's capability is held as raw little-endian bytes here, unlike the join
        // record's structure, so it is converted before the beamforming test.
        const VhtCapabilityIe cap = OwnVhtCapabilityFor(pAd, GetLe32(vendor.VendorVhtCapability));
        const UCHAR capHeader[] = {EID_VHT_CAPABILITIES, sizeof(VhtCapabilityIe)};
        const UCHAR opHeader[] = {EID_VHT_OPERATION, sizeof(VhtOperationIe)};
        const UCHAR envelopeHeader[] = {EID_VHT_TX_POWER_ENVELOPE, VHT_24G_TX_POWER_ENVELOPE_LEN};
        // The capability and operation bodies are the station's own, while the power envelope
        // repeats the bytes received from the access point. With the standard's 12-byte capability
        // and 5-byte operation bodies the total is 5 + 14 + 7 + 5 = 31 bytes, which fits the
        // one-byte element length.
        MakeOutgoingFrame(body, &length,
                          {{sizeof(prefix), prefix},
                           {sizeof(capHeader), capHeader},
                           {sizeof(cap), &cap},
                           {sizeof(opHeader), opHeader},
                           {sizeof(VhtOperationIe), &pAd->Mlme.Cfg.OwnVhtOperation},
                           {sizeof(envelopeHeader), envelopeHeader},
                           {VHT_24G_TX_POWER_ENVELOPE_LEN, vendor.VendorVhtTxPowerEnvelope}});
    } else {
        // Without VHT the vendor element consists of the 5-byte prefix alone.
        MakeOutgoingFrame(body, &length, {{sizeof(prefix), prefix}});
    }
    writer->Element(EID_VENDOR_SPECIFIC, body, static_cast<UCHAR>(length));
}

void AppendWmmInformation(QXMPAdapter* pAd, AssocRequestWriter* writer, bool requireWmmCapable) {
    const ::EdcaParm& edca = pAd->Sta.MlmeAux.EdcaParm;
    // An association also needs the station's WMM setting; a reassociation passes false and needs
    // only the target's valid EDCA parameters.
    if (edca.Valid == 0 || (requireWmmCapable && pAd->Ext.WmmCapable != 1)) return;
    UCHAR qosInfo = 0;
    // Both sides must support automatic power save delivery. Otherwise the QoS information stays 0
    // and no access category is announced as using it.
    if (pAd->Ext.ApsdCapable && edca.UapsdFlag) {
        const StaSettings& cfg = pAd->Sta.Cfg;
        if (cfg.ApsdAc[EDCA_AC_BE]) qosInfo |= WMM_STA_QOS_INFO_AC_BE;
        if (cfg.ApsdAc[EDCA_AC_BK]) qosInfo |= WMM_STA_QOS_INFO_AC_BK;
        if (cfg.ApsdAc[EDCA_AC_VI]) qosInfo |= WMM_STA_QOS_INFO_AC_VI;
        if (cfg.ApsdAc[EDCA_AC_VO]) qosInfo |= WMM_STA_QOS_INFO_AC_VO;
        // The mask keeps an oversized setting from spilling out of the service period field. With
        // the standard's shift of 5, a setting of 2 becomes 0x40.
        qosInfo |= static_cast<UCHAR>(cfg.MaxSpLength << WMM_STA_QOS_INFO_MAX_SP_SHIFT) & WMM_STA_QOS_INFO_MAX_SP_MASK;
    }
    UCHAR body[WMM_INFO_BODY_LEN];
    NdisMoveMemory(body, WMM_INFO_PREFIX, sizeof(WMM_INFO_PREFIX));
    body[WMM_QOS_INFO] = qosInfo;
    writer->Element(EID_VENDOR_SPECIFIC, body, sizeof(body));
}

void AppendPowerCapability(QXMPAdapter* pAd, AssocRequestWriter* writer) {
    if (pAd->Sta.Cfg.DiagnosticChannelMode != 0 || pAd->Ext.MdsmApplyEnable != 1) return;
    UCHAR element[ELEMENT_HEADER_BYTES + 2];
    // The helper fills in the element header together with the two body bytes, so the result goes
    // through Append and not Element.
    MDSMCreatePowerCapabilityIE(pAd, element);
    writer->Append({{sizeof(element), element}});
}

void AppendP2pElement(QXMPAdapter* pAd, AssocRequestWriter* writer) {
    if (pAd->P2p.P2pDiscoveryState == P2P_DISABLE) return;
    const ULONG state = pAd->P2p.Ctl.ConnectState;
    UCHAR kind;
    // The connection state is tested first, so a station in one of these two states gets kind 1
    // even if the join target is marked as well.
    if (state == P2P_DO_WPS_ENROLLEE || state == P2P_I_AM_CLIENT_ASSOC_AUTH)
        kind = 1;
    else if (pAd->P2p.JoinTargetP2pMark != 0)
        kind = 0;
    else
        return;
    // The builder below writes straight into the frame and is given no limit, so the room has to
    // be checked beforehand. With 511 bytes left the element is dropped and the request goes out
    // without it; 512 is enough.
    if (writer->Room() < P2P_ASSOC_IE_MAX) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "no room for the Wi-Fi Direct element: %u bytes", writer->Room());
        return;
    }
    ULONG length = 0;
    P2pAppendP2pIE(pAd, kind, 0, writer->Cursor(), &length);
    // The writer did not see these bytes being written; without this step the next element would
    // overwrite them and the frame length would miss them.
    writer->Advance(length);
}

void AppendWscElement(QXMPAdapter* pAd, AssocRequestWriter* writer) {
    const WscControl& wsc = pAd->Wps.Ctl;
    // The custom element takes precedence over the built one. If its flag is set but the length or
    // pointer is empty, the built element can still be used.
    const bool custom = wsc.UseCustomIeInAssoc == 1 && wsc.CustomIeLen != 0 && wsc.CustomIe != nullptr;
    const bool built = pAd->Wps.Cfg.WscState != 0 && (pAd->Wps.Cfg.WscOptions & WSC_OPTION_ASSOC_IE);
    if (custom) {
        // Stored as the utility gave it; left out when it does not fit the frame.
        writer->Append({{wsc.CustomIeLen, wsc.CustomIe}});
    } else if (built) {
        UCHAR element[WSC_ASSOC_IE_MAX];
        USHORT length = 0;
        WscMakeAssocReqIE(pAd, element, &length);
        writer->Append({{std::min<ULONG>(length, sizeof(element)), element}});
    }
}

void AppendTspecElement(QXMPAdapter* pAd, AssocRequestWriter* writer) {
    // A traffic stream is described only once it has been admitted; in other admission states the
    // request carries no TSPEC.
    if (pAd->Ext.AdmissionState != ADMISSION_ADMITTED) return;
    // The length byte covers the prefix and the stored body, not the two header bytes, and must
    // equal the sum of the last two pieces appended below.
    const UCHAR header[] = {EID_VENDOR_SPECIFIC, sizeof(WMM_TSPEC_PREFIX) + WMM_TSPEC_BODY_LEN};
    writer->Append({{sizeof(header), header},
                    {sizeof(WMM_TSPEC_PREFIX), WMM_TSPEC_PREFIX},
                    {WMM_TSPEC_BODY_LEN, pAd->Ext.WorkTspec}});
}
