/*
 * Keeps a fixed ring of message slots between several producers and the handler that consumes
 * them. MlmeQueueFill copies a message into the slot at Tail, MlmeDequeue hands out a pointer to
 * the slot at Head, and MlmeQueueRelease makes that slot usable again. Num counts only the waiting
 * elements, while Occupied also covers one that was taken out and is still being worked on, so a
 * fill needs both to allow it. After MlmeQueueInit, counters and flags change only under the queue
 * lock.
 */
#include "driver/core/mlme_queue.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

namespace {

ULONG NextIndex(ULONG index) { return index + 1 == MAX_LEN_OF_MLME_QUEUE ? 0 : index + 1; }

// The caller holds the lock. Num alone is not enough: once 200 elements are queued from index 0
// and the first is dequeued, Num is 199 and Tail is 0, but slot 0 is still being read, so its
// Occupied flag has to refuse the fill.
bool FullLocked(const MlmeQueue& q) {
    return q.Num >= MAX_LEN_OF_MLME_QUEUE || q.Entry[q.Tail].Occupied != 0;
}

void WakeMlmeThread(QXMPAdapter* pAd) { KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE); }

}  // namespace

NDIS_STATUS MlmeQueueInit(MlmeQueue* queue) {
    NdisAllocateSpinLock(&queue->Lock);
    queue->Num = 0;
    queue->Head = 0;
    queue->Tail = 0;
    for (MlmeQueueElem& e : queue->Entry) {
        e.Occupied = 0;
        e.MsgLen = 0;
        NdisZeroMemory(e.Msg, sizeof(e.Msg));
    }
    return NDIS_STATUS_SUCCESS;
}

BOOLEAN MlmeEnqueue(QXMPAdapter* pAd, ULONG machine, ULONG msgType, ULONG msgLen, const void* msg) {
    if (QXMPTestFlag(pAd, ADAPTER_REFUSE_MLME_ENQUEUE)) return FALSE;
    if (msgLen > MLME_MSG_MAX_LEN) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_MLME, "MLME message of %u bytes refused", msgLen);
        return FALSE;
    }
    return MlmeQueueFill(pAd, machine, msgType, msgLen, msg, nullptr);
}

// Neither the refusal flags nor the length are tested here, so a direct caller must keep msgLen
// within MLME_MSG_MAX_LEN or the copy would run past Msg.
BOOLEAN MlmeQueueFill(QXMPAdapter* pAd, ULONG machine, ULONG msgType, ULONG msgLen, const void* msg,
                      const MlmeRxValues* rx) {
    MlmeQueue& q = pAd->Mlme.Queue;
    // The full test and the fill are one critical section: two producers never both take
    // the last free slot.
    NdisAcquireSpinLock(&q.Lock);
    if (FullLocked(q)) {
        const ULONG num = q.Num;
        NdisReleaseSpinLock(&q.Lock);
        WakeMlmeThread(pAd);  // let the thread catch up
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "MLME queue full (%u): machine %u message %u refused", num,
                 machine, msgType);
        return FALSE;
    }
    MlmeQueueElem& e = q.Entry[q.Tail];
    q.Tail = NextIndex(q.Tail);
    q.Num++;
    e.Occupied = 1;
    e.Machine = machine;
    e.MsgType = msgType;
    e.MsgLen = msgLen;
    if (msgLen != 0) NdisMoveMemory(e.Msg, msg, msgLen);
    // Without rx the slot keeps the reception values of its previous use, so they mean nothing for
    // a request.
    if (rx != nullptr) {
        e.Rssi0 = rx->Rssi0;
        e.Rssi1 = rx->Rssi1;
        e.Rssi2 = rx->Rssi2;
        e.Signal = rx->Signal;
        e.Channel = rx->Channel;
        e.Wcid = rx->Wcid;
    }
    NdisReleaseSpinLock(&q.Lock);
    return TRUE;
}

BOOLEAN MlmeDequeue(MlmeQueue* queue, MlmeQueueElem** elem) {
    NdisAcquireSpinLock(&queue->Lock);
    if (queue->Num == 0) {
        NdisReleaseSpinLock(&queue->Lock);
        return FALSE;
    }
    *elem = &queue->Entry[queue->Head];
    queue->Num--;
    queue->Head = NextIndex(queue->Head);
    NdisReleaseSpinLock(&queue->Lock);
    return TRUE;
}

void MlmeQueueRelease(MlmeQueue* queue, MlmeQueueElem* elem) {
    // Under the lock, so that a producer's full test never sees half a release.
    NdisAcquireSpinLock(&queue->Lock);
    elem->MsgLen = 0;
    elem->Occupied = 0;
    NdisReleaseSpinLock(&queue->Lock);
}

BOOLEAN MlmeQueueEmpty(MlmeQueue* queue) {
    NdisAcquireSpinLock(&queue->Lock);
    const bool empty = queue->Num == 0;
    NdisReleaseSpinLock(&queue->Lock);
    return empty ? TRUE : FALSE;
}

BOOLEAN MlmeQueueFull(MlmeQueue* queue) {
    NdisAcquireSpinLock(&queue->Lock);
    const bool full = FullLocked(*queue);
    NdisReleaseSpinLock(&queue->Lock);
    return full ? TRUE : FALSE;
}

void MlmeQueueDrain(QXMPAdapter* pAd, MlmeQueue* queue) {
    QXMPSetFlag(pAd, ADAPTER_FLAG_MLME_QUEUE_DRAIN);
    while (!MlmeQueueEmpty(queue)) {
        MlmeQueueElem* elem = nullptr;
        // The empty test and the dequeue take the lock separately, so another consumer can take
        // the last element in between; the loop then just tests again.
        if (!MlmeDequeue(queue, &elem)) {
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "MLME drain: dequeue failed");
            continue;
        }
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "MLME drain: machine %u message %u discarded", elem->Machine,
                 elem->MsgType);
        MlmeQueueRelease(queue, elem);
    }
    QXMPClearFlag(pAd, ADAPTER_FLAG_MLME_QUEUE_DRAIN);
}

// An Occupied flag left set makes FullLocked refuse a fill when Tail reaches that slot, even with
// Num 0, so a running queue is emptied with MlmeQueueClearAll instead.
void MlmeQueueReset(MlmeQueue* queue) {
    NdisAcquireSpinLock(&queue->Lock);
    queue->Num = 0;
    queue->Head = 0;
    queue->Tail = 0;
    NdisReleaseSpinLock(&queue->Lock);
}

void MlmeQueueClearAll(MlmeQueue* queue) {
    NdisAcquireSpinLock(&queue->Lock);
    // Only the queued elements are freed: a dequeued one is still an action's argument (the
    // caller may itself be that action) and is released by the handler when it returns.
    for (ULONG n = 0, i = queue->Head; n < queue->Num; ++n, i = NextIndex(i)) {
        // The walk wraps with the ring: Head 198 and Num 3 free slots 198, 199 and 0.
        queue->Entry[i].MsgLen = 0;
        queue->Entry[i].Occupied = 0;
    }
    queue->Num = 0;
    queue->Head = 0;
    queue->Tail = 0;
    NdisReleaseSpinLock(&queue->Lock);
}
