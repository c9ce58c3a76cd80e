// The walk over a beacon or probe response: fixed fields, then every element once, then the
// country, 5 GHz and ad hoc checks. Vendor elements are read in beacon_vendor_ies.cpp.
#include "driver/sta/beacon/beacon_parser.h"

#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/phy_mode.h"
#include "driver/include/security_ie.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/include/vendor_ie.h"
#include "driver/include/wapi_peer_state.h"
#include "driver/peer/mac_table.h"
#include "driver/security/supplicant_state.h"
#include "driver/security/wapi_ie.h"
#include "driver/sta/beacon/beacon_vendor_ies.h"
#include "driver/sta/scan/scan_channel_list.h"

namespace {

constexpr ULONG BEACON_ELEMENTS_START = HDR_LEN_3ADDR + BEACON_FIXED_BYTES;   // 36

// Validity bits: the frame is usable with all three.
constexpr UCHAR SEEN_SSID = 0x1;
constexpr UCHAR SEEN_RATES = 0x2;
// Set by a listed DS channel, by a 5 GHz primary channel in the HT operation element, or after the
// walk by the receive channel when tuned to 5 GHz.
constexpr UCHAR SEEN_CHANNEL = 0x4;
constexpr UCHAR SEEN_ALL = SEEN_SSID | SEEN_RATES | SEEN_CHANNEL;

constexpr UCHAR CF_PARAMS_LEN = 6;
constexpr UCHAR IBSS_PARAMS_LEN = 2;
constexpr UCHAR COUNTRY_MIN_LEN = 6;              // country string, then one triplet
constexpr ULONG COUNTRY_STRING_LEN = 3;
constexpr ULONG COUNTRY_TRIPLET_LEN = 3;
constexpr UCHAR BSS_LOAD_LEN = 5;
constexpr UCHAR CHANNEL_SWITCH_LEN = 3;
constexpr ULONG EXT_CAP_MAX_COPY = 8;
constexpr UCHAR CKIP_ELEMENT_MIN_LEN = 28;
constexpr ULONG CKIP_ELEMENT_FLAGS = 8;
constexpr UCHAR CELL_POWER_LEN = 6;
constexpr ULONG CELL_POWER_VALUE = 4;

// Walk state beside the outputs.
struct Walk {
    QXMPAdapter* pAd;
    BeaconFields* Out;
    bool IsBeacon;
    UCHAR Valid;
    bool SsidTaken;
    // Set by the DS parameter set alone, unlike SEEN_CHANNEL; the country limit is looked up only
    // when this is set.
    bool DsChannelValid;
    bool VhtCapSeen;
    bool VhtOpSeen;
    // Points into the received frame, so it must not be kept past the parse.
    const UCHAR* Country;                           // the last country element of 6 or more bytes
};

// Resets the optional outputs, so that an element missing from this frame does not read as
// present. SSID, supported rates and channel are not reset because the validity bits vouch for
// them; the buffer pointers are not touched because the caller sets them before the parse.
void SetInitialValues(BeaconFields* out) {
    out->NewChannel = 0;
    out->CfParm.Valid = 0;
    out->AtimWin = 0;
    out->Erp = 0;
    out->DtimCount = 0;
    out->DtimPeriod = 0;
    out->BcastFlag = 0;
    out->MessageToMe = 0;
    out->ExtRateLen = 0;
    out->CkipFlag = 0;
    // The power outputs start from this mark rather than from 0, because an element may itself
    // announce 0.
    out->CcxCellPowerLimit = BEACON_POWER_NONE;
    out->EdcaParm.Valid = 0;
    out->QbssLoad.Valid = 0;
    out->QosCapability[0] = 0;
    out->PeerVendorCapability = 0;
    out->HtCapabilityLen = 0;
    out->PreNHtCapabilityLen = 0;
    out->VhtPresent = 0;
    out->AddHtInfoLen = 0;
    NdisZeroMemory(out->ExtCapInfo, sizeof(out->ExtCapInfo));
    out->NewExtChannelOffset = BEACON_EXT_CHANNEL_OFFSET_NONE;
    out->BeaconP2pIeLen = 0;
    out->ProbeRspP2pIeLen = 0;
    out->CcxType20 = 0;
    out->CountryMaxPower = BEACON_POWER_NONE;
    out->PowerConstraint = BEACON_POWER_NONE;
    out->CcxIePresent = 0;
    out->OpModeNotifyPresent = 0;
    out->VarIeLen = 0;
}

// The peer's WAPI element goes into its MAC-table entry once the supplicant has a key for
// it, and only whole: an element too long for the entry's record is not kept.
void KeepPeerWapiElement(Walk& w, const UCHAR* element) {
    QXMPAdapter* pAd = w.pAd;
    const UCHAR length = element[1];
    if (length < WapiIeTemplate[1] - ELEMENT_HEADER_BYTES) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "WAPI element of %u bytes: too short", length);
        return;
    }
    // Beacons can change the stored element only in the window between the supplicant reaching
    // this state and the port becoming secured; after that the entry keeps what it has.
    if (pAd->Security.Cfg.PortSecured.Read() == PORT_SECURED ||
        pAd->Security.Cfg.WpaSupplicantState < WAPI_KEEP_SUPPLICANT_STATE)
        return;
    const ULONG whole = length + ELEMENT_HEADER_BYTES;
    // This test also bounds the copy into PeerWapiIe further down.
    if (whole > WAPI_PEER_IE_MAX_LEN) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WAPI element of %u bytes: longer than the peer record", length);
        return;
    }
    MacTableEntry* entry = pAd->Sta.Cfg.InfrastructureMode == BSS_TYPE_INFRA
                               ? &pAd->Ap.MacTab.Content[STATION_AP_WCID]
                               : MacTableLookup(pAd, w.Out->Addr2);
    // In infrastructure mode the entry is a fixed slot, whichever access point sent this frame, so
    // the address check keeps a neighbour's element out of it. In ad hoc mode the lookup may find
    // no entry at all.
    if (entry == nullptr || !NdisEqualMemory(entry->WapiPeer.AddId, w.Out->Bssid, MAC_ADDR_LEN)) return;
    NdisMoveMemory(entry->WapiPeer.PeerWapiIe, element, whole);
    entry->WapiPeer.PeerWapiIeLen = static_cast<USHORT>(whole);
}

