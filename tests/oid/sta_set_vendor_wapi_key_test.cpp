// The WAPI key request of a user-mode WAPI supplicant, called at dispatch level as NDIS calls
// it: the peer's keys and packet numbers in its MAC-table entry, the port, the key entry the
// command thread installs on chips with hardware SMS4, and the port-secured indication.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/wapi_peer_state.h"
#include "driver/oid/oid_table.h"
#include "driver/oid/sta_set_vendor.h"
#include "driver/peer/mac_table.h"
#include "tests/oid/sta_set_connect_rig.h"

namespace {

using sta_set_test::Bytes;

// The lookup table is built from the vendor set rows alone, so the key request in these tests is
// answered from that group.
constexpr auto VENDOR_ROWS = MergeOidRows(STA_SET_VENDOR_ROWS);

using namespace sta_set_test::ndis_status;

// The set request and the command it posts have the same number. Set() sends the first; Entries()
// expects the second on each posted command.
constexpr ULONG WAPI_KEY_ENTRY = 0xFFEE0003;
constexpr ULONG CMD_KEY_ENTRY = 0xFFEE0003;

using Address = std::array<UCHAR, 6>;
// OWN and PEER differ in the last byte alone, 0x09 against 0x05. The ad hoc expectations rest on
// OWN being the greater: with the order reversed, the 0x37 seed and the cleared AdhocSlotFlag
// would no longer follow.
const Address OWN{0x02, 0x00, 0x00, 0x00, 0x00, 0x09};
const Address PEER{0x02, 0x00, 0x00, 0x00, 0x00, 0x05};   // smaller than OWN
const Address STRANGER{0x02, 0x00, 0x00, 0x00, 0x00, 0x77};

// Eight copies of the packet-number word 0x5C36, least significant byte first.
Bytes SeedPn(UCHAR firstByte = 0x36) {
    Bytes pn;
    for (int i = 0; i < 8; ++i) pn.insert(pn.end(), {0x36, 0x5C});
    // Byte 0 is the least significant, so SeedPn(0x37) is the seed plus one: 0x5C36 becomes 0x5C37
    // with no carry into the other 15 bytes.
    pn[0] = firstByte;
    return pn;
}
Bytes Key(UCHAR base) {
    Bytes k(16);
    // Key(0x10) is 0x10 to 0x1F. The bases used in this file lie at least 16 apart, so no two keys
    // share a byte and a swapped key and MIC key cannot compare equal.
    for (size_t i = 0; i < k.size(); ++i) k[i] = UCHAR(base + i);
    return k;
}
Bytes Of(const UCHAR* p, size_t n) { return Bytes(p, p + n); }

// The defaults make a complete unicast record from OWN to PEER that keeps existing state; a test
// changes just the fields its case is about.
struct KeyRecord {
    // 0 is a unicast key and 1 a multicast key. Kind 2 is accepted too, but posts nothing and
    // indicates nothing.
    ULONG kind = 0;
    // Matters for ad hoc multicast keys: slot 2 fills AdhocMulticastKey, while the default 0 fills
    // MulticastKey.
    ULONG slot = 0;
    UCHAR keyIndex = 0;
    // The peer may stand in either address field: the ad hoc tests send both orders, and the
    // driver has to find the entry from whichever address is not its own.
    Address first = OWN;
    Address second = PEER;
    // 0 in an ad hoc unicast record asks for a reset of the peer's key state instead of storing
    // the key.
    ULONG keep = 1;
    Bytes key = Key(0x10);
    Bytes mic = Key(0x40);
    // Unlike WAPI_REKEY_KEY_ID, so a rekey with the default record counts as one with another
    // identifier.
    Bytes keyId = Bytes(16, 0xEE);
    // Lays the record out by byte offset. The one-byte index at 8 leaves both addresses unaligned
    // at 9 and 15, bytes 21 to 23 are padding, and the identifier at 544 ends exactly at 560. Gaps
    // stay zero.
    Bytes Encode() const {
        Bytes r(560, 0);
        auto put32 = [&](size_t at, ULONG v) {
            // Writes the least significant byte first, so slot 2 becomes 02 00 00 00.
            for (int b = 0; b < 4; ++b) r[at + b] = UCHAR(v >> (8 * b));
        };
        put32(0, kind);
        put32(4, slot);
        r[8] = keyIndex;
        std::memcpy(&r[9], first.data(), 6);
        std::memcpy(&r[15], second.data(), 6);
        put32(24, keep);
        std::memcpy(&r[28], key.data(), 16);
        std::memcpy(&r[288], mic.data(), 16);
        std::memcpy(&r[544], keyId.data(), 16);
        return r;
    }
};

// The 536-byte key entry as the command thread reads it.
struct Entry {
    // Decode() fills this struct by position, so the field order here and the order of its return
    // list must change together.
    USHORT wcid;
    Bytes key, mic, pn;
    UCHAR keyLen, micLen, pnLen, keyIndex, isGroup, flag;
};
// Key and MIC key each have 256 bytes of room followed by a length byte: 2 to 257 with the length
// at 258, then 259 to 514 with the length at 515. The packet number takes 516 to 531, its length
// 532. The first 16 bytes of each key field are taken.
Entry Decode(const Bytes& a) {
    EXPECT_EQ(536u, a.size());
    // An ASSERT cannot be used in a function that returns a value, so a wrong size is reported
    // above and an empty entry returned here before any index runs past the buffer.
    if (a.size() != 536) return {};
    return {USHORT(a[0] | a[1] << 8), Of(&a[2], 16), Of(&a[259], 16), Of(&a[516], 16), a[258], a[515], a[532], a[533],
            a[534], a[535]};
}

class Rig : public sta_set_test::SetRig {
public:
    // Sets up a station with WAPI on, SMS4 chosen and the port closed. The model decides whether
    // key entries are posted: D4BC and E1A4 post them, C3D1 does not.
    explicit Rig(const char* model = "D4BC", bool adhoc = false) : SetRig(model) {
        std::memcpy(pAd()->Chip.Cfg.CurrentAddress, OWN.data(), 6);
        pAd()->Sta.Cfg.InfrastructureMode = adhoc ? BSS_TYPE_ADHOC : BSS_TYPE_INFRA;
        pAd()->Security.Cfg.WapiEnable = 1;
        pAd()->Security.Cfg.AuthMode = AUTH_MODE_WAI_PSK;
        pAd()->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_SMS4_ENABLED);
        // A closed port makes the next infrastructure unicast key a first key; the rekey test
        // opens the port itself afterwards.
        pAd()->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);
    }
    NDIS_STATUS Set(const KeyRecord& record) { return SetThrough(VENDOR_ROWS, WAPI_KEY_ENTRY, record.Encode()); }
    // The key entries posted since the last call.
    std::vector<Entry> Entries() {
        // Fetching the commands also uses them up, so call this after each request whose entries
        // are to be counted separately.
        std::vector<Entry> out;
        for (const sta_set_test::Posted& p : Commands()) {
            EXPECT_EQ(CMD_KEY_ENTRY, p.Code);
            out.push_back(Decode(p.Arg));
        }
        return out;
    }
    // The port-secured indications since the last call: 68 bytes, event code 4, the rest zero.
    int PortSecuredIndications() {
        int n = 0;
        for (const auto& i : ndis().Indications(qx::platform::ndis::IndicationKind::Status)) {
            EXPECT_EQ(PRIVATE_EVENT, i.status);
            Bytes expected(68, 0);
            expected[0] = 4;
            EXPECT_EQ(expected, i.data);
            ++n;
        }
        // Without this the next call would count the same indications again.
        ndis().ClearIndications();
        return n;
    }
    // The access point sits in entry 1 of the MAC table, the same number the unicast key entry
    // carries as its wcid.
    MacTableEntry& Ap() { return pAd()->Ap.MacTab.Content[1]; }
    UCHAR Port() { return pAd()->Security.Cfg.PortSecured.Read(); }
};

