/*
 * Checks received management frames and copies their fields into structures for the access point.
 * Association and reassociation requests share ParseRequest, and neighbours' beacons and probe
 * responses use the same element walker with their own handler. A handler can refuse an element,
 * which ends the walk and fails the frame; elements it does not know are passed over. WalkState
 * and BssSeen record which required elements came by, and that is judged after the walk. Outputs
 * can be partly filled when FALSE is returned, so they count only with TRUE.
 */
#include "driver/ap/ap_mgmt_sanity.h"

#include <cstring>

#include "driver/ap/ap_mgmt_sanity_rsn.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/security_ie.h"
#include "driver/include/trace_flags.h"
#include "driver/include/vendor_ie.h"
#include "driver/include/wsc_ie.h"
#include "driver/ap/ap_wpa.h"

namespace {

constexpr ULONG ASSOC_FIXED_BYTES = 4;     // capability, listen interval
constexpr ULONG REASSOC_FIXED_BYTES = 10;  // ... and the current access point's address
constexpr ULONG REASSOC_CURRENT_AP = 4;
constexpr ULONG REASON_FRAME_BYTES = HDR_LEN_3ADDR + 2;
constexpr ULONG AUTH_FIXED_BYTES = 6;       // algorithm, sequence, status
// Six fixed bytes and the two-byte element header come before the text: 6 + 2 = 8.
constexpr ULONG AUTH_CHALLENGE_TEXT = 8;    // body offset of the challenge text
constexpr USHORT AUTH_ALG_OPEN = 0;
constexpr USHORT AUTH_ALG_SHARED = 1;
constexpr UCHAR SECURITY_IE_MIN = 9;
constexpr UCHAR PRE_STANDARD_HT_MIN = 30;   // OUI, type and the 26-byte body
constexpr UCHAR P2P_MIN_ASSOC = 4;
constexpr UCHAR P2P_MIN_REASSOC = 5;

// The eight rates taken for an association request whose rates element is empty or too long.
constexpr UCHAR SUBSTITUTE_RATES[] = {0x82, 0x84, 0x8B, 0x96, 0x12, 0x24, 0x48, 0x6C};

enum class RequestKind { Assoc, Reassoc };

// Hands `take` each element from `offset` on while it lies whole inside the frame; the first
// that does not ends the walk. FALSE when `take` refused an element.
template <typename Take>
bool WalkElements(const UCHAR* frame, ULONG frameLength, ULONG offset, Take take) {
    // Two bytes must be there before the length byte is read, and the whole element before `take`
    // sees it, so a handler may read element[1] body bytes without a check of its own.
    while (offset + ELEMENT_HEADER_BYTES <= frameLength) {
        const UCHAR* element = frame + offset;
        const ULONG whole = ELEMENT_HEADER_BYTES + element[1];
        // A cut-off last element ends the walk without refusing the frame; what came before it
        // still counts.
        if (offset + whole > frameLength) break;
        if (!take(element)) return false;
        offset += whole;
    }
    return true;
}

// The length test comes first, so a body shorter than the prefix is a mismatch and is not read
// past its end.
bool Prefix(const UCHAR* body, UCHAR length, const uint8_t* prefix, ULONG prefixLength) {
    return length >= prefixLength && std::memcmp(body, prefix, prefixLength) == 0;
}

// What the walk has seen so far.
struct WalkState {
    bool SsidSeen = false;
    bool RatesSeen = false;
    bool HtSeen = false;
    // Set by the Take helpers, which return nothing; ParseRequest turns it into the walker's stop.
    bool Refused = false;
    MacTableEntry* Entry = nullptr;   // the station's entry, when the table has one
};

void AppendRates(ApAssocRequest* out, const UCHAR* body, UCHAR length) {
    // Rates past the room left are cut off rather than refused. The room counts from RatesLength,
    // which TakeRates sets, so the supported rates are expected first.
    const ULONG room = AP_ASSOC_RATES_MAX - out->RatesLength;
    const ULONG take = length < room ? length : room;
    std::memcpy(out->Rates + out->RatesLength, body, take);
    out->RatesLength = static_cast<UCHAR>(out->RatesLength + take);
}

void TakeSsid(RequestKind kind, ApAssocRequest* out, WalkState* s, const UCHAR* body, UCHAR length) {
    // In a reassociation request a later SSID element replaces the earlier one.
    if (kind == RequestKind::Assoc && s->SsidSeen) return;   // the first one holds
    if (length > MAX_SSID_LEN) {
        s->Refused = true;
        return;
    }
    std::memcpy(out->Ssid, body, length);
    out->SsidLength = length;
    s->SsidSeen = true;
}

void TakeRates(RequestKind kind, ApAssocRequest* out, WalkState* s, const UCHAR* body, UCHAR length) {
    // Three outcomes: a length from 1 to AP_ASSOC_RATES_MAX is copied; an association request with
    // any other length gets the eight substitute rates; a reassociation request is refused when
    // too long and goes on with no rates when empty.
    if (length >= 1 && length <= AP_ASSOC_RATES_MAX) {
        std::memcpy(out->Rates, body, length);
        out->RatesLength = length;
    } else if (kind == RequestKind::Reassoc) {
        if (length > AP_ASSOC_RATES_MAX) {
            s->Refused = true;
            return;
        }
        out->RatesLength = 0;
    } else {
        std::memcpy(out->Rates, SUBSTITUTE_RATES, sizeof(SUBSTITUTE_RATES));
        out->RatesLength = sizeof(SUBSTITUTE_RATES);
    }
    s->RatesSeen = true;
}

// A WPA or RSN element of a station the table knows: checked against what the access point
// offers; a failing station is disconnected with the reason of the first failed check.
void TakeSecurityElement(QXMPAdapter* pAd, ApAssocRequest* out, WalkState* s, const UCHAR* element) {
    // The verdict needs the station's entry, so a security element from a station the table does
    // not know refuses the request.
    if (s->Entry == nullptr) {
        s->Refused = true;
        return;
    }
    const UCHAR length = element[1];
    out->RsnIeLength = length;
    const USHORT reason = ApSecurityElementVerdict(pAd, element, s->Entry);
    if (reason != 0) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "security element refused: reason %u", reason);
        ApDisconnectStation(pAd, out->Addr2, reason);
        s->Refused = true;
        return;
    }
    std::memcpy(out->RsnIe, element + ELEMENT_HEADER_BYTES, length);
}

