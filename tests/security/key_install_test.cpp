// The key installer's decisions: which requests it refuses (and that a refusal changes
// nothing), where the Michael keys come from, which cipher a key gets, the integrity group
// keys, the port state, the held transmission, roaming group keys, the early frame and the
// failure of an ad hoc peer without room in the MAC table. Expected values come from the NDIS
// add-key layout and the installer's rules, not from the code.
#include <gtest/gtest.h>

#include <array>

#include <cstring>
#include <string>

#include "driver/include/p2p_control.h"
#include "driver/include/shared_field.h"
#include "driver/peer/mac_table.h"
#include "driver/security/key_install_request.h"
#include "tests/security/key_install_support.h"
#include "tests/support/mlme_station_support.h"

using namespace key_test;

namespace {

// ---- Refusals ----

struct Refusal {
    const char* name;
    ULONG keyIndex;
    size_t keyLength;
    const uint8_t* bssid;
    // Written to the live settings before the snapshot, so the row's own set-up is not mistaken
    // for a change made by the installer.
    ULONG pairCipher;
    long lengthAdjust;  // added to the record's true length when handed over
};

TEST(KeyInstall, RefusedRequestsChangeNothing) {
    const Refusal cases[] = {
        {"pairwise with index 1", TX | PAIR | 1, 16, kAp, ENCRYPTION_AES_ENABLED, 0},
        {"pairwise without the transmit flag", PAIR, 16, kAp, ENCRYPTION_AES_ENABLED, 0},
        {"pairwise for the broadcast address", TX | PAIR, 16, kBroadcast, ENCRYPTION_AES_ENABLED, 0},
        {"TKIP pairwise key of 16 bytes", TX | PAIR, 16, kAp, ENCRYPTION_TKIP_ENABLED, 0},
        {"TKIP pairwise key of 31 bytes", TX | PAIR, 31, kAp, ENCRYPTION_TKIP_ENABLED, 0},
        {"group key of an unknown peer", 1, 16, kStranger, ENCRYPTION_AES_ENABLED, 0},
        {"group key index 6", 6, 16, kBroadcast, ENCRYPTION_AES_ENABLED, 0},
        {"group key index 255", 255, 16, kBroadcast, ENCRYPTION_AES_ENABLED, 0},
        {"record one byte short of its material", 1, 16, kBroadcast, ENCRYPTION_AES_ENABLED, -1},
        {"record of its fixed part only", 1, 16, kBroadcast, ENCRYPTION_AES_ENABLED, -16},
        {"record shorter than its fixed part", 1, 0, kBroadcast, ENCRYPTION_AES_ENABLED, -1},
    };
    // One rig serves all rows. Each row is compared with the state just before its own call, so a
    // leak shows up under the name of the row that caused it.
    KeyRig rig;
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        rig->Security.Cfg.PairCipher = c.pairCipher;
        std::array<unsigned char, sizeof(SecuritySettings)> before;
        // The settings are compared as raw bytes, so a change to any field is caught without
        // listing the fields. The cast to a void pointer marks the byte copy of a class object as
        // intended.
        std::memcpy(before.data(), static_cast<const void*>(&rig->Security.Cfg), sizeof(SecuritySettings));
        // This has to be a copy. A reference would follow a change made by the installer, and the
        // later comparison would check the record against itself.
        const CipherKey apBefore = rig.ApKey();
        const ULONG flagsBefore = AdapterFlagsRead(rig->AdapterFlags);
        // Drops the writes recorded by earlier set-up, so an empty list afterwards speaks for this
        // call alone.
        rig.Watch().Clear();

        const Bytes record = AddKeyRecord(c.keyIndex, Material(c.keyLength, 0x40), c.bssid);
        // Only the stated length shrinks; the buffer keeps the whole record. With 16 key bytes, -1
        // cuts into the material and -16 leaves just the fixed part. With no key bytes, -1 cuts
        // into the fixed part itself. The sum is signed so that a negative adjustment is a plain
        // subtraction.
        const ULONG length = static_cast<ULONG>(static_cast<long>(record.size()) + c.lengthAdjust);
        // The installer is called directly here because the length handed over must be able to
        // differ from the size of the record.
        EXPECT_EQ(NDIS_STATUS_INVALID_DATA, QXMPWPAAddKeyProc(rig.Ad(), record.data(), length));

        EXPECT_EQ(0, std::memcmp(before.data(), static_cast<const void*>(&rig->Security.Cfg), sizeof(SecuritySettings))) << "security settings";
        EXPECT_EQ(0, std::memcmp(&apBefore, &rig.ApKey(), sizeof(apBefore))) << "the access point's key";
        // Covers the adapter flags as a whole, so a refusal that left ADAPTER_FLAG_ADD_KEY raised
        // would fail here.
        EXPECT_EQ(flagsBefore, AdapterFlagsRead(rig->AdapterFlags));
        EXPECT_TRUE(rig.Watch().Writes().empty()) << "no register written";
    }
}

