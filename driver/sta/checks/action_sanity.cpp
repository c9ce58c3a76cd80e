/*
 * Accepts a received action frame only when its length, sender WCID and category byte all fit; the
 * two public checks differ only in minimum length and category.
 */
#include "driver/sta/checks/action_sanity.h"

#include "driver/include/ieee80211.h"
#include "driver/peer/mac_table.h"

namespace {

// The shortest frames the owning actions accept.
constexpr ULONG WMM_ACTION_MIN_BYTES = 91;
constexpr ULONG SA_QUERY_MIN_BYTES = 28;   // header, category, action, 2-byte transaction id

bool ActionOfCategory(UCHAR wcid, const UCHAR* frame, ULONG frameLength, ULONG minBytes, UCHAR category) {
    // Length is tested first: both minimums exceed the 24-byte header, so the category byte read
    // last lies inside the frame.
    return frameLength >= minBytes && wcid < MAX_MAC_TABLE_ENTRIES && frame[HDR_LEN_3ADDR] == category;
}

}  // namespace

BOOLEAN PeerWmmActionSanity(QXMPAdapter*, UCHAR wcid, const UCHAR* frame, ULONG frameLength) {
    return ActionOfCategory(wcid, frame, frameLength, WMM_ACTION_MIN_BYTES, CATEGORY_WMM);
}

BOOLEAN PeerSaQuerySanity(QXMPAdapter*, UCHAR wcid, const UCHAR* frame, ULONG frameLength) {
    return ActionOfCategory(wcid, frame, frameLength, SA_QUERY_MIN_BYTES, CATEGORY_SA_QUERY);
}
