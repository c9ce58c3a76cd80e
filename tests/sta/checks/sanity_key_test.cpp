// The checks of add-key and remove-key requests, with the shared-key slots the remove check
// clears.
#include "driver/sta/checks/key_sanity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/include/adapter.h"

namespace {

using Bytes = std::vector<UCHAR>;

// Flags in the top two bits of the KeyIndex word, combined with the key number in its low bits.
constexpr ULONG TRANSMIT = 0x80000000;
constexpr ULONG PAIRWISE = 0x40000000;
const UCHAR kAp[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const UCHAR kOther[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
const UCHAR kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Writes four bytes, low byte first. The caller must have sized the buffer to at least at + 4.
void PutLe32(Bytes& b, size_t at, ULONG v) {
    for (int i = 0; i < 4; ++i) b[at + i] = UCHAR(v >> (8 * i));
}

// NDIS_802_11_KEY: Length, KeyIndex, KeyLength, BSSID[6], 6 bytes of alignment, KeyRSC, material.
Bytes AddKey(ULONG keyIndex, ULONG keyLength, const UCHAR* bssid) {
    // The fixed part is 32 bytes: BSSID at 12, alignment at 18, KeyRSC at 24, material from 32.
    // Alignment, KeyRSC and material keep the 0xA5 fill.
    Bytes b(32 + keyLength, 0xA5);
    PutLe32(b, 0, ULONG(b.size()));
    PutLe32(b, 4, keyIndex);
    PutLe32(b, 8, keyLength);
    std::memcpy(&b[12], bssid, 6);
    return b;
}

// NDIS_802_11_REMOVE_KEY: Length, KeyIndex, BSSID at byte 8.
Bytes RemoveKey(ULONG keyIndex, const UCHAR* bssid) {
    // 8 + 6 = 14 bytes, so the request ends with the last byte of the BSSID.
    Bytes b(14, 0);
    PutLe32(b, 0, 14);
    PutLe32(b, 4, keyIndex);
    std::memcpy(&b[8], bssid, 6);
    return b;
}

struct KeyAdapter {
    std::unique_ptr<QXMPAdapter> ad = std::make_unique<QXMPAdapter>();
    QXMPAdapter* operator->() { return ad.get(); }
    // Every slot holds a 16-byte AES key of its own peer (slot 1: the access point).
    void FillSlots() {
        // Only the remove tests call this; the add tests run on slots left as constructed.
        for (ULONG i = 0; i < SHARE_KEY_NUM; ++i) {
            CipherKey& k = ad->Security.Cfg.SharedKey[i];
            k.CipherAlg = CIPHER_AES;
            k.KeyLen = 16;
            std::memcpy(k.PeerAddr, i == 1 ? kAp : kOther, 6);
            // The first byte is replaced so that no two slots share a peer: slot 0 gets 0x10, slot
            // 2 gets 0x12, and slot 1 keeps the 0x00 of kAp. A lookup by kAp can then match slot 1
            // alone.
            k.PeerAddr[0] = UCHAR(i == 1 ? 0x00 : 0x10 + i);
        }
    }
};

TEST(SanityKey, AddKeyTable) {
    struct Case {
        const char* name;
        ULONG authMode;
        ULONG pairCipher;
        UCHAR ieee8021xWep;
        ULONG ccxWord;
        ULONG keyIndex;
        ULONG keyLength;
        const UCHAR* bssid;
        NDIS_STATUS expected;
    };
    const NDIS_STATUS OK = NDIS_STATUS_SUCCESS, BAD = NDIS_STATUS_INVALID_DATA;
    const ULONG WEP = ENCRYPTION_WEP_ENABLED, TKIP = ENCRYPTION_TKIP_ENABLED, AES = ENCRYPTION_AES_ENABLED;
    // With WEP a pairwise key of 5 or 13 bytes passes, and one of 16 only when the 802.1X flag or
    // bit 1 of the control word is set. TKIP refuses 16 bytes and takes 32; AES takes 16. A
    // pairwise key also needs the transmit bit and a BSSID other than broadcast. Index 4 is the
    // highest accepted for both kinds. Bit 27 counts as part of the index, so 0x08000000 is
    // refused although its low byte is 0, while bit 29 is a flag and does not count.
    const Case cases[] = {
        {"wep pairwise 16 bytes refused", AUTH_MODE_OPEN, WEP, 0, 0, TRANSMIT | PAIRWISE, 16, kAp, BAD},
        {"wep pairwise 16 bytes from 802.1X", AUTH_MODE_OPEN, WEP, 1, 0, TRANSMIT | PAIRWISE, 16, kAp, OK},
        {"wep pairwise 16 bytes with fast-roaming keys", AUTH_MODE_OPEN, WEP, 0, 0x2, TRANSMIT | PAIRWISE, 16, kAp, OK},
        {"wep pairwise 5 bytes", AUTH_MODE_SHARED, WEP, 0, 0, TRANSMIT | PAIRWISE, 5, kAp, OK},
        {"wep pairwise 13 bytes", AUTH_MODE_OPEN, WEP, 0, 0, TRANSMIT | PAIRWISE, 13, kAp, OK},
        {"wep pairwise 6 bytes", AUTH_MODE_OPEN, WEP, 0, 0, TRANSMIT | PAIRWISE, 6, kAp, BAD},
        {"wpa tkip pairwise 16 bytes", AUTH_MODE_WPA_PSK, TKIP, 0, 0, TRANSMIT | PAIRWISE, 16, kAp, BAD},
        {"wpa tkip pairwise 32 bytes", AUTH_MODE_WPA_PSK, TKIP, 0, 0, TRANSMIT | PAIRWISE, 32, kAp, OK},
        {"wpa aes pairwise 16 bytes", AUTH_MODE_WPA2_PSK, AES, 0, 0, TRANSMIT | PAIRWISE, 16, kAp, OK},
        {"pairwise without the transmit bit", AUTH_MODE_WPA2_PSK, AES, 0, 0, PAIRWISE, 16, kAp, BAD},
        {"pairwise to broadcast", AUTH_MODE_WPA2_PSK, AES, 0, 0, TRANSMIT | PAIRWISE, 16, kBroadcast, BAD},
        {"pairwise index 4", AUTH_MODE_WPA2_PSK, AES, 0, 0, TRANSMIT | PAIRWISE | 4, 16, kAp, OK},
        {"pairwise index 5", AUTH_MODE_WPA2_PSK, AES, 0, 0, TRANSMIT | PAIRWISE | 5, 16, kAp, BAD},
        {"group index 4", AUTH_MODE_WPA2_PSK, AES, 0, 0, 4, 16, kBroadcast, OK},
        {"group index 5", AUTH_MODE_WPA2_PSK, AES, 0, 0, 5, 16, kBroadcast, BAD},
        {"group index in bit 27", AUTH_MODE_WPA2_PSK, AES, 0, 0, 0x08000000, 16, kBroadcast, BAD},
        {"group index 1 with the rsc flag (bit 29)", AUTH_MODE_WPA2_PSK, AES, 0, 0, 0x20000001, 16, kBroadcast, OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyAdapter ad;
        ad->Security.Cfg.AuthMode = c.authMode;
        ad->Security.Cfg.PairCipher = c.pairCipher;
        ad->Sta.Connect.Ieee8021xWep = c.ieee8021xWep;
        ad->Ext.Cfg.CcxControlWord.Write(c.ccxWord);
        const Bytes key = AddKey(c.keyIndex, c.keyLength, c.bssid);
        EXPECT_EQ(c.expected, AddKeySanity(ad.ad.get(), key.data(), ULONG(key.size())));
    }
}

TEST(SanityKey, AddKeyShorterThanItsFixedFieldsIsRefused) {
    KeyAdapter ad;
    // With no key material the buffer is exactly the 32-byte fixed part, so 31 is one byte short
    // of it.
    const Bytes key = AddKey(1, 0, kBroadcast);
    for (ULONG length : {0u, 31u})
        EXPECT_EQ(NDIS_STATUS_INVALID_DATA, AddKeySanity(ad.ad.get(), key.data(), length)) << length;
}

TEST(SanityKey, RemoveKeyTable) {
    struct Case {
        const char* name;
        ULONG authMode;
        ULONG keyIndex;
        const UCHAR* bssid;
        NDIS_STATUS expected;
        // At most one slot may change in a row, and the loop below checks the others for being
        // untouched.
        int clearedSlot;   // -1: no slot changes
    };
    // WEP uses the whole index word, so 0x101 is refused. A WPA group key uses only bits 0 to 7,
    // so 0x102 clears slot 2. A WPA pairwise key is found by its BSSID: index 0 with kAp clears
    // slot 1, and an address no slot holds gives NDIS_STATUS_FAILURE instead of the invalid-data
    // status.
    const Case cases[] = {
        {"wep slot 2", AUTH_MODE_OPEN, 2, kBroadcast, NDIS_STATUS_SUCCESS, 2},
        {"wep slot 0", AUTH_MODE_SHARED, 0, kBroadcast, NDIS_STATUS_SUCCESS, 0},
        {"wep transmit bit", AUTH_MODE_OPEN, TRANSMIT | 2, kBroadcast, NDIS_STATUS_INVALID_DATA, -1},
        {"wep index 4 names no slot", AUTH_MODE_OPEN, 4, kBroadcast, NDIS_STATUS_INVALID_DATA, -1},
        {"wep index 5", AUTH_MODE_OPEN, 5, kBroadcast, NDIS_STATUS_INVALID_DATA, -1},
        {"wep index above bit 7", AUTH_MODE_OPEN, 0x101, kBroadcast, NDIS_STATUS_INVALID_DATA, -1},
        {"wpa transmit bit", AUTH_MODE_WPA2_PSK, TRANSMIT | PAIRWISE, kAp, NDIS_STATUS_INVALID_DATA, -1},
        {"wpa pairwise by bssid", AUTH_MODE_WPA2_PSK, PAIRWISE, kAp, NDIS_STATUS_SUCCESS, 1},
        {"wpa pairwise unknown bssid", AUTH_MODE_WPA_PSK, PAIRWISE, kBroadcast, NDIS_STATUS_FAILURE, -1},
        {"wpa group slot 3", AUTH_MODE_WPA2_PSK, 3, kBroadcast, NDIS_STATUS_SUCCESS, 3},
        {"wpa group index from bits 0-7", AUTH_MODE_WPA2_PSK, 0x102, kBroadcast, NDIS_STATUS_SUCCESS, 2},
        {"wpa group index 4 names no slot", AUTH_MODE_WPA2_PSK, 4, kBroadcast, NDIS_STATUS_INVALID_DATA, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyAdapter ad;
        ad.FillSlots();
        ad->Security.Cfg.AuthMode = c.authMode;
        ad->Security.Cfg.PortSecured.Write(PORT_SECURED);   // the field after the table: never written
        const Bytes request = RemoveKey(c.keyIndex, c.bssid);
        EXPECT_EQ(c.expected, RemoveKeySanity(ad.ad.get(), request.data(), ULONG(request.size())));
        for (int i = 0; i < int(SHARE_KEY_NUM); ++i) {
            const CipherKey& k = ad->Security.Cfg.SharedKey[i];
            // A cleared slot has both its cipher and its key length reset; the rest must still
            // hold AES and 16.
            EXPECT_EQ(i == c.clearedSlot ? CIPHER_NONE : CIPHER_AES, k.CipherAlg) << "slot " << i;
            EXPECT_EQ(i == c.clearedSlot ? 0 : 16, k.KeyLen) << "slot " << i;
        }
        // Matters most for index 4, one past the last slot, where a clear would land outside the
        // table.
        EXPECT_EQ(PORT_SECURED, ad->Security.Cfg.PortSecured.Read());
    }
}

// The BSSID fills bytes 8 to 13, so a length of 13 leaves out its last byte. The buffer still
// holds all of kAp, which would match slot 1, so an AES cipher there afterwards shows that the
// request was refused before any slot was cleared.
TEST(SanityKey, RemoveKeyWithoutItsBssidIsRefused) {
    KeyAdapter ad;
    ad.FillSlots();
    ad->Security.Cfg.AuthMode = AUTH_MODE_WPA2_PSK;
    const Bytes request = RemoveKey(PAIRWISE, kAp);
    EXPECT_EQ(NDIS_STATUS_INVALID_DATA, RemoveKeySanity(ad.ad.get(), request.data(), 13));
    EXPECT_EQ(CIPHER_AES, ad->Security.Cfg.SharedKey[1].CipherAlg);
}

}  // namespace
