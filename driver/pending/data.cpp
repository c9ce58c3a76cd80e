#include "driver/pending/data.h"

#include "driver/data/dequeue.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/mlme/mlme_pool.h"
#include "driver/usb/bulk_in.h"
#include "driver/usb/bulk_out.h"
#include "driver/usb/mcu.h"

void QXUSBDeQueueMgmtRing(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_TX, "no management ring yet");
}

NTSTATUS QXUSBRxPacket(QXMPAdapter* pAd, UCHAR reEntry, ULONG rxIndex) {
    if (rxIndex >= RX_CONTEXT_COUNT) return STATUS_MORE_PROCESSING_REQUIRED;
    RxContext* ctx = &pAd->Usb.Rx[rxIndex];
    const ULONG length = QXUSBRxTransferLength(ctx);
    ULONG firstWord = 0;
    if (length >= sizeof(firstWord)) NdisMoveMemory(&firstWord, ctx->TransferBuffer, sizeof(firstWord));
    if (pAd->Chip.VornMcuFlag == 1 && length >= sizeof(firstWord) && IsMcuRxEventWord(firstWord)) {
        RxRspEvtHandle(pAd, ctx->TransferBuffer, 0);
    } else {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "context %u: %u bytes dropped, no receive parser yet", rxIndex, length);
    }
    WriteShared(ctx->HoldsData, 0);
    if (reEntry == 1) QXUSBBulkReceive(pAd);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void QXMPSendNullFrame(QXMPAdapter*, UCHAR, UCHAR) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "Null frame not built yet"); }

void QXUSBCleanUpMgmtRing(QXMPAdapter* pAd) {
    PUCHAR held[MGMT_RING_SIZE];
    ULONG count = 0;
    NdisAcquireSpinLock(&pAd->Locks.MgmtRingLock);
    MgmtTxRing& ring = pAd->Data.MgmtRing;
    for (MgmtTxRingSlot& slot : ring.Slot) {
        if (slot.Buffer != nullptr) held[count++] = static_cast<PUCHAR>(slot.Buffer);
        slot.Buffer = nullptr;
        slot.Length = 0;
    }
    ring.EnqueueIndex = 0;
    ring.DequeueIndex = 0;
    ring.QueuedCount = 0;
    NdisReleaseSpinLock(&pAd->Locks.MgmtRingLock);
    // The pool's lock is a leaf: the buffers go back after the ring's lock is released.
    for (ULONG i = 0; i < count; ++i) MlmeFreeMemory(pAd, held[i]);
}

NDIS_STATUS MiniportMMRequest(QXMPAdapter* pAd, PUCHAR buffer, ULONG length) {
    NdisAcquireSpinLock(&pAd->Locks.MgmtRingLock);
    MgmtTxRing& ring = pAd->Data.MgmtRing;
    MgmtTxRingSlot& slot = ring.Slot[ring.EnqueueIndex];
    const bool queued = slot.Buffer == nullptr;
    if (queued) {
        slot.Buffer = buffer;
        slot.Length = length;
        ring.EnqueueIndex = (ring.EnqueueIndex + 1) % MGMT_RING_SIZE;
        ++ring.QueuedCount;
    }
    NdisReleaseSpinLock(&pAd->Locks.MgmtRingLock);
    if (!queued) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "management ring slot taken: frame of %u bytes dropped", length);
        MlmeFreeMemory(pAd, buffer);
        return NDIS_STATUS_FAILURE;
    }
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "management frame of %u bytes queued; no ring drain yet", length);
    return NDIS_STATUS_SUCCESS;
}

void QXMPFreeNoaHeldFrames(QXMPAdapter* pAd) {
    QX_ASSERT_HELD(&pAd->Locks.MgmtHoldQueueLock);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "no notice-of-absence hold path yet: nothing held");
}

void QXUSBResumeMsduTransmission(QXMPAdapter* pAd) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "transmission resume not built yet: no register restored");
    QXMPClearFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
    if (!QXMPTestFlag(pAd, ADAPTER_REFUSE_RESUME_MSDU)) {
        for (ULONG ac = 0; ac < NUM_ACCESS_CLASSES; ++ac)
            if (ReadShared(pAd->Data.AcQueue[ac].Queue.Number) > 0) QXMPDeQueuePacket(pAd, ac);
    }
    QXUSBKickBulkOut(pAd);
}

NDIS_STATUS QXMPSendBAR(QXMPAdapter*, PNDIS_PACKET, UCHAR accessClass) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "block ack request sender not built yet: class %u", accessClass);
    return NDIS_STATUS_FAILURE;
}

BOOLEAN QXMPTxSelectKey(QXMPAdapter*, ULONG frameCipherSetting, BOOLEAN, BOOLEAN, UCHAR, TxKeyChoice* choice) {
    choice->KeyIndex = 255;
    choice->CipherAlg = 0;
    choice->SecurityOverhead = 0;
    choice->Protected = FALSE;
    if (frameCipherSetting == ENCRYPTION_DISABLED) return TRUE;
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "transmit key selection not built yet: cipher %u refused", frameCipherSetting);
    return FALSE;
}

void QXMPIndicateRxPacket(QXMPAdapter* pAd, const UCHAR* ethHeader, PUCHAR data, ULONG length) {
    if (length > ETH_MAX_PAYLOAD) return;
    PUCHAR header = data - ETH_HEADER_BYTES;
    NdisMoveMemory(header, ethHeader, ETH_HEADER_BYTES);
    NdisMEthIndicateReceive(pAd->Lifecycle.MiniportAdapterHandle, pAd, header, ETH_HEADER_BYTES, data, length, length);
    NdisMEthIndicateReceiveComplete(pAd->Lifecycle.MiniportAdapterHandle);
}

void QXMPIndicateAmsdu(QXMPAdapter*, PUCHAR, ULONG length) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "A-MSDU of %u bytes dropped: deaggregation not built yet", length);
}
