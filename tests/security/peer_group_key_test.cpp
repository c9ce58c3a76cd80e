// Ad hoc WPA2 group keys: one set of four group keys per peer (16 peers), looked up by the
// receive path by transmitter address and key index; the own group key under the reserved
// WCID (254, 126 on E1A4); and the cipher attributes of a new ad hoc peer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/peer/mac_table.h"
#include "driver/radio/key_table_layout.h"
#include "driver/security/peer_group_keys.h"
#include "tests/security/key_install_support.h"

namespace {

using key_test::Bytes;
using key_test::KeyRig;
using key_test::Material;
using key_test::Of;

// Addresses differ only in the last byte, so a look-up that compared fewer than six bytes would
// confuse two peers.
Bytes Peer(uint8_t n) { return {0x02, 0xB0, 0x00, 0x00, 0x00, n}; }

// A rig preset to WPA2-PSK with AES, under which a store is accepted. Store and Delete use the
// same driver call: a key length of 0 with a null key means deletion. The helpers take a peer
// number and build the address themselves.
class AdhocKeyRig : public KeyRig {
public:
    explicit AdhocKeyRig(const char* chip = "D4BC") : KeyRig(chip) { SetSecurity(AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED); }
    NDIS_STATUS Store(uint8_t peer, UCHAR index, const Bytes& key) {
        const Bytes a = Peer(peer);
        return QXMPSetPeerGroupKey(Ad(), 0, a.data(), index, 0, ULONG(key.size()), key.data());
    }
    NDIS_STATUS Delete(uint8_t peer) {
        const Bytes a = Peer(peer);
        return QXMPSetPeerGroupKey(Ad(), 0, a.data(), 0, 0, 0, nullptr);
    }
    // Returns the start of the peer's four key records, not the record asked for. The index only
    // decides whether the look-up succeeds, so callers must index the result themselves.
    CipherKey* Lookup(uint8_t peer, UCHAR index) {
        const Bytes a = Peer(peer);
        return QXMPLookupPeerGroupKey(Ad(), a.data(), index);
    }
    PeerGroupKeyTable& Table() { return Ad()->Security.PeerGroupKeys; }
    // Four bits per key, with the shift done before the mask: key 2 of BSS 0 is in bits 8-11 of
    // the word.
    UCHAR ModeNibble(ULONG keyIndex) { return UCHAR(Word(SharedKeyModeAddress(Ad(), 0)) >> (4 * keyIndex) & 0xF); }
};

TEST(PeerGroupKey, StoreResults) {
    struct Case {
        const char* name;
        ULONG authMode;
        uint8_t peers;        // peers stored first (key 0 each)
        bool remove;          // then a deletion (key length 0) for a new peer, else a store
        UCHAR index;
        NDIS_STATUS expected;
    } cases[] = {
        {"WPA2-PSK store", AUTH_MODE_WPA2_PSK, 0, false, 0, NDIS_STATUS_SUCCESS},
        {"WPA-PSK", AUTH_MODE_WPA_PSK, 0, false, 0, NDIS_STATUS_FAILURE},
        {"WPA-None", AUTH_MODE_WPA_NONE, 0, false, 0, NDIS_STATUS_FAILURE},
        {"deletion of an unknown peer", AUTH_MODE_WPA2_PSK, 3, true, 0, NDIS_STATUS_INVALID_DATA},
        {"17th peer", AUTH_MODE_WPA2_PSK, 16, false, 0, NDIS_STATUS_RESOURCES},
        {"16th peer", AUTH_MODE_WPA2_PSK, 15, false, 0, NDIS_STATUS_SUCCESS},
        {"key index 4 (beyond the four records)", AUTH_MODE_WPA2_PSK, 0, false, 4, NDIS_STATUS_INVALID_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdhocKeyRig rig;
        // Seeds peers 0, 1, 2 and so on. None of them is 0xEE, so the request under test always
        // comes from a new peer.
        for (uint8_t p = 0; p < c.peers; ++p) ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Store(p, 0, Material(16, p)));
        // The mode changes only after the seeding, because under the refused modes the seeding
        // stores themselves would fail.
        rig->Security.Cfg.AuthMode = c.authMode;
        const NDIS_STATUS got = c.remove ? rig.Delete(0xEE) : rig.Store(0xEE, c.index, Material(16, 0x40));
        EXPECT_EQ(c.expected, got);
        // A refused store must leave nothing that a look-up could find, and a successful one must
        // be found at once.
        EXPECT_EQ(c.expected == NDIS_STATUS_SUCCESS, rig.Lookup(0xEE, c.index) != nullptr);
    }
}

TEST(PeerGroupKey, StoredRecordAndCounting) {
    AdhocKeyRig rig;
    const Bytes first = Material(16, 0x10), second = Material(16, 0x20);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Store(7, 1, first));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Store(7, 1, second));   // the same peer and index again
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Store(7, 2, first));
    // Two stores for index 1 and one for index 2 make 3, although there is one peer with two keys.
    // Count is therefore not the number of peers.
    EXPECT_EQ(3u, rig.Table().Count.Read()) << "every store counts";
    int entries = 0;
    // Valid reads as 0 or 1, so the sum is the number of entries in use.
    for (const PeerGroupKeyEntry& e : rig.Table().Entry) entries += e.Valid.Read();
    EXPECT_EQ(1, entries) << "updated in place";
    // The pointer stays good across the next store, which writes record 3 of the same entry; the
    // test reads that record through it.
    CipherKey* keys = rig.Lookup(7, 1);
    ASSERT_NE(nullptr, keys);
    EXPECT_EQ(keys, rig.Lookup(7, 2)) << "the peer's four records";
    EXPECT_EQ(second, Of(keys[1].Key, 16));
    EXPECT_EQ(CIPHER_AES, keys[1].CipherAlg);
    EXPECT_EQ(16, keys[1].KeyLen);
    EXPECT_EQ(Bytes({1, 0, 0, 0, 0, 0}), Of(keys[1].TxTsc, 6));
    EXPECT_EQ(Peer(7), Of(rig.Table().Entry[0].PeerAddr, 6));

    // The configured cipher decides, not the argument: without AES no cipher.
    rig.SetSecurity(AUTH_MODE_WPA2_PSK, ENCRYPTION_TKIP_ENABLED);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Store(7, 3, Material(32, 1)));
    EXPECT_EQ(CIPHER_NONE, keys[3].CipherAlg);
    EXPECT_EQ(16, keys[3].KeyLen) << "a record holds at most 16 key bytes";

    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Delete(7));
    // Four stores brought the count to 4, and the deletion takes off one even though it removes
    // three key records.
    EXPECT_EQ(3u, rig.Table().Count.Read()) << "a deletion counts down by one";
    EXPECT_EQ(nullptr, rig.Lookup(7, 1));
    // Deletion zeroes the whole entry, address and keys included, and does not merely clear its
    // valid mark.
    EXPECT_EQ(Bytes(sizeof(PeerGroupKeyEntry), 0), Of(reinterpret_cast<const UCHAR*>(&rig.Table().Entry[0]), sizeof(PeerGroupKeyEntry)));
}

