/*
 * Recognizes a repeated frame by comparing its transmitter, sequence number and fragment number
 * with the adapter's small cache. The lookup only reads, and recording alone changes the cache. A
 * caller must therefore look a frame up before recording it, or the frame would match itself.
 */
#include "driver/data/rx_duplicates.h"

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"

namespace {

struct FrameId {
    const UCHAR* Addr;
    USHORT Seq;
    USHORT Frag;
};

FrameId IdOf(const UCHAR* header) {
    const USHORT seqCtrl = GetLe16(header + HDR_SEQ_CTRL);
    return {header + HDR_ADDR2, static_cast<USHORT>(seqCtrl >> SEQ_NUMBER_SHIFT),
            static_cast<USHORT>(seqCtrl & SEQ_FRAGMENT_MASK)};
}

bool SameTransmitter(const RxDupCacheEntry& e, const FrameId& id) {
    return NdisEqualMemory(e.Addr, id.Addr, MAC_ADDR_LEN) != 0;
}

void Fill(RxDupCacheEntry& e, const FrameId& id) {
    NdisMoveMemory(e.Addr, id.Addr, MAC_ADDR_LEN);
    e.Seq = id.Seq;
    e.Frag = id.Frag;
    e.Valid = 1;
}

}  // namespace

BOOLEAN QXMPIsRxDuplicate(QXMPAdapter* pAd, const UCHAR* header) {
    const FrameId id = IdOf(header);
    for (const RxDupCacheEntry& e : pAd->Data.DupCache.Entry) {
        if (e.Valid && SameTransmitter(e, id) && e.Seq == id.Seq && e.Frag == id.Frag) return TRUE;
    }
    return FALSE;
}

void QXMPRecordRxDupCache(QXMPAdapter* pAd, const UCHAR* header) {
    RxDupCache& cache = pAd->Data.DupCache;
    const FrameId id = IdOf(header);
    for (UCHAR i = 0; i < RX_DUP_CACHE_ENTRIES; ++i) {
        RxDupCacheEntry& e = cache.Entry[i];
        // Entries fill from index 0 and are not invalidated here, so a free entry means no later
        // one holds this transmitter.
        if (!e.Valid) {
            Fill(e, id);
            cache.LastWritten = i;
            return;
        }
        // LastWritten stays as it is: eviction follows insertion, not recent use.
        if (SameTransmitter(e, id)) {
            e.Seq = id.Seq;
            e.Frag = id.Frag;
            return;
        }
    }
    // With both entries taken, the index alternates: after 1 comes (1 + 1) % 2 = 0.
    cache.LastWritten = static_cast<UCHAR>((cache.LastWritten + 1) % RX_DUP_CACHE_ENTRIES);
    Fill(cache.Entry[cache.LastWritten], id);
}
