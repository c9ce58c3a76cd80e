// Data bulk-out ring: room test, closing zones and the reserve / commit / close protocol.
#include "driver/data/tx_ring.h"

#include <cstring>

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/include/tx_info.h"
#include "driver/usb/bulk_out.h"

namespace {

constexpr ULONG LAST_ZONE_START = DATA_RING_DATA_SIZE - DATA_RING_CLOSING_ZONE;   // 456,704

PUCHAR RingData(HtTxContext* ctx) { return ctx->TransferRing + DATA_RING_HEAD_SIZE; }

bool DataRoom(QXMPAdapter* pAd, UCHAR ring) {
    HtTxContext* ctx = &pAd->Usb.HtTx[ring];
    NdisAcquireSpinLock(&pAd->Locks.RingLock[ring]);
    const ULONG w = ctx->WritePosition, r = ctx->BulkOutStart, c = ctx->NextBulkOutPosition;
    bool room = false;
    if (w >= c && w - c < DATA_RING_DATA_SIZE - DATA_RING_ROOM_MARGIN) {
        room = true;
    } else if (w < r && r - w > DATA_RING_ROOM_MARGIN) {
        room = true;
        QXUSBSetBulkOutFlag(pAd, BULKOUT_FLAG_DATA(ring));
    }
    NdisReleaseSpinLock(&pAd->Locks.RingLock[ring]);
    return room;
}

bool MgmtRoom(QXMPAdapter* pAd, ULONG count) {
    ULONG index = pAd->Usb.MgmtFillIndex.Read();
    ULONG free = 0;
    while (free < count && pAd->Usb.MgmtTx[index % MGMT_TX_CONTEXT_COUNT].InUse.Read() == 0) {
        ++free;
        index = (index + 1) % MGMT_TX_CONTEXT_COUNT;
        if (free == MGMT_TX_CONTEXT_COUNT) break;
    }
    return free >= count;
}

// The writer must stay clear of the transfer the scheduler sent last.
bool WriterBlocked(ULONG w, ULONG r) {
    return (w < r && w + DATA_RING_WRITER_MARGIN > r) ||
           (w > DATA_RING_DATA_SIZE - DATA_RING_SEGMENT_SIZE && r < DATA_RING_SEGMENT_SIZE) ||
           (w == DATA_RING_WRAP_POSITION && r < DATA_RING_WRITER_MARGIN);
}

// How far one record can move the write position at most: the record, its padding and gap,
// and the jump over the closing zone it may end in.
constexpr ULONG RECORD_ADVANCE_BOUND = DATA_RING_MAX_RECORD + 4 + DATA_RING_GAP + DATA_RING_CLOSING_ZONE;

// Where the write position lands after a record that ends at `position`, as TxRingClose moves it.
ULONG AfterRecord(ULONG position) {
    const ULONG zone = QXUSBGetBulkSegmentZone(position);
    if (zone == DATA_RING_LAST_SEGMENT) return DATA_RING_WRAP_POSITION;
    if (zone < DATA_RING_LAST_SEGMENT) return zone * DATA_RING_SEGMENT_SIZE;
    return position;
}

// Every one of `records` records finds the writer clear of the scheduler, each taken at its
// largest. The scheduler only moves ahead meanwhile, which frees room.
bool RoomForRecords(ULONG w, ULONG r, ULONG records) {
    for (ULONG k = 0; k < records; ++k) {
        if (WriterBlocked(w, r)) return false;
        w = AfterRecord(w + RECORD_ADVANCE_BOUND);
    }
    return true;
}

NDIS_STATUS Reserve(QXMPAdapter* pAd, UCHAR ring, ULONG records, BOOLEAN held, TxRingSlot* slot) {
    HtTxContext* ctx = &pAd->Usb.HtTx[ring];
    const BOOLEAN continuing = slot->Held;
    slot->Ring = ring;
    slot->GapTaken = FALSE;
    slot->Held = held;
    slot->Record = nullptr;
    NdisAcquireSpinLock(&pAd->Locks.RingLock[ring]);
    if (!RoomForRecords(ctx->WritePosition, ctx->BulkOutStart, records)) {
        if (continuing) ctx->RingWriteBusy.Write(0);
        slot->Held = FALSE;
        QXUSBSetBulkOutFlag(pAd, BULKOUT_FLAG_DATA(ring));
        NdisReleaseSpinLock(&pAd->Locks.RingLock[ring]);
        return NDIS_STATUS_RESOURCES;
    }
    if (!continuing && ctx->RingWriteBusy.Read() != 0) {
        slot->Held = FALSE;
        NdisReleaseSpinLock(&pAd->Locks.RingLock[ring]);
        return NDIS_STATUS_RESOURCES;
    }
    // The frame is composed behind the gap: a transfer that ends at the write position meanwhile
    // writes its zero tail there, never over the frame being written.
    const ULONG compose = ctx->WritePosition + DATA_RING_GAP;
    if (ctx->NextBulkOutPosition == ctx->WritePosition) {
        ctx->NextBulkOutPosition += DATA_RING_GAP;
        slot->GapTaken = TRUE;
    }
    ctx->RingWriteBusy.Write(1);
    slot->Record = RingData(ctx) + compose;
    NdisReleaseSpinLock(&pAd->Locks.RingLock[ring]);
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

NTSTATUS QXUSBCheckFreeTxResource(QXMPAdapter* pAd, UCHAR kind, UCHAR accessClass, ULONG count) {
    bool room = false;
    if (kind == TX_RESOURCE_DATA)
        room = accessClass < NUM_ACCESS_CLASSES && DataRoom(pAd, accessClass);
    else if (kind == TX_RESOURCE_MGMT)
        room = MgmtRoom(pAd, count);
    return room ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

ULONG QXUSBGetBulkSegmentZone(ULONG position) {
    if (position > LAST_ZONE_START) return DATA_RING_LAST_SEGMENT;
    for (ULONG k = DATA_RING_LAST_SEGMENT - 1; k >= 1; --k) {
        const ULONG end = k * DATA_RING_SEGMENT_SIZE;
        if (position > end - DATA_RING_CLOSING_ZONE && position < end) return k;
    }
    return DATA_RING_NO_ZONE;
}

NDIS_STATUS TxRingReserve(QXMPAdapter* pAd, UCHAR ring, TxRingSlot* slot) {
    slot->Held = FALSE;
    return Reserve(pAd, ring, 1, FALSE, slot);
}

NDIS_STATUS TxRingReservePacket(QXMPAdapter* pAd, UCHAR ring, ULONG records, TxRingSlot* slot) {
    slot->Held = FALSE;
    return Reserve(pAd, ring, records > 0 ? records : 1, TRUE, slot);
}

NDIS_STATUS TxRingReserveNext(QXMPAdapter* pAd, TxRingSlot* slot) {
    return Reserve(pAd, slot->Ring, 1, TRUE, slot);
}

void TxRingCommit(QXMPAdapter* pAd, TxRingSlot* slot, ULONG recordLength) {
    HtTxContext* ctx = &pAd->Usb.HtTx[slot->Ring];
    NdisAcquireSpinLock(&pAd->Locks.RingLock[slot->Ring]);
    if (slot->GapTaken) {
        ctx->WritePosition += DATA_RING_GAP;
    } else if (ctx->NextBulkOutPosition == ctx->WritePosition) {
        // The scheduler sent every earlier frame while this one was composed; its zero tail
        // lies on the gap (and may still be on its way), so the frame stays behind it.
        ctx->WritePosition += DATA_RING_GAP;
        ctx->NextBulkOutPosition += DATA_RING_GAP;
    } else {
        // Earlier frames still wait: the frame closes up to them.
        PUCHAR at = RingData(ctx) + ctx->WritePosition;
        std::memmove(at, at + DATA_RING_GAP, recordLength);
    }
    slot->Record = RingData(ctx) + ctx->WritePosition;
}

void TxRingClose(QXMPAdapter* pAd, TxRingSlot* slot, ULONG recordLength, BOOLEAN burst, BOOLEAN nonQos) {
    QX_ASSERT_HELD(&pAd->Locks.RingLock[slot->Ring]);
    HtTxContext* ctx = &pAd->Usb.HtTx[slot->Ring];
    const TxDescLayout layout = TxInfoLayoutOfMacGen(pAd->Chip.HwVersion.MacGen);
    const TxInfoLayout& f = TxInfoFields(layout);
    PUCHAR record = slot->Record;

    ULONG length = recordLength;
    const ULONG pad = (4 - length % 4) % 4;
    if (pad != 0) {
        NdisZeroMemory(record + length, pad + DATA_RING_GAP);
        length += pad;
    }
    TxDescSet(record, f.Length, length - TXINFO_SIZE);
    TxDescSet(record, f.OddPad, pad == 1 || pad == 3);
    TxDescSet(record, f.Burst, burst != FALSE);
    NdisZeroMemory(ctx->TransferRing, DATA_RING_HEAD_SIZE);

    ctx->WritePosition += length;
    const ULONG zone = QXUSBGetBulkSegmentZone(ctx->WritePosition);
    if (layout == TXDESC_LAYOUT_NEWER)
        TxDescSet(record + TXINFO_SIZE, TXWI_SEGMENT_INDEX, zone);
    else
        TxDescSet(record, f.SegmentIndex, zone);
    bool segmentEnd = false;
    if (zone == DATA_RING_LAST_SEGMENT) {
        ctx->WritePosition = DATA_RING_WRAP_POSITION;
        segmentEnd = true;
    } else if (zone < DATA_RING_LAST_SEGMENT) {
        ctx->WritePosition = zone * DATA_RING_SEGMENT_SIZE;
        segmentEnd = true;
    }
    TxDescSet(record, f.SegmentEnd, segmentEnd);
    TxDescSet(record, f.NonQos, nonQos != FALSE);

    // A packet's later records follow at once: no other writer comes between them.
    ctx->RingWriteBusy.Write(slot->Held && burst ? 1 : 0);
    QXUSBSetBulkOutFlag(pAd, BULKOUT_FLAG_DATA(slot->Ring));
    NdisReleaseSpinLock(&pAd->Locks.RingLock[slot->Ring]);
}

void TxRingAbort(QXMPAdapter* pAd, TxRingSlot* slot) {
    HtTxContext* ctx = &pAd->Usb.HtTx[slot->Ring];
    NdisAcquireSpinLock(&pAd->Locks.RingLock[slot->Ring]);
    // The scheduler sends nothing while the batch holds only the gap, so the gap is still ours.
    if (slot->GapTaken && ctx->NextBulkOutPosition == ctx->WritePosition + DATA_RING_GAP)
        ctx->NextBulkOutPosition = ctx->WritePosition;
    slot->Record = nullptr;
    slot->Held = FALSE;
    ctx->RingWriteBusy.Write(0);
    NdisReleaseSpinLock(&pAd->Locks.RingLock[slot->Ring]);
}