// Elements 48 and 221: the first test that matches consumes the element.
void TakeVendorOrSecurity(QXMPAdapter* pAd, RequestKind kind, ApAssocRequest* out, WalkState* s, UCHAR id,
                          const UCHAR* element) {
    const UCHAR length = element[1];
    const UCHAR* body = element + ELEMENT_HEADER_BYTES;
    // The two request kinds differ by one in the shortest P2P element they take: 4 bytes for
    // association, 5 for reassociation.
    const UCHAR p2pMin = kind == RequestKind::Assoc ? P2P_MIN_ASSOC : P2P_MIN_REASSOC;
    if (id == EID_VENDOR_SPECIFIC && length >= p2pMin && Prefix(body, length, P2P_IE_PREFIX, sizeof(P2P_IE_PREFIX))) {
        const ULONG whole = ELEMENT_HEADER_BYTES + length;
        // Several P2P elements are joined with their headers; one that no longer fits, or any when
        // the caller gave no buffer, is consumed and left out.
        if (out->P2pIe != nullptr && out->P2pIeLength + whole <= AP_P2P_IE_BUFFER) {
            std::memcpy(out->P2pIe + out->P2pIeLength, element, whole);
            out->P2pIeLength += whole;
        }
        return;
    }
    // Once a standard HT element has been taken this test is skipped; when the pre-standard one
    // comes first, the standard one overwrites it later.
    if (id == EID_VENDOR_SPECIFIC && !s->HtSeen && Prefix(body, length, PRE_STANDARD_HT_OUI, OUI_LEN) &&
        length >= 4) {
        if (body[OUI_LEN] == PRE_STANDARD_HT_CAP_TYPE && length >= PRE_STANDARD_HT_MIN) {
            std::memcpy(&out->HtCap, body + PRE_STANDARD_BODY, sizeof(out->HtCap));
            out->HtCapLength = sizeof(out->HtCap);
        }
        return;
    }
    if (id == EID_VENDOR_SPECIFIC && length == WMM_INFO_BODY_LEN &&
        Prefix(body, length, WMM_INFO_PREFIX, sizeof(WMM_INFO_PREFIX))) {
        out->WmmInfoPresent = 1;
        return;
    }
    if (id == EID_VENDOR_SPECIFIC && Prefix(body, length, WSC_OUI_TYPE, sizeof(WSC_OUI_TYPE))) {
        if (out->WscIe != nullptr) {
            // The body alone is kept, without the element header, and a later one replaces it.
            std::memcpy(out->WscIe, body, length);
            out->WscIeLength = length;
        }
        return;
    }
    // Without WPA, the elements that got this far are ignored, not refused.
    if (pAd->Security.Cfg.AuthMode < AUTH_MODE_WPA) return;
    const bool wpaOui = Prefix(body, length, WPA_OUI_TYPE, OUI_LEN);
    // In an RSN element the OUI sits behind the two version bytes, in the group cipher suite.
    const bool rsnOui = length >= 2 + OUI_LEN && std::memcmp(body + 2, RSN_OUI, OUI_LEN) == 0;
    if (!wpaOui && !rsnOui) return;
    // Element 48 needs no more than one of the two OUIs; element 221 must also match the type byte
    // after the WPA OUI.
    const bool security = id == EID_RSN || Prefix(body, length, WPA_OUI_TYPE, sizeof(WPA_OUI_TYPE));
    if (!security) return;
    // A length outside 9 to MAX_RSN_IE_LEN counts as no security element; the walk goes on.
    if (length < SECURITY_IE_MIN || length > MAX_RSN_IE_LEN) {
        out->RsnIeLength = 0;
        return;
    }
    TakeSecurityElement(pAd, out, s, element);
}

