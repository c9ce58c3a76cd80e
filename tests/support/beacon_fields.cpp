/*
 * Turns a raw beacon or probe response into BssFrameFields. ParseBeaconFrame checks the header,
 * reads the fixed fields, then walks the information elements and copies what it accepts into the
 * ParsedBeacon's own arrays. Fields points into those arrays, so it is valid only while that
 * ParsedBeacon lives and stays in place. WSC elements are gathered apart from the rest and
 * attached at the end, according to the frame's kind.
 */
#include "tests/support/beacon_fields.h"

#include <algorithm>
#include <cstring>

#include "driver/include/byte_order.h"
#include "driver/include/wsc_ie.h"

namespace beacon_test {
namespace {

constexpr ULONG DS_PARAMS_LEN = 1;
constexpr ULONG CF_PARAMS_LEN = 6;
constexpr ULONG IBSS_PARAMS_LEN = 2;
constexpr ULONG BSS_LOAD_LEN = 5;
constexpr ULONG WSC_PREFIX_LEN = sizeof(WSC_OUI_TYPE);

bool IsWscElement(UCHAR id, UCHAR len, const UCHAR* body) {
    return id == EID_VENDOR_SPECIFIC && len >= WSC_PREFIX_LEN && std::memcmp(body, WSC_OUI_TYPE, WSC_PREFIX_LEN) == 0;
}

// The first WSC element is kept whole; the bodies of later ones (after their OUI and type)
// are appended, so the frame's WSC data ends up in one element.
void AddWscElement(ParsedBeacon* out, const UCHAR* element, UCHAR len) {
    const UCHAR* from = element;
    ULONG count = ELEMENT_HEADER_BYTES + len;
    if (out->WscIeLen != 0) {
        from = element + ELEMENT_HEADER_BYTES + WSC_PREFIX_LEN;
        count = len - WSC_PREFIX_LEN;
    }
    // A piece that does not fit is dropped whole. With a four-byte prefix, two elements of len 10
    // store 12 bytes and then 6, 18 in all.
    if (out->WscIeLen + count > BSS_VAR_IES_LEN) return;
    std::memcpy(out->WscIe + out->WscIeLen, from, count);
    out->WscIeLen = static_cast<USHORT>(out->WscIeLen + count);
}

}  // namespace

bool ParseBeaconFrame(const UCHAR* frame, ULONG frameLen, UCHAR rxChannel, CHAR rssi, ParsedBeacon* out) {
    BssFrameFields& f = out->Fields;
    // Only Fields is reset here, so the caller passes a fresh ParsedBeacon: the WSC length and the
    // Has flags are not cleared.
    f = {};
    const ULONG fixedEnd = HDR_LEN_3ADDR + BEACON_FIXED_BYTES;
    if (frameLen < fixedEnd) return false;
    const USHORT fc = GetLe16(frame + HDR_FRAME_CONTROL);
    const UCHAR subtype = FrameSubtypeOf(fc);
    if (FrameTypeOf(fc) != FC_TYPE_MGMT || (subtype != SUBTYPE_BEACON && subtype != SUBTYPE_PROBE_RESP)) return false;
    out->IsBeacon = subtype == SUBTYPE_BEACON;

    const UCHAR* body = frame + HDR_LEN_3ADDR;
    std::memcpy(out->Bssid, frame + HDR_ADDR3, MAC_ADDR_LEN);
    f.Bssid = out->Bssid;
    f.TimeStamp = GetLe64(body + BEACON_TIMESTAMP);
    f.BeaconPeriod = GetLe16(body + BEACON_INTERVAL);
    f.CapabilityInfo = GetLe16(body + BEACON_CAPABILITY);
    f.BssType = (f.CapabilityInfo & CAP_INFO_ESS) ? BSS_TYPE_INFRA : BSS_TYPE_ADHOC;
    // These pointers are set whether or not their element turns up; the lengths, zero since the
    // reset, and the Has flags tell an absent one.
    f.Ssid = out->Ssid;
    f.SupRate = out->SupRate;
    f.ExtRate = out->ExtRate;
    f.HtCapability = out->HtCapability;
    f.AddHtInfo = out->AddHtInfo;
    f.VhtCapability = out->VhtCapability;
    f.VhtOperation = out->VhtOperation;
    f.CfParm = &out->CfParm;
    f.VarIes = out->VarIes;
    f.Rssi = rssi;
    f.UpdateRssi = 1;

    bool ssidSeen = false;
    bool usable = true;
    UCHAR dsChannel = 0;
    UCHAR htPrimaryChannel = 0;
    ULONG offset = fixedEnd;
    while (offset + ELEMENT_HEADER_BYTES <= frameLen) {
        const UCHAR* element = frame + offset;
        const UCHAR id = element[0];
        const UCHAR len = element[1];
        const UCHAR* e = element + ELEMENT_HEADER_BYTES;
        // A truncated element ends the walk, and what was read before it is kept.
        if (offset + ELEMENT_HEADER_BYTES + len > frameLen) break;
        // A break inside the switch leaves only the switch, so a rejected element is still stepped
        // over at the bottom of the loop.
        switch (id) {
        case EID_SSID:
            if (ssidSeen) break;
            ssidSeen = true;
            if (len > BSS_SSID_LEN) {
                usable = false;
                break;
            }
            std::memcpy(out->Ssid, e, len);
            f.SsidLen = len;
            // all_of is true for an empty range, so a zero-length SSID counts as hidden just like
            // one made of zero bytes.
            out->SsidHidden = std::all_of(e, e + len, [](UCHAR b) { return b == 0; });
            break;
        case EID_SUPPORTED_RATES:
            if (len > BSS_RATE_LEN) {
                usable = false;
                break;
            }
            std::memcpy(out->SupRate, e, len);
            f.SupRateLen = len;
            break;
        case EID_EXT_SUPPORTED_RATES:
            // Unlike the supported rates above, an oversized list here is ignored and the frame
            // stays usable.
            if (len > BSS_RATE_LEN) break;
            std::memcpy(out->ExtRate, e, len);
            f.ExtRateLen = len;
            break;
        case EID_DS_PARAMS:
            if (len == DS_PARAMS_LEN) dsChannel = e[0];
            break;
        case EID_CF_PARAMS:
            if (len != CF_PARAMS_LEN) break;
            out->CfParm = {1, e[0], e[1], GetLe16(e + 2), GetLe16(e + 4)};
            break;
        case EID_IBSS_PARAMS:
            if (len == IBSS_PARAMS_LEN) f.AtimWin = GetLe16(e);
            break;
        case EID_BSS_LOAD:
            if (len != BSS_LOAD_LEN) break;
            out->QbssLoad = {1, GetLe16(e), e[2], GetLe16(e + 3), {0, 0}};
            f.QbssLoad = reinterpret_cast<const UCHAR*>(&out->QbssLoad);
            break;
        case EID_HT_CAPABILITIES:
            // HT elements may be longer than the stored part and are cut to it; the VHT ones below
            // must match exactly.
            if (len < BSS_HT_CAP_LEN) break;
            std::memcpy(out->HtCapability, e, BSS_HT_CAP_LEN);
            f.HtCapabilityLen = BSS_HT_CAP_LEN;
            out->HasHtCapability = true;
            break;
        case EID_HT_OPERATION:
            if (len < BSS_ADD_HT_INFO_LEN) break;
            std::memcpy(out->AddHtInfo, e, BSS_ADD_HT_INFO_LEN);
            f.AddHtInfoLen = BSS_ADD_HT_INFO_LEN;
            htPrimaryChannel = e[0];
            break;
        case EID_VHT_CAPABILITIES:
            if (len != BSS_VHT_CAP_LEN) break;
            std::memcpy(out->VhtCapability, e, BSS_VHT_CAP_LEN);
            out->HasVhtCapability = true;
            break;
        case EID_VHT_OPERATION:
            if (len != BSS_VHT_OP_LEN) break;
            std::memcpy(out->VhtOperation, e, BSS_VHT_OP_LEN);
            out->HasVhtOperation = true;
            break;
        default:
            if (IsWscElement(id, len, e)) {
                AddWscElement(out, element, len);
                break;
            }
            // Every other element is stored whole; the walk ends where the store would fill.
            if (f.VarIeLen + ELEMENT_HEADER_BYTES + len >= BSS_VAR_IES_LEN) {
                // The test refuses even an exact fit. Moving offset to the end makes the loop
                // condition fail, and continue skips the advance below, so nothing after this
                // element is read.
                offset = frameLen;
                continue;
            }
            std::memcpy(out->VarIes + f.VarIeLen, element, ELEMENT_HEADER_BYTES + len);
            f.VarIeLen = static_cast<USHORT>(f.VarIeLen + ELEMENT_HEADER_BYTES + len);
            break;
        }
        offset += ELEMENT_HEADER_BYTES + len;
    }

    // Zero means that no channel was given. DS 6 with HT 11 gives 6, HT 11 alone gives 11, and
    // with neither the receive channel is used.
    f.Channel = dsChannel != 0 ? dsChannel : htPrimaryChannel != 0 ? htPrimaryChannel : rxChannel;
    if (out->WscIeLen != 0) {
        if (out->IsBeacon) {
            f.WscBeaconIe = out->WscIe;
            f.WscBeaconIeLen = out->WscIeLen;
        } else {
            f.WscProbeRspIe = out->WscIe;
            f.WscProbeRspIeLen = out->WscIeLen;
        }
    }
    // Fields is filled even when this is false, which happens for an oversized SSID or
    // supported-rate list or when no SSID element was found. A hidden SSID still counts as seen.
    return usable && ssidSeen;
}

}  // namespace beacon_test