// A group key is taken for the broadcast address, the current BSSID (even when that one is not
// in the MAC table) and any peer in the MAC table.
TEST(KeyInstall, GroupKeyPeersAccepted) {
    KeyRig rig;
    // A precondition of the kAp round: were the access point in the table, its acceptance would
    // not show that the current BSSID is enough by itself.
    ASSERT_EQ(nullptr, MacTableLookup(rig.Ad(), kAp)) << "the current BSSID is not in the table";
    // Puts kPeer in the table so that its round passes by table membership. The refusal test gives
    // the opposite case with kStranger, which is turned down.
    ASSERT_NE(nullptr, MacTableInsertEntry(rig.Ad(), kPeer, TRUE));
    for (const uint8_t* bssid : {kBroadcast, kAp, kPeer}) {
        SCOPED_TRACE(std::to_string(bssid[1]));
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Add(2, Material(16, 0x10), bssid));
        // All three rounds write key 2, so the address found here must have replaced the one of
        // the round before.
        EXPECT_EQ(0, std::memcmp(rig.Shared(2).PeerAddr, bssid, 6));
    }
}

// ---- Michael keys ----

struct MicCase {
    const char* name;
    ULONG auth;
    ULONG flags;        // added to the key index
    // Offsets into the 32 bytes of key material, where each Michael key is 8 bytes long: 16
    // selects bytes 16-23 and 24 selects bytes 24-31.
    size_t rxFrom, txFrom;
};

TEST(KeyInstall, MichaelKeysComeFromTheRuleOfTheMode) {
    const MicCase cases[] = {
        {"WPA-None: both from 16-23", AUTH_MODE_WPA_NONE, 0, 16, 16},
        {"WPA-None wins over authenticator order", AUTH_MODE_WPA_NONE, AUTH_ORDER, 16, 16},
        {"authenticator order", AUTH_MODE_WPA_PSK, AUTH_ORDER, 24, 16},
        {"supplicant order", AUTH_MODE_WPA_PSK, 0, 16, 24},
    };
    for (const MicCase& c : cases) {
        SCOPED_TRACE(c.name);
        KeyRig rig;
        rig.SetSecurity(c.auth, ENCRYPTION_TKIP_ENABLED);
        const Bytes m = Material(32, 0x80);
        // Group keys are used, so the rows test the record in the shared table. The pairwise side,
        // where two records differ, has its own test below.
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(1 | c.flags, m, kBroadcast));
        const CipherKey& k = rig.Shared(1);
        // The expected values are cut from the material that was handed in, so the check is about
        // offsets and not about particular byte values.
        EXPECT_EQ(Slice(m, 0, 16), Of(k.Key, 16));
        EXPECT_EQ(Slice(m, c.rxFrom, 8), Of(k.RxMic, 8));
        EXPECT_EQ(Slice(m, c.txFrom, 8), Of(k.TxMic, 8));
        // The other 16 of the 32 bytes are the two 8-byte Michael keys and do not count as key.
        EXPECT_EQ(16, k.KeyLen) << "a 32-byte key counts 16 bytes of key";
    }
}

// A pairwise TKIP key in authenticator order: the shared record swaps the Michael keys, the
// access point's record and the chip's pairwise entry keep the bytes as given.
TEST(KeyInstall, AuthenticatorOrderOnlyInTheSharedRecord) {
    KeyRig rig;
    rig.SetSecurity(AUTH_MODE_WPA_PSK, ENCRYPTION_TKIP_ENABLED);
    const Bytes m = Material(32, 0x20);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(TX | PAIR | AUTH_ORDER, m, kAp));
    // In authenticator order the receive key comes from bytes 24-31 and the transmit key from
    // 16-23. The next pair of checks expects the reverse from the access point's record, so the
    // two records must not be filled by copying one to the other.
    EXPECT_EQ(Slice(m, 24, 8), Of(rig.Shared(0).RxMic, 8));
    EXPECT_EQ(Slice(m, 16, 8), Of(rig.Shared(0).TxMic, 8));
    EXPECT_EQ(Slice(m, 16, 8), Of(rig.ApKey().RxMic, 8));
    EXPECT_EQ(Slice(m, 24, 8), Of(rig.ApKey().TxMic, 8));
    // This record counts the full 32 bytes, Michael keys included, while a 32-byte key counts as
    // 16 in the shared record. Code that reads KeyLen has to know which record it holds.
    EXPECT_EQ(32, rig.ApKey().KeyLen);
    // Pairwise entries are 32 bytes each, so WCID 1 starts 32 bytes after the table's base. The
    // entry must equal the material byte for byte, with no swap.
    EXPECT_EQ(m, rig.Mem(LEGACY_MAP.pairwise + 32 * 1, 32)) << "WCID 1's pairwise entry";
}