TEST(StaSetWapiKey, InfrastructureKeysFillTheAccessPointsEntryAndOpenThePort) {
    Rig rig;
    WapiPeerState& w = rig.Ap().WapiPeer;
    // A nonzero fill makes a receive number that was left alone distinguishable from one that was
    // cleared.
    std::memset(w.UnicastRxPn, 0xAA, 16);
    KeyRecord unicast;
    EXPECT_EQ(SUCCESS, rig.Set(unicast));
    EXPECT_EQ(Key(0x10), Of(w.Usk[0], 16));
    EXPECT_EQ(Key(0x40), Of(w.Usk[0] + 16, 16));
    EXPECT_EQ(Bytes(16, 0xAA), Of(w.UnicastRxPn, 16)) << "not a rekey: the receive number stays";
    auto entries = rig.Entries();
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(1, entries[0].wcid);
    EXPECT_EQ(Key(0x10), entries[0].key);
    EXPECT_EQ(Key(0x40), entries[0].mic);
    EXPECT_EQ(SeedPn(), entries[0].pn);
    EXPECT_EQ(16, entries[0].keyLen);
    EXPECT_EQ(16, entries[0].micLen);
    EXPECT_EQ(16, entries[0].pnLen);
    EXPECT_EQ(0, entries[0].keyIndex);
    EXPECT_EQ(0, entries[0].isGroup);
    EXPECT_EQ(1, entries[0].flag);
    // The unicast key alone neither opens the port nor indicates anything; the multicast key below
    // does both.
    EXPECT_EQ(PORT_NOT_SECURED, rig.Port());
    EXPECT_EQ(0, rig.PortSecuredIndications());

    KeyRecord multicast;
    multicast.kind = 1;
    multicast.key = Key(0x60);
    multicast.mic = Key(0x80);
    std::memset(w.MulticastRxPn, 0xBB, 16);
    // Starts at 2 so that the 0 expected after the request proves a write.
    rig->Security.Cfg.DefaultKeyIndex = 2;
    EXPECT_EQ(SUCCESS, rig.Set(multicast));
    EXPECT_EQ(Key(0x60), Of(w.MulticastKey, 16));
    EXPECT_EQ(Key(0x80), Of(w.MulticastKey + 16, 16));
    EXPECT_EQ(WAPI_KEY_VALID_SLOT_1, w.KeyValid);
    EXPECT_EQ(Bytes(16, 0), Of(w.MulticastRxPn, 16));
    EXPECT_EQ(SeedPn(), Of(w.KeyAnnounceId, 16));
    EXPECT_EQ(SeedPn(), Of(w.UnicastTxPn, 16));
    EXPECT_EQ(0, rig->Security.Cfg.DefaultKeyIndex);
    EXPECT_EQ(PORT_SECURED, rig.Port());
    EXPECT_EQ(WAPI_KEY_STATE_OPEN, w.KeyState);
    entries = rig.Entries();
    ASSERT_EQ(1u, entries.size());
    // The infrastructure group key goes to wcid 0, the access point's own key to wcid 1.
    EXPECT_EQ(0, entries[0].wcid);
    EXPECT_EQ(Key(0x60), entries[0].key);
    EXPECT_EQ(Key(0x80), entries[0].mic);
    EXPECT_EQ(SeedPn(), entries[0].pn);
    EXPECT_EQ(0, entries[0].keyIndex);
    EXPECT_EQ(1, entries[0].isGroup);
    EXPECT_EQ(0, entries[0].flag);
    EXPECT_EQ(1, rig.PortSecuredIndications());
}