void TakeElement(QXMPAdapter* pAd, RequestKind kind, ApAssocRequest* out, WalkState* s, const UCHAR* element) {
    const UCHAR id = element[0];
    const UCHAR length = element[1];
    const UCHAR* body = element + ELEMENT_HEADER_BYTES;
    switch (id) {
    case EID_SSID: TakeSsid(kind, out, s, body, length); break;
    case EID_SUPPORTED_RATES: TakeRates(kind, out, s, body, length); break;
    case EID_EXT_SUPPORTED_RATES: AppendRates(out, body, length); break;
    case EID_HT_CAPABILITIES:
        // The element is taken only when the adapter's own mode is HT; bytes beyond the structure
        // are ignored.
        if (PhyModeIsHt(pAd->Sta.Cfg.PhyMode) && length >= sizeof(out->HtCap)) {
            std::memcpy(&out->HtCap, body, sizeof(out->HtCap));
            out->HtCapLength = sizeof(out->HtCap);
            s->HtSeen = true;
        }
        break;
    case EID_VHT_CAPABILITIES:
        if (length == VHT_CAPABILITY_IE_LEN) {
            std::memcpy(out->VhtCap, body, VHT_CAPABILITY_IE_LEN);
            out->VhtCapLength = VHT_CAPABILITY_IE_LEN;
        }
        break;
    case EID_RSN:
    case EID_VENDOR_SPECIFIC: TakeVendorOrSecurity(pAd, kind, out, s, id, element); break;
    default: break;
    }
}

BOOLEAN ParseRequest(QXMPAdapter* pAd, RequestKind kind, const UCHAR* frame, ULONG frameLength, ApAssocRequest* out) {
    // The two buffer pointers belong to the caller and are inputs, so they are kept across the
    // clearing of the rest.
    PUCHAR p2p = out->P2pIe;
    PUCHAR wsc = out->WscIe;
    std::memset(out, 0, sizeof(*out));
    out->P2pIe = p2p;
    out->WscIe = wsc;
    const ULONG fixed = kind == RequestKind::Assoc ? ASSOC_FIXED_BYTES : REASSOC_FIXED_BYTES;
    if (frame == nullptr || frameLength < HDR_LEN_3ADDR + fixed) return FALSE;
    const UCHAR* body = frame + HDR_LEN_3ADDR;
    std::memcpy(out->Addr2, frame + HDR_ADDR2, MAC_ADDR_LEN);
    out->CapabilityInfo = GetLe16(body);
    out->ListenInterval = GetLe16(body + 2);
    WalkState s;
    s.Entry = MacTableLookup(pAd, out->Addr2);
    if (kind == RequestKind::Reassoc) {
        std::memcpy(out->CurrentApAddress, body + REASSOC_CURRENT_AP, MAC_ADDR_LEN);
        // A station can reassociate only while the table has an entry for it; an unknown one may
        // still send an association request.
        if (s.Entry == nullptr) return FALSE;
    }

    const bool walked = WalkElements(frame, frameLength, HDR_LEN_3ADDR + fixed, [&](const UCHAR* element) {
        TakeElement(pAd, kind, out, &s, element);
        return !s.Refused;
    });
    if (!walked) return FALSE;
    return s.SsidSeen && s.RatesSeen ? TRUE : FALSE;
}

}  // namespace

