/*
 * Parses TDLS set-up and teardown frames into the caller's record and refuses those that do not
 * concern this station in its current BSS. Each entry point first resets the outputs that could
 * otherwise look present, then reads fixed fields at fixed offsets, each after a length check. The
 * link identifier decides whether the frame belongs here and which end is the peer. Set-up frames
 * then pass their elements through one shared walker with a reader suited to the frame, while
 * teardown looks at a single fixed position for its element.
 */
#include "driver/sta/checks/tdls_sanity.h"

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/phy_mode.h"
#include "driver/include/shared_field.h"
#include "driver/include/vendor_ie.h"
#include "driver/security/security_settings.h"
#include "driver/sta/beacon/beacon_vendor_ies.h"

namespace {

// Offsets from the start of the 802.11 header.
constexpr ULONG TDLS_FIELDS_AFTER = 34;      // a frame of this length or less carries nothing
constexpr ULONG TDLS_FIRST_FIELD = 35;       // dialog token (request), status (response, confirm), reason
// The status takes two bytes before the token, where a request has the token alone at 35, so
// response fields lie two bytes later than request fields.
constexpr ULONG TDLS_RSP_DIALOG = 37;
constexpr ULONG TDLS_REQ_LINK_ID = 36;
constexpr ULONG TDLS_RSP_LINK_ID = 38;       // response and confirm
constexpr ULONG TDLS_TEARDOWN_LINK_ID = 37;
// The link identifier is 20 bytes long: 36 + 20 = 56 in a request, 38 + 20 = 58 in a response. The
// two capability bytes follow, then the elements at 58 and 60.
constexpr ULONG TDLS_REQ_CAPABILITY = 56;
constexpr ULONG TDLS_RSP_CAPABILITY = 58;
constexpr ULONG TDLS_REQ_ELEMENTS = 58;
constexpr ULONG TDLS_RSP_ELEMENTS = 60;
// A confirm has no capability field, so its elements begin where a response has its capability.
constexpr ULONG TDLS_CONF_ELEMENTS = 58;
// Two bytes of reason at 35 and the link identifier at 37 put this at 37 + 20 = 57.
constexpr ULONG TDLS_TEARDOWN_FTIE = 57;

// Link Identifier: BSSID, initiator, responder after the element header.
constexpr UCHAR LINK_ID_BODY_LEN = 18;
// Counted from the element's id byte: 2, then 8 and 14 after six bytes of address each, ending at
// 20.
constexpr ULONG LINK_ID_BSSID = 2;
constexpr ULONG LINK_ID_INITIATOR = 8;
constexpr ULONG LINK_ID_RESPONDER = 14;
constexpr ULONG LINK_ID_LEN = ELEMENT_HEADER_BYTES + LINK_ID_BODY_LEN;

// An element's length byte counts the body alone, so these limits can be compared with it
// directly.
constexpr UCHAR FTIE_BODY_LEN = TDLS_FTIE_LEN - ELEMENT_HEADER_BYTES;
constexpr UCHAR TIMEOUT_BODY_LEN = TDLS_TIMEOUT_IE_LEN - ELEMENT_HEADER_BYTES;
constexpr UCHAR RSN_BODY_MAX = TDLS_RSN_IE_MAX - ELEMENT_HEADER_BYTES;

enum class LinkEnd { INITIATOR, RESPONDER };

// True when the field ends at or before the frame's end: two bytes at 56 need a frame of 58 bytes,
// and 57 is refused.
bool Has(ULONG frameLength, ULONG at, ULONG bytes) { return frameLength >= at + bytes; }

// The link identifier at `at` is whole and names the current BSS.
const UCHAR* LinkIdOfBss(const QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, ULONG at) {
    // The whole element is proved present first, so the id, length and address reads that follow
    // need no checks of their own.
    if (!Has(frameLength, at, LINK_ID_LEN)) return nullptr;
    const UCHAR* id = frame + at;
    if (id[0] != EID_LINK_IDENTIFIER || id[1] != LINK_ID_BODY_LEN) return nullptr;
    if (!pAd->Sta.Bssid.Equals(id + LINK_ID_BSSID)) return nullptr;
    return id;
}

bool IsOwnAddress(const QXMPAdapter* pAd, const UCHAR* addr) {
    return NdisEqualMemory(addr, pAd->Chip.Cfg.CurrentAddress, MAC_ADDR_LEN);
}

// The link identifier of a set-up frame: this station must be `ownEnd`; the other end is copied.
bool ReadSetupLinkId(const QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, ULONG at, LinkEnd ownEnd,
                     TdlsFrameFields* out) {
    const UCHAR* id = LinkIdOfBss(pAd, frame, frameLength, at);
    if (id == nullptr) return false;
    // The initiator sends the request and the confirm, so this station must be the responder
    // there; for a response the roles are swapped.
    const ULONG own = ownEnd == LinkEnd::RESPONDER ? LINK_ID_RESPONDER : LINK_ID_INITIATOR;
    const ULONG peer = ownEnd == LinkEnd::RESPONDER ? LINK_ID_INITIATOR : LINK_ID_RESPONDER;
    // PeerAddr is written only after this match, so a frame meant for another station leaves it
    // alone.
    if (!IsOwnAddress(pAd, id + own)) return false;
    NdisMoveMemory(out->PeerAddr, id + peer, MAC_ADDR_LEN);
    return true;
}

// Does no bounds check: each caller must first limit the body to what the destination holds. The
// largest allowed is 82 bytes, making 84 with the header, so the total also fits in a byte.
void CopyWhole(UCHAR* to, UCHAR* toLen, const UCHAR* element) {
    const UCHAR total = static_cast<UCHAR>(element[1] + ELEMENT_HEADER_BYTES);
    NdisMoveMemory(to, element, total);
    *toLen = total;
}

// The security elements set-up frames share; TRUE when `element` was one of them.
bool ReadSecurityElement(const UCHAR* element, TdlsFrameFields* out) {
    // The result says that the id was recognised, not that anything was copied. An element of
    // unfit length is consumed, and its stored length stays as it was, 0 if it is the first of its
    // kind.
    const UCHAR len = element[1];
    switch (element[0]) {
    case EID_RSN:
        if (len <= RSN_BODY_MAX) CopyWhole(out->RsnIe, &out->RsnIeLen, element);
        return true;
    case EID_FAST_BSS_TRANSITION:
        if (len == FTIE_BODY_LEN) CopyWhole(out->Ftie, &out->FtieLen, element);
        return true;
    case EID_TIMEOUT_INTERVAL:
        if (len == TIMEOUT_BODY_LEN) CopyWhole(out->TimeoutIe, &out->TimeoutIeLen, element);
        return true;
    default:
        return false;
    }
}

// One element of a set-up request or response; FALSE refuses the frame.
bool ReadSetupElement(const QXMPAdapter* pAd, const UCHAR* element, TdlsFrameFields* out) {
    const UCHAR len = element[1];
    const UCHAR* body = element + ELEMENT_HEADER_BYTES;
    if (ReadSecurityElement(element, out)) return true;
    switch (element[0]) {
    case EID_SUPPORTED_RATES:
        // The one case that refuses a set-up frame from inside the walk; extended rates that are
        // too long are merely skipped.
        if (len > BSS_RATE_LEN) return false;
        NdisMoveMemory(out->SupRate, body, len);
        out->SupRateLen = len;
        break;
    case EID_EXT_SUPPORTED_RATES:
        if (len > BSS_RATE_LEN) break;
        NdisMoveMemory(out->ExtRate, body, len);
        out->ExtRateLen = len;
        break;
    case EID_HT_CAPABILITIES:
        // Ignored unless this station runs an HT mode; a longer element is cut to the known
        // structure.
        if (!PhyModeIsHt(pAd->Sta.Cfg.PhyMode) || len < sizeof(HtCapabilityIe)) break;
        NdisMoveMemory(&out->HtCapability, body, sizeof(HtCapabilityIe));
        out->HtCapabilityLen = sizeof(HtCapabilityIe);
        break;
    case EID_QOS_CAPABILITY:
        if (len != 1) break;
        out->QosCapability = body[0];
        // A separate mark is needed because 0 is a possible value of the capability byte.
        out->QosCapabilityPresent = 1;
        break;
    case EID_EXT_CAPABILITIES:
        if (len == 1) out->ExtCap[0] = body[0];
        break;
    default:
        break;   // 20/40 coexistence and the rest: not used
    }
    return true;
}

// Returns nothing, since no element of a confirm can refuse the frame. The exact length is tested
// before the prefix, which keeps the comparison inside the body.
void ReadConfirmElement(const UCHAR* element, TdlsFrameFields* out) {
    if (ReadSecurityElement(element, out)) return;
    const UCHAR* body = element + ELEMENT_HEADER_BYTES;
    if (element[0] == EID_VENDOR_SPECIFIC && element[1] == WMM_PARAM_BODY_LEN &&
        NdisEqualMemory(body, WMM_PARAM_PREFIX, sizeof(WMM_PARAM_PREFIX)))
        ReadWmmParameters(body, out->Edca);
}

// Walks the elements from `at` while each lies whole inside the frame; FALSE when one is refused.
template <typename Reader>
bool WalkElements(const UCHAR* frame, ULONG frameLength, ULONG at, Reader read) {
    // The second test reads the length byte that the first one proved present. An element cut off
    // by the frame's end stops the walk without refusing: at 58 with a 4-byte body it needs 64
    // bytes, and with 63 the result is still true.
    while (Has(frameLength, at, ELEMENT_HEADER_BYTES) && Has(frameLength, at, ELEMENT_HEADER_BYTES + frame[at + 1])) {
        if (!read(frame + at)) return false;
        at += ELEMENT_HEADER_BYTES + frame[at + 1];
    }
    return true;
}

// Buffers may keep old bytes, as their zero length or presence mark says they are empty. ExtCap
// has no such mark, so its bytes are cleared.
void ClearElementOutputs(TdlsFrameFields* out) {
    out->SupRateLen = 0;
    out->ExtRateLen = 0;
    out->HtCapabilityLen = 0;
    out->QosCapabilityPresent = 0;
    out->RsnIeLen = 0;
    out->FtieLen = 0;
    out->TimeoutIeLen = 0;
    NdisZeroMemory(out->ExtCap, sizeof(out->ExtCap));
}

// Addr3 of any TDLS frame long enough to carry a field.
bool ReadAddr3(const UCHAR* frame, ULONG frameLength, TdlsFrameFields* out) {
    // A frame of at least 35 bytes also covers Addr3, which ends at 22, so one test serves both.
    if (frameLength <= TDLS_FIELDS_AFTER) return false;
    NdisMoveMemory(out->Addr3, frame + HDR_ADDR3, MAC_ADDR_LEN);
    return true;
}

// Status at 35 and the dialog token at 37 of a response or confirm.
bool ReadStatusAndDialog(const UCHAR* frame, ULONG frameLength, TdlsFrameFields* out) {
    if (!ReadAddr3(frame, frameLength, out) || !Has(frameLength, TDLS_FIRST_FIELD, sizeof(USHORT))) return false;
    out->Status = GetLe16(frame + TDLS_FIRST_FIELD);
    // Status is stored already, so a frame of exactly 37 bytes fails here with its status in the
    // record.
    if (!Has(frameLength, TDLS_RSP_DIALOG, 1)) return false;
    out->DialogToken = frame[TDLS_RSP_DIALOG];
    return true;
}

}  // namespace

BOOLEAN PeerTdlsSetupReqSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, TdlsFrameFields* out) {
    ClearElementOutputs(out);
    if (!ReadAddr3(frame, frameLength, out) || !Has(frameLength, TDLS_FIRST_FIELD, 1)) return FALSE;
    out->DialogToken = frame[TDLS_FIRST_FIELD];
    if (!ReadSetupLinkId(pAd, frame, frameLength, TDLS_REQ_LINK_ID, LinkEnd::RESPONDER, out)) return FALSE;
    if (!Has(frameLength, TDLS_REQ_CAPABILITY, sizeof(USHORT))) return FALSE;
    out->Capability = GetLe16(frame + TDLS_REQ_CAPABILITY);
    // Elements are optional here: a request without rates passes with SupRateLen 0.
    return WalkElements(frame, frameLength, TDLS_REQ_ELEMENTS,
                        [pAd, out](const UCHAR* e) { return ReadSetupElement(pAd, e, out); });
}

BOOLEAN PeerTdlsSetupRspSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, TdlsFrameFields* out) {
    ClearElementOutputs(out);
    out->Status = 0;
    if (!ReadStatusAndDialog(frame, frameLength, out)) return FALSE;
    // A refusal ends before the link identifier is looked at, so PeerAddr keeps whatever the
    // record held.
    if (out->Status != 0) return TRUE;
    if (!ReadSetupLinkId(pAd, frame, frameLength, TDLS_RSP_LINK_ID, LinkEnd::INITIATOR, out)) return FALSE;
    if (!Has(frameLength, TDLS_RSP_CAPABILITY, sizeof(USHORT))) return FALSE;
    out->Capability = GetLe16(frame + TDLS_RSP_CAPABILITY);
    if (!WalkElements(frame, frameLength, TDLS_RSP_ELEMENTS,
                      [pAd, out](const UCHAR* e) { return ReadSetupElement(pAd, e, out); }))
        return FALSE;
    out->Status = 0;
    return TRUE;
}

BOOLEAN PeerTdlsSetupConfSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, TdlsFrameFields* out) {
    ClearElementOutputs(out);
    // Starting from a non-zero value keeps a confirm too short to hold its status from looking
    // like a success.
    out->Status = TDLS_CONFIRM_STATUS_UNSET;
    out->Edca.Valid = 0;
    if (!ReadStatusAndDialog(frame, frameLength, out)) return FALSE;
    // Unlike in a response, the link identifier is checked before the status, so a refusing
    // confirm must also name this station and gives the peer.
    if (!ReadSetupLinkId(pAd, frame, frameLength, TDLS_RSP_LINK_ID, LinkEnd::RESPONDER, out)) return FALSE;
    if (out->Status != 0) return TRUE;
    // The reader always returns true, so the walk cannot fail and its result is not needed.
    WalkElements(frame, frameLength, TDLS_CONF_ELEMENTS, [out](const UCHAR* e) {
        ReadConfirmElement(e, out);
        return true;
    });
    out->Status = 0;
    return TRUE;
}

BOOLEAN PeerTdlsTearDownSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, TdlsFrameFields* out) {
    out->Reason = 0;
    out->FtieLen = 0;
    if (!ReadAddr3(frame, frameLength, out) || !Has(frameLength, TDLS_FIRST_FIELD, sizeof(USHORT))) return FALSE;
    out->Reason = GetLe16(frame + TDLS_FIRST_FIELD);
    const UCHAR* id = LinkIdOfBss(pAd, frame, frameLength, TDLS_TEARDOWN_LINK_ID);
    if (id == nullptr) return FALSE;
    // Either end may tear the link down, so both roles are tried; a link between two other
    // stations is refused.
    if (IsOwnAddress(pAd, id + LINK_ID_INITIATOR)) {
        out->IAmInitiator = 1;
        NdisMoveMemory(out->PeerAddr, id + LINK_ID_RESPONDER, MAC_ADDR_LEN);
    } else if (IsOwnAddress(pAd, id + LINK_ID_RESPONDER)) {
        out->IAmInitiator = 0;
        NdisMoveMemory(out->PeerAddr, id + LINK_ID_INITIATOR, MAC_ADDR_LEN);
    } else {
        return FALSE;
    }
    const ULONG authMode = pAd->Security.Cfg.AuthMode;
    if (authMode != AUTH_MODE_WPA2 && authMode != AUTH_MODE_WPA2_PSK) return TRUE;
    const ULONG at = TDLS_TEARDOWN_FTIE;
    // The element must stand exactly at 57; it is not searched for among later ones. The header is
    // proved present before its length byte is used.
    if (!Has(frameLength, at, ELEMENT_HEADER_BYTES) || !Has(frameLength, at, ELEMENT_HEADER_BYTES + frame[at + 1]) ||
        frame[at] != EID_FAST_BSS_TRANSITION)
        return FALSE;
    // Another length still gives TRUE but leaves FtieLen at 0, which is how the caller can tell.
    if (frame[at + 1] == FTIE_BODY_LEN) CopyWhole(out->Ftie, &out->FtieLen, frame + at);
    return TRUE;
}
