/*
 * Runs a fixed set of equally sized buffers, each owned by a node that moves between a free list
 * and an in-use list. The Busy flag, not the spin lock, gives ownership of both lists:
 * MlmePoolLock is held only to flip Busy or to touch the deferred-free slots. An allocation that
 * finds Busy set fails at once, a free parks its pointer in a slot for a later free to process,
 * and reclaim sleeps and retries. Set-up and release of the pool take neither lock nor Busy, so
 * nothing else may use the pool while they run.
 */
#include "driver/core/mlme_pool.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

namespace {

// Back-off of the recovery path while an allocation or a free works on the lists.
constexpr ULONG RECLAIM_RETRY_US = 1000;

MlmeMemoryPool& PoolOf(QXMPAdapter* pAd) { return pAd->Mlme.Core.Pool; }

// Adds at the tail, so both lists are first in, first out. A null tail is the mark of an empty
// list, so whoever unlinks the last node must also clear the tail.
void Append(MlmeMemoryNode*& head, MlmeMemoryNode*& tail, MlmeMemoryNode* node) {
    node->Next = nullptr;
    if (tail == nullptr)
        head = node;
    else
        tail->Next = node;
    tail = node;
}

// Tries to obtain Busy; TRUE when the caller now owns the lists.
bool TakeBusy(QXMPAdapter* pAd) {
    // Never waits: the test and the set happen under one hold of the lock, so two callers cannot
    // both see Busy as 0.
    MlmeMemoryPool& pool = PoolOf(pAd);
    NdisAcquireSpinLock(&pAd->Locks.MlmePoolLock);
    const bool taken = pool.Busy == 0;
    if (taken) pool.Busy = 1;
    NdisReleaseSpinLock(&pAd->Locks.MlmePoolLock);
    return taken;
}

void ReleaseBusy(QXMPAdapter* pAd) {
    NdisAcquireSpinLock(&pAd->Locks.MlmePoolLock);
    PoolOf(pAd).Busy = 0;
    NdisReleaseSpinLock(&pAd->Locks.MlmePoolLock);
}

// Moves the node of `buffer` from the in-use list to the free tail. Busy is held.
bool ReturnBuffer(MlmeMemoryPool& pool, PVOID buffer) {
    // The search doubles as validation: a pointer that is not on the in-use list, such as one
    // already returned, gives false and changes neither list.
    MlmeMemoryNode* previous = nullptr;
    for (MlmeMemoryNode* node = pool.InUseHead; node != nullptr; previous = node, node = node->Next) {
        if (node->Buffer != buffer) continue;
        if (previous == nullptr)
            pool.InUseHead = node->Next;
        else
            previous->Next = node->Next;
        // When the only node leaves, previous is null and the tail becomes null with the head.
        if (pool.InUseTail == node) pool.InUseTail = previous;
        Append(pool.FreeHead, pool.FreeTail, node);
        --pool.InUseCount;
        ++pool.FreeCount;
        return true;
    }
    return false;
}

// Takes the deferred frees, in the order they were deferred, out of the slots.
ULONG TakePending(QXMPAdapter* pAd, PVOID (&out)[MLME_POOL_MAX_BUFFERS]) {
    MlmeMemoryPool& pool = PoolOf(pAd);
    NdisAcquireSpinLock(&pAd->Locks.MlmePoolLock);
    // The slots are copied out so that the list searches that follow run without the spin lock.
    // Frees deferred after this point fill the slots again from index 0.
    const ULONG count = pool.PendingFreeCount;
    for (ULONG i = 0; i < count; ++i) {
        out[i] = pool.PendingFree[i];
        pool.PendingFree[i] = nullptr;
    }
    pool.PendingFreeCount = 0;
    NdisReleaseSpinLock(&pAd->Locks.MlmePoolLock);
    return count;
}

// Records a free while Busy is held. The caller holds MlmePoolLock.
void Defer(QXMPAdapter* pAd, PVOID buffer) {
    QX_ASSERT_HELD(&pAd->Locks.MlmePoolLock);
    MlmeMemoryPool& pool = PoolOf(pAd);
    // One slot per pointer keeps repeated frees from using up slots that other buffers need.
    for (ULONG i = 0; i < pool.PendingFreeCount; ++i) {
        if (pool.PendingFree[i] == buffer) {
            QX_TRACE(TRACE_LEVEL_ERROR, FLAG_MLME, "MLME buffer %p freed twice while deferred", buffer);
            return;
        }
    }
    // The pool never holds more buffers than there are slots: with every slot taken by other
    // pointers this one cannot be a handed-out pool buffer, so nothing is lost by refusing it.
    if (pool.PendingFreeCount >= MLME_POOL_MAX_BUFFERS) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_MLME, "deferred free of %p refused: not a handed-out MLME buffer", buffer);
        return;
    }
    pool.PendingFree[pool.PendingFreeCount++] = buffer;
}

}  // namespace

