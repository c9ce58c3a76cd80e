// Block Ack Request records in the data ring of an access class.
#include "driver/data/ba/bar_send.h"

#include "driver/data/rate_airtime.h"
#include "driver/data/send_entry.h"
#include "driver/data/tx_build.h"
#include "driver/data/tx_descriptors.h"
#include "driver/data/tx_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/include/tx_info.h"

namespace {

constexpr ULONG BODY_FRAME_OFFSET = 4;        // after L1
constexpr ULONG BODY_WCID_AFTER_FRAME = 4;    // L2 lies between the frame and the WCID
constexpr UCHAR BAR_FAST_PEER_MCS = 4;        // from this MCS on the BAR goes at 24 Mb/s OFDM

struct BarBody {
    const UCHAR* Frame;
    ULONG FrameLength;
    UCHAR Wcid;
};

// Reads the body from the packet's first buffer; false when it cannot be read or does not
// hold what it announces.
bool ReadBarBody(QXMPAdapter* pAd, PNDIS_PACKET packet, BarBody* body) {
    PNDIS_BUFFER first = nullptr;
    NdisQueryPacket(packet, nullptr, nullptr, &first, nullptr);
    if (first == nullptr) return false;
    PVOID va = nullptr;
    UINT length = 0;
    NdisQueryBufferSafe(first, &va, &length, NormalPagePriority);
    if (va == nullptr || length == 0) return false;
    const UCHAR* bytes = static_cast<const UCHAR*>(va);
    if (length < BODY_FRAME_OFFSET) return false;
    const ULONG l1 = GetLe32(bytes);
    const ULONG maxFrame = DATA_RING_MAX_RECORD - TXINFO_SIZE - pAd->Chip.TxWISize;
    // The WCID byte must lie inside the buffer and the frame must fit one ring record.
    if (l1 > maxFrame || length <= BODY_FRAME_OFFSET + l1 + BODY_WCID_AFTER_FRAME) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_TX, "BAR body of %u bytes announces a %u-byte frame", length, l1);
        return false;
    }
    body->Frame = bytes + BODY_FRAME_OFFSET;
    body->FrameLength = l1;
    body->Wcid = bytes[BODY_FRAME_OFFSET + l1 + BODY_WCID_AFTER_FRAME];
    if (body->Wcid >= MAX_MAC_TABLE_ENTRIES) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_TX, "BAR for WCID %u outside the MAC table", body->Wcid);
        return false;
    }
    return true;
}

}  // namespace

NDIS_STATUS QXMPSendBAR(QXMPAdapter* pAd, PNDIS_PACKET packet, UCHAR accessClass) {
    BarBody body{};
    if (accessClass >= NUM_ACCESS_CLASSES || !ReadBarBody(pAd, packet, &body)) return NDIS_STATUS_FAILURE;
    PhyCfg phy = pAd->Rate.MgmtPhyCfg;

    TxRingSlot slot{};
    const NDIS_STATUS reserved = TxRingReserve(pAd, accessClass, &slot);
    if (reserved != NDIS_STATUS_SUCCESS) return reserved;

    const ULONG txwiSize = pAd->Chip.TxWISize;
    NdisZeroMemory(slot.Record, TXINFO_SIZE + txwiSize);
    NdisMoveMemory(slot.Record + TXINFO_SIZE + txwiSize, body.Frame, body.FrameLength);

    // A peer reached at MCS 4 or above gets the BAR at 24 Mb/s rather than the management rate.
    const MacTableEntry* peer = &pAd->Ap.MacTab.Content[body.Wcid];
    if (READ_PHY_CFG_MCS(pAd, &peer->HTPhyMode) >= BAR_FAST_PEER_MCS) {
        WRITE_PHY_CFG_MODE(pAd, &phy, PHYCFG_MODE_OFDM);
        WRITE_PHY_CFG_MCS(pAd, &phy, LegacyRateMcs[LEGACY_RATE_24M]);
    }
    const UCHAR nextValid = pAd->Data.AcQueue[accessClass].Queue.Number.Read() > 1 ? 1 : 0;

    const ULONG recordLength = TXINFO_SIZE + txwiSize + body.FrameLength;
    TxRingCommit(pAd, &slot, recordLength);
    QXMPWriteTxWI(pAd, slot.Record + TXINFO_SIZE, 0, 0, 0, 0, 0, 0, body.Wcid, body.FrameLength, 0, 0, 0, 0, phy, 0,
                  1, 0);
    QXMPWriteTxInfo(pAd, slot.Record, static_cast<USHORT>(body.FrameLength + txwiSize), 1, TX_QUEUE_SELECT_DATA,
                    nextValid, 0);
    TxRingClose(pAd, &slot, recordLength, FALSE, TRUE);

    QXMPFinishTxPacket(pAd, packet, NDIS_STATUS_SUCCESS);
    return NDIS_STATUS_SUCCESS;
}
