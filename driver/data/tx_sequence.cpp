// TxSequence: one atomic advance per frame numbered.
#include "driver/data/tx_sequence.h"

#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"

USHORT QXMPNextTxSequence(QXMPAdapter* pAd) {
    Shared<USHORT>& counter = pAd->Data.TxSequence;
    USHORT seen = counter.Read();
    for (;;) {
        const USHORT next = static_cast<USHORT>((seen + 1) % MAX_SEQUENCE_NUMBER);
        // On a lost race the exchange returns the number another writer stored, and the next try
        // starts from that; 4095 is followed by 0.
        const USHORT before = counter.CompareExchange(seen, next);
        if (before == seen) return next;
        seen = before;
    }
}