BOOLEAN PeerAssocReqSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, ApAssocRequest* out) {
    return ParseRequest(pAd, RequestKind::Assoc, frame, frameLength, out);
}

BOOLEAN PeerReassocReqSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, ApAssocRequest* out) {
    return ParseRequest(pAd, RequestKind::Reassoc, frame, frameLength, out);
}

// Address, algorithm, sequence and status are written before the verdict, so they can be set even
// on FALSE. Open system takes sequences 1 and 2; shared key takes 1 to 4, of which 2 and 3 must
// carry the challenge text.
BOOLEAN APPeerAuthSanity(QXMPAdapter*, const UCHAR* frame, ULONG frameLength, UCHAR* addr2, USHORT* algorithm,
                         USHORT* sequence, USHORT* status, UCHAR* challengeText) {
    if (frame == nullptr || frameLength < HDR_LEN_3ADDR + AUTH_FIXED_BYTES) return FALSE;
    const UCHAR* body = frame + HDR_LEN_3ADDR;
    std::memcpy(addr2, frame + HDR_ADDR2, MAC_ADDR_LEN);
    *algorithm = GetLe16(body);
    *sequence = GetLe16(body + BODY_AUTH_TRANSACTION_SEQ);
    *status = GetLe16(body + 4);
    if (*algorithm == AUTH_ALG_OPEN) return *sequence == 1 || *sequence == 2 ? TRUE : FALSE;
    if (*algorithm != AUTH_ALG_SHARED) return FALSE;
    if (*sequence == 1 || *sequence == 4) return TRUE;
    if (*sequence != 2 && *sequence != 3) return FALSE;
    // The challenge text follows the element header whatever length it declares, and must
    // lie within the frame.
    if (frameLength < HDR_LEN_3ADDR + AUTH_CHALLENGE_TEXT + AP_CHALLENGE_LEN) return FALSE;
    std::memcpy(challengeText, body + AUTH_CHALLENGE_TEXT, AP_CHALLENGE_LEN);
    return TRUE;
}

BOOLEAN ApPeerDisassocDeauthSanity(QXMPAdapter*, const UCHAR* frame, ULONG frameLength, UCHAR* addr2, USHORT* reason) {
    if (frame == nullptr || frameLength < REASON_FRAME_BYTES) return FALSE;
    // A disconnect sent to a group address is refused; only one to a single receiver counts.
    if ((frame[HDR_ADDR1] & GROUP_ADDRESS_BIT) != 0) return FALSE;
    std::memcpy(addr2, frame + HDR_ADDR2, MAC_ADDR_LEN);
    *reason = GetLe16(frame + HDR_LEN_3ADDR + BODY_REASON_CODE);
    return TRUE;
}

// The SSID has to be the first element, and a length of 0, the wildcard SSID, is accepted. The
// text is not terminated, so `ssidLength` is needed to read it.
BOOLEAN APPeerProbeReqSanity(QXMPAdapter*, const UCHAR* frame, ULONG frameLength, UCHAR* addr2, UCHAR* ssid,
                             UCHAR* ssidLength) {
    *ssidLength = 0;
    if (frame == nullptr || frameLength < HDR_LEN_3ADDR + ELEMENT_HEADER_BYTES) return FALSE;
    std::memcpy(addr2, frame + HDR_ADDR2, MAC_ADDR_LEN);
    const UCHAR* element = frame + HDR_LEN_3ADDR;
    const UCHAR length = element[1];
    if (element[0] != EID_SSID || length > MAX_SSID_LEN) return FALSE;
    if (HDR_LEN_3ADDR + ELEMENT_HEADER_BYTES + length > frameLength) return FALSE;
    std::memcpy(ssid, element + ELEMENT_HEADER_BYTES, length);
    *ssidLength = length;
    return TRUE;
}

