// Non-paged lookaside lists: fixed-size entries, recycled on a short free list.
#pragma once

#include "platform/kernel/pool.h"
#include "platform/kernel/sync.h"

using PALLOCATE_FUNCTION = PVOID (*)(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
using PFREE_FUNCTION = void (*)(PVOID buffer);

struct NPAGED_LOOKASIDE_LIST {
    PALLOCATE_FUNCTION Allocate;
    PFREE_FUNCTION Free;
    ULONG Size;
    ULONG Tag;
    USHORT Depth;
    USHORT FreeCount;
    void* FreeListHead;  // singly linked through the first pointer of each free entry
    KSPIN_LOCK Lock;
    UCHAR Initialized;
    UCHAR Padding[7];
    ULONG_PTR Reserved[8];
};
static_assert(sizeof(NPAGED_LOOKASIDE_LIST) <= 128, "fits the driver's 128-byte header block");
using PNPAGED_LOOKASIDE_LIST = NPAGED_LOOKASIDE_LIST*;

// allocate/free null selects the system's default routines; depth 0 the default depth.
void ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST lookaside, PALLOCATE_FUNCTION allocate,
                                     PFREE_FUNCTION free, ULONG flags, SIZE_T size, ULONG tag,
                                     USHORT depth);
void ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST lookaside);
PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST lookaside);
void ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST lookaside, PVOID entry);
