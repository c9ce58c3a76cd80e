/*
 * Keeps a bounded table of access point addresses, each with a reason byte, packed from index 0 so
 * that Count is also the next free slot. Lookup, addition and removal share one linear search made
 * under the list's spin lock. FailListClear must run first, because it creates the lock the others
 * take.
 */
#include "driver/sta/connect/fail_list.h"

#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/trace_flags.h"

namespace {

// Index of the first entry of the address; the caller holds the lock.
LONG FindLocked(const FailList* list, const UCHAR* address) {
    QX_ASSERT_HELD(&list->Lock);
    for (ULONG i = 0; i < list->Count && i < FAIL_LIST_ENTRIES; ++i)
        if (NdisEqualMemory(list->Entry[i] + FAIL_ENTRY_ADDR, address, MAC_ADDR_LEN)) return static_cast<LONG>(i);
    return -1;
}

// Empties the list; the caller holds the lock (or nobody else uses the list yet).
void EmptyLocked(FailList* list) {
    list->Count = 0;
    NdisZeroMemory(list->Entry, sizeof(list->Entry));
}

}  // namespace

void FailListClear(FailList* list) {
    NdisAllocateSpinLock(&list->Lock);
    EmptyLocked(list);
}

LONG FailListFind(FailList* list, const UCHAR* address) {
    NdisAcquireSpinLock(&list->Lock);
    const LONG index = FindLocked(list, address);
    NdisReleaseSpinLock(&list->Lock);
    // The index is a snapshot: once the lock is released, a removal can shift the entries, so only
    // its sign is dependable.
    return index;
}

void FailListSetEntry(QXMPAdapter*, UCHAR* entry, const UCHAR* address, UCHAR reason) {
    NdisMoveMemory(entry + FAIL_ENTRY_ADDR, address, MAC_ADDR_LEN);
    entry[FAIL_ENTRY_ZERO] = 0;
    entry[FAIL_ENTRY_REASON] = reason;
}

LONG FailListAdd(QXMPAdapter* pAd, FailList* list, const UCHAR* address, UCHAR reason) {
    NdisAcquireSpinLock(&list->Lock);
    LONG index = FindLocked(list, address);
    // The old Count becomes the slot: with Count 2 the address goes to index 2 and Count becomes
    // 3.
    if (index < 0 && list->Count < FAIL_LIST_ENTRIES) index = list->Count++;
    if (index >= 0) FailListSetEntry(pAd, list->Entry[index], address, reason);
    NdisReleaseSpinLock(&list->Lock);
    if (index < 0) QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "connection-failure list full: address not added");
    return index;
}

void FailListRemove(FailList* list, const UCHAR* address) {
    NdisAcquireSpinLock(&list->Lock);
    const LONG index = FindLocked(list, address);
    if (index >= 0) {
        // The later entries move down; the freed last slot keeps its old bytes.
        for (ULONG i = static_cast<ULONG>(index); i + 1 < list->Count; ++i)
            NdisMoveMemory(list->Entry[i], list->Entry[i + 1], FAIL_LIST_ENTRY_SIZE);
        // With Count 4 and index 1, entries 2 and 3 now sit at 1 and 2, and slot 3 drops out of
        // searches.
        --list->Count;
    }
    NdisReleaseSpinLock(&list->Lock);
}

// Reuses the existing lock instead of creating it again, so other threads may be using the list
// meanwhile.
void FailListReset(QXMPAdapter* pAd) {
    FailList& list = pAd->Sta.Cfg.FailList;
    NdisAcquireSpinLock(&list.Lock);
    EmptyLocked(&list);
    NdisReleaseSpinLock(&list.Lock);
}