// ---- Cipher choice ----

struct CipherCase {
    const char* name;
    // Holds the request flags as well as the index; the test masks out the index before it reads
    // the shared record.
    ULONG keyIndex;
    // The wep value goes into both EncryptionStatus and PairCipher. The group cipher and the group
    // WEP suite are set separately, since they can override it for a group key.
    ULONG auth, wep, groupCipher, groupWepSuite;
    bool ckip;
    size_t keyLength;
    UCHAR cipher;
    // The length the record must report: the handed length up to 16, so 5 stays 5 and 8 stays 8,
    // while 32 becomes 16.
    UCHAR keyLen;
};

// The rows fix an order of precedence. A pairwise key follows the pairwise cipher. A group key
// under WPA takes a TKIP or AES group cipher first, even over a WEP suite. Where the length
// decides, 5 bytes give WEP64 and 13 give WEP128, or CKIP64 and CKIP104 with CKIP on; 16 and 32
// bytes give CKIP128, and 8 bytes give no cipher at all.
TEST(KeyInstall, CipherOfTheKey) {
    const CipherCase cases[] = {
        {"AES pairwise", TX | PAIR, AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, ENCRYPTION_AES_ENABLED, 0, false, 16,
         CIPHER_AES, 16},
        {"TKIP pairwise", TX | PAIR, AUTH_MODE_WPA_PSK, ENCRYPTION_TKIP_ENABLED, ENCRYPTION_TKIP_ENABLED, 0, false, 32,
         CIPHER_TKIP, 16},
        {"WEP 5 bytes", 0 | TX, AUTH_MODE_OPEN, ENCRYPTION_WEP_ENABLED, ENCRYPTION_WEP_ENABLED, 0, false, 5,
         CIPHER_WEP64, 5},
        {"WEP 13 bytes", 1 | TX, AUTH_MODE_OPEN, ENCRYPTION_WEP_ENABLED, ENCRYPTION_WEP_ENABLED, 0, false, 13,
         CIPHER_WEP128, 13},
        {"WEP 5 bytes under CKIP", 1, AUTH_MODE_OPEN, ENCRYPTION_WEP_ENABLED, ENCRYPTION_WEP_ENABLED, 0, true, 5,
         CIPHER_CKIP64, 5},
        {"WEP 13 bytes under CKIP", 1, AUTH_MODE_OPEN, ENCRYPTION_WEP_ENABLED, ENCRYPTION_WEP_ENABLED, 0, true, 13,
         CIPHER_CKIP104, 13},
        {"16 bytes under the length rule without CKIP", 1, AUTH_MODE_OPEN, ENCRYPTION_WEP_ENABLED,
         ENCRYPTION_WEP_ENABLED, 0, false, 16, CIPHER_CKIP128, 16},
        {"32 bytes under the length rule count 16", 1, AUTH_MODE_OPEN, ENCRYPTION_WEP_ENABLED,
         ENCRYPTION_WEP_ENABLED, 0, false, 32, CIPHER_CKIP128, 16},
        {"WEP 8 bytes: no cipher", 1, AUTH_MODE_OPEN, ENCRYPTION_WEP_ENABLED, ENCRYPTION_WEP_ENABLED, 0, false, 8,
         CIPHER_NONE, 8},
        {"encryption disabled", 1, AUTH_MODE_OPEN, ENCRYPTION_DISABLED, ENCRYPTION_DISABLED, 0, false, 13,
         CIPHER_NONE, 13},
        {"WAPI is never chosen here", 1, AUTH_MODE_OPEN, ENCRYPTION_SMS4_ENABLED, ENCRYPTION_SMS4_ENABLED, 0, false,
         16, CIPHER_NONE, 16},
        {"WEP-40 group suite under AES", 1, AUTH_MODE_OPEN, ENCRYPTION_AES_ENABLED, ENCRYPTION_WEP_ENABLED, 1, false,
         5, CIPHER_WEP64, 5},
        {"WEP-104 group suite under TKIP", 2, AUTH_MODE_OPEN, ENCRYPTION_TKIP_ENABLED, ENCRYPTION_WEP_ENABLED, 5,
         false, 13, CIPHER_WEP128, 13},
        {"WPA group cipher TKIP overrides AES", 1, AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, ENCRYPTION_TKIP_ENABLED,
         0, false, 32, CIPHER_TKIP, 16},
        {"WPA group cipher AES overrides the WEP suite", 1, AUTH_MODE_WPA_PSK, ENCRYPTION_TKIP_ENABLED,
         ENCRYPTION_AES_ENABLED, 1, false, 5, CIPHER_AES, 5},
        {"WPA group cipher WEP leaves the length rule", 1, AUTH_MODE_WPA_PSK, ENCRYPTION_TKIP_ENABLED,
         ENCRYPTION_WEP_ENABLED, 5, false, 13, CIPHER_WEP128, 13},
        {"pairwise key ignores the group cipher", TX | PAIR, AUTH_MODE_WPA_PSK, ENCRYPTION_AES_ENABLED,
         ENCRYPTION_TKIP_ENABLED, 0, false, 16, CIPHER_AES, 16},
    };
    for (const CipherCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each row, so a cipher left in the access point's record by an earlier row
        // cannot satisfy the check.
        KeyRig rig;
        SecuritySettings& s = rig->Security.Cfg;
        s.AuthMode = c.auth;
        s.EncryptionStatus.Write(c.wep);
        s.PairCipher = c.wep;
        s.GroupCipher = c.groupCipher;
        rig->Sta.Connect.GroupWepSuite = c.groupWepSuite;
        // Both CKIP fields move together. The rows without CKIP clear both, which shows that
        // CIPHER_CKIP128 for 16 bytes comes from the length alone.
        rig->Ext.CkipFlags = c.ckip ? CKIP_FLAG_KEY_PERMUTATION : 0;
        rig->Ext.CkipActive = c.ckip ? 1 : 0;
        // The index is the low byte of the request. TX | 1 gives 1, and TX | PAIR gives 0, the
        // only index a pairwise key may have.
        const ULONG index = c.keyIndex & 0xFF;
        // A pairwise key for the broadcast address is refused, so the address has to follow the
        // kind of key.
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(c.keyIndex, Material(c.keyLength, 0x30), (c.keyIndex & PAIR) ? kAp : kBroadcast));
        EXPECT_EQ(c.cipher, rig.Shared(index).CipherAlg);
        EXPECT_EQ(c.keyLen, rig.Shared(index).KeyLen);
        // Checked for group rows too: the access point's record takes the cipher of whichever key
        // was installed last, not just that of a pairwise key.
        EXPECT_EQ(c.cipher, rig.ApKey().CipherAlg) << "station mode: the access point's record follows";
        EXPECT_EQ((c.keyIndex & PAIR) ? KEY_KIND_PAIRWISE : KEY_KIND_GROUP, rig.Shared(index).KeyKind);
    }
}

