// Security record: the key installer's own state: the two integrity group keys with their
// packet numbers, the vendor switch that forces software protection, and the lock that lets
// one key operation at a time touch the key records and the chip's key tables.
//
// The frames held until a key arrives stay where the receive path keeps them: the early
// 802.3 frame in Data.RxData.HeldEapol, the TKIP frame in Data.HeldRxFrame*.
#pragma once

#include "platform/kernel/nt_types.h"
#include "platform/kernel/sync.h"

constexpr ULONG IGTK_SLOTS = 2;           // key indexes 4 and 5
constexpr ULONG IGTK_FIRST_INDEX = 4;
constexpr ULONG IGTK_LEN = 16;
constexpr ULONG IGTK_IPN_LEN = 6;

struct KeyStore {
    UCHAR Igtk[IGTK_SLOTS][IGTK_LEN];         // management frame protection group keys
    UCHAR IgtkIpn[IGTK_SLOTS][IGTK_IPN_LEN];  // their packet numbers, low byte first
    UCHAR IgtkLastIndex;                      // key index (4 or 5) of the integrity key set last; 0: none
    UCHAR ForceSoftwareCipher;                // vendor request: protect in software regardless of PMF
    // Held (non-signalled) by the key operation running; a synchronisation event, so waiting
    // for it is legal at passive level while the holder blocks on register transfers.
    KEVENT InstallLock;
};

// Makes the lock free; once, with the adapter's other events.
inline void KeyStoreInitialize(KeyStore* store) {
    KeInitializeEvent(&store->InstallLock, SynchronizationEvent, TRUE);
}
