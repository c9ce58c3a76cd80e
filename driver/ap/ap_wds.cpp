// The WDS learned-address tables: one hash of chains per link, 32 entries each.
#include "driver/ap/ap_wds.h"

#include <cstring>

#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"

namespace {

// The XOR of the bytes stays within 0 to 255, so it always fits the 256 buckets: 02 00 00 00 00 05
// gives 7.
ULONG Bucket(const UCHAR* address) {
    UCHAR h = 0;
    for (ULONG i = 0; i < MAC_ADDR_LEN; ++i) h = static_cast<UCHAR>(h ^ address[i]);
    return h;
}

WdsLinkTable* LinkAt(QXMPAdapter* pAd, ULONG link) {
    return link < WDS_MAX_LINKS ? &pAd->Ap.Wds.Links[link] : nullptr;
}

}  // namespace

WdsEntry* WdsEntryTableInsert(QXMPAdapter* pAd, const UCHAR* address, ULONG link) {
    WdsLinkTable* t = LinkAt(pAd, link);
    if (t == nullptr || t->LearnedCount >= WDS_MAX_LEARNED) return nullptr;
    WdsEntry* added = nullptr;
    NdisAcquireSpinLock(&pAd->Locks.WdsLock);
    for (WdsEntry& e : t->Entries) {
        if (e.Valid) continue;
        // Clears Next as well, so the entry can end its chain; a leftover pointer would join it to
        // other entries.
        std::memset(&e, 0, sizeof e);
        e.Valid = 1;
        std::memcpy(e.Addr, address, MAC_ADDR_LEN);
        ++t->LearnedCount;
        // Walks the pointers rather than the entries, so an empty bucket is filled in the same way
        // as a longer chain.
        WdsEntry** tail = &t->Hash[Bucket(address)];
        while (*tail != nullptr) tail = &(*tail)->Next;
        *tail = &e;
        added = &e;
        break;
    }
    NdisReleaseSpinLock(&pAd->Locks.WdsLock);
    return added;
}

BOOLEAN WdsEntryTableDelete(QXMPAdapter* pAd, const UCHAR* address, ULONG link) {
    WdsLinkTable* t = LinkAt(pAd, link);
    if (t == nullptr) return TRUE;
    NdisAcquireSpinLock(&pAd->Locks.WdsLock);
    // Here at is the place that points to the entry, either the bucket head or a predecessor's
    // Next, so removing the first entry needs no special case.
    for (WdsEntry** at = &t->Hash[Bucket(address)]; *at != nullptr; at = &(*at)->Next) {
        WdsEntry* e = *at;
        if (std::memcmp(e->Addr, address, MAC_ADDR_LEN) != 0) continue;
        *at = e->Next;
        // Clearing Valid gives the slot back to the insert's search; it follows the unlinking
        // because it wipes Next too.
        std::memset(e, 0, sizeof *e);
        --t->LearnedCount;
        break;
    }
    NdisReleaseSpinLock(&pAd->Locks.WdsLock);
    return TRUE;
}

WdsEntry* WdsEntryTableLookup(QXMPAdapter* pAd, const UCHAR* address, ULONG link) {
    WdsLinkTable* t = LinkAt(pAd, link);
    if (t == nullptr) return nullptr;
    for (WdsEntry* e = t->Hash[Bucket(address)]; e != nullptr && e->Valid; e = e->Next) {
        if (std::memcmp(e->Addr, address, MAC_ADDR_LEN) != 0) continue;
        e->AgeCount = 0;
        return e;
    }
    return nullptr;
}

LONG ApWdsLinkOf(QXMPAdapter* pAd, const UCHAR* transmitter) {
    const ApWdsBlock& wds = pAd->Ap.Wds;
    const ULONG count = wds.WdsLinkCount < WDS_MAX_LINKS ? wds.WdsLinkCount : WDS_MAX_LINKS;
    for (ULONG i = 0; i < count; ++i)
        if (std::memcmp(wds.Links[i].PeerAddr, transmitter, MAC_ADDR_LEN) == 0) return static_cast<LONG>(i);
    return -1;
}

void ApWdsLearn(QXMPAdapter* pAd, const UCHAR* source, ULONG link) {
    if (WdsEntryTableLookup(pAd, source, link) != nullptr) return;
    // An address is kept behind one link at a time: a station that moved from link 0 to link 2
    // leaves 0 before it is added to 2.
    for (ULONG other = 0; other < WDS_MAX_LINKS; ++other)
        if (other != link && WdsEntryTableLookup(pAd, source, other) != nullptr)
            WdsEntryTableDelete(pAd, source, other);
    // On a full link this returns null and the address stays unlearned.
    WdsEntryTableInsert(pAd, source, link);
}
