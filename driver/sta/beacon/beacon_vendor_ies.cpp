// Vendor-specific elements of beacons and probe responses: the VHT elements a pre-standard
// element carries, then the first matching kind of a fixed chain (peer capability, the five
// peer-vendor OUIs, pre-standard HT, fast-roaming WPA, WMM, multiple SSIDs, client
// extensions, Wi-Fi Direct). Every comparison and copy stays inside the element.
#include "driver/sta/beacon/beacon_vendor_ies.h"

#include <initializer_list>

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_group.h"
#include "driver/include/chip_id.h"
#include "driver/include/phy_mode.h"
#include "driver/include/security_ie.h"
#include "driver/include/trace_flags.h"
#include "driver/include/vendor_ie.h"
#include "driver/sta/beacon/beacon_parser.h"
#include "driver/sta/connect/cntl_state.h"

namespace {

// The cut keeps the copy inside the 256-byte MultiSsidIe: a length of 253 takes 255 bytes with its
// header, while 255 would take 257. After the cut it takes 238.
constexpr UCHAR MULTI_SSID_CUT_FROM = 254;        // a longer multiple-SSID element is cut ...
constexpr UCHAR MULTI_SSID_CUT_TO = 236;          // ... to this length
constexpr UCHAR MULTI_SSID_NO_RECORDS_LEN = 5;
// The record-count constant is measured from the element id, so the two header bytes come off
// before it can index the body.
constexpr ULONG MULTI_SSID_COUNT = MULTI_SSID_RECORD_COUNT - ELEMENT_HEADER_BYTES;   // body offset
constexpr UCHAR PRE_STANDARD_HT_CAP_MIN_LEN = PRE_STANDARD_BODY + sizeof(HtCapabilityIe);   // 30
constexpr UCHAR PRE_STANDARD_HT_OP_MIN_LEN = PRE_STANDARD_BODY + HT_OPERATION_IE_LEN;       // 26
// Three OUI bytes, type and subtype make 5, the capability element adds 2 + 12 and the operation
// element 2 + 5, which gives 26. This one length check therefore covers both fixed elements.
constexpr UCHAR PRE_STANDARD_VHT_MIN_LEN = 26;
constexpr ULONG CCX_VENDOR_TYPE = 3;
constexpr ULONG CCX_VENDOR_VALUE = 4;
constexpr ULONG WMM_AC_RECORD_LEN = 4;
constexpr UCHAR WMM_ACI_SHIFT = 5;
constexpr UCHAR WMM_ACI_MASK = 0x3;
constexpr UCHAR WMM_ACM = 0x10;
constexpr UCHAR WMM_AIFSN_MASK = 0x0F;

// Fixed EDCA values of a BSS that announces WMM without its parameters, by access category.
struct EdcaDefault {
    UCHAR Aifsn, Cwmin, Cwmax;
    USHORT Txop;
};
// Indexed by the same access category number that a parameter record carries, so both WMM readers
// fill the same slots. Cwmin and Cwmax are in the 4-bit form of the element, not expanded windows.
constexpr EdcaDefault WMM_INFO_DEFAULTS[EDCA_AC_COUNT] = {
    {3, 4, 10, 0},    // best effort
    {7, 4, 10, 0},    // background
    {2, 3, 10, 96},   // video
    {2, 2, 9, 48},    // voice
};

// The length is tested before the bytes, so a body shorter than the prefix is a mismatch and is
// never compared. The element id is not looked at.
bool BodyStartsWith(const UCHAR* element, const UCHAR* prefix, ULONG prefixLength) {
    return element[1] >= prefixLength && NdisEqualMemory(element + ELEMENT_HEADER_BYTES, prefix, prefixLength);
}

bool ChipIn(const QXMPAdapter* pAd, std::initializer_list<USHORT> chips) {
    const USHORT chip = CHIP_ID_OF(pAd);
    for (USHORT c : chips)
        if (c == chip) return true;
    return false;
}

// Chips that honour peer-vendor flags 1 and 3.
bool FlagOneThreeChip(const QXMPAdapter* pAd) {
    return ChipIn(pAd, {CHIP_ID_C8F1, CHIP_ID_E1B3, CHIP_ID_E1D9}) || IS_E1F6_CLASS_CHIP(pAd);
}

// The flag of the join target that peer-vendor OUI n (1 to 5) sets.
UCHAR* PeerVendorFlag(QXMPAdapter* pAd, ULONG n) {
    // The numbering must stay in step with PeerVendorFlagApplies and with PEER_VENDOR_FLAG_OUIS,
    // where OUI n sits at index n - 1. The default branch stands for 5, the highest number the
    // caller's loop passes.
    switch (n) {
    case 1: return &pAd->Sta.HtLimit;
    case 2: return &pAd->Sta.AmpduLimit;
    case 3: return &pAd->Sta.VendorApQuirk;
    case 4: return &pAd->Sta.PeerVendor.Flag4;
    default: return &pAd->Sta.PeerVendor.Flag5;
    }
}

// Chip gate for the same numbering. One chip may honour several flags: E1A4 takes both 4 and 5,
// and C8F1 takes 1, 2 and 3.
bool PeerVendorFlagApplies(const QXMPAdapter* pAd, ULONG n) {
    switch (n) {
    case 1:
    case 3: return FlagOneThreeChip(pAd);
    case 2: return CHIP_ID_OF(pAd) == CHIP_ID_C8F1;
    case 4: return ChipIn(pAd, {CHIP_ID_D4BC, CHIP_ID_E1A4});
    default: return CHIP_ID_OF(pAd) == CHIP_ID_E1A4;
    }
}

void ReadPreStandardHt(const UCHAR* element, BeaconFields* out) {
    const UCHAR length = element[1];
    const UCHAR* body = element + ELEMENT_HEADER_BYTES;
    const UCHAR type = body[OUI_LEN];
    // A standard capability already read is not overwritten. Only PreNHtCapabilityLen is set here,
    // so HtCapabilityLen still tells the two sources apart, and a second pre-standard capability
    // replaces the first.
    if (type == PRE_STANDARD_HT_CAP_TYPE && length >= PRE_STANDARD_HT_CAP_MIN_LEN && out->HtCapabilityLen == 0) {
        NdisMoveMemory(&out->HtCapability, body + PRE_STANDARD_BODY, sizeof(HtCapabilityIe));
        out->PreNHtCapabilityLen = sizeof(HtCapabilityIe);
    } else if (type == PRE_STANDARD_HT_OP_TYPE && length >= PRE_STANDARD_HT_OP_MIN_LEN && out->AddHtInfoLen == 0) {
        NdisMoveMemory(out->AddHtInfo, body + PRE_STANDARD_BODY, HT_OPERATION_IE_LEN);
        // Setting the length also closes this branch, so the first operation body stored stays for
        // the rest of the frame.
        out->AddHtInfoLen = HT_OPERATION_IE_LEN;
    }
}

// The CKIP flags of a fast-roaming WPA element: those of the first template it matches.
void ReadFastRoamCkip(const UCHAR* element, BeaconFields* out) {
    // Cleared before any test, so a later WPA element that is short or matches no template also
    // wipes the flags an earlier one set.
    out->CkipFlag = 0;
    if (element[1] < CKIP_IE_BODY_LEN) return;
    for (const CkipIeTemplate& t : CKIP_IE_TEMPLATES) {
        // Templates are stored as whole elements, so both sides skip id and length and only the
        // bodies are compared.
        if (NdisEqualMemory(element + ELEMENT_HEADER_BYTES, t.Element + ELEMENT_HEADER_BYTES, CKIP_IE_BODY_LEN)) {
            out->CkipFlag = t.CkipFlags;
            return;
        }
    }
}

// Common start of both WMM readers. It marks the record valid and drops old flags, but leaves the
// per-category arrays to the caller, which must fill them.
void SetEdcaQosInfo(EdcaParm& edca, UCHAR qosInfo) {
    edca.Valid = 1;
    NdisZeroMemory(edca.Flags, sizeof(edca.Flags));
    edca.UapsdFlag = (qosInfo & WMM_QOS_INFO_UAPSD) ? 1 : 0;
    edca.ParameterSetCount = qosInfo & WMM_QOS_INFO_COUNT_MASK;
}

void ReadWmmInformation(const UCHAR* body, EdcaParm& edca) {
    SetEdcaQosInfo(edca, body[WMM_QOS_INFO]);
    for (ULONG ac = 0; ac < EDCA_AC_COUNT; ++ac) {
        edca.Aifsn[ac] = WMM_INFO_DEFAULTS[ac].Aifsn;
        edca.Cwmin[ac] = WMM_INFO_DEFAULTS[ac].Cwmin;
        edca.Cwmax[ac] = WMM_INFO_DEFAULTS[ac].Cwmax;
        edca.Txop[ac] = WMM_INFO_DEFAULTS[ac].Txop;
        edca.Acm[ac] = 0;
    }
}

void ReadCcxVendor(const UCHAR* body, BeaconFields* out) {
    // Set for each element of this kind, even when its type is one the switch ignores.
    out->CcxIePresent = 1;
    switch (body[CCX_VENDOR_TYPE]) {
    case CCX_VENDOR_TYPE_20: out->CcxType20 = body[CCX_VENDOR_VALUE]; break;
    case CCX_VENDOR_TYPE_VERSION:
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "client-extension version %u", body[CCX_VENDOR_VALUE]);
        break;
    default: break;
    }
}