TEST(PeerGroupKey, LookupRefusals) {
    AdhocKeyRig rig;
    EXPECT_EQ(nullptr, rig.Lookup(1, 0)) << "empty table";
    // Only record 0 of peer 1 is filled, which is why index 1 of the same peer is expected to fail
    // as an empty record.
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Store(1, 0, Material(16, 1)));
    struct Case {
        const char* name;
        uint8_t peer;
        UCHAR index;
    } cases[] = {{"unknown peer", 2, 0}, {"empty key record", 1, 1}, {"key index 4", 1, 4}, {"key index 255", 1, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nullptr, rig.Lookup(c.peer, c.index));
    }
    // The entry itself is still valid here; setting the count to 0 is enough to hide it from the
    // look-up.
    rig.Table().Count.Write(0);
    EXPECT_EQ(nullptr, rig.Lookup(1, 0)) << "count 0 bounds the look-up";
}

TEST(PeerGroupKey, LookupSkipsInvalidEntriesWithoutCountingThem) {
    AdhocKeyRig rig;
    for (uint8_t p = 0; p < 16; ++p) ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Store(p, 0, Material(16, p)));
    // Leaves one valid entry in the last slot and a count of 1. A look-up that stopped after as
    // many slots as the count says would give up at entry 0 and never reach entry 15.
    for (uint8_t p = 0; p < 15; ++p) ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Delete(p));
    ASSERT_EQ(1u, rig.Table().Count.Read());
    ASSERT_EQ(1, rig.Table().Entry[15].Valid.Read());
    ASSERT_NE(nullptr, rig.Lookup(15, 0));
    EXPECT_EQ(Material(16, 15), Of(rig.Lookup(15, 0)[0].Key, 16));
}

