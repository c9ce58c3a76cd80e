// Key removal by index, by peer and of integrity group keys, the refusals, removal of every
// key, and the per-peer key of the command thread's WEP request.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/security/key_install_wcid.h"
#include "tests/security/key_install_support.h"

using namespace key_test;

namespace {

// Legacy-map address of BSS 0's and BSS 1's shared-key modes, four bits per key: slot n of BSS 0
// sits at bit 4 * n and BSS 1 takes the upper half. It fits these tests because KeyRig builds a
// D4BC unless told otherwise; a chip on the new map keeps the word elsewhere.
constexpr uint32_t MODE_WORD = LEGACY_MAP.mode;  // D4BC

// Fills the adapter's in-memory slot only. The chip's mode word is untouched, so a test that
// checks nibbles has to write that word itself, in agreement with the ciphers given here.
void Seed(KeyRig& rig, ULONG slot, const uint8_t* peer, UCHAR cipher) {
    CipherKey& k = rig.Shared(slot);
    k.KeyLen = 16;
    k.CipherAlg = cipher;
    std::memcpy(k.PeerAddr, peer, 6);
}

TEST(KeyRemove, RequestsAndResults) {
    struct Case {
        const char* name;
        ULONG keyIndex;
        const uint8_t* bssid;
        NDIS_STATUS status;
        int emptied;         // slot emptied, -1 none
    };
    // Slots 1 and 3 both name kPeer, so the pairwise case shows that the search stops at slot 1
    // and that the 3 in its index selects nothing. The group case passes a BSSID no slot holds,
    // which shows that the index alone decides there.
    const Case cases[] = {
        {"transmit flag", TX | 1, kBroadcast, NDIS_STATUS_INVALID_DATA, -1},
        {"index 6", 6, kBroadcast, NDIS_STATUS_INVALID_DATA, -1},
        {"group key by index", 2, kStranger, NDIS_STATUS_SUCCESS, 2},
        {"pairwise by peer: the first slot that names it", PAIR | 3, kPeer, NDIS_STATUS_SUCCESS, 1},
        {"pairwise by a peer no slot names", PAIR, kStranger, NDIS_STATUS_FAILURE, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyRig rig;
        Seed(rig, 0, kAp, CIPHER_AES);
        Seed(rig, 1, kPeer, CIPHER_TKIP);
        Seed(rig, 2, kBroadcast, CIPHER_AES);
        Seed(rig, 3, kPeer, CIPHER_WEP128);
        rig.Device().WriteMac32(MODE_WORD, 0x2434);  // key 3 WEP128, key 2 AES, key 1 TKIP, key 0 AES
        CipherKey before[SHARE_KEY_NUM];
        // A byte copy, because the untouched slots are later compared with memcmp over the whole
        // structure, padding included.
        std::memcpy(before, rig->Security.Cfg.SharedKey, sizeof(before));

        EXPECT_EQ(c.status, rig.Remove(c.keyIndex, c.bssid));
        for (int slot = 0; slot < 4; ++slot) {
            SCOPED_TRACE(slot);
            const CipherKey& k = rig.Shared(slot);
            // An emptied value of -1 matches no slot, so a refused request must leave all four as
            // they were.
            if (slot == c.emptied) {
                EXPECT_EQ(0, k.KeyLen);
                EXPECT_EQ(CIPHER_NONE, k.CipherAlg);
                // Removing slot 1 turns 0x2434 into 0x2404: its nibble goes from 3 to 0 and the
                // neighbours keep theirs.
                EXPECT_EQ(0u, (rig.Word(MODE_WORD) >> (4 * slot)) & 0xF);
            } else {
                EXPECT_EQ(0, std::memcmp(&before[slot], &k, sizeof(k)));
                EXPECT_EQ((0x2434u >> (4 * slot)) & 0xF, (rig.Word(MODE_WORD) >> (4 * slot)) & 0xF);
            }
        }
    }
}

TEST(KeyRemove, IntegrityGroupKeyAndShortRecord) {
    KeyRig rig;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(4, Material(16, 0x01), kBroadcast, 0x0102));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(5, Material(16, 0x02), kBroadcast, 0x0304));
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Remove(4, kBroadcast));
    // Integrity keys have indexes 4 and 5 and are stored from 0, so index 4 is Igtk[0] and index 5
    // is Igtk[1].
    EXPECT_EQ(Bytes(16, 0), Of(rig->Security.Keys.Igtk[0], 16));
    EXPECT_EQ(Bytes(6, 0), Of(rig->Security.Keys.IgtkIpn[0], 6));
    EXPECT_EQ(Material(16, 0x02), Of(rig->Security.Keys.Igtk[1], 16)) << "slot 5 stays";

    // The BSSID is part of the record: 13 bytes do not hold it.
    const Bytes record = RemoveKeyRecord(5, kBroadcast);
    // The record's own Length field still says 14; the refusal comes from the buffer length passed
    // in, which cuts off the last BSSID byte.
    EXPECT_EQ(NDIS_STATUS_INVALID_DATA, QXMPWPARemoveKey(rig.Ad(), record.data(), 13));
    EXPECT_EQ(Material(16, 0x02), Of(rig->Security.Keys.Igtk[1], 16));
}

