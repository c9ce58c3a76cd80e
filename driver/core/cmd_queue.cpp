/*
 * Queues work for the command thread as a singly linked FIFO. Both enqueue functions build an
 * element outside the queue lock and pass it to Append, which links it and signals the thread's
 * event. The consumer takes elements with QXUSBTakeCmd and returns each one through
 * QXUSBFreeCmdElem. Elements and small argument copies come from the same lookaside list, so the
 * stored length decides how an argument is released.
 */
#include "driver/core/cmd_queue.h"

#include "driver/core/qxmp_alloc.h"
#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

namespace {

InternalCmdElem* AllocElem(QXMPAdapter* pAd) {
    if (pAd->Lifecycle.CmdElemLookaside == nullptr) return nullptr;
    return static_cast<InternalCmdElem*>(ExAllocateFromNPagedLookasideList(pAd->Lifecycle.CmdElemLookaside));
}

void FreeBlock(QXMPAdapter* pAd, PVOID block) { ExFreeToNPagedLookasideList(pAd->Lifecycle.CmdElemLookaside, block); }

// The argument copy: a lookaside block up to 64 bytes, else tagged memory (four tries).
// The copy is taken before the queue lock, never under it.
bool CopyArgument(QXMPAdapter* pAd, InternalCmdElem* elem, const void* data, ULONG length) {
    PVOID copy = nullptr;
    if (length <= CMD_LOOKASIDE_ENTRY_SIZE) {
        copy = ExAllocateFromNPagedLookasideList(pAd->Lifecycle.CmdElemLookaside);
    } else {
        for (ULONG attempt = 0; attempt < CMD_ARGUMENT_ALLOC_ATTEMPTS && copy == nullptr; ++attempt)
            if (QXMPAllocMemory(&copy, length, QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS) copy = nullptr;
    }
    if (copy == nullptr) return false;
    if (length != 0) NdisMoveMemory(copy, data, length);
    elem->Buffer = copy;
    elem->BufferLength = length;
    return true;
}

// Links the element at the tail, then wakes the command thread (after the lock is released).
void Append(QXMPAdapter* pAd, InternalCmdElem* elem) {
    // After the lock is released the command thread may take and free the element at once, so
    // nothing may touch it from then on.
    elem->Next = nullptr;
    InternalCmdQueue& queue = pAd->Cmd.CmdQueue;
    NdisAcquireSpinLock(&pAd->Locks.InternalCmdQueueLock);
    if (queue.Tail == nullptr)
        queue.Head = elem;
    else
        queue.Tail->Next = elem;
    queue.Tail = elem;
    queue.Count++;
    NdisReleaseSpinLock(&pAd->Locks.InternalCmdQueueLock);
    KeSetEvent(&pAd->Lifecycle.Threads.CmdEvent, 0, FALSE);
}

}  // namespace

// Takes no lock and frees nothing: elements still linked would be lost.
void QXUSBInitializeCmdQ(InternalCmdQueue* queue) {
    queue->Head = nullptr;
    queue->Tail = nullptr;
    queue->Count = 0;
}

NDIS_STATUS QXUSBEnqueueInternalCmd(QXMPAdapter* pAd, InternalCmdCode code, const void* data, ULONG length) {
    if (QXMPTestFlag(pAd, ADAPTER_REFUSE_CMD_ENQUEUE)) return NDIS_STATUS_RESOURCES;
    InternalCmdElem* elem = AllocElem(pAd);
    if (elem == nullptr) return NDIS_STATUS_RESOURCES;
    // Lookaside blocks keep their old contents. Zeroing leaves Buffer null and BufferLength 0 for
    // a command without an argument.
    NdisZeroMemory(elem, sizeof(*elem));
    if (length != 0 && !CopyArgument(pAd, elem, data, length)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "command 0x%08x: no argument copy of %u bytes", code, length);
        FreeBlock(pAd, elem);
        return NDIS_STATUS_RESOURCES;
    }
    elem->Command = code;
    elem->FromNdis = 0;
    Append(pAd, elem);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS QXUSBEnqueueCmdFromNdis(QXMPAdapter* pAd, InternalCmdCode oid, UCHAR isSet, PVOID buffer,
                                    ULONG length) {
    if (QXMPTestFlag(pAd, ADAPTER_REFUSE_CMD_ENQUEUE)) return NDIS_STATUS_RESOURCES;
    InternalCmdElem* elem = AllocElem(pAd);
    if (elem == nullptr) return NDIS_STATUS_RESOURCES;
    NdisZeroMemory(elem, sizeof(*elem));
    if (InternalCmdIsByReference(oid)) {
        // No copy is made here, so the requester's buffer must stay valid until the command is
        // done with it.
        elem->Buffer = buffer;
        elem->BufferLength = length;
        LARGE_INTEGER now;
        NdisGetCurrentSystemTime(&now);
        elem->EnqueueTime = static_cast<ULONGLONG>(now.QuadPart);
    } else if (buffer != nullptr && !CopyArgument(pAd, elem, buffer, length)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "request 0x%08x: no argument copy of %u bytes", oid, length);
        FreeBlock(pAd, elem);
        return NDIS_STATUS_RESOURCES;
    }
    elem->Command = oid;
    elem->FromNdis = 1;
    elem->IsSet = isSet == 1 ? 1 : 0;
    Append(pAd, elem);
    // Tests the parameter, not the element, which may already be gone. Key sets and queries return
    // pending; another set reports success once queued, before it has run.
    if (InternalCmdIsPendingKeySet(oid)) return NDIS_STATUS_PENDING;
    return isSet == 1 ? NDIS_STATUS_SUCCESS : NDIS_STATUS_PENDING;
}

// The caller holds the queue lock. An empty queue yields null.
void QXUSBDequeueCmd(InternalCmdQueue* queue, InternalCmdElem** element) {
    *element = queue->Head;
    if (*element == nullptr) return;
    queue->Head = (*element)->Next;
    queue->Count--;
    // Without this, Tail would still point at the removed element and the next Append would link
    // behind it, leaving Head null.
    if (queue->Count == 0) queue->Tail = nullptr;
}

InternalCmdElem* QXUSBTakeCmd(QXMPAdapter* pAd) {
    InternalCmdElem* elem = nullptr;
    NdisAcquireSpinLock(&pAd->Locks.InternalCmdQueueLock);
    QXUSBDequeueCmd(&pAd->Cmd.CmdQueue, &elem);
    NdisReleaseSpinLock(&pAd->Locks.InternalCmdQueueLock);
    return elem;
}

void QXUSBFreeCmdElem(QXMPAdapter* pAd, InternalCmdElem* elem) {
    if (InternalCmdOwnsBuffer(elem)) {
        // Must mirror the choice in CopyArgument: 64 bytes go back to the lookaside list, 65 to
        // NdisFreeMemory. BufferLength must therefore not change after queuing.
        if (elem->BufferLength <= CMD_LOOKASIDE_ENTRY_SIZE)
            FreeBlock(pAd, elem->Buffer);
        else
            NdisFreeMemory(elem->Buffer, elem->BufferLength, 0);
    }
    elem->Buffer = nullptr;
    FreeBlock(pAd, elem);
}

// A snapshot: the count can change as soon as the lock is released.
ULONG QXUSBCmdQueueCount(QXMPAdapter* pAd) {
    NdisAcquireSpinLock(&pAd->Locks.InternalCmdQueueLock);
    const ULONG count = pAd->Cmd.CmdQueue.Count;
    NdisReleaseSpinLock(&pAd->Locks.InternalCmdQueueLock);
    return count;
}
