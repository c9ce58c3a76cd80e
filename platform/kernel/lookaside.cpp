/*
 * Hands out fixed-size entries from a spin-locked free list and falls back to the Allocate and
 * Free routines chosen at initialisation. A freed entry stays on the list while FreeCount is below
 * Depth. Initialisation must come first, and deletion passes the kept entries to Free.
 */
#include "platform/kernel/lookaside.h"

#include "platform/kernel/irql.h"

namespace {

constexpr USHORT kDefaultDepth = 4;

PVOID DefaultAllocate(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag) {
    return ExAllocatePoolWithTag(poolType, numberOfBytes, tag);
}

void DefaultFree(PVOID buffer) { ExFreePool(buffer); }

}  // namespace

void ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST lookaside, PALLOCATE_FUNCTION allocate,
                                     PFREE_FUNCTION free, ULONG, SIZE_T size, ULONG tag, USHORT depth) {
    QX_PLATFORM_ASSERT(size >= sizeof(void*), "lookaside entries must hold a link");
    lookaside->Allocate = allocate ? allocate : DefaultAllocate;
    lookaside->Free = free ? free : DefaultFree;
    lookaside->Size = static_cast<ULONG>(size);
    lookaside->Tag = tag;
    lookaside->Depth = depth ? depth : kDefaultDepth;
    lookaside->FreeCount = 0;
    lookaside->FreeListHead = nullptr;
    KeInitializeSpinLock(&lookaside->Lock);
    lookaside->Initialized = 1;
}

// Takes no lock, so no other thread may be using the list. Entries still handed out are not on it
// and are not freed here.
void ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST lookaside) {
    QX_PLATFORM_ASSERT(lookaside->Initialized, "delete of an uninitialised lookaside list");
    while (void* entry = lookaside->FreeListHead) {
        // The link is read before Free, since it lives inside the entry being released.
        lookaside->FreeListHead = *static_cast<void**>(entry);
        lookaside->Free(entry);
    }
    lookaside->FreeCount = 0;
    lookaside->Initialized = 0;
}

PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST lookaside) {
    KIRQL old;
    KeAcquireSpinLock(&lookaside->Lock, &old);
    void* entry = lookaside->FreeListHead;
    if (entry) {
        lookaside->FreeListHead = *static_cast<void**>(entry);
        --lookaside->FreeCount;
    }
    KeReleaseSpinLock(&lookaside->Lock, old);
    if (entry) return entry;
    // Runs after the lock is released, so Allocate is not called at the raised level.
    return lookaside->Allocate(NonPagedPool, lookaside->Size, lookaside->Tag);
}

void ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST lookaside, PVOID entry) {
    KIRQL old;
    KeAcquireSpinLock(&lookaside->Lock, &old);
    if (lookaside->FreeCount < lookaside->Depth) {
        *static_cast<void**>(entry) = lookaside->FreeListHead;
        lookaside->FreeListHead = entry;
        ++lookaside->FreeCount;
        // Null marks the entry as kept. With Depth 4, a fifth free in a row finds FreeCount at 4
        // and goes to Free below.
        entry = nullptr;
    }
    KeReleaseSpinLock(&lookaside->Lock, old);
    if (entry) lookaside->Free(entry);
}