// Wi-Fi Direct elements of one frame merge into one: the first whole, the bodies of the
// later ones after their prefix; a part that would not fit the buffer is left out.
void MergeP2pElement(const UCHAR* element, PUCHAR buffer, USHORT* bufferLength) {
    const UCHAR length = element[1];
    const ULONG whole = length + ELEMENT_HEADER_BYTES;
    // A zero length marks an empty buffer. The first element goes in with its header, at most 257
    // bytes, so it needs no check against the 1024-byte buffer.
    if (*bufferLength == 0) {
        NdisMoveMemory(buffer, element, whole);
        *bufferLength = static_cast<USHORT>(whole);
        return;
    }
    // Cannot wrap below zero, because the caller has already matched the whole prefix. The length
    // byte at the start of the buffer stays that of the first element; the merged size is in
    // *bufferLength alone.
    const ULONG part = length - sizeof(P2P_IE_PREFIX);
    // With 1000 bytes held, a part of 30 would reach 1030 and is dropped whole, never split. The
    // length is unchanged, so a shorter part later in the frame can still be added.
    if (*bufferLength + part > BEACON_P2P_IE_BUFFER_LEN) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "Wi-Fi Direct elements beyond %u bytes left out", BEACON_P2P_IE_BUFFER_LEN);
        return;
    }
    NdisMoveMemory(buffer + *bufferLength, element + ELEMENT_HEADER_BYTES + sizeof(P2P_IE_PREFIX), part);
    *bufferLength = static_cast<USHORT>(*bufferLength + part);
}

}  // namespace