// ---- Counters, slot and port state ----

TEST(KeyInstall, RecordsCountersAndPortState) {
    KeyRig rig;
    // Starts from the unsecured state so that each later port state must come from an installed
    // key.
    rig->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);
    // The counter is stored low byte first, so 0x66 becomes byte 0 and 0xBB byte 5. The two top
    // bytes are zero because a record holds just six.
    const uint64_t rsc = 0x0000BBAA99887766ull;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(TX | PAIR | RSC, Material(16, 0x01), kAp, rsc));
    const Bytes rscBytes = {0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB};
    // Transmit counters start at 1, again with the low byte first.
    const Bytes one = {1, 0, 0, 0, 0, 0};
    EXPECT_EQ(rscBytes, Of(rig.Shared(0).RxTsc, 6));
    EXPECT_EQ(rscBytes, Of(rig.ApKey().RxTsc, 6));
    EXPECT_EQ(one, Of(rig.Shared(0).TxTsc, 6));
    EXPECT_EQ(one, Of(rig.ApKey().TxTsc, 6));
    EXPECT_EQ(Of(kAp, 6), Of(rig.Shared(0).PeerAddr, 6));
    // A pairwise key alone does not secure the port; that takes the group key below.
    EXPECT_EQ(PORT_PTK_INSTALLED, rig->Security.Cfg.PortSecured.Read());

    // A group key without a valid RSC starts its receive counter at 0 and secures the port;
    // the transmit flag makes it the default key.
    std::memset(rig.Shared(2).RxTsc, 0x55, 6);
    // The same RSC is passed again but without the RSC flag, so its value must be ignored. The
    // 0x55 fill just before proves that the zeros are written and were not simply there already.
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(TX | 2, Material(16, 0x02), kBroadcast, rsc));
    EXPECT_EQ(Bytes(6, 0), Of(rig.Shared(2).RxTsc, 6));
    EXPECT_EQ(2, rig->Security.Cfg.DefaultKeyIndex);
    EXPECT_EQ(PORT_SECURED, rig->Security.Cfg.PortSecured.Read());

    // The last key decides: a pairwise key after the group key.
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(TX | PAIR, Material(16, 0x03), kAp));
    // The port state is no one-way progress: it falls back from PORT_SECURED to
    // PORT_PTK_INSTALLED, so after a new pairwise key another group key is needed to secure the
    // port again.
    EXPECT_EQ(PORT_PTK_INSTALLED, rig->Security.Cfg.PortSecured.Read());
}

