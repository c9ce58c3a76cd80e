// The check of a received (re)association response: fixed fields, the supported rates that
// must come first, then a walk over the remaining elements that stops at the first one
// running past the frame. Besides its outputs it keeps the access point's client-extension
// information, the vendor VHT elements and the keep-channel mark in the adapter.
#include "driver/sta/checks/mlme_sanity.h"

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/edca_parm.h"
#include "driver/include/ieee80211.h"
#include "driver/include/phy_mode.h"
#include "driver/include/security_ie.h"
#include "driver/include/trace_flags.h"
#include "driver/include/vendor_ie.h"
#include "driver/include/wsc_ie.h"
#include "driver/sta/beacon/beacon_vendor_ies.h"

namespace {

// Capability, status and AID take two bytes each, so after the 24-byte three-address header they
// sit at 24, 26 and 28, and the first element starts at 30.
constexpr ULONG ASSOC_RSP_CAPABILITY = HDR_LEN_3ADDR;
constexpr ULONG ASSOC_RSP_STATUS = HDR_LEN_3ADDR + 2;
constexpr ULONG ASSOC_RSP_AID = HDR_LEN_3ADDR + 4;
constexpr ULONG ASSOC_RSP_ELEMENTS = HDR_LEN_3ADDR + 6;
constexpr USHORT AID_MASK = 0x3FFF;   // bits 14 and 15 of the AID field are set on the air
constexpr ULONG HT_CAPABILITY_LEN = sizeof(HtCapabilityIe);

// The walk's record of what it has seen beside the outputs.
struct Seen {
    bool VhtCapability = false;
    bool VhtOperation = false;
    bool CcxApAddress = false;
};

// Reads the shared control word afresh on each call, so a change made while a frame is being
// checked can show between two calls.
bool ClientExtensionsOn(const QXMPAdapter* pAd) { return (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_ENABLE) != 0; }

bool HasPrefix(const UCHAR* body, UCHAR length, const UCHAR* prefix, ULONG prefixLen) {
    // The length is tested first, so a body shorter than the prefix is never compared past its
    // end.
    return length >= prefixLen && NdisEqualMemory(body, prefix, prefixLen);
}

// Vendor elements: the peer capability, the carried VHT elements and the WSC length each on
// their own; then the WMM parameters, or else a client-extension version element.
void VendorElement(QXMPAdapter* pAd, const UCHAR* element, AssocRspFields* out) {
    const UCHAR length = element[1];
    const UCHAR* body = element + ELEMENT_HEADER_BYTES;
    if (length == PEER_CAPABILITY_BODY_LEN && HasPrefix(body, length, PEER_CAPABILITY_OUI, OUI_LEN)) {
        const CHAR cap = static_cast<CHAR>(body[PEER_CAPABILITY_VALUE]);
        // Zero already means that no such element came, so a real zero is stored as
        // PEER_CAPABILITY_ZERO. Other values are widened through signed types: 0xF0 becomes
        // 0xFFFFFFF0.
        out->PeerVendorCapability = cap != 0 ? static_cast<ULONG>(static_cast<LONG>(cap)) : PEER_CAPABILITY_ZERO;
    }
    ReadCarriedVht(pAd, element);
    if (HasPrefix(body, length, WSC_OUI_TYPE, sizeof(WSC_OUI_TYPE))) {
        out->WscIeLen = length;
    } else if (HasPrefix(body, length, WMM_PARAM_PREFIX, sizeof(WMM_PARAM_PREFIX))) {
        // A WMM element of another length is still claimed by this branch but not read, so
        // EdcaParm.Valid keeps the 0 set at entry.
        if (length == WMM_PARAM_BODY_LEN) ReadWmmParameters(body, out->EdcaParm);
    } else if (ClientExtensionsOn(pAd) && HasPrefix(body, length, CCX_OUI, OUI_LEN) && length > OUI_LEN) {
        const UCHAR type = body[OUI_LEN];
        // The exact length is tested before the version byte is read, because the branch condition
        // vouches for the type byte alone. An older version or another type is just traced.
        if (type == CCX_VENDOR_TYPE_VERSION && length == CCX_VENDOR_BODY_LEN &&
            body[OUI_LEN + 1] >= CCX_VERSION_KEEP_CHANNEL)
            pAd->Sta.Scan.JoinKeepChannel = 1;
        else
            QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "client-extension element type %u", type);
    }
}