// Handles one standard element. FALSE when it makes the frame unusable (the walk ends).
bool ParseElement(Walk& w, const UCHAR* element) {
    QXMPAdapter* pAd = w.pAd;
    BeaconFields* out = w.Out;
    const UCHAR id = element[0];
    const UCHAR length = element[1];
    const UCHAR* body = element + ELEMENT_HEADER_BYTES;
    const UCHAR phyMode = pAd->Sta.Cfg.PhyMode;

    switch (id) {
    case EID_SSID:
        // The first SSID element wins; a later one is passed over before its length is even looked
        // at.
        if (w.SsidTaken) break;
        if (length > MAX_SSID_LEN) {
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "SSID element of %u bytes", length);
            return false;
        }
        NdisMoveMemory(out->Ssid, body, length);
        // An empty SSID is accepted and sets SEEN_SSID too, so a network that hides its name still
        // gives a usable frame.
        out->SsidLen = length;
        w.SsidTaken = true;
        w.Valid |= SEEN_SSID;
        break;
    case EID_SUPPORTED_RATES:
        // Too many rates here reject the whole frame, while an oversized extended rates element is
        // merely ignored: only this element is required for a usable frame.
        if (length > BSS_RATE_LEN) {
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "supported rates of %u bytes", length);
            return false;
        }
        NdisMoveMemory(out->SupRate, body, length);
        out->SupRateLen = length;
        w.Valid |= SEEN_RATES;
        break;
    case EID_DS_PARAMS:
        if (length != 1) {
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "DS parameter set of %u bytes", length);
            return false;
        }
        out->Channel = body[0];
        // A channel outside the scan list ends the parse at once, so the elements after it are not
        // read and the outputs stay partly filled.
        if (!ChannelIsInList(pAd, out->Channel)) {
            QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "DS channel %u is not in the scan list", out->Channel);
            return false;
        }
        w.Valid |= SEEN_CHANNEL;
        w.DsChannelValid = true;
        break;
    case EID_CF_PARAMS:
        if (length != CF_PARAMS_LEN) return false;
        out->CfParm.Valid = 1;
        out->CfParm.CfpCount = body[0];
        out->CfParm.CfpPeriod = body[1];
        out->CfParm.CfpMaxDuration = GetLe16(body + 2);
        out->CfParm.CfpDurRemaining = GetLe16(body + 4);
        break;
    case EID_TIM:
        // A TIM without its bitmap says nothing of buffered traffic: ignored.
        if (length < TIM_MIN_LEN || !w.IsBeacon || (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) == 0)
            break;
        // Declared without an initialiser because the case labels below jump past it, which C++
        // allows only for an uninitialised variable of such a type.
        UCHAR timLength;
        ParseTimElement(element, pAd->Sta.CurrentLinkParams.Aid, &timLength, &out->BcastFlag, &out->DtimCount,
                        &out->DtimPeriod, &out->MessageToMe);
        break;
    case EID_IBSS_PARAMS:
        if (length != IBSS_PARAMS_LEN) return false;
        out->AtimWin = GetLe16(body);
        break;
    case EID_COUNTRY:
        if (length < COUNTRY_MIN_LEN) {
            QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "country element of %u bytes ignored", length);
            break;
        }
        // Only remembered here, since the channel it is matched against may come from an element
        // further on. A later country element replaces an earlier one.
        w.Country = element;
        break;
    case EID_BSS_LOAD:
        if (length != BSS_LOAD_LEN) break;
        out->QbssLoad.Valid = 1;
        out->QbssLoad.StationCount = GetLe16(body);
        out->QbssLoad.ChannelUtilization = body[2];
        out->QbssLoad.AvailableCapacity = GetLe16(body + 3);
        break;
    case EID_POWER_CONSTRAINT:
        // An empty element has no value to take.
        if (length >= 1) out->PowerConstraint = body[0];
        break;
    case EID_CHANNEL_SWITCH:
        if (length == CHANNEL_SWITCH_LEN) out->NewChannel = body[1];
        break;
    case EID_ERP:
        if (length == 1) out->Erp = body[0];
        break;
    case EID_HT_CAPABILITIES:
        if (!PhyModeIsHt(phyMode)) break;
        if (length < sizeof(HtCapabilityIe)) {
            QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "HT capabilities of %u bytes", length);
            break;
        }
        // A longer element is accepted, but only the bytes the structure holds are copied.
        NdisMoveMemory(&out->HtCapability, body, sizeof(HtCapabilityIe));
        out->HtCapabilityLen = sizeof(HtCapabilityIe);
        // The standard element replaces a pre-standard capability noted earlier in the walk, so
        // the two lengths are not both set by it.
        out->PreNHtCapabilityLen = 0;
        break;
    case EID_EXT_SUPPORTED_RATES:
        if (length > BSS_RATE_LEN) break;
        NdisMoveMemory(out->ExtRate, body, length);
        out->ExtRateLen = length;
        break;
    case EID_HT_OPERATION:
        if (!PhyModeIsHt(phyMode)) break;
        if (length < HT_OPERATION_IE_LEN) {
            QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "HT operation of %u bytes", length);
            break;
        }
        NdisMoveMemory(out->AddHtInfo, body, HT_OPERATION_IE_LEN);
        out->AddHtInfoLen = HT_OPERATION_IE_LEN;
        // At 5 GHz the primary channel names the channel when no DS parameter set does.
        if (pAd->Radio.TunedChannel.Read() > LAST_2G_CHANNEL && body[HT_OP_PRIMARY_CHANNEL_BYTE] > LAST_2G_CHANNEL) {
            // The scan list is not consulted here; the check after the walk covers a channel taken
            // this way.
            out->Channel = body[HT_OP_PRIMARY_CHANNEL_BYTE];
            w.Valid |= SEEN_CHANNEL;
        }
        break;
    case EID_SECONDARY_CHANNEL_OFFSET:
        if (!PhyModeIsHt(phyMode)) break;
        if (length == 1)
            out->NewExtChannelOffset = body[0];
        else
            QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "secondary channel offset of %u bytes", length);
        break;
    case EID_WAPI:
        KeepPeerWapiElement(w, element);
        break;
    case EID_EXT_CAPABILITIES:
        // At most 8 bytes are taken. With a 5-byte element the bytes after the fifth keep the
        // zeros from SetInitialValues, so capabilities the peer did not send read as off.
        if (length >= 1) NdisMoveMemory(out->ExtCapInfo, body, length < EXT_CAP_MAX_COPY ? length : EXT_CAP_MAX_COPY);
        break;
    case EID_CCX_CKIP:
        if (length >= CKIP_ELEMENT_MIN_LEN && (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_CCKM) == 0)
            out->CkipFlag = body[CKIP_ELEMENT_FLAGS];
        break;
    case EID_CCX_CELL_POWER:
        if (length == CELL_POWER_LEN && NdisEqualMemory(body, CCX_OUI, OUI_LEN))
            out->CcxCellPowerLimit = body[CELL_POWER_VALUE];
        break;
    case EID_VHT_CAPABILITIES:
        if (phyMode != PHYMODE_A_B_G_N_AC) break;
        w.VhtCapSeen = true;
        if (length == BSS_VHT_CAP_LEN) NdisMoveMemory(out->VhtCapability, body, BSS_VHT_CAP_LEN);
        break;
    case EID_VHT_OPERATION:
        if (phyMode != PHYMODE_A_B_G_N_AC) break;
        w.VhtOpSeen = true;
        if (length == BSS_VHT_OP_LEN) NdisMoveMemory(out->VhtOperation, body, BSS_VHT_OP_LEN);
        break;
    case EID_OPERATING_MODE_NOTIFICATION:
        if (length != 1) break;
        out->OpModeNotifyPresent = 1;
        out->OpMode = body[0];
        break;
    default:
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "element %u of %u bytes not read", id, length);
        break;
    }
    return true;
}