// A shorter key leaves nothing of a longer earlier key in the record.
TEST(KeyInstall, ShorterKeyReplacesTheWholeKeyField) {
    KeyRig rig;
    // WEP accepts both 13 and 5 bytes, which lets one index take a long key and then a short one.
    rig.SetSecurity(AUTH_MODE_OPEN, ENCRYPTION_WEP_ENABLED);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(1, Material(13, 0xA0), kBroadcast));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(1, Material(5, 0x10), kBroadcast));
    Bytes expected = Material(5, 0x10);
    // Bytes 5-15 must be zero. If just the five new bytes were copied, bytes 5-12 would still hold
    // the tail of the 13-byte key.
    expected.resize(16, 0);
    EXPECT_EQ(expected, Of(rig.Shared(1).Key, 16));
}

// ---- Integrity group keys ----

TEST(KeyInstall, IntegrityGroupKeyIsOnlyStored) {
    for (ULONG index : {4u, 5u}) {
        SCOPED_TRACE(index);
        // A new rig for each index, so the slot that is not addressed starts out empty and can be
        // checked for zeros.
        KeyRig rig;
        std::array<unsigned char, sizeof(SecuritySettings)> before;
        std::memcpy(before.data(), static_cast<const void*>(&rig->Security.Cfg), sizeof(SecuritySettings));
        rig.Watch().Clear();
        const Bytes m = Material(16, 0x60);
        // The IPN comes from the RSC whatever the RSC-valid flag says.
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(index, m, kBroadcast, 0x0000060504030201ull));
        // Indexes 4 and 5 map to slots 0 and 1, hence the subtraction. Index 6 would fall outside
        // and is one of the refused cases above.
        EXPECT_EQ(m, Of(rig->Security.Keys.Igtk[index - 4], 16));
        // The packet number is stored low byte first: 0x060504030201 becomes 1, 2, 3, 4, 5, 6.
        EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 6}), Of(rig->Security.Keys.IgtkIpn[index - 4], 6));
        // 5 - index gives the opposite slot: 1 for index 4 and 0 for index 5.
        EXPECT_EQ(Bytes(16, 0), Of(rig->Security.Keys.Igtk[5 - index], 16)) << "the other slot";
        // Default key index and port state are part of these settings, so an integrity key must
        // neither become the default key nor secure the port.
        EXPECT_EQ(0, std::memcmp(before.data(), static_cast<const void*>(&rig->Security.Cfg), sizeof(SecuritySettings)));
        EXPECT_TRUE(rig.Watch().Writes().empty()) << "no register written";
        EXPECT_FALSE(QXMPTestFlag(rig.Ad(), ADAPTER_FLAG_ADD_KEY));
    }
}

// ---- Held transmission ----

TEST(KeyInstall, TransmissionHeldWhileTheKeyIsWritten) {
    struct Case {
        const char* name;
        ULONG keyIndex;
        const uint8_t* bssid;
        UCHAR roaming;
        // Expected for the whole installation: either every register write happens with ADD_KEY
        // up, or none does.
        bool held;
    };
    const Case cases[] = {
        {"pairwise key", TX | PAIR, kAp, 0, true},
        {"pairwise key while roaming", TX | PAIR, kAp, 1, true},
        {"group key", 1, kBroadcast, 0, true},
        {"group key while roaming", 1, kBroadcast, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // E1B3 is used because its calibration after a key gives a second sign, besides the flag,
        // of which path the installer took.
        KeyRig rig("E1B3");
        rig->Sta.Connect.RoamingInProgress.Write(c.roaming);
        mlme_station::CallTrace calls;
        // The call trace and the write list both start after the rig is built, so set-up work is
        // not counted as part of the installation.
        rig.Watch().Clear();
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(c.keyIndex, Material(16, 0x70), c.bssid));
        const auto writes = rig.Watch().Writes();
        // Guards against an empty pass: with no writes at all, a held row would compare 0 with 0
        // and succeed.
        ASSERT_FALSE(writes.empty());
        int up = 0;
        for (const auto& w : writes) up += w.addKeyUp ? 1 : 0;
        // A held row demands the full number of writes, so raising the flag late or lowering it
        // early fails just as leaving it down does.
        EXPECT_EQ(c.held ? static_cast<int>(writes.size()) : 0, up) << "writes made with ADD_KEY up";
        EXPECT_FALSE(QXMPTestFlag(rig.Ad(), ADAPTER_FLAG_ADD_KEY)) << "lowered at the end";
        // The post-key calibration of E1B3 runs unless a group key arrives while roaming.
        EXPECT_EQ(c.held ? 1 : 0, calls.Count("LinkUpFullCalibration"));
    }
}

