/*
 * Each check tests the length first, and only then reads fields through offsets or a local copy,
 * so a short frame or a wrongly sized record is refused before its contents are touched.
 */
#include "driver/data/ba/ba_sanity.h"

#include "driver/data/action_frame.h"
#include "driver/data/ba/ba_table.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_address.h"
#include "driver/peer/mac_table.h"

namespace {

constexpr UCHAR ADDBA_REQ_MIN_BUF_SIZE = 2;
constexpr UCHAR ADDBA_REQ_MAX_BUF_SIZE = 100;
constexpr UCHAR DELBA_REQ_TID_LIMIT = 16;

// paramOffset counts from the end of the 24-byte header. Nothing is bounds-checked here, so
// callers test the frame length first.
bool ImmediatePolicy(const UCHAR* frame, ULONG paramOffset) {
    return (GetLe16(frame + HDR_LEN_3ADDR + paramOffset) & BA_PARAM_IMMEDIATE) != 0;
}

}  // namespace

BOOLEAN PeerAddBAReqActionSanity(QXMPAdapter*, const UCHAR* frame, ULONG frameLength, PUCHAR transmitter) {
    // The order matters: || stops at a short frame, so the 16-bit parameter read stays inside the
    // buffer.
    if (frameLength < ADDBA_FRAME_BYTES || !ImmediatePolicy(frame, ADDBA_REQ_PARAM)) return FALSE;
    NdisMoveMemory(transmitter, frame + HDR_ADDR2, MAC_ADDR_LEN);
    return TRUE;
}

BOOLEAN PeerAddBARspActionSanity(QXMPAdapter*, const UCHAR* frame, ULONG frameLength) {
    return frameLength >= ADDBA_FRAME_BYTES && ImmediatePolicy(frame, ADDBA_RSP_PARAM);
}

BOOLEAN PeerDelBAActionSanity(QXMPAdapter*, UCHAR wcid, const UCHAR*, ULONG frameLength) {
    return frameLength == DELBA_FRAME_BYTES && wcid < MAX_MAC_TABLE_ENTRIES;
}

BOOLEAN MlmeAddBAReqSanity(QXMPAdapter*, const void* request, ULONG length) {
    if (length != sizeof(BaAddbaRequest)) return FALSE;
    BaAddbaRequest r;
    // Copying the untyped request into a local avoids assuming anything about its alignment.
    NdisMoveMemory(&r, request, sizeof(r));
    // Both size limits are inclusive: 2 and 100 pass, 1 and 101 fail.
    return r.Wcid < MAX_MAC_TABLE_ENTRIES && r.BaBufSize >= ADDBA_REQ_MIN_BUF_SIZE &&
           r.BaBufSize <= ADDBA_REQ_MAX_BUF_SIZE && !MacAddressIsGroup(r.Addr);
}

BOOLEAN MlmeDelBAReqSanity(QXMPAdapter*, const void* request, ULONG length) {
    if (length != sizeof(BaDelbaRequest)) return FALSE;
    BaDelbaRequest r;
    NdisMoveMemory(&r, request, sizeof(r));
    return r.Wcid < MAX_MAC_TABLE_ENTRIES && r.Tid < DELBA_REQ_TID_LIMIT;
}