// The country maximum transmit power of the first triplet whose channel range holds the
// channel; at 5 GHz the channels of a triplet step by 4.
void ApplyCountry(Walk& w) {
    const UCHAR length = w.Country[1];
    const UCHAR* triplet = w.Country + ELEMENT_HEADER_BYTES + COUNTRY_STRING_LEN;
    // The division drops trailing bytes that make no full triplet: a length of 10 leaves 7 bytes
    // after the country string, which gives 2 triplets and one byte unread.
    const ULONG count = (length - COUNTRY_STRING_LEN) / COUNTRY_TRIPLET_LEN;
    const UCHAR channel = w.Out->Channel;
    for (ULONG i = 0; i < count; ++i, triplet += COUNTRY_TRIPLET_LEN) {
        const UCHAR first = triplet[0];
        const UCHAR number = triplet[1];
        // Examples: first 1 with 11 channels ends at 11; first 36 with 4 channels ends at 36 + 16
        // - 4 = 48.
        const UCHAR last = first <= LAST_2G_CHANNEL ? static_cast<UCHAR>(first + number - 1)
                                                    : static_cast<UCHAR>(first + 4 * number - 4);
        if (channel >= first && channel <= last) {
            w.Out->CountryMaxPower = triplet[2];
            return;
        }
    }
}