void ReadCarriedVht(QXMPAdapter* pAd, const UCHAR* element) {
    const UCHAR length = element[1];
    const UCHAR* body = element + ELEMENT_HEADER_BYTES;
    // The order matters: the length test comes before the type and subtype bytes are read.
    if (!IS_E1F6_CLASS_CHIP(pAd) || length < PRE_STANDARD_VHT_MIN_LEN || !BodyStartsWith(element, PRE_STANDARD_HT_OUI, OUI_LEN) ||
        body[OUI_LEN] != PRE_STANDARD_VHT_TYPE || body[OUI_LEN + 1] != PRE_STANDARD_VHT_SUBTYPE)
        return;
    PeerVendorState& v = pAd->Sta.PeerVendor;
    // An offset into the body, as length is, so the two compare directly. It moves past each
    // carried element in turn, and capability must come before operation.
    ULONG at = PRE_STANDARD_VHT_ELEMENTS;
    if (body[at] != EID_VHT_CAPABILITIES || body[at + 1] != BSS_VHT_CAP_LEN) return;
    NdisMoveMemory(v.VendorVhtCapability, body + at + ELEMENT_HEADER_BYTES, BSS_VHT_CAP_LEN);
    at += ELEMENT_HEADER_BYTES + BSS_VHT_CAP_LEN;
    if (body[at] != EID_VHT_OPERATION || body[at + 1] != BSS_VHT_OP_LEN) return;
    NdisMoveMemory(v.VendorVhtOperation, body + at + ELEMENT_HEADER_BYTES, BSS_VHT_OP_LEN);
    at += ELEMENT_HEADER_BYTES + BSS_VHT_OP_LEN;
    // Raised only once both elements are copied. If the operation element does not match, the
    // capability bytes are already stored but this flag is left as it was.
    v.VendorVhtPresent = 1;
    // A power envelope after them, when the element holds it whole.
    if (at + ELEMENT_HEADER_BYTES > length || body[at] != EID_VHT_TX_POWER_ENVELOPE) return;
    const ULONG envelope = body[at + 1];
    // With the envelope header at body offset 26 and a length of 32, an envelope of 4 bytes just
    // fits; one of 5 would need 33 and is ignored.
    if (at + ELEMENT_HEADER_BYTES + envelope > length) return;
    // Clearing first leaves zeros behind an envelope shorter than the field, not bytes of an
    // earlier one. A longer envelope is cut to the field size.
    NdisZeroMemory(v.VendorVhtTxPowerEnvelope, VHT_TX_POWER_ENVELOPE_MAX_LEN);
    NdisMoveMemory(v.VendorVhtTxPowerEnvelope, body + at + ELEMENT_HEADER_BYTES,
                   envelope < VHT_TX_POWER_ENVELOPE_MAX_LEN ? envelope : VHT_TX_POWER_ENVELOPE_MAX_LEN);
}