// Handles one element that the caller has already found to lie whole inside the frame. Nothing
// here can fail the response: an element of unusable length is skipped and its output keeps the
// default. When an id is repeated, the later usable element overwrites the earlier one.
void Element(QXMPAdapter* pAd, const UCHAR* element, AssocRspFields* out, Seen* seen) {
    const UCHAR id = element[0];
    const UCHAR length = element[1];
    const UCHAR* body = element + ELEMENT_HEADER_BYTES;
    const bool ht = PhyModeIsHt(pAd->Sta.Cfg.PhyMode);
    switch (id) {
    case EID_HT_CAPABILITIES:
    case EID_HT_CAPABILITIES_PRE_N:
        if (!ht) break;
        // A longer element is accepted and cut to the part this driver knows, whereas the VHT
        // cases below insist on the exact size.
        if (length >= HT_CAPABILITY_LEN) {
            NdisMoveMemory(out->HtCapability, body, HT_CAPABILITY_LEN);
            out->HtCapabilityLen = HT_CAPABILITY_LEN;
        } else {
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "HT capability of %u bytes", length);
        }
        break;
    case EID_EXT_SUPPORTED_RATES:
        // Rates that would overrun the buffer are dropped whole rather than cut, leaving
        // ExtRateLen at 0. The mandatory rates differ: there the same excess refuses the frame.
        if (length <= sizeof(out->ExtRate)) {
            NdisMoveMemory(out->ExtRate, body, length);
            out->ExtRateLen = length;
        }
        break;
    case EID_HT_OPERATION:
    case EID_HT_OPERATION_PRE_N:
        if (!ht) break;
        if (length >= HT_OPERATION_IE_LEN) {
            NdisMoveMemory(out->AddHtInfo, body, HT_OPERATION_IE_LEN);
            out->AddHtInfoLen = HT_OPERATION_IE_LEN;
        } else {
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "HT operation of %u bytes", length);
        }
        break;
    case EID_SECONDARY_CHANNEL_OFFSET:
        if (ht && length == 1) out->NewExtChannelOffset = body[0];
        break;
    case EID_EXT_CAPABILITIES:
        if (length <= sizeof(out->ExtCapInfo))
            NdisMoveMemory(out->ExtCapInfo, body, length);
        else
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "extended capabilities of %u bytes", length);
        break;
    case EID_CCX_CKIP:
        if (length >= CCX_CKIP_MIN_LEN) {
            out->CkipFlag = body[CCX_CKIP_FLAGS];
            NdisMoveMemory(pAd->Ext.CcxApInfo.Name, body + CCX_CKIP_AP_NAME, sizeof(pAd->Ext.CcxApInfo.Name));
        }
        break;
    case EID_CCX_AP_ADDRESS:
        if (length == CCX_AP_ADDRESS_LEN && NdisEqualMemory(body, CCX_OUI, sizeof(CCX_OUI))) {
            NdisMoveMemory(pAd->Ext.CcxApInfo.Address, body + CCX_AP_ADDRESS_BYTES, sizeof(pAd->Ext.CcxApInfo.Address));
            seen->CcxApAddress = true;
        }
        break;
    case EID_VHT_CAPABILITIES:
        if (length == sizeof(out->VhtCapability)) {
            NdisMoveMemory(out->VhtCapability, body, length);
            seen->VhtCapability = true;
        } else {
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "VHT capability of %u bytes", length);
        }
        break;
    case EID_VHT_OPERATION:
        if (length == sizeof(out->VhtOperation)) {
            NdisMoveMemory(out->VhtOperation, body, length);
            seen->VhtOperation = true;
        } else {
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "VHT operation of %u bytes", length);
        }
        break;
    case EID_VENDOR_SPECIFIC:
        VendorElement(pAd, element, out);
        break;
    default:
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "association response element %u ignored", id);
        break;
    }
}

}  // namespace

