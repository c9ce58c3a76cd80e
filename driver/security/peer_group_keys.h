// Ad hoc WPA2 group keys of the peers: in an ad hoc network with WPA2-PSK and AES every
// station sends group frames under its own group key, so the station keeps the group keys of
// each peer (decrypted in software by the receive path) with a receive replay window per key.
//
// Writers: the key installer (command or MLME thread). Reader: the receive path at dispatch
// level, without a lock: Valid and Count go through shared_field.h.
#pragma once

#include "driver/include/cipher_key.h"
#include "driver/include/shared_field.h"
#include "driver/security/rx_replay.h"
#include "platform/ndis/ndis.h"

constexpr ULONG PEER_GROUP_KEY_ENTRIES = 16;
constexpr ULONG PEER_GROUP_KEY_SLOTS = 4;   // key indexes 0-3

struct PeerGroupKeyEntry {
    UCHAR PeerAddr[6];
    Shared<UCHAR> Valid;                                    // 1: the entry is in use
    CipherKey Keys[PEER_GROUP_KEY_SLOTS];           // by key index
    RxReplayWindow Replay[PEER_GROUP_KEY_SLOTS];    // reset whenever its key is stored
};

struct PeerGroupKeyTable {
    PeerGroupKeyEntry Entry[PEER_GROUP_KEY_ENTRIES];
    // Up by one on every key stored, down by one on every entry deleted; bounds how many
    // valid entries a look-up examines (may exceed the number of valid entries).
    Shared<ULONG> Count;
};

struct QXMPAdapter;
struct MacTableEntry;

// Stores (keyLength > 0) or deletes (keyLength 0: the whole entry) the group key `keyIndex`
// of the ad hoc peer `address`. The cipher comes from the configured encryption status (the
// encryptionStatus argument is not used); the chip stops decrypting group frames of that key
// index for BSS `bssIndex`, so the receive path decrypts them in software. FAILURE unless
// WPA2-PSK; INVALID_DATA for a key index above 3 or a deletion of an unknown peer; RESOURCES
// when a new peer finds all 16 entries in use.
NDIS_STATUS QXMPSetPeerGroupKey(QXMPAdapter* pAd, UCHAR bssIndex, const UCHAR* address, UCHAR keyIndex,
                                ULONG encryptionStatus, ULONG keyLength, const UCHAR* keyMaterial);
// The four group keys of the ad hoc peer `address` (key index = array index) when its key of
// `keyIndex` is present; null otherwise. Dispatch level, no lock.
CipherKey* QXMPLookupPeerGroupKey(QXMPAdapter* pAd, const UCHAR* address, UCHAR keyIndex);
// The four receive replay windows of the same peer (key index = array index), under the same
// rules as the look-up.
RxReplayWindow* QXMPLookupPeerGroupReplay(QXMPAdapter* pAd, const UCHAR* address, UCHAR keyIndex);
// The station's own ad hoc group key: SharedKey[keyIndex] and the MAC-table entry of the
// access point get the key; the chip gets it under the reserved group-key WCID as a transmit
// key with a transmit counter of 0. Always NDIS_STATUS_SUCCESS for key indexes 0-3.
NDIS_STATUS QXMPSetOwnGroupKey(QXMPAdapter* pAd, const UCHAR* address, UCHAR keyIndex, ULONG encryptionStatus,
                               ULONG keyLength, const UCHAR* keyMaterial);
// The WCID under which the own ad hoc group key is programmed on this chip.
USHORT ReservedGroupKeyWcid(const QXMPAdapter* pAd);
// Sets the cipher attributes of a newly entered ad hoc peer (WCID attribute, IV/EIV word,
// receive-WCID entry) from the entry's own authentication mode and encryption status. A null
// entry: nothing.
void QXMPInitCipherAttrib(QXMPAdapter* pAd, MacTableEntry* entry);