// Adds the element to the stored elements, which stay below BEACON_VAR_IE_BUFFER_LEN.
void StoreElement(BeaconFields* out, const UCHAR* element, ULONG wholeLength) {
    // No bound is checked here: the caller must have made sure that wholeLength fits behind the
    // elements already stored.
    NdisMoveMemory(out->VarIes + out->VarIeLen, element, wholeLength);
    out->VarIeLen = static_cast<USHORT>(out->VarIeLen + wholeLength);
}

}  // namespace

// Fills `out` while walking the elements once, collecting validity bits, then settles what depends
// on several elements together. On FALSE the outputs may be partly written and must not be used.
// BeaconP2pIe, ProbeRspP2pIe and VarIes have to be set up before the call; a null VarIes means
// that no elements are stored.
BOOLEAN PeerBeaconAndProbeRspSanity(QXMPAdapter* pAd, const MlmeQueueElem* elem, BeaconFields* out) {
    const UCHAR* frame = elem->Msg;
    // The walk is bounded by the message buffer as well as by the reported length, so a larger
    // MsgLen cannot carry it past MLME_MSG_MAX_LEN.
    const ULONG frameLength = elem->MsgLen < MLME_MSG_MAX_LEN ? elem->MsgLen : MLME_MSG_MAX_LEN;

    SetInitialValues(out);
    if (frameLength < BEACON_ELEMENTS_START) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "beacon or probe response of %u bytes", frameLength);
        return FALSE;
    }
    const UCHAR* body = frame + HDR_LEN_3ADDR;
    const USHORT capability = GetLe16(body + BEACON_CAPABILITY);
    out->BssType = (capability & CAP_INFO_ESS) ? BSS_TYPE_INFRA : BSS_TYPE_ADHOC;
    // These initialisers go by position: a field added to Walk or moved within it must be added or
    // moved here too.
    Walk w = {pAd, out, FrameSubtypeOf(GetLe16(frame + HDR_FRAME_CONTROL)) == SUBTYPE_BEACON, 0, false,
              false, false, false, nullptr};
    NdisMoveMemory(out->Addr2, frame + HDR_ADDR2, MAC_ADDR_LEN);
    NdisMoveMemory(out->Bssid, frame + HDR_ADDR3, MAC_ADDR_LEN);
    out->Timestamp = GetLe64(body + BEACON_TIMESTAMP);
    out->BeaconPeriod = GetLe16(body + BEACON_INTERVAL);
    out->CapabilityInfo = capability;

    ULONG offset = BEACON_ELEMENTS_START;
    while (offset + ELEMENT_HEADER_BYTES <= frameLength) {
        const UCHAR* element = frame + offset;
        const ULONG whole = element[1] + ELEMENT_HEADER_BYTES;
        // A cut-off element ends the walk but does not reject the frame; the validity bits decide.
        // Example: in a 100-byte frame, an element at 95 with length 4 would need 101 bytes, so it
        // is dropped and what came before it counts.
        if (offset + whole > frameLength) break;
        // Tested for every element, even one that will not be stored, and it ends the walk:
        // elements after this point are not parsed either. An SSID, rates or channel element
        // beyond it therefore counts as missing.
        if (out->VarIeLen + whole >= BEACON_VAR_IE_BUFFER_LEN) break;

        ULONG advance = whole;
        bool takenAsP2p = false;
        if (element[0] == EID_VENDOR_SPECIFIC) {
            const VendorIeResult vendor = ParseVendorElement(pAd, element, w.IsBeacon, out);
            // The vendor parser decides how far to step, so both the stored length and the next
            // offset follow its effective length rather than the element's length byte.
            advance = vendor.EffectiveLength + ELEMENT_HEADER_BYTES;
            takenAsP2p = vendor.TakenAsP2p;
        } else if (!ParseElement(w, element)) {
            return FALSE;
        }
        // Needs both VHT elements, in either order, so it is worked out again after each element.
        out->VhtPresent = (w.VhtCapSeen && w.VhtOpSeen) ? 1 : 0;
        // The SSID has its own output and is left out of the stored elements, as are the elements
        // the vendor parser took as Wi-Fi Direct.
        if (out->VarIes != nullptr && element[0] != EID_SSID && !takenAsP2p) StoreElement(out, element, advance);
        offset += advance;
    }

    // Done after the walk because the country element may stand before the DS parameter set that
    // gives the channel.
    if (w.DsChannelValid && w.Country != nullptr) ApplyCountry(w);
    // With the radio at 5 GHz, a frame that names no channel gets the one recorded with its
    // reception. At 2.4 GHz there is no such fallback, and the missing bit makes the frame
    // unusable at the end.
    if (pAd->Radio.TunedChannel.Read() > LAST_2G_CHANNEL && (w.Valid & SEEN_CHANNEL) == 0) {
        out->Channel = elem->Channel;
        w.Valid |= SEEN_CHANNEL;
    }
    // Repeats the list check of the DS parameter set for channels that came from the HT operation
    // element or the fallback above.
    if (!ChannelIsInList(pAd, out->Channel)) return FALSE;
    const ULONG discovery = pAd->P2p.P2pDiscoveryState;
    // With 5 GHz ad hoc disabled, an ad hoc network is refused for its present channel or for the
    // one it is moving to: on channel 6 with a switch to 36 announced, it is dropped. Wi-Fi Direct
    // search and listen are exempt.
    if (pAd->Sta.Cfg.Adhoc5GDisable != 0 && out->BssType == BSS_TYPE_ADHOC && discovery != P2P_SEARCH &&
        discovery != P2P_LISTEN && (out->Channel > LAST_2G_CHANNEL || out->NewChannel > LAST_2G_CHANNEL))
        return FALSE;
    return (w.Valid & SEEN_ALL) == SEEN_ALL ? TRUE : FALSE;
}
