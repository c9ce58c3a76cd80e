/*
 * Keeps the group keys of an ad hoc network: those the peers send under, and the station's own. A
 * peer's key goes into a software table together with a replay window, and the chip's shared key
 * of that index is removed, so that the receive path finds key and window by the sender's address.
 * The station's own key goes into the shared slot, the access point's MAC-table record and, under
 * a reserved WCID, the chip. No function here takes a lock; look-ups rely on Valid and Count,
 * which is why the order of writes to an entry matters.
 */
#include "driver/security/peer_group_keys.h"

#include <algorithm>
#include <cstring>

#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/radio/key_tables.h"

namespace {

// The reserved WCID of the own ad hoc group key, by chip group (the E1A4's tables hold 128
// WCIDs); every other chip uses the default.
struct ReservedWcidRow {
    ChipGroup Group;
    USHORT Wcid;
};
constexpr ReservedWcidRow RESERVED_GROUP_KEY_WCIDS[] = {
    {CHIP_GROUP_E1A4, 126},
};
constexpr USHORT RESERVED_GROUP_KEY_WCID_DEFAULT = 254;

constexpr ULONG IV_KEY_ID_BYTE_SHIFT = 24;   // the key-id octet is the IV word's last byte
constexpr UCHAR IV_WPA_NONE_BITS = 0x20;

bool SameAddress(const UCHAR* a, const UCHAR* b) { return std::memcmp(a, b, MAC_ADDR_LEN) == 0; }

// Only AES yields a cipher here; under every other encryption status a peer's key is stored with
// CIPHER_NONE.
UCHAR CipherOfStatus(const QXMPAdapter* pAd) {
    return pAd->Security.Cfg.EncryptionStatus.Read() == ENCRYPTION_AES_ENABLED ? CIPHER_AES : CIPHER_NONE;
}

// The key bytes of a record: at most CIPHER_KEY_LEN of them, the rest zero.
void FillKey(CipherKey* key, ULONG keyLength, const UCHAR* material) {
    // The whole array is cleared first, so no tail of a longer earlier key remains.
    // QXMPSetPeerGroupKey depends on this when it compares full arrays to recognise an unchanged
    // key.
    const ULONG bytes = std::min(keyLength, CIPHER_KEY_LEN);
    NdisZeroMemory(key->Key, sizeof(key->Key));
    std::memcpy(key->Key, material, bytes);
    key->KeyLen = static_cast<UCHAR>(bytes);
}

void SetTxTsc(CipherKey* key, UCHAR first) {
    NdisZeroMemory(key->TxTsc, sizeof(key->TxTsc));
    key->TxTsc[0] = first;
}

// The entry of a valid peer, scanning at most `Count` valid entries; null when none.
PeerGroupKeyEntry* FindPeer(QXMPAdapter* pAd, const UCHAR* address) {
    PeerGroupKeyTable& table = pAd->Security.PeerGroupKeys;
    // Count limits the valid entries examined, not the array positions. With Count 2 and valid
    // entries at positions 0 and 5, the free ones between are skipped at no cost and the scan ends
    // after position 5. With Count 0 no address is compared at all.
    const ULONG budget = table.Count.Read();
    ULONG examined = 0;
    for (PeerGroupKeyEntry& entry : table.Entry) {
        if (examined >= budget) break;
        if (entry.Valid.Read() != 1) continue;
        ++examined;
        if (SameAddress(entry.PeerAddr, address)) return &entry;
    }
    return nullptr;
}

}  // namespace

