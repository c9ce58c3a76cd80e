/*
 * Sends a frame built by the driver to one station along one of two paths. In access-point-like
 * operation the frame becomes a driver packet that goes through APSendPacket, a dequeue pass and a
 * bulk-out kick. WAI packets, and frames in other operation, are built in an MLME buffer as a
 * complete 802.11 data frame and handed to the management ring. Neither path reports a failure to
 * the caller; a dropped frame leaves only a trace.
 */
#include "driver/ap/ap_wpa_send.h"

#include "driver/ap/ap_send.h"
#include "driver/core/mlme_pool.h"
#include "driver/data/dequeue.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/encap_headers.h"
#include "driver/include/trace_flags.h"
#include "driver/security/supplicant.h"
#include "driver/usb/bulk_out.h"

namespace {

constexpr ULONG QX_TAG_EAPOL = QX_TAG("C3E6");

bool AccessPointLike(QXMPAdapter* pAd) {
    return pAd->Ap.OpMode.Read() == OP_MODE_SOFT_AP || pAd->P2p.P2pRole == P2P_ROLE_GO;
}

// WAI packets, and any frame in ad hoc, go out unprotected on the management ring as one data
// frame: the 802.11 header, the LLC/SNAP header and the body.
void SendOnManagementRing(QXMPAdapter* pAd, UCHAR wcid, const UCHAR* ethernetHeader, const UCHAR* body,
                          ULONG bodyLength) {
    // For a 100-byte body this is 24 + 8 + 100 = 132 bytes. It is checked before the allocation
    // because the copies below have no bounds check of their own.
    const ULONG length = HDR_LEN_3ADDR + LLC_SNAP_BYTES + bodyLength;
    if (length > MLME_BUFFER_SIZE) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "WCID %u: frame of %u bytes refused", wcid, bodyLength);
        return;
    }
    PUCHAR frame = nullptr;
    if (MlmeAllocateMemory(pAd, &frame) != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "WCID %u: no buffer, %u bytes dropped", wcid, bodyLength);
        return;
    }
    // Soft access point: from the distribution system, the source in Address 3. Ad hoc: no DS
    // bits, the BSSID in Address 3.
    const UCHAR* destination = ethernetHeader;
    const UCHAR* source = ethernetHeader + MAC_ADDR_LEN;
    WpaMacHeaderInit(pAd, frame, FALSE, destination);
    if (pAd->Ap.OpMode.Read() == OP_MODE_SOFT_AP) {
        // The flag is added to the frame control that WpaMacHeaderInit wrote, so it has to come
        // after that call.
        PutLe16(frame + HDR_FRAME_CONTROL, static_cast<USHORT>(GetLe16(frame + HDR_FRAME_CONTROL) | FC_FROM_DS));
        NdisMoveMemory(frame + HDR_ADDR3, source, MAC_ADDR_LEN);
    }
    NdisMoveMemory(frame + HDR_LEN_3ADDR, Rfc1042Header, LLC_SNAP_HEADER_BYTES);
    // The type comes from the caller's Ethernet header and completes the LLC/SNAP header, whose
    // fixed part was copied just before.
    NdisMoveMemory(frame + HDR_LEN_3ADDR + LLC_SNAP_ETHERTYPE, ethernetHeader + ETH_TYPE_OFFSET, 2);
    NdisMoveMemory(frame + HDR_LEN_3ADDR + LLC_SNAP_BYTES, body, bodyLength);
    MiniportMMRequest(pAd, frame, length);
}

}  // namespace

void APToWirelessSta(QXMPAdapter* pAd, UCHAR wcid, const UCHAR* ethernetHeader, ULONG headerLength,
                     const UCHAR* body, ULONG bodyLength) {
    // A shorter header would put the type read below outside the caller's buffer.
    if (headerLength < ETH_HEADER_BYTES || wcid >= MAX_MAC_TABLE_ENTRIES) return;
    if (!AccessPointLike(pAd) || GetBe16(ethernetHeader + ETH_TYPE_OFFSET) == ETHERTYPE_WAI) {
        SendOnManagementRing(pAd, wcid, ethernetHeader, body, bodyLength);
        return;
    }
    PNDIS_PACKET packet = ApBuildDriverPacket(pAd, ethernetHeader, headerLength, body, bodyLength, wcid, QX_TAG_EAPOL);
    if (packet == nullptr) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "WCID %u: no packet for %u bytes", wcid, bodyLength);
        return;
    }
    APSendPacket(pAd, packet);
    // APSendPacket comes first so that this pass can find the packet; the kick then starts the
    // transfer of what was dequeued.
    QXMPDeQueueAllClasses(pAd);
    QXUSBKickBulkOut(pAd);
}