static_assert(MLME_POOL_MAX_BUFFERS == sizeof(MlmeMemoryPool::PendingFree) / sizeof(PVOID),
              "a deferred free of every buffer needs a slot");

NDIS_STATUS MlmeInitMemoryPool(QXMPAdapter* pAd, ULONG count, ULONG size) {
    MlmeMemoryPool& pool = PoolOf(pAd);
    // Overwrites the lists without releasing anything, so the pool must hold no nodes at this
    // point.
    NdisZeroMemory(&pool, sizeof(pool));
    pool.BufferSize = size;
    // A larger request is cut down silently and can still return success.
    if (count > MLME_POOL_MAX_BUFFERS) count = MLME_POOL_MAX_BUFFERS;

    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    for (ULONG i = 0; i < count; ++i) {
        PVOID node = nullptr;
        if (NdisAllocateMemoryWithTag(&node, sizeof(MlmeMemoryNode), QX_TAG_MLME_NODE) != NDIS_STATUS_SUCCESS ||
            node == nullptr) {
            status = NDIS_STATUS_RESOURCES;
            break;
        }
        PVOID buffer = nullptr;
        if (NdisAllocateMemoryWithTag(&buffer, size, QX_TAG_MLME_BUFFER) != NDIS_STATUS_SUCCESS || buffer == nullptr) {
            // This node is not linked yet, so MlmeFreeMemoryPool would not find it; it has to be
            // freed here.
            NdisFreeMemory(node, sizeof(MlmeMemoryNode), 0);
            status = NDIS_STATUS_RESOURCES;
            break;
        }
        NdisZeroMemory(buffer, size);
        auto* n = static_cast<MlmeMemoryNode*>(node);
        n->Buffer = static_cast<PUCHAR>(buffer);
        // New nodes go in at the head: making A, B, C gives the list C, B, A, and the first node
        // made stays the tail.
        n->Next = pool.FreeHead;
        pool.FreeHead = n;
        if (pool.FreeTail == nullptr) pool.FreeTail = n;
        ++pool.TotalCount;
    }
    // Counts what was made, so that a short pool stays consistent until it is released.
    pool.FreeCount = pool.TotalCount;
    if (status != NDIS_STATUS_SUCCESS)
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_MLME, "MLME pool: %u of %u buffers made", pool.TotalCount, count);
    return status;
}

NDIS_STATUS MlmeAllocateMemory(QXMPAdapter* pAd, PUCHAR* buffer) {
    // NDIS_STATUS_FAILURE means the lists were in use at that moment and a retry may work;
    // NDIS_STATUS_RESOURCES means the free list was empty. *buffer is written only on success.
    if (!TakeBusy(pAd)) return NDIS_STATUS_FAILURE;
    MlmeMemoryPool& pool = PoolOf(pAd);
    MlmeMemoryNode* node = pool.FreeHead;
    if (node == nullptr) {
        ReleaseBusy(pAd);
        return NDIS_STATUS_RESOURCES;
    }
    pool.FreeHead = node->Next;
    if (pool.FreeHead == nullptr) pool.FreeTail = nullptr;
    --pool.FreeCount;
    // The buffer is not cleared here; a reused one still holds its last user's bytes.
    Append(pool.InUseHead, pool.InUseTail, node);
    ++pool.InUseCount;
    *buffer = node->Buffer;
    ReleaseBusy(pAd);
    return NDIS_STATUS_SUCCESS;
}

