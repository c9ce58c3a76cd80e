// The intra-BSS relay: one copy of header and payload in one buffer, queued by the send path.
#include "driver/ap/ap_forward.h"

#include <cstring>

#include "driver/ap/ap_send.h"
#include "driver/data/dequeue.h"
#include "driver/data/tx_wait_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_address.h"
#include "driver/include/packet_queue.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/usb/bulk_out.h"

namespace {

constexpr ULONG QX_TAG_RELAY = QX_TAG("C3E7");

}  // namespace

BOOLEAN ApForwardIntraBss(QXMPAdapter* pAd, const UCHAR* header, ULONG headerLength, const UCHAR* payload,
                          ULONG payloadLength) {
    const UCHAR* destination = header;
    if (std::memcmp(destination, pAd->Chip.Cfg.CurrentAddress, MAC_ADDR_LEN) == 0) return FALSE;
    ULONG sst = SST_NOT_AUTH;
    USHORT aid = 0;
    UCHAR psMode = PWR_ACTIVE;
    UCHAR rateIndex = 0;
    MacTableEntry* entry = ApFindDestEntry(pAd, destination, &sst, &aid, &psMode, &rateIndex);
    const bool group = MacAddressIsGroup(destination);
    // `taken` is settled before the relay starts, so a failed packet build or send cannot turn a
    // frame for an associated station into one the caller indicates.
    const BOOLEAN taken = !group && entry != nullptr && sst == SST_ASSOC ? TRUE : FALSE;
    // Isolation stops the relay but keeps the verdict: a unicast frame to another station goes
    // nowhere, and a group frame is still left to the caller to indicate.
    if (pAd->Ap.Thread.ApIsolateStations != 0) return taken;
    if (!group && !taken) return FALSE;
    // The table index is checked before it is narrowed to a byte for the packet.
    if (aid >= MAX_MAC_TABLE_ENTRIES) return taken;

    PNDIS_PACKET packet = ApBuildDriverPacket(pAd, header, headerLength, payload, payloadLength, UCHAR(aid), QX_TAG_RELAY);
    if (packet == nullptr) {
        pAd->Ap.Rx.Data.RelayFailed.Add(1);
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_RX, "relay of %u bytes lost: no packet, buffer or memory", payloadLength);
        return taken;
    }
    if (APSendPacket(pAd, packet) == NDIS_STATUS_SUCCESS) pAd->Ap.Rx.Data.Relayed.Add(1);
    // APSendPacket queues the packet; the dequeue and the kick get it moving without waiting for
    // another send, and run whatever the send returned.
    QXMPDeQueueAllClasses(pAd);
    QXUSBKickBulkOut(pAd);
    return taken;
}