// TRUE means that the frame could be read, not that the access point accepted; the caller has to
// look at Status. After a refusal only the defaults, Addr2, CapabilityInfo and Status are set.
BOOLEAN PeerAssocRspSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, AssocRspFields* out) {
    // The defaults are written before the first return, so absent elements can be told apart on
    // each path. 255 stays when no usable secondary channel offset arrives. Aid and SupRateLen
    // have no default and are valid only after a successful status.
    out->NewExtChannelOffset = 255;
    out->HtCapabilityLen = 0;
    out->AddHtInfoLen = 0;
    out->ExtRateLen = 0;
    out->CkipFlag = 0;
    out->EdcaParm.Valid = 0;
    out->WscIeLen = 0;
    out->PeerVendorCapability = 0;
    out->VhtPresent = 0;

    // The frame must reach the end of the status field, 28 bytes, which is enough for a refusal
    // cut off before the AID.
    if (frameLength < ASSOC_RSP_AID) return FALSE;
    NdisMoveMemory(out->Addr2, frame + HDR_ADDR2, MAC_ADDR_LEN);
    out->CapabilityInfo = GetLe16(frame + ASSOC_RSP_CAPABILITY);
    out->Status = GetLe16(frame + ASSOC_RSP_STATUS);
    // A refusal is told by its status; nothing after it is read.
    if (out->Status != STATUS_CODE_SUCCESS) return TRUE;

    // A success needs the AID and the header of the first element as well, 32 bytes, which makes
    // rates[0] and rates[1] readable below.
    if (frameLength < ASSOC_RSP_ELEMENTS + ELEMENT_HEADER_BYTES) return FALSE;
    // An AID sent as 0xC001 becomes 1.
    out->Aid = GetLe16(frame + ASSOC_RSP_AID) & AID_MASK;
    const UCHAR* rates = frame + ASSOC_RSP_ELEMENTS;
    // With eight rates this gives 30 + 2 + 8 = 40, which is both the bound checked next and the
    // offset where the walk begins.
    const ULONG ratesEnd = ASSOC_RSP_ELEMENTS + ELEMENT_HEADER_BYTES + rates[1];
    if (rates[0] != EID_SUPPORTED_RATES || rates[1] > sizeof(out->SupRate) || ratesEnd > frameLength) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "association response without usable supported rates");
        return FALSE;
    }
    NdisMoveMemory(out->SupRate, rates + ELEMENT_HEADER_BYTES, rates[1]);
    out->SupRateLen = rates[1];

    Seen seen;
    // The condition makes the length byte readable before it is used. In a 60-byte frame an
    // element at 40 may have a body of up to 18 bytes; 19 would end at 61 and stop the walk. Each
    // pass advances by at least the two header bytes, so empty elements cannot stall it.
    for (ULONG offset = ratesEnd; offset + ELEMENT_HEADER_BYTES <= frameLength;) {
        const UCHAR length = frame[offset + 1];
        if (offset + ELEMENT_HEADER_BYTES + length > frameLength) break;
        Element(pAd, frame + offset, out, &seen);
        offset += ELEMENT_HEADER_BYTES + length;
    }

    // One VHT element without the other does not count, though its bytes may already be in the
    // output.
    out->VhtPresent = seen.VhtCapability && seen.VhtOperation ? 1 : 0;
    // Without an address element the whole record is cleared, including a name copied from this
    // same frame, so nothing from an earlier access point lingers.
    if (!seen.CcxApAddress) NdisZeroMemory(&pAd->Ext.CcxApInfo, sizeof(pAd->Ext.CcxApInfo));
    if (ClientExtensionsOn(pAd)) pAd->Sta.Scan.JoinKeepChannel = 1;
    return TRUE;
}
