/*
 * Recognises EAPOL by matching bytes at fixed offsets, keeping no state and leaving the payload
 * unchanged.
 */
#include "driver/ap/ap_rx_eapol.h"

#include <cstring>

#include "driver/ap/ap_msg_type.h"
#include "driver/include/byte_order.h"
#include "driver/include/encap_headers.h"
#include "driver/include/ieee80211.h"

namespace {
constexpr ULONG EAPOL_CHECK_MIN = 12;
constexpr ULONG EAPOL_TYPE = 3;   // after the EtherType and the EAPOL version
}  // namespace

BOOLEAN ApRxEapolCheck(QXMPAdapter*, const UCHAR* payload, ULONG length) {
    // This minimum also keeps the header compares below inside the payload.
    if (payload == nullptr || length < EAPOL_CHECK_MIN) return FALSE;
    ULONG offset = 0;
    if (std::memcmp(payload, Rfc1042Header, LLC_SNAP_HEADER_BYTES) == 0 ||
        std::memcmp(payload, BridgeTunnelHeader, LLC_SNAP_HEADER_BYTES) == 0)
        offset = LLC_SNAP_HEADER_BYTES;
    // Behind a six-byte LLC/SNAP header, the EtherType is at 6, the version at 8 and the type at
    // 9, so ten bytes are needed.
    if (length < offset + EAPOL_TYPE + 1) return FALSE;
    if (GetBe16(payload + offset) != ETHERTYPE_EAPOL) return FALSE;
    return payload[offset + EAPOL_TYPE] <= EAPOL_PACKET_ASF_ALERT ? TRUE : FALSE;
}