namespace {

constexpr ULONG BEACON_INTERVAL_AT = 8;
constexpr ULONG BEACON_CAPABILITY_AT = 10;
constexpr UCHAR HT_CAPABILITY_MIN = 26;

struct BssSeen {
    bool Ssid = false;
    bool Rates = false;
    bool Channel = false;
};

// One element of a neighbour's frame; FALSE refuses the frame.
bool TakeBssElement(QXMPAdapter* pAd, ApPeerBss* out, BssSeen* seen, const UCHAR* element) {
    const UCHAR length = element[1];
    const UCHAR* body = element + ELEMENT_HEADER_BYTES;
    switch (element[0]) {
    case EID_SSID:
        // A bad SSID, rates or channel element refuses the neighbour's whole frame, while HT, VHT
        // and ERP elements of an unexpected size are passed over.
        if (length > MAX_SSID_LEN) return false;
        std::memcpy(out->Ssid, body, length);
        out->SsidLength = length;
        seen->Ssid = true;
        break;
    case EID_SUPPORTED_RATES:
        if (length > AP_ASSOC_RATES_MAX) return false;
        std::memcpy(out->Rates, body, length);
        out->RatesLength = length;
        seen->Rates = true;
        break;
    case EID_DS_PARAMS:
        if (length != 1) return false;
        out->Channel = body[0];
        seen->Channel = true;
        break;
    case EID_HT_CAPABILITIES:
        // Only the presence is kept, as a length; the capability bytes are not copied.
        if (PhyModeIsHt(pAd->Sta.Cfg.PhyMode) && length >= HT_CAPABILITY_MIN) out->HtCapLength = HT_CAPABILITY_MIN;
        break;
    case EID_VHT_CAPABILITIES:
        if (length >= VHT_CAPABILITY_IE_LEN) out->VhtCapLength = VHT_CAPABILITY_IE_LEN;
        break;
    case EID_EXT_SUPPORTED_RATES: {
        out->ExtendedRatesSeen = 1;
        const ULONG room = AP_ASSOC_RATES_MAX - out->RatesLength;
        const ULONG take = length < room ? length : room;
        std::memcpy(out->Rates + out->RatesLength, body, take);
        out->RatesLength = static_cast<UCHAR>(out->RatesLength + take);
        break;
    }
    case EID_ERP:
        if (length == 1) out->Erp = body[0];
        break;
    default: break;
    }
    return true;
}

}  // namespace

BOOLEAN APPeerBeaconAndProbeRspSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, ApPeerBss* out) {
    std::memset(out, 0, sizeof(*out));
    if (frame == nullptr || frameLength < HDR_LEN_3ADDR + BEACON_FIXED_BYTES) return FALSE;
    const UCHAR* body = frame + HDR_LEN_3ADDR;
    std::memcpy(out->Addr2, frame + HDR_ADDR2, MAC_ADDR_LEN);
    std::memcpy(out->Bssid, frame + HDR_ADDR3, MAC_ADDR_LEN);
    std::memcpy(out->Timestamp, body, sizeof(out->Timestamp));
    out->BeaconPeriod = GetLe16(body + BEACON_INTERVAL_AT);
    out->CapabilityInfo = GetLe16(body + BEACON_CAPABILITY_AT);
    out->BssType = (out->CapabilityInfo & CAP_INFO_ESS) != 0 ? 1 : 0;

    BssSeen seen;
    const bool walked = WalkElements(frame, frameLength, HDR_LEN_3ADDR + BEACON_FIXED_BYTES,
                                     [&](const UCHAR* element) { return TakeBssElement(pAd, out, &seen, element); });
    if (!walked) return FALSE;
    const UCHAR ownChannel = pAd->Sta.Cfg.Channel.Read();
    // Above the 2.4 GHz band the own channel stands in for the channel element, whatever it said,
    // so a frame without one can pass too.
    if (ownChannel > LAST_2G_CHANNEL) {
        out->Channel = ownChannel;
        seen.Channel = true;
    }
    return seen.Ssid && seen.Rates && seen.Channel ? TRUE : FALSE;
}
