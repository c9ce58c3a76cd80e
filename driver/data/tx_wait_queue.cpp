/*
 * Builds packets of the driver's own, puts them on the access-class queues and empties the
 * transmit queues at clean-up. QXMPSendTxWaitQueue allocates through QXMPAllocateDriverPacket,
 * queues the result and starts the dequeue; QXMPFreeNdisPacket undoes that allocation. The
 * SourceMark written at allocation is what later lets ApFlushPacketQueue tell a driver packet,
 * which it frees, from one owned by NDIS, which it completes.
 */
#include "driver/data/tx_wait_queue.h"

#include "driver/data/dequeue.h"
#include "driver/data/send_entry.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/pending/ext.h"
#include "driver/usb/bulk_out.h"

namespace {

constexpr ULONG PIECE_LENGTH_BYTES = 4;
constexpr UCHAR BAR_FRAGMENTS = 1;

// Writes one piece after its length word; returns the bytes written.
ULONG PutPiece(PUCHAR at, ULONG length, const UCHAR* piece) {
    // An absent piece leaves no length word either, so with no first piece the second starts at
    // offset 0.
    if (piece == nullptr || length == 0) return 0;
    PutLe32(at, length);
    NdisMoveMemory(at + PIECE_LENGTH_BYTES, piece, length);
    return PIECE_LENGTH_BYTES + length;
}

}  // namespace

// On failure whatever was already acquired is released and `status` holds the reason. On success
// the caller owns the packet, and `memory` points at its body, which lives as long as the packet
// does.
PNDIS_PACKET QXMPAllocateDriverPacket(QXMPAdapter* pAd, ULONG size, const DriverPacketForm& form, PUCHAR* memory,
                                      NDIS_STATUS* status) {
    *memory = nullptr;
    PNDIS_PACKET packet = nullptr;
    NdisAllocatePacket(status, &packet, pAd->Lifecycle.PacketPool);
    if (*status != NDIS_STATUS_SUCCESS) return nullptr;
    PVOID body = nullptr;
    *status = NdisAllocateMemoryWithTag(&body, size, form.Tag);
    if (*status != NDIS_STATUS_SUCCESS) {
        NdisFreePacket(packet);
        return nullptr;
    }
    PNDIS_BUFFER buffer = nullptr;
    NdisAllocateBuffer(status, &buffer, pAd->Lifecycle.BufferPool, body, size);
    if (*status != NDIS_STATUS_SUCCESS) {
        NdisFreeMemory(body, size, 0);
        NdisFreePacket(packet);
        return nullptr;
    }
    TxReserved(packet)->SourceMark = form.SourceMark;
    if (form.Fragments != 0) TxSetPriorityAndFragments(packet, 0, form.Fragments);
    NdisChainBufferAtBack(packet, buffer);
    // Marks the cached buffer counts as stale, so NDIS counts again now that a buffer is chained.
    packet->Private.ValidCounts = FALSE;
    *memory = static_cast<PUCHAR>(body);
    return packet;
}

NDIS_STATUS QXMPSendTxWaitQueue(QXMPAdapter* pAd, UCHAR, UCHAR accessClass, UCHAR sourceMark, ULONG length1,
                                const UCHAR* piece1, ULONG length2, const UCHAR* piece2) {
    // Checked first because the class indexes both the lock and the queue arrays.
    if (accessClass >= NUM_ACCESS_CLASSES) return NDIS_STATUS_FAILURE;
    // The dequeuer reads the fragment count: a driver-built frame is one fragment.
    const DriverPacketForm form{QX_TAG_TX_WAIT_FRAME, sourceMark, BAR_FRAGMENTS};
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    PUCHAR bytes = nullptr;
    PNDIS_PACKET packet =
        QXMPAllocateDriverPacket(pAd, length1 + length2 + 2 * PIECE_LENGTH_BYTES, form, &bytes, &status);
    if (packet == nullptr) return status;
    const ULONG written = PutPiece(bytes, length1, piece1);
    PutPiece(bytes + written, length2, piece2);

    // Once appended, the packet belongs to the queue; success therefore means queued, not sent.
    NdisAcquireSpinLock(&pAd->Locks.AcQueueLock[accessClass]);
    PacketQueueAppend(&pAd->Data.AcQueue[accessClass].Queue, packet);
    NdisReleaseSpinLock(&pAd->Locks.AcQueueLock[accessClass]);

    QXMPDeQueueAllClasses(pAd);
    QXUSBKickBulkOut(pAd);
    return NDIS_STATUS_SUCCESS;
}