// With the port open a unicast key is a rekey: the index toggles for another key identifier,
// follows the record under WAI certificates, and stays otherwise.
TEST(StaSetWapiKey, InfrastructureRekeysSetTheKeyIndex) {
    struct Case {
        const char* name;
        ULONG auth;
        bool configuredId;
        UCHAR indexBefore;
        UCHAR indexAfter;
        bool restarted;      // receive numbers zeroed, transmit number seeded
    };
    // Each record carries index 3, which a toggle between 0 and 1 cannot give. So 1 and 0 show a
    // toggle, an unchanged 1 shows the index was kept, and 3 shows it was copied from the record.
    const Case cases[] = {
        {"another identifier: 0 -> 1", AUTH_MODE_WAI_PSK, false, 0, 1, true},
        {"another identifier: 1 -> 0", AUTH_MODE_WAI_PSK, false, 1, 0, true},
        {"configured identifier, WAI-PSK: kept", AUTH_MODE_WAI_PSK, true, 1, 1, false},
        {"configured identifier, WAI certificate: the record's", AUTH_MODE_WAI_CERT, true, 0, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig->Security.Cfg.AuthMode = c.auth;
        // The open port is what turns the unicast key into a rekey.
        rig->Security.Cfg.PortSecured.Write(PORT_SECURED);
        WapiPeerState& w = rig.Ap().WapiPeer;
        w.Uskid = c.indexBefore;
        std::memset(w.UnicastRxPn, 0xAA, 16);
        std::memset(w.MulticastRxPn, 0xAA, 16);
        std::memset(w.UnicastTxPn, 0xAA, 16);
        KeyRecord rekey;
        rekey.keyIndex = 3;
        if (c.configuredId) rekey.keyId = Of(WAPI_REKEY_KEY_ID, 16);
        EXPECT_EQ(SUCCESS, rig.Set(rekey));
        EXPECT_EQ(c.indexAfter, w.Uskid);
        EXPECT_EQ(c.restarted ? Bytes(16, 0) : Bytes(16, 0xAA), Of(w.UnicastRxPn, 16));
        // A unicast rekey that restarts the numbers also clears the multicast receive number.
        EXPECT_EQ(c.restarted ? Bytes(16, 0) : Bytes(16, 0xAA), Of(w.MulticastRxPn, 16));
        EXPECT_EQ(c.restarted ? SeedPn() : Bytes(16, 0xAA), Of(w.UnicastTxPn, 16));
        const auto entries = rig.Entries();
        // The entry is posted even when index and numbers stay, because the key itself may be new.
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ(c.indexAfter, entries[0].keyIndex);
    }
}

TEST(StaSetWapiKey, ChipsWithoutHardwareSms4PostNoKeyEntry) {
    Rig rig("C3D1");
    KeyRecord unicast;
    EXPECT_EQ(SUCCESS, rig.Set(unicast));
    EXPECT_EQ(Key(0x10), Of(rig.Ap().WapiPeer.Usk[0], 16));
    KeyRecord multicast;
    multicast.kind = 1;
    EXPECT_EQ(SUCCESS, rig.Set(multicast));
    // The driver's own key state, the port and the indication work as on other chips; the key
    // entry is all that is left out.
    EXPECT_EQ(PORT_SECURED, rig.Port());
    EXPECT_TRUE(rig.Commands().empty());
    EXPECT_EQ(1, rig.PortSecuredIndications());
    KeyRecord other;
    other.kind = 2;
    EXPECT_EQ(SUCCESS, rig.Set(other));
    EXPECT_TRUE(rig.Commands().empty());
    EXPECT_EQ(0, rig.PortSecuredIndications());
}

TEST(StaSetWapiKey, AdhocKeysNeedAKnownPeer) {
    Rig rig("D4BC", true);
    KeyRecord unknown;
    // STRANGER is never put into the MAC table. The other address is OWN in both records, so the
    // refusal must come from the failed peer lookup, whichever field holds the peer.
    unknown.second = STRANGER;
    EXPECT_EQ(NOT_SUPPORTED, rig.Set(unknown));
    unknown.first = STRANGER;
    unknown.second = OWN;
    EXPECT_EQ(NOT_SUPPORTED, rig.Set(unknown));
    EXPECT_TRUE(rig.Commands().empty());
    EXPECT_EQ(PORT_NOT_SECURED, rig.Port());
}

// Ad hoc, the own address the greater one: this side's numbers start one above the seed, and
// the port opens once both multicast slots hold a key.
TEST(StaSetWapiKey, AdhocKeysOpenThePortOnceBothMulticastSlotsAreFilled) {
    for (const char* model : {"D4BC", "E1A4"}) {
        SCOPED_TRACE(model);
        // The ad hoc group key has a wcid of its own that depends on the chip: 0x7E on E1A4, 0xFE
        // on D4BC.
        const USHORT groupWcid = std::string(model) == "E1A4" ? 0x7E : 0xFE;
        Rig rig(model, true);
        // Ad hoc key requests are refused for an unknown peer, so the entry must exist before the
        // first one.
        MacTableEntry* peer = MacTableInsertEntry(rig.pAd(), PEER.data(), TRUE);
        ASSERT_NE(nullptr, peer);
        rig.Commands();   // the entry's own programming
        WapiPeerState& w = peer->WapiPeer;

        // A unicast reset: the peer's keys start over; the record's key still goes to the chip.
        KeyRecord reset;
        reset.first = PEER;
        reset.second = OWN;
        reset.keep = 0;
        // Both slots start as valid and the numbers as 0xAA, so the zeros checked below can come
        // from the reset alone.
        w.KeyValid = WAPI_KEY_VALID_BOTH;
        std::memset(w.UnicastRxPn, 0xAA, 16);
        std::memset(w.MulticastRxPn, 0xAA, 16);
        EXPECT_EQ(SUCCESS, rig.Set(reset));
        EXPECT_EQ(WAPI_KEY_STATE_RESET, w.KeyState);
        EXPECT_EQ(1u, w.KeyUpdateCount);
        EXPECT_EQ(0, w.KeyValid);
        EXPECT_EQ(PORT_NOT_SECURED, rig.Port());
        EXPECT_EQ(Bytes(16, 0), Of(w.UnicastRxPn, 16));
        EXPECT_EQ(Bytes(16, 0), Of(w.MulticastRxPn, 16));
        EXPECT_EQ(Bytes(16, 0), Of(w.Usk[0], 16)) << "a reset stores no key";
        auto entries = rig.Entries();
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ(peer->Aid, entries[0].wcid);
        // Own address 0x09 against the peer's 0x05: this side sends from the seed plus one, 0x37
        // in the first byte.
        EXPECT_EQ(SeedPn(0x37), entries[0].pn);
        EXPECT_EQ(1, entries[0].flag);

        KeyRecord second;
        second.kind = 1;
        second.slot = 2;
        second.key = Key(0x60);
        second.mic = Key(0x80);
        EXPECT_EQ(SUCCESS, rig.Set(second));
        EXPECT_EQ(Key(0x60), Of(w.AdhocMulticastKey, 16));
        EXPECT_EQ(WAPI_KEY_VALID_SLOT_2, w.KeyValid);
        EXPECT_EQ(WAPI_KEY_STATE_RESET, w.KeyState) << "one slot: the port stays closed";
        EXPECT_EQ(PORT_NOT_SECURED, rig.Port());
        entries = rig.Entries();
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ(groupWcid, entries[0].wcid);
        EXPECT_EQ(Key(0x60), entries[0].key);
        EXPECT_EQ(Key(0x80), entries[0].mic);
        EXPECT_EQ(SeedPn(), entries[0].pn);
        EXPECT_EQ(1, entries[0].isGroup);
        EXPECT_EQ(1, entries[0].flag);
        // In ad hoc mode the indication comes with each of these multicast keys, here while the
        // port is still closed.
        EXPECT_EQ(1, rig.PortSecuredIndications());

        KeyRecord first;
        first.kind = 1;
        // Slot 0 is the missing one: with slot 2 already valid, KeyValid becomes BOTH and the port
        // opens.
        first.key = Key(0xA0);
        first.mic = Key(0xC0);
        w.AdhocSlotFlag = 1;
        EXPECT_EQ(SUCCESS, rig.Set(first));
        EXPECT_EQ(Key(0xA0), Of(w.MulticastKey, 16));
        EXPECT_EQ(WAPI_KEY_VALID_BOTH, w.KeyValid);
        EXPECT_EQ(WAPI_KEY_STATE_OPEN, w.KeyState);
        EXPECT_EQ(PORT_SECURED, rig.Port());
        EXPECT_EQ(0, w.AdhocSlotFlag) << "the own address is the greater one";
        // The transmit number carries the plus one of the greater address, while the announce
        // number stays at the plain seed.
        EXPECT_EQ(SeedPn(0x37), Of(w.UnicastTxPn, 16));
        EXPECT_EQ(SeedPn(), Of(w.KeyAnnounceId, 16));
        entries = rig.Entries();
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ(groupWcid, entries[0].wcid);
        EXPECT_EQ(Key(0x60), entries[0].key) << "ad hoc installs the second slot's key";
        EXPECT_EQ(1, rig.PortSecuredIndications());
    }
}

}  // namespace