NDIS_STATUS QXMPSetPeerGroupKey(QXMPAdapter* pAd, UCHAR bssIndex, const UCHAR* address, UCHAR keyIndex, ULONG,
                                ULONG keyLength, const UCHAR* keyMaterial) {
    if (pAd->Security.Cfg.AuthMode != AUTH_MODE_WPA2_PSK) return NDIS_STATUS_FAILURE;
    if (keyIndex >= PEER_GROUP_KEY_SLOTS) return NDIS_STATUS_INVALID_DATA;

    PeerGroupKeyTable& table = pAd->Security.PeerGroupKeys;
    PeerGroupKeyEntry* entry = nullptr;
    PeerGroupKeyEntry* firstFree = nullptr;
    // The scan goes on past a free entry, because the peer may stand behind a gap left by a
    // deletion; taking the first gap at once would give that peer two entries.
    for (PeerGroupKeyEntry& e : table.Entry) {
        if (e.Valid.Read() == 1 && SameAddress(e.PeerAddr, address)) {
            entry = &e;
            break;
        }
        if (e.Valid.Read() != 1 && firstFree == nullptr) firstFree = &e;
    }
    if (entry == nullptr) {
        // Refused before a free entry is claimed; otherwise the deletion below would lower Count
        // for a peer that was never stored.
        if (keyLength == 0) return NDIS_STATUS_INVALID_DATA;
        if (firstFree == nullptr) return NDIS_STATUS_RESOURCES;
        entry = firstFree;
        // Valid is not yet 1 here, so look-ups still pass over the half-filled entry.
        std::memcpy(entry->PeerAddr, address, MAC_ADDR_LEN);
    }

    if (keyLength == 0) {
        // Valid drops before the wipe, so a look-up that starts now skips the entry instead of
        // reading keys being erased. All four keys go, whichever index was named.
        entry->Valid.Write(static_cast<UCHAR>(0));
        NdisZeroMemory(entry, sizeof(*entry));
        table.Count.Sub(1);
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "ad hoc peer's group keys deleted");
        return NDIS_STATUS_SUCCESS;
    }

    CipherKey& key = entry->Keys[keyIndex];
    // FillKey overwrites the record in place, so the old key has to be saved first for the
    // comparison.
    CipherKey before = key;
    key.CipherAlg = CipherOfStatus(pAd);
    FillKey(&key, keyLength, keyMaterial);
    SetTxTsc(&key, 1);
    // The key in force handed over again keeps its window: frames it accepted stay replays.
    const bool same = before.KeyLen != 0 && before.KeyLen == key.KeyLen && before.CipherAlg == key.CipherAlg &&
                      std::memcmp(before.Key, key.Key, sizeof(key.Key)) == 0;
    // The saved copy holds key bytes and is wiped as soon as the comparison is done.
    NdisZeroMemory(&before, sizeof(before));
    if (!same) RxReplayReset(entry->Replay[keyIndex]);
    // For a new entry this comes after address, key, cipher and replay window are in place, since
    // the receive path may read it at any moment.
    entry->Valid.Write(static_cast<UCHAR>(1));
    // Counts keys, not peers: storing indexes 1 and 2 for one peer adds 2, and deleting that peer
    // takes off 1.
    table.Count.Add(1);
    // Group frames of this key index now come from several transmitters: software decrypts.
    AsicRemoveSharedKeyEntry(pAd, bssIndex, keyIndex);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "ad hoc peer group key %u stored (%u bytes)", keyIndex, key.KeyLen);
    return NDIS_STATUS_SUCCESS;
}

// The entry may be valid for other indexes only: a peer that has stored just key 1 gives null for
// key 2. On success the caller gets the start of the array and must index it itself.
CipherKey* QXMPLookupPeerGroupKey(QXMPAdapter* pAd, const UCHAR* address, UCHAR keyIndex) {
    if (keyIndex >= PEER_GROUP_KEY_SLOTS) return nullptr;
    PeerGroupKeyEntry* entry = FindPeer(pAd, address);
    if (entry == nullptr || entry->Keys[keyIndex].KeyLen == 0) return nullptr;
    return entry->Keys;
}

// Applies the same tests as the key look-up, so with an unchanged table an index that yields a key
// also yields its window.
RxReplayWindow* QXMPLookupPeerGroupReplay(QXMPAdapter* pAd, const UCHAR* address, UCHAR keyIndex) {
    if (keyIndex >= PEER_GROUP_KEY_SLOTS) return nullptr;
    PeerGroupKeyEntry* entry = FindPeer(pAd, address);
    if (entry == nullptr || entry->Keys[keyIndex].KeyLen == 0) return nullptr;
    return entry->Replay;
}

