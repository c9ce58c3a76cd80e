// The drain of management frames held back while a Wi-Fi Direct peer was absent, and the hold
// queue's list operations. The hold queue's lock (MgmtHoldQueueLock) is held for a whole
// drain, across the management hard transmit, which therefore never holds a drained slot
// again (the slot's FromHoldQueue byte tells it). Lock order: the MAC-table lock before the
// hold queue's lock; the MLME pool's lock is taken inside it to return buffers.
#pragma once

#include "driver/data/data_block.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// List operations of the hold queue; the caller holds MgmtHoldQueueLock.
inline void NoaHoldQueueAppend(NoaHoldQueue* q, MgmtTxRingSlot* slot) {
    slot->HeldNext = nullptr;
    if (q->Tail == nullptr)
        q->Head = slot;
    else
        q->Tail->HeldNext = slot;
    q->Tail = slot;
    ++q->Number;
}
inline void NoaHoldQueueInsertHead(NoaHoldQueue* q, MgmtTxRingSlot* slot) {
    slot->HeldNext = q->Head;
    q->Head = slot;
    if (q->Tail == nullptr) q->Tail = slot;
    ++q->Number;
}
inline MgmtTxRingSlot* NoaHoldQueueRemoveHead(NoaHoldQueue* q) {
    MgmtTxRingSlot* slot = q->Head;
    if (slot == nullptr) return nullptr;
    q->Head = slot->HeldNext;
    if (q->Head == nullptr) q->Tail = nullptr;
    --q->Number;
    slot->HeldNext = nullptr;
    return slot;
}

// Sends the held frames once the absence is over: first a QoS-Null when one is owed, then up
// to the dequeue budget of held slots, each through the management hard transmit, its buffer
// returned to the MLME pool and its slot freed. Stops (the rest stays held) when transmission
// is paused again or no management context is free (also when the ring drain took the one
// the room test found; that frame stays first). NDIS_STATUS_FAILURE when refused (no
// Wi-Fi Direct operation on the operating channel, radio off, reset, halt, device gone, an
// absence or a presence hold in force); else the status of the last send or room test.
// IRQL <= DISPATCH_LEVEL.
NDIS_STATUS QXMPDeQueueNoAMgmtPacket(QXMPAdapter* pAd);

// Frees every held frame (buffers back to the MLME pool, slots free). The caller holds
// MgmtHoldQueueLock.
void QXMPFreeNoaHeldFrames(QXMPAdapter* pAd);