// An ad hoc WPA2 pairwise key whose peer finds no room in the MAC table.
TEST(KeyInstall, AdhocPeerWithoutRoomFails) {
    KeyRig rig;
    rig.SetSecurity(AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED);
    rig->Mlme.OpStatusFlags.Write(OP_STATUS_ADHOC_ON);
    rig->Sta.Cfg.InfrastructureMode = BSS_TYPE_ADHOC;
    // Fills the table with addresses that differ in the last byte until an insertion returns null.
    // The bound of 200 ends the test long before the 8-bit counter could wrap and repeat
    // addresses.
    for (UCHAR i = 1; MacTableInsertEntry(rig.Ad(), Bytes({0x02, 0xEE, 0, 0, 0, i}).data(), TRUE) != nullptr; ++i) {
        ASSERT_LT(i, 200) << "the table never filled";
    }
    const Bytes m = Material(16, 0x90);
    // The result is FAILURE and not INVALID_DATA: the request itself is valid, and the installer
    // gives up only when it needs a table entry for the peer.
    EXPECT_EQ(NDIS_STATUS_FAILURE, rig.Add(TX | PAIR, m, kPeer));
    // The error path has to lower the flag too, or transmission would stay held after the failed
    // installation.
    EXPECT_FALSE(QXMPTestFlag(rig.Ad(), ADAPTER_FLAG_ADD_KEY));
    EXPECT_EQ(m, Of(rig.Shared(0).Key, 16)) << "the key stays in SharedKey[0]";

    // With room, the peer is entered, associated and given the key in its pairwise entry.
    KeyRig room;
    room.SetSecurity(AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED);
    room->Mlme.OpStatusFlags.Write(OP_STATUS_ADHOC_ON);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, room.Add(TX | PAIR, m, kPeer));
    // Nothing in the test inserted kPeer into this rig, so an entry found here was made by the
    // installer.
    MacTableEntry* peer = MacTableLookup(room.Ad(), kPeer);
    ASSERT_NE(nullptr, peer);
    EXPECT_EQ(SST_ASSOC, peer->Sst);
    EXPECT_EQ(m, room.Mem(LEGACY_MAP.pairwise + 32u * peer->Aid, 16));
    // Attributes are 4 bytes per WCID. Bit 0 selects the pairwise table and the cipher sits above
    // it: AES is 4, so (4 << 1) | 1 = 0x09.
    EXPECT_EQ(0x09u, room.Word(LEGACY_MAP.attribute + 4u * peer->Aid)) << "AES, pairwise table";
}

// ---- The early frame ----

TEST(KeyInstall, PairwiseKeyReleasesTheEarlyFrame) {
    KeyRig rig;
    RxHeldEapolFrame& early = rig->Data.RxData.HeldEapol;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, MlmeAllocateMemory(rig.Ad(), &early.Buffer));
    // A 14-byte Ethernet header: destination, source, then the two type bytes 08 00. It lies
    // directly before the body in the buffer.
    const Bytes header = {0x02, 0, 0, 0, 0, 0x10, 0x02, 0xA0, 0, 0, 0, 1, 0x08, 0x00};
    const Bytes body = Material(60, 0x33);
    std::memcpy(early.Buffer, header.data(), 14);
    std::memcpy(early.Buffer + 14, body.data(), body.size());
    // The length counts the body without its 14 header bytes. It also marks the frame as held: it
    // is zero again once the frame has gone up.
    early.Length = static_cast<ULONG>(body.size());

    auto& ndis = rig.Asic().Ndis();
    ndis.ClearIndications();
    const ULONG countBefore = rig->Data.IndicatedFrameCount.Read();
    // The group key goes first, while the frame is waiting, to show that it leaves the frame in
    // place for the pairwise key.
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(1, Material(16, 0x44), kBroadcast));
    EXPECT_TRUE(ndis.Indications(qx::platform::ndis::IndicationKind::EthReceive).empty()) << "not for a group key";
    EXPECT_EQ(body.size(), early.Length);

    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(TX | PAIR, Material(16, 0x45), kAp));
    const auto received = ndis.Indications(qx::platform::ndis::IndicationKind::EthReceive);
    ASSERT_EQ(1u, received.size());
    // Header and body are indicated as separate parts, and the packet size covers the body alone,
    // 60 bytes here.
    EXPECT_EQ(header, received[0].header);
    EXPECT_EQ(body, received[0].data);
    EXPECT_EQ(body.size(), received[0].packetSize);
    EXPECT_EQ(1u, ndis.Indications(qx::platform::ndis::IndicationKind::EthReceiveComplete).size());
    EXPECT_EQ(0u, early.Length);
    // The driver's own count of indicated frames must rise by exactly one along with the
    // indication.
    EXPECT_EQ(countBefore + 1, rig->Data.IndicatedFrameCount.Read());
    // Releasing the frame only zeroes its length; the buffer stays allocated, so the test frees it
    // and clears the pointer.
    MlmeFreeMemory(rig.Ad(), early.Buffer);
    early.Buffer = nullptr;
}