// Each AC record is stored at the index it names itself.
void ReadWmmParameters(const UCHAR* body, EdcaParm& edca) {
    SetEdcaQosInfo(edca, body[WMM_QOS_INFO]);
    for (ULONG i = 0; i < EDCA_AC_COUNT; ++i) {
        const UCHAR* record = body + WMM_AC_RECORDS + i * WMM_AC_RECORD_LEN;
        // A first byte of 0x62 gives category 3, no admission control and AIFSN 2. The mask keeps
        // the index within 0 to 3 even when the top bit is set. If two records name one category
        // the later wins, and a category no record names keeps its former values.
        const UCHAR aci = (record[0] >> WMM_ACI_SHIFT) & WMM_ACI_MASK;
        edca.Acm[aci] = (record[0] & WMM_ACM) ? 1 : 0;
        edca.Aifsn[aci] = record[0] & WMM_AIFSN_MASK;
        // The low half is the minimum and the high half the maximum: 0xA4 gives Cwmin 4 and Cwmax
        // 10.
        edca.Cwmin[aci] = record[1] & 0x0F;
        edca.Cwmax[aci] = record[1] >> 4;
        edca.Txop[aci] = GetLe16(record + 2);
    }
}

// The first matching kind ends the chain, so the order of the tests decides how an element is
// read. ReadCarriedVht stands outside the chain and must run first: on HT modes the pre-standard
// branch returns for each element with that OUI. Results for the frame go to out, those for the
// join target to the station block.
VendorIeResult ParseVendorElement(QXMPAdapter* pAd, const UCHAR* element, bool isBeacon, BeaconFields* out) {
    const UCHAR length = element[1];
    const UCHAR* body = element + ELEMENT_HEADER_BYTES;
    VendorIeResult result = {length, false};

    // The carried VHT elements count only from the BSS being joined.
    if (CntlStateOf(pAd) == CNTL_WAIT_JOIN) ReadCarriedVht(pAd, element);

    if (BodyStartsWith(element, PEER_CAPABILITY_OUI, OUI_LEN) && length == PEER_CAPABILITY_BODY_LEN) {
        const CHAR capability = static_cast<CHAR>(body[PEER_CAPABILITY_VALUE]);
        // The cast through LONG carries the sign of the byte into the upper bits, so with a signed
        // CHAR 0xFF becomes 0xFFFFFFFF. A zero byte is replaced, so the field can show that the
        // element was seen.
        out->PeerVendorCapability = capability == 0 ? PEER_CAPABILITY_ZERO : static_cast<ULONG>(static_cast<LONG>(capability));
        return result;
    }
    const bool joining = CntlStateOf(pAd) == CNTL_WAIT_JOIN;
    for (ULONG n = 1; n <= PEER_VENDOR_FLAG_COUNT; ++n) {
        // The OUI alone does not end the chain. When no join is waiting or the chip does not
        // honour the flag, the element goes on to the later tests.
        if (BodyStartsWith(element, PEER_VENDOR_FLAG_OUIS[n - 1], OUI_LEN) && joining && PeerVendorFlagApplies(pAd, n)) {
            *PeerVendorFlag(pAd, n) = 1;
            return result;
        }
    }
    if (PhyModeIsHt(pAd->Sta.Cfg.PhyMode) && BodyStartsWith(element, PRE_STANDARD_HT_OUI, OUI_LEN) && length >= OUI_LEN + 1) {
        ReadPreStandardHt(element, out);
        return result;
    }
    if (BodyStartsWith(element, WPA_OUI_TYPE, SUITE_LEN)) {
        if (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_CCKM) ReadFastRoamCkip(element, out);
        return result;
    }
    if (BodyStartsWith(element, WMM_PARAM_PREFIX, sizeof(WMM_PARAM_PREFIX)) && length == WMM_PARAM_BODY_LEN) {
        ReadWmmParameters(body, out->EdcaParm);
        return result;
    }
    // Writes the same record as the parameter element, so when a frame has both, the one read last
    // stands, and this one puts the fixed defaults in all four categories.
    if (BodyStartsWith(element, WMM_INFO_PREFIX, sizeof(WMM_INFO_PREFIX)) && length == WMM_INFO_BODY_LEN) {
        ReadWmmInformation(body, out->EdcaParm);
        return result;
    }
    // Multiple SSIDs: the count byte must lie inside the element.
    if (BodyStartsWith(element, MULTI_SSID_OUI_TYPE, sizeof(MULTI_SSID_OUI_TYPE)) && length != MULTI_SSID_NO_RECORDS_LEN &&
        length > MULTI_SSID_COUNT && body[MULTI_SSID_COUNT] != 0) {
        if (length >= MULTI_SSID_CUT_FROM) result.EffectiveLength = MULTI_SSID_CUT_TO;
        const ULONG whole = result.EffectiveLength + ELEMENT_HEADER_BYTES;
        NdisMoveMemory(out->MultiSsidIe, element, whole);
        // The copied length byte must match the bytes really stored, or a reader of the copy would
        // run past them after a cut.
        out->MultiSsidIe[1] = result.EffectiveLength;
        return result;
    }
    if (BodyStartsWith(element, CCX_OUI, OUI_LEN) && length == CCX_VENDOR_BODY_LEN) {
        ReadCcxVendor(body, out);
        return result;
    }
    if (BodyStartsWith(element, P2P_IE_PREFIX, sizeof(P2P_IE_PREFIX))) {
        PUCHAR buffer = isBeacon ? out->BeaconP2pIe : out->ProbeRspP2pIe;
        USHORT* bufferLength = isBeacon ? &out->BeaconP2pIeLen : &out->ProbeRspP2pIeLen;
        if (buffer != nullptr) {
            MergeP2pElement(element, buffer, bufferLength);
            // Also set when the merge left the part out for lack of room, so such a part is not
            // kept among the stored elements either. With a null buffer it stays false and the
            // element counts as an ordinary one.
            result.TakenAsP2p = true;
        }
    }
    return result;
}
