#include "driver/security/tx_pn.h"

#include "driver/include/cipher_key.h"
#include "platform/kernel/sync.h"

namespace {

// CipherKey is a packed record shared with the chip's key commands, so the 6-byte counter
// cannot be one atomic word; a short lock covers the read and the store. The section is a
// few instructions, so one lock for every key costs nothing measurable.
KSPIN_LOCK gTxPnLock = 0;

}  // namespace

ULONGLONG TxPnNext(CipherKey& key) {
    KIRQL oldIrql;
    KeAcquireSpinLock(&gTxPnLock, &oldIrql);
    ULONGLONG current = 0;
    for (int i = 5; i >= 0; --i) current = current << 8 | key.TxTsc[i];
    TxPnPut(key, current + 1);
    KeReleaseSpinLock(&gTxPnLock, oldIrql);
    return current;
}

void TxPnAtLeast(CipherKey& key, ULONGLONG pn) {
    KIRQL oldIrql;
    KeAcquireSpinLock(&gTxPnLock, &oldIrql);
    ULONGLONG current = 0;
    for (int i = 5; i >= 0; --i) current = current << 8 | key.TxTsc[i];
    if (current < (pn & TX_PN_MASK)) TxPnPut(key, pn);
    KeReleaseSpinLock(&gTxPnLock, oldIrql);
}

void TxPnBytes(ULONGLONG pn, UCHAR out[6]) {
    for (int i = 0; i < 6; ++i) out[i] = static_cast<UCHAR>((pn & TX_PN_MASK) >> (8 * i));
}

void TxPnPut(CipherKey& key, ULONGLONG pn) { TxPnBytes(pn, key.TxTsc); }