TEST(PeerGroupKey, StoringHandsTheKeyIndexToSoftware) {
    AdhocKeyRig rig;
    const USHORT mode = SharedKeyModeAddress(rig.Ad(), 0);
    // Each hex digit is one key's cipher, so the four bytes set eight keys to 4. Starting from all
    // of them set shows exactly which one the store clears.
    rig.Device().WriteMacBytes(mode, Bytes({0x44, 0x44, 0x44, 0x44}));   // AES on BSS 0 and 1, keys 0-3
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Store(3, 2, Material(16, 3)));
    // A zero cipher takes the key index away from the chip, since one shared entry cannot hold a
    // different group key for each peer.
    EXPECT_EQ(0, rig.ModeNibble(2));
    for (ULONG k : {0u, 1u, 3u}) EXPECT_EQ(4, rig.ModeNibble(k)) << "key " << k;
    EXPECT_EQ(0x4444u, rig.Word(mode) >> 16) << "BSS 1";
}

TEST(PeerGroupKey, ReplayWindowStartsOverWithEachKey) {
    AdhocKeyRig rig;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Store(5, 1, Material(16, 1)));
    const Bytes a = Peer(5);
    // As with the key look-up, the result is the peer's whole array and has to be indexed by the
    // key.
    RxReplayWindow* windows = QXMPLookupPeerGroupReplay(rig.Ad(), a.data(), 1);
    ASSERT_NE(nullptr, windows);
    RxReplayWindow* window = &windows[1];
    EXPECT_TRUE(RxReplayAccept(*window, 0, 100));
    // Accepting number 100 recorded it, so the same number is no longer fresh.
    EXPECT_FALSE(RxReplayIsFresh(*window, 0, 100));
    EXPECT_EQ(nullptr, QXMPLookupPeerGroupReplay(rig.Ad(), a.data(), 2)) << "no key 2";
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Store(5, 2, Material(16, 3)));
    EXPECT_TRUE(RxReplayIsFresh(windows[2], 0, 1)) << "key 2 keeps its own window";
    EXPECT_FALSE(RxReplayIsFresh(*window, 0, 100)) << "storing key 2 leaves key 1's window";
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Store(5, 1, Material(16, 2)));
    // Number 1 lies far below the 100 already accepted, so it counts as fresh only because the
    // store reset the window.
    EXPECT_TRUE(RxReplayIsFresh(*window, 0, 1)) << "a new key: every number fresh again";
}

