/*
 * Checks direct-link messages by length and copies their fields into the caller's outputs. Each
 * check tests the length of the fixed part before reading it, then uses plain offsets. Request and
 * response go on to a shared element walk for the HT capability; a failure there only leaves its
 * length at 0 and does not reject the frame.
 */
#include "driver/sta/checks/direct_link_sanity.h"

#include "driver/include/byte_order.h"
#include "driver/sta/connect/mlme_requests.h"

namespace {

// Fixed fields of the DLS action frames (offsets from the start of the 802.11 header).
constexpr ULONG DLS_REQ_DA = 26;
constexpr ULONG DLS_REQ_SA = 32;
constexpr ULONG DLS_REQ_CAPABILITY = 38;
constexpr ULONG DLS_REQ_TIMEOUT = 40;
constexpr ULONG DLS_RSP_STATUS = 26;
constexpr ULONG DLS_RSP_DA = 28;
constexpr ULONG DLS_RSP_SA = 34;
constexpr ULONG DLS_RSP_CAPABILITY = 40;
// Both layouts end at the same place. Request: 26 + 6 + 6 + 2 + 2 = 42. Response: 26 + 2 + 6 + 6 +
// 2 = 42, with the status in front and no time-out.
constexpr ULONG DLS_ELEMENTS = 42;           // request and response
constexpr ULONG DLS_TEARDOWN_DA = 26;
constexpr ULONG DLS_TEARDOWN_SA = 32;
constexpr ULONG DLS_TEARDOWN_REASON = 38;
constexpr ULONG DLS_TEARDOWN_LEN = 40;
constexpr ULONG DLS_REQ_REASON = 8;          // the u16 after the link pointer of MlmeDlsReq

// The element at `at` if its header and body lie inside the frame; else nullptr.
const UCHAR* WholeElementAt(const UCHAR* frame, ULONG frameLength, ULONG at) {
    // The header must fit before its length byte is read. At 42 with a length of 8, the frame
    // needs at least 42 + 2 + 8 = 52 bytes.
    if (at + ELEMENT_HEADER_BYTES > frameLength) return nullptr;
    if (at + ELEMENT_HEADER_BYTES + frame[at + 1] > frameLength) return nullptr;
    return frame + at;
}

// Skips the supported and extended rates, then takes an HT capability of at most 26 bytes.
void ReadHtAfterRates(const UCHAR* frame, ULONG frameLength, DlsFrameFields* out) {
    out->HtCapabilityLen = 0;
    ULONG at = DLS_ELEMENTS;
    for (UCHAR id : {EID_SUPPORTED_RATES, EID_EXT_SUPPORTED_RATES}) {
        const UCHAR* e = WholeElementAt(frame, frameLength, at);
        if (e == nullptr) return;
        // An element with another id is not skipped but tested again in the next step, so either
        // rate element may be absent. The order is fixed, and the HT capability must follow
        // directly.
        if (e[0] == id) at += ELEMENT_HEADER_BYTES + e[1];
    }
    const UCHAR* ht = WholeElementAt(frame, frameLength, at);
    if (ht == nullptr || ht[0] != EID_HT_CAPABILITIES || ht[1] > sizeof(HtCapabilityIe)) return;
    NdisMoveMemory(&out->HtCapability, ht + ELEMENT_HEADER_BYTES, ht[1]);
    out->HtCapabilityLen = ht[1];
}

}  // namespace

BOOLEAN DlsReqSanity(QXMPAdapter*, const void* msg, ULONG msgLength, PVOID* link, USHORT* reason) {
    // Only 8 + 2 = 10 bytes are required and copied, so a request without the rest of MlmeDlsReq
    // still passes.
    if (msgLength < DLS_REQ_REASON + sizeof(USHORT)) return FALSE;
    MlmeDlsReq request{};
    NdisMoveMemory(&request, msg, DLS_REQ_REASON + sizeof(USHORT));
    *link = request.Link;
    *reason = request.Reason;
    return TRUE;
}

BOOLEAN PeerDlsReqSanity(QXMPAdapter*, const UCHAR* frame, ULONG frameLength, DlsFrameFields* out) {
    // Cleared before the length test, so both are 0 even on FALSE; the addresses and HT fields are
    // then left untouched.
    out->Capability = 0;
    out->Timeout = 0;
    if (frameLength < DLS_ELEMENTS) return FALSE;
    NdisMoveMemory(out->Da, frame + DLS_REQ_DA, MAC_ADDR_LEN);
    NdisMoveMemory(out->Sa, frame + DLS_REQ_SA, MAC_ADDR_LEN);
    out->Capability = GetLe16(frame + DLS_REQ_CAPABILITY);
    out->Timeout = GetLe16(frame + DLS_REQ_TIMEOUT);
    ReadHtAfterRates(frame, frameLength, out);
    return TRUE;
}

BOOLEAN PeerDlsRspSanity(QXMPAdapter*, const UCHAR* frame, ULONG frameLength, DlsFrameFields* out) {
    out->Capability = 0;
    out->Status = 0;
    if (frameLength < DLS_ELEMENTS) return FALSE;
    out->Status = GetLe16(frame + DLS_RSP_STATUS);
    NdisMoveMemory(out->Da, frame + DLS_RSP_DA, MAC_ADDR_LEN);
    NdisMoveMemory(out->Sa, frame + DLS_RSP_SA, MAC_ADDR_LEN);
    out->Capability = GetLe16(frame + DLS_RSP_CAPABILITY);
    ReadHtAfterRates(frame, frameLength, out);
    return TRUE;
}

BOOLEAN PeerDlsTearDownSanity(QXMPAdapter*, const UCHAR* frame, ULONG frameLength, DlsFrameFields* out) {
    // 26 + 6 + 6 + 2 = 40 bytes reach the end of the reason; a shorter frame leaves the record
    // unchanged.
    if (frameLength < DLS_TEARDOWN_LEN) return FALSE;
    NdisMoveMemory(out->Da, frame + DLS_TEARDOWN_DA, MAC_ADDR_LEN);
    NdisMoveMemory(out->Sa, frame + DLS_TEARDOWN_SA, MAC_ADDR_LEN);
    out->Reason = GetLe16(frame + DLS_TEARDOWN_REASON);
    return TRUE;
}