// Releases one buffer and its memory, which fits the single-buffer packets of
// QXMPAllocateDriverPacket. The address and length come from the descriptor, so it has to be
// queried before it is freed.
void QXMPFreeNdisPacket(QXMPAdapter*, PNDIS_PACKET packet) {
    PNDIS_BUFFER buffer = nullptr;
    NdisUnchainBufferAtFront(packet, &buffer);
    if (buffer != nullptr) {
        PVOID va = nullptr;
        UINT length = 0;
        NdisQueryBufferSafe(buffer, &va, &length, NormalPagePriority);
        if (va != nullptr) NdisFreeMemory(va, length, 0);
        NdisFreeBuffer(buffer);
    }
    NdisFreePacket(packet);
}

void QXMPCleanUpTxQueues(QXMPAdapter* pAd) {
    for (ULONG ac = 0; ac < NUM_ACCESS_CLASSES; ++ac) {
        for (;;) {
            // The lock is taken for one removal at a time, so QXMPFinishTxPacket runs without it.
            NdisAcquireSpinLock(&pAd->Locks.AcQueueLock[ac]);
            PNDIS_PACKET packet = PacketQueueRemoveHead(&pAd->Data.AcQueue[ac].Queue);
            NdisReleaseSpinLock(&pAd->Locks.AcQueueLock[ac]);
            if (packet == nullptr) break;
            QXMPFinishTxPacket(pAd, packet, NDIS_STATUS_FAILURE);
        }
    }

    MacTable& table = pAd->Ap.MacTab;
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    if (table.McastPsQueue.Head != nullptr) ApFlushPacketQueue(pAd, &table.McastPsQueue);
    // UapsdLock is taken inside MacTableLock; taking them in the opposite order elsewhere could
    // deadlock. The U-APSD flush covers every entry, the power-save flush only valid clients with
    // frames waiting.
    for (MacTableEntry& entry : table.Content) {
        if (entry.ValidAsClient && entry.PsQueue.Number.Read() > 0) ApFlushPacketQueue(pAd, &entry.PsQueue);
        NdisAcquireSpinLock(&pAd->Locks.UapsdLock);
        UAPSDFlushQueues(pAd, &entry, TRUE);
        NdisReleaseSpinLock(&pAd->Locks.UapsdLock);
    }
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
    // Reset last, because ApFlushPacketQueue subtracts from this count and would take it below
    // zero after an earlier reset.
    pAd->Data.PendingSendCount.Write(0);
}

// Takes no lock itself: QXMPCleanUpTxQueues calls it with MacTableLock held. Only NDIS packets
// touch the pending and failed counts.
void ApFlushPacketQueue(QXMPAdapter* pAd, PacketQueue* queue) {
    while (PNDIS_PACKET packet = PacketQueueRemoveHead(queue)) {
        if (TxReserved(packet)->SourceMark == PKT_SRC_NDIS) {
            NdisMSendComplete(pAd->Lifecycle.MiniportAdapterHandle, packet, NDIS_STATUS_FAILURE);
            pAd->Data.PendingSendCount.Sub(1);
            pAd->Data.FailedSendCount.Add(1);
        } else {
            QXMPFreeNdisPacket(pAd, packet);
        }
    }
}