// The default of 254 would lie outside a table of 128 WCIDs, whose last is 127; hence the row for
// that chip group.
USHORT ReservedGroupKeyWcid(const QXMPAdapter* pAd) {
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    for (const ReservedWcidRow& row : RESERVED_GROUP_KEY_WCIDS)
        if (row.Group == group) return row.Wcid;
    return RESERVED_GROUP_KEY_WCID_DEFAULT;
}

NDIS_STATUS QXMPSetOwnGroupKey(QXMPAdapter* pAd, const UCHAR* address, UCHAR keyIndex, ULONG, ULONG keyLength,
                               const UCHAR* keyMaterial) {
    if (keyIndex >= PEER_GROUP_KEY_SLOTS) return NDIS_STATUS_INVALID_DATA;
    CipherKey& slot = pAd->Security.Cfg.SharedKey[keyIndex];
    CipherKey& ap = pAd->Ap.MacTab.Content[STATION_AP_WCID].PairwiseKey;
    FillKey(&slot, keyLength, keyMaterial);
    FillKey(&ap, keyLength, keyMaterial);
    std::memcpy(slot.PeerAddr, address, MAC_ADDR_LEN);
    // Under any other status the slot keeps the cipher it had, and that cipher is what the access
    // point's record and the chip receive below.
    if (pAd->Security.Cfg.EncryptionStatus.Read() == ENCRYPTION_AES_ENABLED) slot.CipherAlg = CIPHER_AES;
    // The software record starts at 1, unlike the shared slot, which is set to 0 before it is
    // handed to the chip.
    SetTxTsc(&ap, 1);
    if (pAd->Ap.OpMode.Read() == OP_MODE_STA) {
        ap.CipherAlg = slot.CipherAlg;
        ap.KeyLen = slot.KeyLen;
    }
    // The chip counts this key's packet numbers from 0 in the reserved WCID's IV/EIV entry.
    SetTxTsc(&slot, 0);
    AsicAddSharedKeyEntry(pAd, ReservedGroupKeyWcid(pAd), 0, keyIndex, &slot, TRUE, TRUE);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "own ad hoc group key %u installed (%u bytes)", keyIndex, slot.KeyLen);
    return NDIS_STATUS_SUCCESS;
}

void QXMPInitCipherAttrib(QXMPAdapter* pAd, MacTableEntry* entry) {
    if (entry == nullptr) return;
    const USHORT wcid = entry->Aid;
    // The modulo keeps the index inside SharedKey whatever the configuration holds.
    const UCHAR defaultKey = pAd->Security.Cfg.DefaultKeyIndex % SHARE_KEY_NUM;
    const UCHAR keyIdOctet = static_cast<UCHAR>(defaultKey << IV_KEY_ID_SHIFT);
    const UCHAR sharedCipher = pAd->Security.Cfg.SharedKey[defaultKey].CipherAlg;
    // Points the WCID at the default shared key's cipher. The octet lands in the top byte of the
    // IV word: 0x20 becomes 0x20000000.
    auto useSharedKey = [&](UCHAR octet) {
        AsicUpdateWcidIvEiv(pAd, wcid, static_cast<ULONG>(octet) << IV_KEY_ID_BYTE_SHIFT, 0);
        AsicUpdateWcidAttribute(pAd, wcid, 0, sharedCipher, 0);
    };
    // The comparison relies on the numeric order of the authentication modes; renumbering them
    // would change which peers take this branch. Peers matching neither condition have their WCID
    // attribute removed, and their IV/EIV entry is not touched.
    if (entry->AuthMode <= AUTH_MODE_AUTO_SWITCH && entry->WepStatus == ENCRYPTION_WEP_ENABLED)
        useSharedKey(keyIdOctet);
    else if (entry->AuthMode == AUTH_MODE_WPA_NONE)
        useSharedKey(keyIdOctet | IV_WPA_NONE_BITS);
    else
        AsicRemoveWcidAttribute(pAd, wcid);
    // Done for every peer and last, so the cipher attribute is settled before the chip is given
    // the address for this WCID.
    AsicUpdateRxWcidTable(pAd, wcid, entry->Addr);
}