// A held TKIP frame that does not decrypt stays held and nothing goes up.
TEST(KeyInstall, HeldTkipFrameThatDoesNotDecryptStays) {
    KeyRig rig;
    rig.SetSecurity(AUTH_MODE_WPA_PSK, ENCRYPTION_TKIP_ENABLED);
    DataPathBlock& d = rig->Data;
    ASSERT_EQ(NDIS_STATUS_SUCCESS,
              NdisAllocateMemoryWithTag(reinterpret_cast<PVOID*>(&d.HeldRxFrameBuffer), HELD_RX_FRAME_SIZE, QX_TAG_DRIVER));
    // 24 + 8 + 40 + 12 = 84 bytes, where the last 12 are an 8-byte MIC and a 4-byte ICV. The bytes
    // are plain test material, never encrypted with the key installed below, so decryption has to
    // fail.
    Bytes frame = Material(24 + 8 + 40 + 12, 0x01);  // header, IV/EIV, body, MIC and ICV
    // Bit 2 of the second Frame Control byte is More Fragments, and the low four bits of byte 22
    // are the fragment number. The material may set either, and a fragment would be dropped
    // instead of kept.
    frame[1] &= ~0x04;                                 // a whole MSDU: no More Fragments,
    frame[22] &= 0xF0;                                 // fragment number 0
    std::memcpy(d.HeldRxFrameBuffer, frame.data(), frame.size());
    d.HeldRxFrameLength = static_cast<ULONG>(frame.size());
    d.HeldRxHeaderLength = 24;
    d.HeldRxFrameValid.Write(1);
    rig.Asic().Ndis().ClearIndications();
    // A TKIP pairwise key must have all 32 bytes; a shorter one would be refused before the held
    // frame is looked at.
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(TX | PAIR, Material(32, 0x50), kAp));
    EXPECT_EQ(1, d.HeldRxFrameValid.Read());
    EXPECT_EQ(frame.size(), d.HeldRxFrameLength);
    // The frame must survive the failed attempt byte for byte. Decryption that worked in the held
    // buffer itself would leave it garbled.
    EXPECT_EQ(frame, Bytes(d.HeldRxFrameBuffer, d.HeldRxFrameBuffer + frame.size()));
    EXPECT_TRUE(rig.Asic().Ndis().Indications(qx::platform::ndis::IndicationKind::EthReceive).empty());
}

// A held fragment is no MSDU: its reassembly is gone by the time the key arrives, so it is
// forgotten, never indicated alone.
TEST(KeyInstall, HeldTkipFragmentIsForgotten) {
    KeyRig rig;
    rig.SetSecurity(AUTH_MODE_WPA_PSK, ENCRYPTION_TKIP_ENABLED);
    DataPathBlock& d = rig->Data;
    ASSERT_EQ(NDIS_STATUS_SUCCESS,
              NdisAllocateMemoryWithTag(reinterpret_cast<PVOID*>(&d.HeldRxFrameBuffer), HELD_RX_FRAME_SIZE, QX_TAG_DRIVER));
    // Same 84-byte layout as in the test before. With More Fragments set, the outcome changes from
    // kept to forgotten.
    Bytes frame = Material(24 + 8 + 40 + 12, 0x01);
    frame[1] |= 0x04;   // More Fragments
    std::memcpy(d.HeldRxFrameBuffer, frame.data(), frame.size());
    d.HeldRxFrameLength = static_cast<ULONG>(frame.size());
    d.HeldRxHeaderLength = 24;
    d.HeldRxFrameValid.Write(1);
    rig.Asic().Ndis().ClearIndications();
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(TX | PAIR, Material(32, 0x50), kAp));
    // The frame is no longer marked as held, unlike after a failed decryption, so the fragment
    // check has to act separately from the decryption result.
    EXPECT_EQ(0, d.HeldRxFrameValid.Read());
    EXPECT_TRUE(rig.Asic().Ndis().Indications(qx::platform::ndis::IndicationKind::EthReceive).empty());
}

// ---- Bulk-out aggregation after a group key ----