TEST(KeyRemove, AllKeys) {
    KeyRig rig;
    for (ULONG slot = 0; slot < 4; ++slot) Seed(rig, slot, kPeer, CIPHER_AES);
    // All eight nibbles start as AES, so clearing too much would show in the upper half.
    rig.Device().WriteMac32(MODE_WORD, 0x44444444);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(4, Material(16, 0x01), kBroadcast, 7));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(5, Material(16, 0x02), kBroadcast, 8));
    QXMPWPARemoveAllKeys(rig.Ad());
    for (ULONG slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(0, rig.Shared(slot).KeyLen);
        EXPECT_EQ(CIPHER_NONE, rig.Shared(slot).CipherAlg);
    }
    EXPECT_EQ(0x44440000u, rig.Word(MODE_WORD)) << "BSS 0's nibbles cleared, BSS 1's kept";
    for (ULONG slot = 0; slot < 2; ++slot) {
        EXPECT_EQ(Bytes(16, 0), Of(rig->Security.Keys.Igtk[slot], 16));
        EXPECT_EQ(Bytes(6, 0), Of(rig->Security.Keys.IgtkIpn[slot], 6));
    }
}

// The per-peer key: material over key, receive and transmit Michael keys in that order.
TEST(KeyWcid, PerPeerKeyRecordAndTables) {
    KeyRig rig;
    CipherKey& r = rig.ApKey();
    // The add-key record carries no cipher, so it must already be in the peer's entry; the
    // attribute word checked below is built from it.
    r.CipherAlg = CIPHER_WEP128;
    // Stale counter and IV/EIV bytes make it visible that the install restarts both.
    std::memset(r.TxTsc, 0x99, 6);
    rig.Fill(LEGACY_MAP.ivEiv + 8, 8, 0xEE);
    const Bytes m = Material(13, 0x51);
    // The receive counter 0x0A0B is sent without the RSC flag, so it must not reach RxTsc.
    const Bytes record = AddKeyRecord(TX | 3, m, kAp, 0x0A0B);
    QXMPSetWcidKey(rig.Ad(), 1, record.data(), static_cast<ULONG>(record.size()));
    EXPECT_EQ(13, r.KeyLen);
    EXPECT_EQ(m, Of(r.Key, 13));
    EXPECT_EQ(Bytes({1, 0, 0, 0, 0, 0}), Of(r.TxTsc, 6));
    EXPECT_EQ(Bytes(6, 0), Of(r.RxTsc, 6)) << "RSC not marked valid";
    EXPECT_EQ(m, rig.Mem(LEGACY_MAP.pairwise + 32, 13));
    EXPECT_EQ(m, rig.Mem(LEGACY_MAP.shared + 32 * 3, 13));
    // Byte 3 is the key-id octet: index 3 in its top two bits gives 0xC0, without the 0x20 ExtIV
    // bit a TKIP key has.
    EXPECT_EQ(Bytes({0, 0, 0, 3 << 6, 0, 0, 0, 0}), rig.Mem(LEGACY_MAP.ivEiv + 8, 8));
    EXPECT_EQ(0x04u, rig.Word(LEGACY_MAP.attribute + 4)) << "WEP128, shared table, BSS 0";

    // A record that announces more material than it holds changes nothing.
    const CipherKey before = r;
    // The record is 32 + 13 = 45 bytes; passing 44 leaves the last key byte outside the buffer.
    QXMPSetWcidKey(rig.Ad(), 1, record.data(), static_cast<ULONG>(record.size() - 1));
    EXPECT_EQ(0, std::memcmp(&before, &r, sizeof(r)));
    // Key index above 4: nothing happens.
    const Bytes high = AddKeyRecord(TX | 5, m, kAp);
    QXMPSetWcidKey(rig.Ad(), 1, high.data(), static_cast<ULONG>(high.size()));
    EXPECT_EQ(0, std::memcmp(&before, &r, sizeof(r)));
}

}  // namespace
