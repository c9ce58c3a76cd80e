// The WDS links of the soft access point and, per link, the source addresses learned behind it
// from four-address data frames. The receive path learns (dispatch level); insert and delete
// hold WdsLock for the whole change, lookups read the chains without it.
#pragma once

#include "driver/include/cipher_key.h"
#include "platform/kernel/nt_types.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

constexpr ULONG WDS_MAX_LINKS = 3;
constexpr ULONG WDS_MAX_LEARNED = 32;   // addresses per link
constexpr ULONG WDS_HASH_BUCKETS = 256;

struct WdsEntry {
    UCHAR Valid;
    UCHAR Addr[6];
    ULONG AgeCount;
    WdsEntry* Next;   // the next entry of the same bucket
};

struct WdsLinkTable {
    UCHAR LearnedCount;                   // valid entries
    UCHAR PeerAddr[6];                    // the WDS peer at the other end of the link
    WdsEntry* Hash[WDS_HASH_BUCKETS];     // chain heads, bucket = XOR of the address bytes
    WdsEntry Entries[WDS_MAX_LEARNED];
    UCHAR CurrTxRate;                     // legacy rate index of frames sent to the link
};

// Zeroed at adapter initialise; nothing fills the links yet, so no frame matches one.
struct ApWdsBlock {
    ULONG WdsLinkCount;                   // at most WDS_MAX_LINKS
    CipherKey WdsKey;
    WdsLinkTable Links[WDS_MAX_LINKS];
};

// Adds `address` to link `link` (the caller looked it up first): the new entry, or null when
// the link holds WDS_MAX_LEARNED addresses or the link index is out of range.
WdsEntry* WdsEntryTableInsert(QXMPAdapter* pAd, const UCHAR* address, ULONG link);
// Removes `address` from link `link`; an absent address changes nothing. TRUE always.
BOOLEAN WdsEntryTableDelete(QXMPAdapter* pAd, const UCHAR* address, ULONG link);
// The entry of `address` on link `link`, its AgeCount reset; null when not learned there.
WdsEntry* WdsEntryTableLookup(QXMPAdapter* pAd, const UCHAR* address, ULONG link);

// The link whose peer is `transmitter` (links searched in order up to WdsLinkCount), or -1.
LONG ApWdsLinkOf(QXMPAdapter* pAd, const UCHAR* transmitter);
// Learns `source` behind link `link`: unless already there, it leaves every other link first.
void ApWdsLearn(QXMPAdapter* pAd, const UCHAR* source, ULONG link);