TEST(KeyInstall, GroupKeyReopensAggregation) {
    for (UCHAR mode : {0, 1}) {
        SCOPED_TRACE(int(mode));
        KeyRig rig;
        BulkOutBlock& bo = rig->Usb.BulkOut;
        bo.BulkAggregationMode = mode;
        bo.DualBulkOutMode.Write(0);
        // Limit and switch both start at 0, so any other value found later was set by an
        // installation.
        bo.BulkAggregationLimit.Write(0);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(TX | PAIR, Material(16, 0x01), kAp));
        EXPECT_EQ(0u, bo.BulkAggregationLimit.Read()) << "not after a pairwise key";
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(1, Material(16, 0x02), kBroadcast));
        // Mode 0 turns the switch to 1 and mode 1 leaves it at 0, yet the limit below opens to
        // 0x7000 in both modes.
        EXPECT_EQ(mode == 1 ? 0 : 1, bo.DualBulkOutMode.Read()) << "aggregation mode 1 never switches it on";
        EXPECT_EQ(0x7000u, bo.BulkAggregationLimit.Read());
    }
}

// ---- What follows the hardware writes ----

// A pairwise key of a fast-roaming link resumes the transmission a scan suspended.
TEST(KeyInstall, FastRoamingPairwiseKeyResumesTransmission) {
    struct Case {
        const char* name;
        bool cckm;
        ULONG keyIndex;
        bool resumed;
    };
    const Case cases[] = {
        {"pairwise key with fast-roaming keys", true, TX | PAIR, true},
        {"pairwise key without them", false, TX | PAIR, false},
        {"group key with them", true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyRig rig;
        rig.SetSecurity(AUTH_MODE_WPA_PSK, ENCRYPTION_TKIP_ENABLED);
        rig->Ext.Cfg.CcxControlWord.Write(c.cckm ? CCX_CONTROL_CCKM : 0);
        // The flag is raised by hand and no scan runs. It stands for the suspended transmission,
        // so finding it cleared means that transmission was resumed.
        QXMPSetFlag(rig.Ad(), ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
        // All rows use 32 bytes, since a shorter pairwise key would be refused under TKIP.
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(c.keyIndex, Material(32, 0x01), (c.keyIndex & PAIR) ? kAp : kBroadcast));
        EXPECT_EQ(c.resumed ? FALSE : TRUE, QXMPTestFlag(rig.Ad(), ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS));
        // A group key with fast-roaming keys marks them ready.
        EXPECT_EQ((c.cckm && !(c.keyIndex & PAIR)) ? 1 : 0, rig->Sta.Connect.CcxKeyReady.Read());
    }
}

// The Wi-Fi Direct client hears of its secured port; the newer chips calibrate after a key.
TEST(KeyInstall, HooksAfterTheKey) {
    struct Case {
        const char* chip;
        ULONG p2pState;
        ULONG keyIndex;
        // How often each hook must run. A zero counts as much as a one: it shows that the hook
        // stays silent for other chips, states and kinds of key.
        int wpaDone, fullCalibration, dpd, dcoc;
    };
    const Case cases[] = {
        {"D4BC", P2P_I_AM_CLIENT_ASSOC_AUTH, 1, 1, 0, 0, 0},
        {"D4BC", P2P_I_AM_CLIENT_OP, 1, 1, 0, 0, 0},
        {"D4BC", P2P_I_AM_CLIENT_OP, TX | PAIR, 0, 0, 0, 0},   // the port is not secured yet
        {"D4BC", 0, 1, 0, 0, 0, 0},
        {"E1B3", 0, TX | PAIR, 0, 1, 0, 0},
        {"E1A4", 0, 1, 0, 0, 1, 1},
        {"E1F6", 0, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " state " + std::to_string(c.p2pState) + " key " + std::to_string(c.keyIndex));
        KeyRig rig(c.chip);
        // The connect state is set directly, without a Wi-Fi Direct exchange, because the hook is
        // expected to depend on this value and on the port state.
        rig->P2p.Ctl.ConnectState = c.p2pState;
        mlme_station::CallTrace calls;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Add(c.keyIndex, Material(16, 0x01), (c.keyIndex & PAIR) ? kAp : kBroadcast));
        // Expected only for group keys, which secure the port. The pairwise row in the same client
        // state must give 0.
        EXPECT_EQ(c.wpaDone, calls.Count("P2pWPADone"));
        EXPECT_EQ(c.fullCalibration, calls.Count("LinkUpFullCalibration"));
        EXPECT_EQ(c.dpd, calls.Count("DPDCalibrationE1A4"));
        EXPECT_EQ(c.dcoc, calls.Count("PerformRxDCOCCalibrationJx4x"));
    }
}

}  // namespace
