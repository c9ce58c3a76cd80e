// The MLME buffer pool: a fixed set of 2048-byte buffers made once at start-up, in which
// every management, action, EAPOL and WPS frame the driver builds itself is composed.
//
// Callers: frame builders in every context up to dispatch level (state-machine actions,
// timer callbacks, the receive path, the management transmit completion).
// Ownership: a buffer from MlmeAllocateMemory belongs to its caller until it is returned with
// MlmeFreeMemory, or handed to MiniportMMRequest, which owns it from then on.
// Concurrency: MlmePoolLock only guards the test-and-set of Busy and the deferred frees; the
// lists change with Busy set and no lock held, so no caller ever waits: a contended
// allocation fails, a contended free is deferred to the next free that obtains Busy.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

constexpr ULONG MLME_POOL_MAX_BUFFERS = 20;
constexpr ULONG MLME_BUFFER_SIZE = 2048;

constexpr ULONG QX_TAG_MLME_NODE = QX_TAG("C3Ed");
constexpr ULONG QX_TAG_MLME_BUFFER = QX_TAG("C3Ee");

struct MlmeMemoryNode {
    PUCHAR Buffer;
    MlmeMemoryNode* Next;        // next node of the list the node is on
};

struct MlmeMemoryPool {
    UCHAR Busy;                  // one caller works on the lists; changed only under MlmePoolLock
    ULONG TotalCount;            // buffers made at start-up
    ULONG InUseCount;
    ULONG FreeCount;
    ULONG PendingFreeCount;      // entries of PendingFree in use, filled from index 0
    MlmeMemoryNode* InUseHead;   // handed-out buffers, oldest first
    MlmeMemoryNode* InUseTail;
    MlmeMemoryNode* FreeHead;    // allocation takes the head; a freed buffer goes to the tail
    MlmeMemoryNode* FreeTail;
    // Frees deferred while Busy was set. One slot per buffer the pool can hold, so a
    // distinct pool buffer always finds a slot.
    PVOID PendingFree[MLME_POOL_MAX_BUFFERS];
    ULONG BufferSize;
};

// Makes `count` buffers (at most MLME_POOL_MAX_BUFFERS) of `size` bytes, zeroed, all free.
// NDIS_STATUS_RESOURCES when fewer could be made; what was made stays for
// MlmeFreeMemoryPool. Start-up only, before any other user of the pool.
NDIS_STATUS MlmeInitMemoryPool(QXMPAdapter* pAd, ULONG count, ULONG size);

// Hands out the oldest-returned free buffer (not cleared). NDIS_STATUS_FAILURE while another
// caller holds Busy, NDIS_STATUS_RESOURCES when none is free; *buffer is written only on
// success. IRQL <= DISPATCH_LEVEL.
NDIS_STATUS MlmeAllocateMemory(QXMPAdapter* pAd, PUCHAR* buffer);

// Returns a buffer (null and unknown pointers change nothing). While Busy is held the free is
// deferred and done by the next free that obtains Busy. IRQL <= DISPATCH_LEVEL.
void MlmeFreeMemory(QXMPAdapter* pAd, PVOID buffer);

// Moves every handed-out buffer back to the free list (device recovery: the frames in flight
// are lost). It obtains Busy like any user, waiting for it with short sleeps, so it never runs
// beside an allocation or a free; deferred frees it finds are dropped (their buffers are
// back). Passive level, no lock held.
void MlmeReclaimAllMemory(QXMPAdapter* pAd);

// Releases every node and buffer. Halt only, after every other user of the pool has ended.
void MlmeFreeMemoryPool(QXMPAdapter* pAd);