TEST(PeerGroupKey, OwnGroupKeyUnderTheReservedWcid) {
    struct Case {
        const char* chip;
        USHORT wcid;
    } cases[] = {{"D4BC", 254}, {"E1B3", 254}, {"E1A4", 126}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        AdhocKeyRig rig(c.chip);
        EXPECT_EQ(c.wcid, ReservedGroupKeyWcid(rig.Ad()));
        const Bytes own = {0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
        const Bytes key = Material(16, 0x77);
        // Fills the IV entry with 0xEE first, so the zero bytes expected below must really have
        // been written.
        rig.Fill(IvEivAddress(rig.Ad(), c.wcid), 8, 0xEE);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, QXMPSetOwnGroupKey(rig.Ad(), own.data(), 2, 0, 16, key.data()));
        const CipherKey& slot = rig.Shared(2);
        EXPECT_EQ(key, Of(slot.Key, 16));
        EXPECT_EQ(16, slot.KeyLen);
        EXPECT_EQ(own, Of(slot.PeerAddr, 6));
        EXPECT_EQ(CIPHER_AES, slot.CipherAlg);
        // The shared record starts its transmit counter at 0, while the access point's record
        // starts at 1; the chip's IV entry agrees with the 0.
        EXPECT_EQ(Bytes(6, 0), Of(slot.TxTsc, 6));
        EXPECT_EQ(key, Of(rig.ApKey().Key, 16));
        EXPECT_EQ(Bytes({1, 0, 0, 0, 0, 0}), Of(rig.ApKey().TxTsc, 6));
        EXPECT_EQ(CIPHER_AES, rig.ApKey().CipherAlg);
        // The own key goes into the pairwise table at the reserved WCID, so its address is derived
        // in the same way as a peer's.
        EXPECT_EQ(key, rig.Mem(PairwiseKeyAddress(rig.Ad(), c.wcid), 16));
        // Transmit counter 0 in the chip's IV word (counter byte 1, seed, counter byte 0, key-id
        // octet: index 2 with the extended IV) and a zero extended IV.
        EXPECT_EQ(Bytes({0x00, 0x20, 0x00, (2 << 6) | 0x20, 0, 0, 0, 0}), rig.Mem(IvEivAddress(rig.Ad(), c.wcid), 8));
    }
}

TEST(PeerGroupKey, CipherAttributesOfANewPeer) {
    struct Case {
        const char* name;
        ULONG authMode;
        ULONG wepStatus;
        bool shared;          // the attribute names the shared key's cipher
        // Compared only in the rows with shared set. 2 << 6 puts key index 2 in the top two bits,
        // 0x80; the added 0x20 announces an extended IV, which gives 0xA0.
        UCHAR keyIdOctet;
    } cases[] = {
        {"open WEP", AUTH_MODE_OPEN, ENCRYPTION_WEP_ENABLED, true, 2 << 6},
        {"shared WEP", AUTH_MODE_SHARED, ENCRYPTION_WEP_ENABLED, true, 2 << 6},
        {"WPA-None", AUTH_MODE_WPA_NONE, ENCRYPTION_TKIP_ENABLED, true, (2 << 6) | 0x20},
        {"WPA2-PSK", AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, false, 0},
        {"open, no cipher", AUTH_MODE_OPEN, ENCRYPTION_DISABLED, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdhocKeyRig rig;
        rig->Security.Cfg.DefaultKeyIndex = 2;
        // The cipher is set in the default key's record without installing a key. The WPA-None row
        // expects WEP128 as well, although its peer is set to TKIP, so the attribute must come
        // from this record.
        rig.Shared(2).CipherAlg = CIPHER_WEP128;
        const Bytes peer = Peer(9);
        MacTableEntry* entry = MacTableInsertEntry(rig.Ad(), peer.data(), FALSE);
        ASSERT_NE(nullptr, entry);
        entry->AuthMode = c.authMode;
        entry->WepStatus = c.wepStatus;
        const USHORT wcid = entry->Aid;
        rig.Fill(IvEivAddress(rig.Ad(), wcid), 8, 0xEE);
        QXMPInitCipherAttrib(rig.Ad(), entry);
        const uint32_t attribute = rig.Word(WcidAttributeAddress(rig.Ad(), wcid));
        if (c.shared) {
            // Bit 0 is clear for the shared table and the cipher starts at bit 1, hence the shift
            // by one.
            EXPECT_EQ(uint32_t(CIPHER_WEP128) << 1, attribute) << "BSS 0, shared table";
            EXPECT_EQ(Bytes({0, 0, 0, c.keyIdOctet, 0, 0, 0, 0}), rig.Mem(IvEivAddress(rig.Ad(), wcid), 8));
        } else {
            // The pairwise bit alone, with cipher 0: the peer has no usable key yet.
            EXPECT_EQ(1u, attribute) << "invalid";
        }
        // Checked in all rows: the peer's address is in the chip's receive table whether or not a
        // cipher was set.
        EXPECT_EQ(peer, rig.Mem(RxWcidEntryAddress(wcid), 6));
    }
    AdhocKeyRig rig;
    // There is no result to compare; the test passes if the call returns without touching the null
    // entry.
    QXMPInitCipherAttrib(rig.Ad(), nullptr);   // no entry: nothing
}

}  // namespace
