// Duplicate detection of group-addressed data frames: the latest frame (transmitter,
// sequence and fragment number) of at most two transmitters. Unicast frames are never
// looked up here.
//
// Callers: the station receive path, at dispatch level in the bulk-in completion context
// (one receive path at a time); no lock. The cache is never cleared, only replaced.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

constexpr ULONG RX_DUP_CACHE_ENTRIES = 2;

struct RxDupCacheEntry {
    UCHAR Valid;
    UCHAR Addr[6];           // transmitter (Address 2)
    USHORT Seq;              // sequence number
    USHORT Frag;             // fragment number
};

struct RxDupCache {
    RxDupCacheEntry Entry[RX_DUP_CACHE_ENTRIES];
    UCHAR LastWritten;       // index of the entry written last
};

// TRUE when the frame (its 802.11 header) repeats the transmitter, sequence and fragment
// number of a remembered frame.
BOOLEAN QXMPIsRxDuplicate(QXMPAdapter* pAd, const UCHAR* header);

// Remembers the frame as its transmitter's latest: a transmitter already cached is updated
// in place; a new one takes a free entry, else evicts the entry not written last.
void QXMPRecordRxDupCache(QXMPAdapter* pAd, const UCHAR* header);
