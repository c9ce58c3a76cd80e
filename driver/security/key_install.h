// Key installation: QXMPWPAAddKeyProc takes a key in the NDIS add-key shape and decides
// whether it is acceptable, which cipher it is, where it is kept (the four shared-key records,
// the access point's MAC-table entry, an integrity group-key slot) and which hardware tables
// receive it; it holds data transmission while it writes, then re-opens it and releases the
// received frames that waited for the key.
//
// Callers: the command thread (deferred add-key request; the status completes the OID) and
// the MLME thread (the station's own supplicant). Passive level only: register transfers block.
//
// Serialised: every key operation of this folder (install, per-peer key, removal) runs under
// the adapter's install lock (Security.Keys.InstallLock), so the command thread and the MLME
// thread never interleave their writes to the key records or to the chip's tables.
//
// Results: NDIS_STATUS_SUCCESS; NDIS_STATUS_INVALID_DATA for a refused key (nothing changed),
// among them a record shorter than its fixed part plus the key material it announces;
// NDIS_STATUS_FAILURE when an ad hoc WPA2 peer cannot be entered in the MAC table.
//
// Re-installing the key already in force (same slot, same key bytes, same cipher, same peer)
// keeps the key's transmit and receive counters and leaves the hardware IV/EIV entries as
// they are. Key bytes are never traced.
#pragma once

#include "platform/ndis/ndis.h"
constexpr ULONG GROUP_KEY_INDEX_LIMIT = 6;    // 0-3 ordinary group keys, 4-5 integrity group keys

struct QXMPAdapter;
struct AddKeyRequest;

NDIS_STATUS QXMPWPAAddKeyProc(QXMPAdapter* pAd, const void* key, ULONG length);

// Stores an integrity group key (index 4 or 5, checked by the caller) into its slot: up to 16
// key bytes, the first 6 bytes of KeyRSC as its IPN, the index as the last one set, and a
// fresh receive window above that IPN. No register access and no lock: any IRQL up to dispatch.
void StoreIntegrityGroupKey(QXMPAdapter* pAd, const AddKeyRequest& r);

// The install lock, for the key operations of this folder. Passive level; not recursive.
class KeyOperationGuard {
public:
    explicit KeyOperationGuard(QXMPAdapter* pAd);
    ~KeyOperationGuard();
    KeyOperationGuard(const KeyOperationGuard&) = delete;
    KeyOperationGuard& operator=(const KeyOperationGuard&) = delete;

private:
    QXMPAdapter* pAd_;
};