void MlmeFreeMemory(QXMPAdapter* pAd, PVOID buffer) {
    if (buffer == nullptr) return;
    MlmeMemoryPool& pool = PoolOf(pAd);
    NdisAcquireSpinLock(&pAd->Locks.MlmePoolLock);
    // A deferred buffer stays on the in-use list until a later free drains the slots. Allocation
    // does not drain them, so it can report an empty pool while frees are waiting.
    if (pool.Busy != 0) {
        Defer(pAd, buffer);
        NdisReleaseSpinLock(&pAd->Locks.MlmePoolLock);
        return;
    }
    pool.Busy = 1;
    NdisReleaseSpinLock(&pAd->Locks.MlmePoolLock);

    PVOID pending[MLME_POOL_MAX_BUFFERS];
    // TakePending acquires MlmePoolLock itself, so it must run after the release above. Earlier
    // frees go back first, which keeps the free list in the order of the calls.
    const ULONG count = TakePending(pAd, pending);
    for (ULONG i = 0; i < count; ++i)
        if (!ReturnBuffer(pool, pending[i]))
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "deferred free of %p: not a handed-out buffer", pending[i]);
    if (!ReturnBuffer(pool, buffer))
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "free of %p: not a handed-out buffer", buffer);
    ReleaseBusy(pAd);
}

void MlmeReclaimAllMemory(QXMPAdapter* pAd) {
    QX_ASSERT_MAY_BLOCK("MlmeReclaimAllMemory");
    while (!TakeBusy(pAd)) NdisMSleep(RECLAIM_RETRY_US);
    MlmeMemoryPool& pool = PoolOf(pAd);
    // Takes back buffers whose users never freed them, so those users must no longer touch them.
    // Each pass moves one node, and the pool has at most MLME_POOL_MAX_BUFFERS, so the bound does
    // not cut the work short.
    for (ULONG moved = 0; pool.InUseHead != nullptr && moved < MLME_POOL_MAX_BUFFERS; ++moved) {
        MlmeMemoryNode* node = pool.InUseHead;
        pool.InUseHead = node->Next;
        if (pool.InUseHead == nullptr) pool.InUseTail = nullptr;
        Append(pool.FreeHead, pool.FreeTail, node);
        --pool.InUseCount;
        ++pool.FreeCount;
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "MLME buffer %p reclaimed", node->Buffer);
    }
    // The buffers behind these slots are already on the free list. Left in place, an old entry
    // could later pull a buffer away from its next user.
    PVOID pending[MLME_POOL_MAX_BUFFERS];
    const ULONG dropped = TakePending(pAd, pending);
    if (dropped != 0) QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "%u deferred frees dropped by reclaim", dropped);
    ReleaseBusy(pAd);
}

void MlmeFreeMemoryPool(QXMPAdapter* pAd) {
    MlmeMemoryPool& pool = PoolOf(pAd);
    // Buffers still handed out are freed too, so pointers to them become invalid. BufferSize must
    // still be the size given at set-up.
    for (MlmeMemoryNode* list : {pool.InUseHead, pool.FreeHead}) {
        while (list != nullptr) {
            MlmeMemoryNode* next = list->Next;
            NdisFreeMemory(list->Buffer, pool.BufferSize, 0);
            NdisFreeMemory(list, sizeof(MlmeMemoryNode), 0);
            list = next;
        }
    }
    // With both heads null, a repeated call finds nothing to free.
    NdisZeroMemory(&pool, sizeof(pool));
}
