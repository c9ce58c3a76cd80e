#include "driver/pending/data.h"

#include "driver/data/rx_parse.h"
#include "driver/data/tx_senders.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/mlme/mlme_pool.h"
#include "driver/usb/bulk_out.h"

void QXUSBDeQueueMgmtRing(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_TX, "no management ring yet");
}

NDIS_STATUS QXUSBMlmeHardTransmit(QXMPAdapter*, MgmtTxRingSlot* slot) {
    if (slot->Buffer == nullptr) return NDIS_STATUS_FAILURE;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "management hard transmit not built yet: frame of %u bytes dropped",
             slot->Length);
    return NDIS_STATUS_PENDING;
}

void QXUSBCleanUpMgmtRing(QXMPAdapter* pAd) {
    PUCHAR held[MGMT_RING_SIZE];
    ULONG count = 0;
    NdisAcquireSpinLock(&pAd->Locks.MgmtRingLock);
    MgmtTxRing& ring = pAd->Data.MgmtRing;
    for (MgmtTxRingSlot& slot : ring.Slot) {
        if (slot.Buffer != nullptr) held[count++] = static_cast<PUCHAR>(slot.Buffer);
        slot.Buffer = nullptr;
        slot.Length = 0;
        slot.InUse = 0;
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
        slot.InUse = 1;
        ring.EnqueueIndex = (ring.EnqueueIndex + 1) % MGMT_RING_SIZE;
        ++ring.QueuedCount;
    }
    NdisReleaseSpinLock(&pAd->Locks.MgmtRingLock);
    if (!queued) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "management ring slot taken: frame of %u bytes dropped", length);
        MlmeFreeMemory(pAd, buffer);
        return NDIS_STATUS_FAILURE;
    }
    // Drain at once through the adapter's management hard transmit (one frame per call here:
    // no drain guard, no room test); the buffer goes back whatever the outcome.
    NdisAcquireSpinLock(&pAd->Locks.MgmtRingLock);
    MgmtTxRingSlot& next = ring.Slot[ring.DequeueIndex];
    ring.DequeueIndex = (ring.DequeueIndex + 1) % MGMT_RING_SIZE;
    --ring.QueuedCount;
    NdisReleaseSpinLock(&pAd->Locks.MgmtRingLock);
    TxSendersOf(pAd).MgmtHardTransmit(pAd, &next);
    PVOID sent = next.Buffer;
    next.Buffer = nullptr;
    next.Length = 0;
    next.InUse = 0;
    MlmeFreeMemory(pAd, sent);
    return NDIS_STATUS_SUCCESS;
}

