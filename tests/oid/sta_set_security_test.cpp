// The station's security set requests, called at dispatch level as NDIS calls them: the
// authentication mode, privacy filter, encryption status, reload defaults, PMKID list and
// pre-shared key change the configuration as the NDIS objects define them; the key requests
// are checked and deferred to the command thread (the add-key request pends and completes once
// with the installation's status). Malformed records are refused without a change, and every
// buffer is allocated at its exact size so that AddressSanitizer sees any read past it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/p2p_control.h"
#include "driver/oid/oid_table.h"
#include "driver/oid/sta_set_security.h"
#include "platform/kernel/irql.h"
#include "tests/oid/sta_set_connect_rig.h"
#include "tests/support/usb_cmdq_support.h"

namespace {

using Bytes = std::vector<UCHAR>;
using cmdq::CmdqAdapter;
using qx::platform::ndis::IndicationKind;

// Set and the row test look handlers up here, in the same merged form FindOidRow expects, so a
// request passes through the OID lookup before it reaches a handler.
constexpr auto TABLE = MergeOidRows(STA_SET_SECURITY_ROWS);
// Checked while compiling. The lookup hands back one row for an OID, so two rows with the same OID
// would leave one of the handlers unreachable.
static_assert(OidRowsUnique(TABLE));

using namespace sta_set_test::ndis_status;

// NDIS_802_11_KEY KeyIndex bits.
constexpr ULONG TRANSMIT = 0x80000000;
// Combined with TRANSMIT this gives 0xC0000000, the form in which a pairwise key is accepted. The
// key index in the low bits must then be 0.
constexpr ULONG PAIRWISE = 0x40000000;
// KeyRecord writes the KeyRSC bytes whatever the flags say, so a test that wants the counter used
// has to set this bit in the key index itself.
constexpr ULONG RSC_VALID = 0x20000000;
// Selects the order of the two Michael keys in a 32-byte TKIP key. With the bit the transmit half
// is at offset 16 and the receive half at 24, without it the other way round.
constexpr ULONG AUTHENTICATOR_MIC = 0x10000000;

// The BSSID that Station links to. A key record with this address belongs to the current link.
constexpr std::array<UCHAR, 6> AP = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr std::array<UCHAR, 6> BROADCAST = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Equal to neither AP nor BROADCAST, so a key record carrying it belongs to no link of the
// station.
constexpr std::array<UCHAR, 6> FOREIGN = {0x02, 0x99, 0x88, 0x77, 0x66, 0x55};

// Writes byte by byte, so the records are little-endian whatever the host is: 0x0D01011D becomes
// 1D 01 01 0D. The caller must leave four bytes from `at`, since the vector index is not checked.
void PutLe32(Bytes& b, size_t at, ULONG v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<UCHAR>(v >> (8 * i));
}
Bytes U32(ULONG v) {
    Bytes b(4);
    PutLe32(b, 0, v);
    return b;
}
// Ascending bytes give each offset of a key its own value, so a copy taken from the wrong offset
// shows up in a comparison. With first = 0x80, offset 16 holds 0x90 and offset 24 holds 0x98.
// Values wrap after 0xFF.
Bytes Material(ULONG length, UCHAR first) {
    Bytes m(length);
    for (ULONG i = 0; i < length; ++i) m[i] = static_cast<UCHAR>(first + i);
    return m;
}

// NDIS_802_11_KEY: Length, KeyIndex, KeyLength, BSSID, 2 pad bytes, KeyRSC at 24, material at 32.
// `length` overrides the Length field, `keyLength` the KeyLength field.
Bytes KeyRecord(ULONG keyIndex, const Bytes& material, std::array<UCHAR, 6> bssid = BROADCAST,
                std::optional<ULONG> length = {}, std::optional<ULONG> keyLength = {}, ULONGLONG rsc = 0) {
    // The size follows the real material and not the overrides. A 32-byte key with keyLength 40 is
    // still a 64-byte buffer, while its fields announce 72 bytes. The vector starts zeroed, which
    // leaves bytes 18 to 23 at zero.
    Bytes b(32 + material.size());
    PutLe32(b, 0, length.value_or(static_cast<ULONG>(b.size())));
    PutLe32(b, 4, keyIndex);
    PutLe32(b, 8, keyLength.value_or(static_cast<ULONG>(material.size())));
    std::memcpy(&b[12], bssid.data(), 6);
    for (int i = 0; i < 8; ++i) b[24 + i] = static_cast<UCHAR>(rsc >> (8 * i));
    // The material must hold at least one byte, because index 32 is already past the end of a bare
    // 32-byte header.
    std::memcpy(&b[32], material.data(), material.size());
    return b;
}
// NDIS_802_11_WEP: Length, KeyIndex, KeyLength, material at 12.
Bytes WepRecord(ULONG keyIndex, ULONG keyLength, size_t materialBytes) {
    // The announced key length and the bytes present are separate arguments, so a record can claim
    // more than it carries. The Length field gives the true buffer size in either case.
    Bytes b(12 + materialBytes, 0x5A);
    PutLe32(b, 0, static_cast<ULONG>(b.size()));
    PutLe32(b, 4, keyIndex);
    PutLe32(b, 8, keyLength);
    return b;
}
// NDIS_802_11_REMOVE_KEY: Length, KeyIndex, BSSID at 8 (16 bytes with padding).
Bytes RemoveKeyRecord(ULONG keyIndex, std::array<UCHAR, 6> bssid, ULONG length = 16) {
    // The buffer is 16 bytes whatever `length` says. The argument changes the Length field alone,
    // which makes a mismatch between field and buffer.
    Bytes b(16, 0);
    PutLe32(b, 0, length);
    PutLe32(b, 4, keyIndex);
    std::memcpy(&b[8], bssid.data(), 6);
    return b;
}
// NDIS_802_11_PMKID: Length, BSSIDInfoCount, then 22-byte (BSSID, PMKID) entries.
struct PmkidEntry {
    std::array<UCHAR, 6> bssid;
    UCHAR fill;  // the 16 PMKID bytes
};
Bytes PmkidList(const std::vector<PmkidEntry>& entries, std::optional<ULONG> count = {}) {
    // `count` changes the announced number and nothing else. One entry makes a 30-byte buffer.
    // Announcing two entries would need 52 bytes, so the handler has to compare the count with the
    // buffer length before it reads the second.
    Bytes b(8 + 22 * entries.size());
    PutLe32(b, 0, static_cast<ULONG>(b.size()));
    PutLe32(b, 4, count.value_or(static_cast<ULONG>(entries.size())));
    for (size_t i = 0; i < entries.size(); ++i) {
        std::memcpy(&b[8 + 22 * i], entries[i].bssid.data(), 6);
        std::memset(&b[8 + 22 * i + 6], entries[i].fill, 16);
    }
    return b;
}

// What a handler hands back: its status, and whether it asked for the common exit to be skipped.
// With `direct` set no bytes are reported as read, even for a success or a pending request.
struct Result {
    NDIS_STATUS status;
    BOOLEAN direct;
};

// Calls the table's handler of `oid` at dispatch level on a buffer of exactly the given bytes.
Result Set(QXMPAdapter* pAd, NDIS_OID oid, const Bytes& bytes, bool nullBuffer = false) {
    const OidSetRow* row = FindOidRow(TABLE, oid);
    // EXPECT does not end the function, and the ASSERT macros cannot be used in one that returns a
    // value, so the explicit return below keeps a failed lookup from dereferencing null.
    EXPECT_NE(nullptr, row) << std::hex << oid;
    if (row == nullptr) return {NDIS_STATUS_NOT_SUPPORTED, FALSE};
    // A plain array has no spare capacity, as a vector might, so the first byte past the request
    // is already outside the allocation. An empty request becomes a null pointer with length 0.
    auto* buffer = nullBuffer || bytes.empty() ? nullptr : new UCHAR[bytes.size()];
    if (buffer != nullptr) std::memcpy(buffer, bytes.data(), bytes.size());
    ULONG bytesRead = 0, bytesNeeded = 0;
    OidSetRequest request{oid, buffer, static_cast<ULONG>(bytes.size()), &bytesRead, &bytesNeeded, FALSE, FALSE};
    KIRQL old;
    // Just the handler call runs raised. The lookup, the allocation and the checks stay at the old
    // level, which has to be restored on the way out or the rest of the test would run at dispatch
    // level.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const NDIS_STATUS status = row->Handler(pAd, &request);
    KeLowerIrql(old);
    // The request buffer is gone as soon as the handler returns. A deferred request therefore has
    // to carry its own copy of the bytes, and the tests read the queued argument after this point.
    delete[] buffer;
    // Two outcomes are told apart. A pending request that goes through the common exit must have
    // reported its full size already, 48 bytes for a 16-byte CCMP key. A request that ended at
    // once, or one with Direct set, must have left the count at 0.
    if (status == NDIS_STATUS_PENDING && !request.Direct)
        EXPECT_EQ(bytes.size(), bytesRead) << "the command thread may complete a pending set before the handler returns";
    else
        EXPECT_EQ(0u, bytesRead) << "the common exit, not the handler, reports the bytes read";
    return {status, request.Direct};
}

// The elements the handlers queued (no command thread runs): code and argument.
struct Queued {
    InternalCmdCode code;
    Bytes argument;
    UCHAR isSet;
};
// Empties the queue in order and frees each element, so a second call returns an empty list. It
// takes elements straight off the queue and so suits adapters without a running command thread,
// which would compete for them.
std::vector<Queued> TakeQueued(QXMPAdapter* pAd) {
    std::vector<Queued> out;
    while (InternalCmdElem* e = QXUSBTakeCmd(pAd)) {
        const auto* p = static_cast<const UCHAR*>(e->Buffer);
        // The argument is copied before the element is freed below. An element without a buffer
        // yields an empty argument.
        out.push_back({e->Command, p ? Bytes(p, p + e->BufferLength) : Bytes{}, e->IsSet});
        QXUSBFreeCmdElem(pAd, e);
    }
    return out;
}

// A WPA2-PSK/CCMP station linked to AP, with WEP-style keys in the four records and two
// cached PMKIDs; the command thread does not run unless the test starts it.
struct Station {
    // pAd is initialised from this object, and members are initialised in order of declaration, so
    // this one must stay first.
    CmdqAdapter a{"E1F6", false};
    QXMPAdapter* pAd = a.pAd();
    Station() {
        SecuritySettings& sec = pAd->Security.Cfg;
        sec.AuthMode = AUTH_MODE_WPA2_PSK;
        // The four copies of the cipher start out equal. The encryption handler has to change them
        // together, and its test compares each one.
        sec.EncryptionStatus.Write(sec.OrigEncryptionStatus = sec.PairCipher = sec.GroupCipher = ENCRYPTION_AES_ENABLED);
        sec.PortSecured.Write(PORT_NOT_SECURED);
        // Starts at 1 so that both outcomes can be seen: a mode that stops the supplicant turns it
        // to 0, and a PSK mode leaves it.
        sec.WpaSupplicantState = 1;
        for (ULONG i = 0; i < SHARE_KEY_NUM; ++i) {
            // Record 2 holds no key, yet its cipher is set to WEP128 like the others. A handler
            // that touches records without a key would change that cipher, and the encryption test
            // looks for it.
            sec.SharedKey[i].KeyLen = static_cast<UCHAR>(i == 2 ? 0 : 13);
            sec.SharedKey[i].CipherAlg = CIPHER_WEP128;
            std::memset(sec.SharedKey[i].Key, 0x30 + i, 16);
        }
        // 1 stands for infrastructure mode and 0 for ad hoc. Tests that need ad hoc overwrite it
        // after construction.
        pAd->Sta.Cfg.InfrastructureMode = 1;
        pAd->Sta.Bssid.CopyFrom(AP.data());
        pAd->Sta.Link.FastRoamRequestNumber = 1;
        PmkidCache& cache = pAd->Security.Pmkids;
        // Two entries with distinct contents let a test tell an emptied cache, count 0, from one
        // left alone.
        cache.Count = 2;
        for (ULONG i = 0; i < 2; ++i) {
            std::memset(cache.Entry[i].Bssid, 0x10 + i, 6);
            std::memset(cache.Entry[i].Pmkid, 0xE0 + i, 16);
        }
    }
    SecuritySettings& Sec() { return pAd->Security.Cfg; }
};

// ---- The table ----

TEST(StaSetSecurityRows, EveryFormOfEachObjectReachesItsHandler) {
    struct Form {
        NDIS_OID oid;
        OidSetHandler handler;
    };
    // The values of the NDIS objects, their set-class forms (bit 23) and the compatible aliases.
    const Form forms[] = {
        {0x0D010113, StaSetAddWep}, {0x0D810113, StaSetAddWep},
        {0x0D010114, StaSetRemoveWep}, {0x0D810114, StaSetRemoveWep},
        {0x0DF10116, StaSetPmk},
        {0x0D010118, StaSetAuthenticationMode}, {0x0D810118, StaSetAuthenticationMode}, {0xFF8C0035, StaSetAuthenticationMode},
        {0x0D010119, StaSetPrivacyFilter}, {0x0D810119, StaSetPrivacyFilter},
        {0x0D01011B, StaSetEncryptionStatus}, {0x0D81011B, StaSetEncryptionStatus}, {0xFF8C0036, StaSetEncryptionStatus},
        {0x0D01011C, StaSetReloadDefaults}, {0x0D81011C, StaSetReloadDefaults},
        {0x0D01011D, StaSetAddKey}, {0x0D81011D, StaSetAddKey}, {0xFF8C0038, StaSetAddKey},
        {0x0D01011E, StaSetRemoveKey}, {0x0D81011E, StaSetRemoveKey}, {0xFF8C0039, StaSetRemoveKey},
        {0x0D010123, StaSetPmkid},
    };
    // The OIDs listed are all different and the table holds no duplicates. Equal counts together
    // with a successful lookup of each form therefore prove that the table has no row beyond this
    // list. A new row needs a new line above.
    ASSERT_EQ(std::size(forms), TABLE.size());
    for (const Form& f : forms) {
        const OidSetRow* row = FindOidRow(TABLE, f.oid);
        ASSERT_NE(nullptr, row) << std::hex << f.oid;
        EXPECT_EQ(f.handler, row->Handler) << std::hex << f.oid;
    }
}

// ---- Authentication mode ----

TEST(StaSetSecurityAuthMode, StoresRunnableModesAndResetsKeyStateOnEveryPath) {
    // One request and the state it meets, followed by what must be stored. Each case gets a new
    // Station, so no case depends on the one before it.
    struct Case {
        const char* what;
        UCHAR infrastructure;
        // Exchanges the two PSK modes: a request for 4 stores 7 and a request for 7 stores 4.
        // Other modes pass through, as the case with open shows.
        UCHAR pskSwap;
        // Some Wi-Fi Direct states force WPA2-PSK. The request still succeeds, but 7 is stored
        // whatever accepted mode was asked for. State 28 does this and state 25 does not.
        ULONG p2pState;
        // The value 16 forces WPA2-PSK in the same way, even with the connect state at 0.
        UCHAR goIntent;
        Bytes request;
        NDIS_STATUS status;
        ULONG mode;              // stored afterwards (WPA2-PSK before)
        // Modes 4 and 7 keep the value, because the pre-shared key may already have been set. The
        // other modes stored here, 0, 3 and 5, turn it to 0.
        ULONG supplicantState;   // 1 before
        // 1 when the stored mode differs from the WPA2-PSK before it. What counts is the mode
        // after swap and forcing: with the swap on, a request for 4 stores 7 again and asks for no
        // reconnect.
        UCHAR reconnect;
        // The cache is emptied once the length is right and before the value is judged, so a
        // refused mode such as 8 still empties it. A request of the wrong length leaves both
        // entries.
        bool pmkidsEmptied;
    };
    // The infrastructure flag decides which modes can run. Ad hoc takes WPA-None (5) and WPA2-PSK
    // (7) and refuses 3, 4 and 6, while infrastructure refuses 5. These refusals are NOT_ACCEPTED,
    // whereas values outside the range, 8, 10 or one with bit 31 set, are INVALID_DATA.
    const Case cases[] = {
        {"WPA2-PSK again", 1, 0, 0, 0, U32(7), SUCCESS, 7, 1, 0, true},
        {"WPA-PSK keeps the supplicant", 1, 0, 0, 0, U32(4), SUCCESS, 4, 1, 1, true},
        {"open stops it", 1, 0, 0, 0, U32(0), SUCCESS, 0, 0, 1, true},
        {"WPA with 802.1X", 1, 0, 0, 0, U32(3), SUCCESS, 3, 0, 1, true},
        {"WPA-None in infrastructure", 1, 0, 0, 0, U32(5), NOT_ACCEPTED, 7, 1, 0, true},
        {"WPA-None in ad hoc", 0, 0, 0, 0, U32(5), SUCCESS, 5, 0, 1, true},
        {"WPA in ad hoc", 0, 0, 0, 0, U32(3), NOT_ACCEPTED, 7, 1, 0, true},
        {"WPA-PSK in ad hoc", 0, 0, 0, 0, U32(4), NOT_ACCEPTED, 7, 1, 0, true},
        {"WPA2 in ad hoc", 0, 0, 0, 0, U32(6), NOT_ACCEPTED, 7, 1, 0, true},
        {"WPA2-PSK in ad hoc", 0, 0, 0, 0, U32(7), SUCCESS, 7, 1, 0, true},
        {"soft-AP mode 8", 1, 0, 0, 0, U32(8), INVALID_DATA, 7, 1, 0, true},
        {"WAPI mode 10", 1, 0, 0, 0, U32(10), INVALID_DATA, 7, 1, 0, true},
        {"bit 31 set", 1, 0, 0, 0, U32(0x80000007), INVALID_DATA, 7, 1, 0, true},
        {"three bytes", 1, 0, 0, 0, Bytes{7, 0, 0}, INVALID_LENGTH, 7, 1, 0, false},
        {"eight bytes", 1, 0, 0, 0, Bytes(8, 0), INVALID_LENGTH, 7, 1, 0, false},
        {"swap: WPA-PSK", 1, 1, 0, 0, U32(4), SUCCESS, 7, 1, 0, true},
        {"swap: WPA2-PSK", 1, 1, 0, 0, U32(7), SUCCESS, 4, 1, 1, true},
        {"swap leaves open", 1, 1, 0, 0, U32(0), SUCCESS, 0, 0, 1, true},
        {"group owner running", 1, 0, P2P_I_AM_GO_OP, 0, U32(0), SUCCESS, 7, 1, 0, true},
        {"enrollee", 1, 0, P2P_DO_WPS_ENROLLEE, 0, U32(1), SUCCESS, 7, 1, 0, true},
        {"client associating", 1, 0, 28, 0, U32(0), SUCCESS, 7, 1, 0, true},
        {"state 25 forces nothing", 1, 0, 25, 0, U32(0), SUCCESS, 0, 0, 1, true},
        {"autonomous group owner", 1, 0, 0, 16, U32(0), SUCCESS, 7, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Station s;
        s.pAd->Sta.Cfg.InfrastructureMode = c.infrastructure;
        s.pAd->Security.PskSwap = c.pskSwap;
        s.pAd->P2p.Ctl.ConnectState = c.p2pState;
        s.pAd->P2p.Ctl.GoConfigByte = c.goIntent;
        // From here to the request each piece of key state gets a value other than the one it is
        // reset to. Without that the checks after the request would pass even if the handler did
        // nothing.
        s.Sec().PortSecured.Write(PORT_SECURED);
        s.pAd->Sta.Connect.Ieee8021xWep = 1;
        s.pAd->Security.CcxDot1xMode = 1;
        s.pAd->Sta.Connect.CcxKeyReady.Write(1);
        s.pAd->Sta.Link.FastRoamRequestNumber = 9;

        const Result r = Set(s.pAd, OID_802_11_AUTHENTICATION_MODE, c.request);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.mode, s.Sec().AuthMode);
        EXPECT_EQ(c.supplicantState, s.Sec().WpaSupplicantState);
        EXPECT_EQ(c.reconnect, s.pAd->Sta.Cfg.ReconnectPending);
        // 2 is the number of entries Station put in the cache.
        EXPECT_EQ(c.pmkidsEmptied ? 0u : 2u, s.pAd->Security.Pmkids.Count);
        // Whatever the outcome: 802.1X and fast-roaming key state reset, keys not installed.
        EXPECT_EQ(PORT_NOT_SECURED, s.Sec().PortSecured.Read());
        EXPECT_EQ(0, s.pAd->Sta.Connect.Ieee8021xWep);
        EXPECT_EQ(0, s.pAd->Security.CcxDot1xMode);
        EXPECT_EQ(0, s.pAd->Sta.Connect.CcxKeyReady.Read());
        EXPECT_EQ(1u, s.pAd->Sta.Link.FastRoamRequestNumber);
        // The mode is applied in the request itself. A reconnect is requested through the
        // ReconnectPending flag and not through a queued command.
        EXPECT_TRUE(TakeQueued(s.pAd).empty());
    }
}

// The pre-shared key may follow either PSK mode: the mode request keeps the supplicant's state
// for WPA2-PSK as for WPA-PSK, and the key request accepts both.
TEST(StaSetSecurityAuthMode, PmkFollowsWpaPskAndWpa2Psk) {
    for (ULONG mode : {AUTH_MODE_WPA_PSK, AUTH_MODE_WPA2_PSK}) {
        SCOPED_TRACE(mode);
        Station s;
        // Cleared so that the 1 expected below can come from the key request alone.
        s.Sec().WpaSupplicantState = 0;
        // The key request is accepted or refused by the stored mode, so a failure here would make
        // the rest meaningless, hence ASSERT.
        ASSERT_EQ(SUCCESS, Set(s.pAd, OID_802_11_AUTHENTICATION_MODE, U32(mode)).status);
        const Bytes pmk = Material(32, 0x40);
        EXPECT_EQ(SUCCESS, Set(s.pAd, OID_QX_PMK, KeyRecord(0, pmk)).status);
        EXPECT_EQ(1u, s.Sec().WpaSupplicantState);
        EXPECT_EQ(0, std::memcmp(pmk.data(), s.pAd->Security.Supp.Pmk, 32));
        // The same mode is requested a second time, now with a key in place. Were the supplicant
        // state reset here, the key would have to be set again after each mode request.
        ASSERT_EQ(SUCCESS, Set(s.pAd, OID_802_11_AUTHENTICATION_MODE, U32(mode)).status);
        EXPECT_EQ(1u, s.Sec().WpaSupplicantState) << "the mode request keeps the PMK's state";
    }
}

// ---- Privacy filter ----

TEST(StaSetSecurityPrivacyFilter, TakesAcceptAllAnd8021xOnly) {
    struct Case {
        Bytes request;
        NDIS_STATUS status;
        ULONG stored;   // 1 before
    };
    const Case cases[] = {
        {U32(0), SUCCESS, 0}, {U32(1), SUCCESS, 1}, {U32(2), INVALID_DATA, 1},
        {U32(0x80000000), INVALID_DATA, 1}, {Bytes{0, 0}, INVALID_LENGTH, 1}, {Bytes(8, 0), INVALID_LENGTH, 1},
    };
    for (const Case& c : cases) {
        Station s;
        // Starts at 1, so storing 0 is a visible change, and a refused 2 or a short buffer of
        // zeros is seen to leave the 1 in place.
        s.pAd->Security.PrivacyFilter = 1;
        EXPECT_EQ(c.status, Set(s.pAd, OID_802_11_PRIVACY_FILTER, c.request).status);
        EXPECT_EQ(c.stored, s.pAd->Security.PrivacyFilter);
    }
}

// ---- Encryption status ----

TEST(StaSetSecurityEncryption, SetsEveryCopyAndTheKeyRecordsCipher) {
    struct Case {
        const char* what;
        ULONG request;
        // For a WEP request the cipher is derived from this length: 13 bytes give WEP128, 5 give
        // WEP64, and another length such as 16 gives no cipher. For TKIP and CCMP it plays no
        // part.
        UCHAR defaultKeyLen;   // KeyLen of the default key record (index 1)
        ULONG p2pState;
        NDIS_STATUS status;
        ULONG stored;          // AES (6) before
        // The one cipher derived for the request goes into each record that holds a key. With a
        // 5-byte default key, records 0 and 3 become WEP64 too, although their own keys are 13
        // bytes long.
        UCHAR cipher;          // of the records that hold a key
    };
    const Case cases[] = {
        {"CCMP", 6, 13, 0, SUCCESS, 6, CIPHER_AES},
        {"TKIP", 4, 13, 0, SUCCESS, 4, CIPHER_TKIP},
        {"WEP-104 default key", 0, 13, 0, SUCCESS, 0, CIPHER_WEP128},
        {"WEP-40 default key", 0, 5, 0, SUCCESS, 0, CIPHER_WEP64},
        {"WEP, default key of 16 bytes", 0, 16, 0, SUCCESS, 0, CIPHER_NONE},
        {"disabled", 1, 13, 0, SUCCESS, 1, CIPHER_NONE},
        {"TKIP key absent", 5, 13, 0, SUCCESS, 5, CIPHER_NONE},
        {"group owner forces CCMP", 1, 13, P2P_WPS_REGISTRA, SUCCESS, 6, CIPHER_AES},
        {"soft-AP mix 8", 8, 13, 0, INVALID_DATA, 6, CIPHER_WEP128},
        {"WAPI 9", 9, 13, 0, INVALID_DATA, 6, CIPHER_WEP128},
        {"bit 31 set", 0x80000006, 13, 0, INVALID_DATA, 6, CIPHER_WEP128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Station s;
        // The default record is index 1 and not 0, so a handler that took the length from the
        // first record would find 13 bytes and fail the WEP-40 case.
        s.Sec().DefaultKeyIndex = 1;
        s.Sec().SharedKey[1].KeyLen = c.defaultKeyLen;
        // Any value other than 0 would serve. An accepted request clears it, even when CCMP is set
        // again and nothing else changes, and a refused one leaves the 5.
        s.pAd->Sta.Connect.GroupWepSuite = 5;
        s.pAd->P2p.Ctl.ConnectState = c.p2pState;
        // A reconnect is due when an accepted request stores something other than the AES already
        // there. Disabled (1) under a group owner is stored as 6, so it counts as no change.
        const bool changes = c.status == SUCCESS && c.stored != ENCRYPTION_AES_ENABLED;

        EXPECT_EQ(c.status, Set(s.pAd, OID_802_11_ENCRYPTION_STATUS, U32(c.request)).status);
        EXPECT_EQ(0u, s.pAd->Security.Pmkids.Count) << "emptied before the range check";
        for (ULONG copy : {s.Sec().EncryptionStatus.Read(), s.Sec().OrigEncryptionStatus, s.Sec().PairCipher, s.Sec().GroupCipher})
            EXPECT_EQ(c.stored, copy);
        EXPECT_EQ(changes ? 1 : 0, s.pAd->Sta.Cfg.ReconnectPending);
        EXPECT_EQ(c.status == SUCCESS ? 0u : 5u, s.pAd->Sta.Connect.GroupWepSuite);
        // Compared for accepted requests alone, since Station gives this field no starting value
        // to compare with after a refusal.
        if (c.status == SUCCESS) EXPECT_EQ(c.cipher, s.pAd->Security.DefaultCipher);
        // Record 2 has KeyLen 0 and must keep WEP128 in every case. For a refused request the
        // expected cipher is WEP128 as well, so the same check shows the other records untouched.
        for (ULONG i = 0; i < SHARE_KEY_NUM; ++i)
            EXPECT_EQ(i == 2 ? CIPHER_WEP128 : c.cipher, s.Sec().SharedKey[i].CipherAlg) << "record " << i;
        EXPECT_TRUE(TakeQueued(s.pAd).empty()) << "nothing for the chip in infrastructure mode";
    }
}

// In ad hoc mode the new cipher is also handed to the command thread. The request uses the
// compatible alias, so that form is exercised on the same path.
TEST(StaSetSecurityEncryption, AdhocPostsThePeerCipherOfWcid1) {
    Station s;
    s.pAd->Sta.Cfg.InfrastructureMode = 0;
    EXPECT_EQ(SUCCESS, Set(s.pAd, OID_QXC_WEP_STATUS_SET, U32(ENCRYPTION_TKIP_ENABLED)).status);
    const auto queued = TakeQueued(s.pAd);
    // ASSERT, because indexing an empty list below would be undefined.
    ASSERT_EQ(1u, queued.size());
    EXPECT_EQ(0x0D730227u, queued[0].code);
    const Bytes expected = {1, 0, 0, 0, CIPHER_TKIP, 0, 0, 0};  // u32 WCID 1, u32 cipher
    EXPECT_EQ(expected, queued[0].argument);
}

// ---- Reload defaults ----

TEST(StaSetSecurityReloadDefaults, EmptiesTheKeyRecordsUnlessHeld) {
    struct Case {
        const char* what;
        Bytes request;
        bool nullBuffer;
        // While this is set even a correct request is refused with INVALID_DATA and the keys stay.
        UCHAR keyHold;
        NDIS_STATUS status;
        bool direct;
    };
    const Case cases[] = {
        {"reload WEP keys", U32(0), false, 0, SUCCESS, false},
        {"another value", U32(1), false, 0, INVALID_DATA, false},
        {"keys held", U32(0), false, 1, INVALID_DATA, false},
        {"two bytes", Bytes{0, 0}, false, 0, INVALID_LENGTH, false},
        {"no buffer", Bytes{}, true, 0, INVALID_DATA, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Station s;
        s.pAd->Ext.CcxKeyHold = c.keyHold;
        // Set to 1 to see which paths clear it. Requests with a buffer do so even when they are
        // refused. The request without a buffer returns directly and leaves the 1.
        s.pAd->Oid.ConnectDisableWord = 1;
        const Result r = Set(s.pAd, OID_802_11_RELOAD_DEFAULTS, c.request, c.nullBuffer);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.direct, r.direct != FALSE);
        // Record 2 was empty from the start, so its length is 0 in either outcome. The other three
        // go from 13 to 0 on success and keep 13 otherwise.
        for (ULONG i = 0; i < SHARE_KEY_NUM; ++i)
            EXPECT_EQ(c.status == SUCCESS || i == 2 ? 0 : 13, s.Sec().SharedKey[i].KeyLen) << "record " << i;
        EXPECT_EQ(c.nullBuffer ? 1u : 0u, s.pAd->Oid.ConnectDisableWord);
    }
}

// ---- PMKID list ----

TEST(StaSetSecurityPmkid, MergesTheListIntoTheFourEntryCache) {
    // The addresses differ in the last byte alone, so matching must compare all six bytes. E ends
    // in 0x26 and not 0x25 to make the replaced entry 2, the one that holds C.
    const std::array<UCHAR, 6> A = {0, 1, 2, 3, 4, 0x21}, B = {0, 1, 2, 3, 4, 0x22}, C = {0, 1, 2, 3, 4, 0x23},
                               D = {0, 1, 2, 3, 4, 0x24}, E = {0, 1, 2, 3, 4, 0x26}, Z = {};
    struct Want {
        std::array<UCHAR, 6> bssid;
        UCHAR fill;
    };
    struct Case {
        const char* what;
        std::vector<PmkidEntry> list;
        // In slot order, since the position matters. A repeated BSSID keeps its slot and takes the
        // later PMKID, and a replacement goes into the slot it displaces, so the count stays at 4.
        std::vector<Want> cache;   // after an empty cache
    };
    const Case cases[] = {
        {"one", {{A, 1}}, {{A, 1}}},
        {"the same BSSID twice: one entry, the later PMKID", {{A, 1}, {B, 2}, {A, 3}}, {{A, 3}, {B, 2}}},
        {"an all-zero BSSID is skipped", {{Z, 9}, {A, 1}}, {{A, 1}}},
        // The fifth distinct BSSID replaces entry (last byte mod 4): 0x26 mod 4 = 2.
        {"a fifth BSSID", {{A, 1}, {B, 2}, {C, 3}, {D, 4}, {E, 5}}, {{A, 1}, {B, 2}, {E, 5}, {D, 4}}},
        {"count 0", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Station s;
        // Removes the two entries Station put there. Otherwise the list would be merged behind
        // them and the expected slots would be shifted.
        NdisZeroMemory(&s.pAd->Security.Pmkids, sizeof(s.pAd->Security.Pmkids));
        EXPECT_EQ(SUCCESS, Set(s.pAd, OID_802_11_PMKID, PmkidList(c.list)).status);
        const PmkidCache& cache = s.pAd->Security.Pmkids;
        // The count has to match before the loop indexes the cache by the expected size.
        ASSERT_EQ(c.cache.size(), cache.Count);
        for (size_t i = 0; i < c.cache.size(); ++i) {
            EXPECT_EQ(0, std::memcmp(c.cache[i].bssid.data(), cache.Entry[i].Bssid, 6)) << i;
            const Bytes pmkid(16, c.cache[i].fill);
            EXPECT_EQ(0, std::memcmp(pmkid.data(), cache.Entry[i].Pmkid, 16)) << i;
        }
    }
}

// Starts from Station's two entries, because on an empty cache a request that clears the list and
// one that leaves it look alike. The whole structure is compared, so a changed PMKID would be
// noticed as well as a changed count.
TEST(StaSetSecurityPmkid, CountZeroLeavesTheCacheAndNullIsRefusedDirectly) {
    Station s;
    const PmkidCache before = s.pAd->Security.Pmkids;
    EXPECT_EQ(SUCCESS, Set(s.pAd, OID_802_11_PMKID, PmkidList({})).status);
    EXPECT_EQ(0, std::memcmp(&before, &s.pAd->Security.Pmkids, sizeof(before)));
    // With no buffer the handler refuses by itself and skips the common exit, unlike a buffer that
    // is too short, which is refused with INVALID_LENGTH.
    const Result r = Set(s.pAd, OID_802_11_PMKID, Bytes{}, true);
    EXPECT_EQ(INVALID_DATA, r.status);
    EXPECT_TRUE(r.direct);
}

// ---- Pre-shared key ----

TEST(StaSetSecurityPmk, TakesA32BytePmkOrAWapiKeyOfAtMost64Bytes) {
    struct Case {
        const char* what;
        ULONG authMode;
        ULONG encryption;
        // Chooses how the request is read. With 0 it is a key record with a 32-byte header, and
        // with 1 the whole buffer is the key. That is why the WAPI cases pass bare material.
        UCHAR wapi;
        Bytes request;
        NDIS_STATUS status;
        // A stored PMK sets it to 1 and a stored WAPI key to 7. A refusal leaves the 0.
        ULONG supplicantState;   // 0 before
    };
    const Bytes pmk = Material(32, 0x40);
    // The record checks are exact. A 32-byte key makes a 64-byte buffer, so a Length of 60 is
    // refused, and a KeyLength of 40 would end at 72. Keys of 16 or 33 bytes fit their buffers and
    // are refused as data. WAPI needs encryption 9 as well as its authentication mode.
    const Case cases[] = {
        {"WPA2-PSK", AUTH_MODE_WPA2_PSK, 6, 0, KeyRecord(0, pmk), SUCCESS, 1},
        {"WPA-PSK", AUTH_MODE_WPA_PSK, 4, 0, KeyRecord(0, pmk), SUCCESS, 1},
        {"open", AUTH_MODE_OPEN, 1, 0, KeyRecord(0, pmk), NOT_SUPPORTED, 0},
        {"a 16-byte key", AUTH_MODE_WPA2_PSK, 6, 0, KeyRecord(0, Material(16, 1)), INVALID_DATA, 0},
        {"a 33-byte key", AUTH_MODE_WPA2_PSK, 6, 0, KeyRecord(0, Material(33, 1)), INVALID_DATA, 0},
        {"Length not the buffer's", AUTH_MODE_WPA2_PSK, 6, 0, KeyRecord(0, pmk, BROADCAST, 60), INVALID_LENGTH, 0},
        {"KeyLength past the buffer", AUTH_MODE_WPA2_PSK, 6, 0, KeyRecord(0, pmk, BROADCAST, {}, 40), INVALID_LENGTH, 0},
        {"shorter than the record", AUTH_MODE_WPA2_PSK, 6, 0, Bytes(20, 0), INVALID_LENGTH, 0},
        {"WAPI key of 64 bytes", AUTH_MODE_WAI_PSK, 9, 1, Material(64, 0x30), SUCCESS, 7},
        {"WAPI key of 8 bytes", AUTH_MODE_WAI_PSK, 9, 1, Material(8, 0x30), SUCCESS, 7},
        {"WAPI key of 65 bytes", AUTH_MODE_WAI_PSK, 9, 1, Material(65, 0x30), INVALID_LENGTH, 0},
        {"WAPI without SMS4", AUTH_MODE_WAI_PSK, 6, 1, Material(8, 0x30), NOT_SUPPORTED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Station s;
        s.Sec().AuthMode = c.authMode;
        s.Sec().EncryptionStatus.Write(c.encryption);
        s.Sec().WapiEnable = c.wapi;
        s.Sec().WpaSupplicantState = 0;
        const SupplicantState suppBefore = s.pAd->Security.Supp;
        // Taken as raw bytes, so the comparison after a refusal covers the whole structure and
        // needs no change when a field is added.
        std::array<unsigned char, sizeof(WapiAdapterState)> wapiBefore;
        std::memcpy(wapiBefore.data(), static_cast<const void*>(&s.pAd->Security.Wapi), wapiBefore.size());
        EXPECT_EQ(c.status, Set(s.pAd, OID_QX_PMK, c.request).status);
        EXPECT_EQ(c.supplicantState, s.Sec().WpaSupplicantState);
        // A refusal must leave both key stores alone. After a success the store to look at depends
        // on the WAPI flag.
        if (c.status != SUCCESS) {
            EXPECT_EQ(0, std::memcmp(&suppBefore, &s.pAd->Security.Supp, sizeof(suppBefore)));
            EXPECT_EQ(0, std::memcmp(wapiBefore.data(), static_cast<const void*>(&s.pAd->Security.Wapi), wapiBefore.size()));
        } else if (c.wapi) {
            // The stored length must match before that many bytes of the stored key are compared.
            ASSERT_EQ(c.request.size(), s.pAd->Security.Wapi.StaWapiPskLen);
            EXPECT_EQ(0, std::memcmp(c.request.data(), s.pAd->Security.Wapi.StaWapiPsk, c.request.size()));
        } else {
            EXPECT_EQ(32, s.pAd->Security.Supp.PmkLen);
            EXPECT_EQ(0, std::memcmp(pmk.data(), s.pAd->Security.Supp.Pmk, 32));
        }
    }
}

// ---- Add key: the checks and the deferral (no command thread) ----

TEST(StaSetSecurityAddKey, ChecksTheKeyThenDefersOrDropsIt) {
    struct Case {
        const char* what;
        NDIS_OID oid;
        ULONG authMode;
        // Given as numbers, 4 for TKIP and 6 for CCMP. It sets the key length expected: a pairwise
        // TKIP key of 16 bytes is refused, while the same 16 bytes are accepted under CCMP.
        ULONG pairCipher;
        Bytes request;
        NDIS_STATUS status;
        bool direct;
        // The command code expected in the queue. An empty value means nothing may be queued,
        // whether the key was refused or dropped.
        std::optional<InternalCmdCode> deferredAs;
    };
    const Bytes ccmp = Material(16, 0xA0);
    // A TKIP key is 32 bytes: 16 of temporal key followed by two Michael keys of 8 bytes each.
    const Bytes tkip = Material(32, 0xB0);
    // The set-class form is queued under the standard code, while the compatible alias keeps its
    // own. Before WPA, in modes 0 and 1, the key is queued under a third code, still with the
    // record unchanged. A group key for a foreign BSSID is dropped with SUCCESS and not refused,
    // so the caller sees no error.
    const Case cases[] = {
        {"pairwise CCMP", OID_802_11_ADD_KEY, 7, 6, KeyRecord(TRANSMIT | PAIRWISE, ccmp, AP), PENDING, false, 0x0D01011D},
        {"set-class form", 0x0D81011D, 7, 6, KeyRecord(TRANSMIT | PAIRWISE, ccmp, AP), PENDING, false, 0x0D01011D},
        {"compatible alias", OID_QXC_ADD_KEY, 7, 6, KeyRecord(TRANSMIT | PAIRWISE, ccmp, AP), PENDING, false, 0xFF8C0038},
        {"group key 1 of the link", OID_802_11_ADD_KEY, 7, 6, KeyRecord(1, ccmp, AP), PENDING, false, 0x0D01011D},
        {"group key 2, broadcast", OID_802_11_ADD_KEY, 7, 6, KeyRecord(TRANSMIT | 2, ccmp), PENDING, false, 0x0D01011D},
        {"pairwise TKIP", OID_802_11_ADD_KEY, 4, 4, KeyRecord(TRANSMIT | PAIRWISE, tkip, AP), PENDING, false, 0x0D01011D},
        {"pairwise with index 1", OID_802_11_ADD_KEY, 7, 6, KeyRecord(TRANSMIT | PAIRWISE | 1, ccmp, AP), INVALID_DATA, true, {}},
        {"pairwise TKIP of 16 bytes", OID_802_11_ADD_KEY, 4, 4, KeyRecord(TRANSMIT | PAIRWISE, ccmp, AP), INVALID_DATA, false, {}},
        {"pairwise without the transmit bit", OID_802_11_ADD_KEY, 7, 6, KeyRecord(PAIRWISE, ccmp, AP), INVALID_DATA, false, {}},
        {"pairwise for broadcast", OID_802_11_ADD_KEY, 7, 6, KeyRecord(TRANSMIT | PAIRWISE, ccmp), INVALID_DATA, false, {}},
        {"group key of a foreign BSSID", OID_802_11_ADD_KEY, 7, 6, KeyRecord(1, ccmp, FOREIGN), SUCCESS, false, {}},
        {"group key index 5 (sanity allows 4)", OID_802_11_ADD_KEY, 7, 6, KeyRecord(5, ccmp), INVALID_DATA, false, {}},
        {"WEP key before WPA", OID_802_11_ADD_KEY, 0, 0, KeyRecord(TRANSMIT | 1, Material(13, 1)), PENDING, false, 0x0D730218},
        {"WEP pairwise before WPA", OID_802_11_ADD_KEY, 1, 0, KeyRecord(TRANSMIT | PAIRWISE, Material(5, 1), AP), PENDING, false, 0x0D730218},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Station s;
        s.Sec().AuthMode = c.authMode;
        s.Sec().PairCipher = c.pairCipher;
        // Taken after the mode and cipher of the case are set, so a difference later on can come
        // from the request alone.
        std::array<unsigned char, sizeof(SecuritySettings)> before;
        std::memcpy(before.data(), static_cast<const void*>(&s.Sec()), sizeof(SecuritySettings));
        const Result r = Set(s.pAd, c.oid, c.request);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.direct, r.direct != FALSE);
        // The records are the installer's: the request context leaves them alone.
        EXPECT_EQ(0, std::memcmp(before.data(), static_cast<const void*>(&s.Sec()), sizeof(SecuritySettings)));
        const auto queued = TakeQueued(s.pAd);
        if (!c.deferredAs) {
            EXPECT_TRUE(queued.empty());
            continue;
        }
        ASSERT_EQ(1u, queued.size());
        EXPECT_EQ(*c.deferredAs, queued[0].code);
        // The whole record is queued, header and flags included, because the installer reads the
        // key index, BSSID and material from it later.
        EXPECT_EQ(c.request, queued[0].argument);
        EXPECT_EQ(1, queued[0].isSet);
    }
}

// An integrity key (index 4) is kept by the driver at once: success with nothing read (the
// common exit is skipped) and nothing for the command thread.
TEST(StaSetSecurityAddKey, IntegrityKeyIsStoredAtOnce) {
    Station s;
    const Bytes igtk = Material(16, 0xC0);
    // The low six bytes become 01 02 03 04 05 06 in the record. KeyRSC is eight bytes wide, and
    // the two upper ones are zero here.
    const ULONGLONG ipn = 0x0000060504030201ull;
    // RSC_VALID goes with the counter value. Index 4 selects the first integrity key slot.
    const Result r = Set(s.pAd, OID_802_11_ADD_KEY, KeyRecord(RSC_VALID | 4, igtk, BROADCAST, {}, {}, ipn));
    EXPECT_EQ(SUCCESS, r.status);
    EXPECT_TRUE(r.direct);
    EXPECT_TRUE(TakeQueued(s.pAd).empty());
    const KeyStore& keys = s.pAd->Security.Keys;
    EXPECT_EQ(0, std::memcmp(igtk.data(), keys.Igtk[0], 16));
    const UCHAR expectedIpn[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(0, std::memcmp(expectedIpn, keys.IgtkIpn[0], 6));
    // Holds the key index as the request gave it and not the slot number: index 4 is stored in
    // slot 0.
    EXPECT_EQ(4, keys.IgtkLastIndex);
}

// A Wi-Fi Direct group owner defers every form as the standard add key, before any check.
TEST(StaSetSecurityAddKey, GroupOwnerDefersAtOnce) {
    for (NDIS_OID oid : {OID_802_11_ADD_KEY, OID_QXC_ADD_KEY}) {
        Station s;
        // With this role the request leaves the handler early, with Direct set, so Set expects a
        // byte count of 0 although the status is pending.
        s.pAd->P2p.P2pRole = 2;
        const Bytes key = KeyRecord(TRANSMIT | PAIRWISE, Material(32, 1), FOREIGN);
        const Result r = Set(s.pAd, oid, key);
        EXPECT_EQ(PENDING, r.status);
        EXPECT_TRUE(r.direct);
        const auto queued = TakeQueued(s.pAd);
        ASSERT_EQ(1u, queued.size());
        // For both forms. On a station the alias would have been queued under its own code,
        // 0xFF8C0038.
        EXPECT_EQ(0x0D01011Du, queued[0].code);
        EXPECT_EQ(key, queued[0].argument);
    }
}

// ---- Remove key, add and remove WEP ----

TEST(StaSetSecurityKeys, RemoveAndWepRequestsAreCheckedAndDeferred) {
    struct Case {
        const char* what;
        NDIS_OID oid;
        ULONG authMode;
        // While connects are blocked an add-WEP request reports success but queues nothing, so the
        // key does not reach the command thread.
        UCHAR connectBlocked;
        Bytes request;
        NDIS_STATUS status;
        std::optional<InternalCmdCode> deferredAs;
    };
    // These requests return SUCCESS as soon as they are queued, where add-key returns PENDING.
    // Each form is queued under the standard code, the remove-key alias included, so 0xFF8C0039
    // arrives as 0x0D01011E.
    const Case cases[] = {
        {"remove group key 1", OID_802_11_REMOVE_KEY, 7, 0, RemoveKeyRecord(1, BROADCAST), SUCCESS, 0x0D01011E},
        {"remove by alias", OID_QXC_REMOVE_KEY, 7, 0, RemoveKeyRecord(3, BROADCAST), SUCCESS, 0x0D01011E},
        {"remove a transmit key", OID_802_11_REMOVE_KEY, 7, 0, RemoveKeyRecord(TRANSMIT | 1, BROADCAST), INVALID_DATA, {}},
        {"add WEP-40 key 0", OID_802_11_ADD_WEP, 0, 0, WepRecord(TRANSMIT, 5, 5), SUCCESS, 0x0D010113},
        {"add WEP-104 key 3, set-class", 0x0D810113, 0, 0, WepRecord(3, 13, 13), SUCCESS, 0x0D010113},
        {"add WEP while connects are blocked", OID_802_11_ADD_WEP, 0, 1, WepRecord(3, 13, 13), SUCCESS, {}},
        {"remove WEP key 2", OID_802_11_REMOVE_WEP, 0, 0, U32(2), SUCCESS, 0x0D010114},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Station s;
        s.Sec().AuthMode = c.authMode;
        s.pAd->Oid.ConnectBlocked = c.connectBlocked;
        EXPECT_EQ(c.status, Set(s.pAd, c.oid, c.request).status);
        const auto queued = TakeQueued(s.pAd);
        if (!c.deferredAs) {
            EXPECT_TRUE(queued.empty());
            continue;
        }
        ASSERT_EQ(1u, queued.size());
        EXPECT_EQ(*c.deferredAs, queued[0].code);
        // The queued bytes equal the request, transmit bit included, so the command thread sees
        // the record just as it was passed in.
        EXPECT_EQ(c.request, queued[0].argument);
    }
}

TEST(StaSetSecurityKeys, AddWepMarksTheFastRoamingKeyWithTheClientExtensions) {
    Station s;
    s.pAd->Ext.Cfg.CcxControlWord.Write(0x2);   // bit 1: client extensions enabled
    EXPECT_EQ(SUCCESS, Set(s.pAd, OID_802_11_ADD_WEP, WepRecord(0, 5, 5)).status);
    EXPECT_EQ(1, s.pAd->Sta.Connect.CcxKeyReady.Read());
    // Called for its side effect: it takes the queued add-WEP element and frees it before the
    // adapter goes away.
    TakeQueued(s.pAd);
}

// ---- Malformed requests ----

// Each is refused with INVALID_LENGTH or INVALID_DATA; the security configuration, the key
// records, the integrity keys, the supplicant and WAPI keys stay as they were and nothing is
// queued. (The buffers are exactly their size: a read past one is an ASan failure.)
TEST(StaSetSecurityMalformed, RefusedWithoutAChange) {
    struct Case {
        const char* what;
        NDIS_OID oid;
        Bytes request;
        NDIS_STATUS status;
        // False for an authentication mode or encryption value of the right length but out of
        // range. Those two handlers empty the PMKID cache before they judge the value, so the
        // cache is then not compared.
        bool pmkidsKept;
    };
    const Bytes k16 = Material(16, 1);
    // A 16-byte buffer that announces 13 key bytes from offset 12, so the key would end at 25.
    Bytes wep13In16 = WepRecord(1, 13, 4);
    // The 16-byte keys make 48-byte records, and the bad fields sit just past that: Length 49, or
    // KeyLength 17 which would end at 49. The huge KeyLength 0xFFFFFFF0 plus 32 wraps to 16 in 32
    // bits, so a check by plain addition would let it through. The four-byte remove-key record has
    // a Length that matches its buffer but no room for a key index.
    const Case cases[] = {
        {"add key: shorter than the record", OID_802_11_ADD_KEY, Bytes(31, 0), INVALID_LENGTH, true},
        {"add key: Length beyond the buffer", OID_802_11_ADD_KEY, KeyRecord(1, k16, AP, 49), INVALID_DATA, true},
        {"add key: KeyLength beyond Length", OID_802_11_ADD_KEY, KeyRecord(1, k16, AP, 40), INVALID_DATA, true},
        {"add key: KeyLength beyond the buffer", OID_802_11_ADD_KEY, KeyRecord(1, k16, AP, {}, 17), INVALID_DATA, true},
        {"add key: huge KeyLength", OID_802_11_ADD_KEY, KeyRecord(1, k16, AP, {}, 0xFFFFFFF0), INVALID_DATA, true},
        {"add key: Length below the record", OID_802_11_ADD_KEY, KeyRecord(1, k16, AP, 8), INVALID_DATA, true},
        {"add key: integrity key of 32 bytes", OID_802_11_ADD_KEY, KeyRecord(4, Material(32, 1)), INVALID_DATA, true},
        {"add key: integrity key of 8 bytes", OID_802_11_ADD_KEY, KeyRecord(4, Material(8, 1)), INVALID_DATA, true},
        {"add WEP: 15 bytes", OID_802_11_ADD_WEP, Bytes(15, 0), INVALID_LENGTH, true},
        {"add WEP: key bytes beyond the buffer", OID_802_11_ADD_WEP, wep13In16, INVALID_LENGTH, true},
        {"add WEP: key of 6 bytes", OID_802_11_ADD_WEP, WepRecord(1, 6, 6), INVALID_DATA, true},
        {"add WEP: index 4", OID_802_11_ADD_WEP, WepRecord(4, 5, 5), INVALID_DATA, true},
        {"remove WEP: 8 bytes", OID_802_11_REMOVE_WEP, Bytes(8, 0), INVALID_LENGTH, true},
        {"remove key: Length not the buffer's", OID_802_11_REMOVE_KEY, RemoveKeyRecord(1, AP, 20), INVALID_LENGTH, true},
        {"remove key: 2 bytes", OID_802_11_REMOVE_KEY, Bytes{2, 0}, INVALID_LENGTH, true},
        {"remove key: 4 bytes", OID_802_11_REMOVE_KEY, Bytes{4, 0, 0, 0}, INVALID_DATA, true},
        {"PMK: Length not the buffer's", OID_QX_PMK, KeyRecord(0, Material(32, 1), BROADCAST, 60), INVALID_LENGTH, true},
        {"PMK: 16 bytes", OID_QX_PMK, KeyRecord(0, k16), INVALID_DATA, true},
        {"PMK: 10-byte buffer", OID_QX_PMK, Bytes(10, 0), INVALID_LENGTH, true},
        {"PMKID: 6 bytes", OID_802_11_PMKID, Bytes(6, 0), INVALID_LENGTH, true},
        {"PMKID: two announced, one present", OID_802_11_PMKID, PmkidList({{AP, 1}}, 2), INVALID_LENGTH, true},
        {"PMKID: huge count", OID_802_11_PMKID, PmkidList({{AP, 1}}, 0xFFFFFFFF), INVALID_LENGTH, true},
        {"authentication mode: 2 bytes", OID_802_11_AUTHENTICATION_MODE, Bytes{7, 0}, INVALID_LENGTH, true},
        {"authentication mode: bit 31", OID_QXC_AUTHENTICATION_MODE_SET, U32(0x80000004), INVALID_DATA, false},
        {"encryption: 5 bytes", OID_802_11_ENCRYPTION_STATUS, Bytes(5, 6), INVALID_LENGTH, true},
        {"encryption: 8", OID_802_11_ENCRYPTION_STATUS, U32(8), INVALID_DATA, false},
        {"encryption: bit 31", OID_802_11_ENCRYPTION_STATUS, U32(0x80000004), INVALID_DATA, false},
        {"privacy filter: 2", OID_802_11_PRIVACY_FILTER, U32(2), INVALID_DATA, true},
        {"reload defaults: 3 bytes", OID_802_11_RELOAD_DEFAULTS, Bytes{0, 0, 0}, INVALID_LENGTH, true},
        {"reload defaults: value 1", OID_802_11_RELOAD_DEFAULTS, U32(1), INVALID_DATA, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Station s;
        std::array<unsigned char, sizeof(SecuritySettings)> cfgBefore;
        std::memcpy(cfgBefore.data(), static_cast<const void*>(&s.Sec()), sizeof(SecuritySettings));
        const PmkidCache pmkidsBefore = s.pAd->Security.Pmkids;
        // An array of its own, so sizeof gives the size of all slots and the comparison covers
        // every integrity key.
        UCHAR igtkBefore[IGTK_SLOTS][IGTK_LEN];
        std::memcpy(igtkBefore, s.pAd->Security.Keys.Igtk, sizeof(igtkBefore));
        const SupplicantState suppBefore = s.pAd->Security.Supp;
        const ULONG filterBefore = s.pAd->Security.PrivacyFilter;
        EXPECT_EQ(c.status, Set(s.pAd, c.oid, c.request).status);
        EXPECT_EQ(0, std::memcmp(cfgBefore.data(), static_cast<const void*>(&s.Sec()), sizeof(SecuritySettings)));
        EXPECT_EQ(0, std::memcmp(igtkBefore, s.pAd->Security.Keys.Igtk, sizeof(igtkBefore)));
        // Still the initial 0. The refused integrity keys use index 4, which would show here if
        // the index were recorded before the key length was checked.
        EXPECT_EQ(0, s.pAd->Security.Keys.IgtkLastIndex);
        EXPECT_EQ(0, std::memcmp(&suppBefore, &s.pAd->Security.Supp, sizeof(suppBefore)));
        EXPECT_EQ(filterBefore, s.pAd->Security.PrivacyFilter);
        // A refused request must not drop the connection, even where it has emptied the PMKID
        // cache.
        EXPECT_EQ(0, s.pAd->Sta.Cfg.ReconnectPending);
        if (c.pmkidsKept) EXPECT_EQ(0, std::memcmp(&pmkidsBefore, &s.pAd->Security.Pmkids, sizeof(pmkidsBefore)));
        EXPECT_TRUE(TakeQueued(s.pAd).empty());
    }
}

// ---- Through the command thread ----

// The add-key request pends, and the command thread installs the key and completes the request
// once, with the installation's status; the Michael keys of a TKIP key sit where the key's
// flags and the authentication mode put them.
TEST(StaSetSecurityAddKeyRig, PendingKeyIsInstalledAndCompletedOnce) {
    struct Case {
        const char* what;
        ULONG authMode;
        ULONG cipher;
        UCHAR infrastructure;
        ULONG keyIndex;
        std::array<UCHAR, 6> bssid;
        ULONG keyLength;
        // The key record that must be filled: a pairwise key goes to slot 0 and a group key to the
        // slot of its own index.
        ULONG slot;
        UCHAR keyKind;
        UCHAR cipherAlg;
        // 0 can stand for none, because the first 16 bytes of the material are the temporal key
        // and a Michael key starts at 16 or later.
        ULONG txMicAt, rxMicAt;   // material offsets of the Michael keys (0: none)
    };
    // The two TKIP group cases differ in AUTHENTICATOR_MIC alone, which swaps the halves. WPA-None
    // has no supplicant and authenticator roles, so the 8 bytes at offset 16 serve both directions
    // and those at 24 go unused.
    const Case cases[] = {
        {"pairwise CCMP", 7, 6, 1, TRANSMIT | PAIRWISE, AP, 16, 0, KEY_KIND_PAIRWISE, CIPHER_AES, 0, 0},
        {"TKIP group key, supplicant order", 4, 4, 1, 1, AP, 32, 1, KEY_KIND_GROUP, CIPHER_TKIP, 24, 16},
        {"TKIP group key, authenticator order", 4, 4, 1, AUTHENTICATOR_MIC | 1, AP, 32, 1, KEY_KIND_GROUP, CIPHER_TKIP, 16, 24},
        {"WPA-None: one Michael key", 5, 4, 0, TRANSMIT | 2, BROADCAST, 32, 2, KEY_KIND_GROUP, CIPHER_TKIP, 16, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Here the command thread runs, so the test must not take elements off the queue itself.
        // It watches the completions that reach NDIS.
        CmdqAdapter a("E1F6", true);
        QXMPAdapter* pAd = a.pAd();
        SecuritySettings& sec = pAd->Security.Cfg;
        sec.AuthMode = c.authMode;
        sec.EncryptionStatus.Write(sec.PairCipher = sec.GroupCipher = c.cipher);
        pAd->Sta.Cfg.InfrastructureMode = c.infrastructure;
        pAd->Sta.Bssid.CopyFrom(AP.data());
        // Leaves the list empty before the request, so the count of completions below belongs to
        // this request alone.
        a.ndis().ClearIndications();

        const Bytes material = Material(c.keyLength, 0x80);
        const Bytes record = KeyRecord(c.keyIndex, material, c.bssid);
        EXPECT_EQ(PENDING, Set(pAd, OID_802_11_ADD_KEY, record).status);
        a.Settle();
        a.Settle();
        const auto sets = a.Completions(IndicationKind::SetComplete);
        // No completion would leave the request pending for good, and a second one would complete
        // a request that has already ended. It also guards the access to sets[0] below.
        ASSERT_EQ(1u, sets.size()) << "completed exactly once";
        EXPECT_EQ(SUCCESS, sets[0].status) << "a valid key installs";
        // The completion has to be made at dispatch level, although it comes from the command
        // thread.
        EXPECT_EQ(DISPATCH_LEVEL, sets[0].irql);

        const CipherKey& key = sec.SharedKey[c.slot];
        EXPECT_EQ(c.keyKind, key.KeyKind);
        EXPECT_EQ(c.cipherAlg, key.CipherAlg);
        // 16 for TKIP as well, although the request carried 32 bytes. The length counts the
        // temporal key, and the Michael keys are held in fields of their own.
        EXPECT_EQ(16, key.KeyLen);
        EXPECT_EQ(0, std::memcmp(material.data(), key.Key, 16));
        // The address comes from the record, so for WPA-None the broadcast address is stored and
        // not that of the AP.
        EXPECT_EQ(0, std::memcmp(c.bssid.data(), key.PeerAddr, 6));
        // Skipped for CCMP, whose 16-byte material has nothing at these offsets.
        if (c.txMicAt != 0) {
            // In supplicant order the transmit key starts with 0x98, from offset 24, and the
            // receive key with 0x90, from offset 16.
            EXPECT_EQ(0, std::memcmp(&material[c.txMicAt], key.TxMic, 8));
            EXPECT_EQ(0, std::memcmp(&material[c.rxMicAt], key.RxMic, 8));
        }
        // A newly installed key starts its transmit counter at 1, lowest byte first.
        const UCHAR tsc1[6] = {1, 0, 0, 0, 0, 0};
        EXPECT_EQ(0, std::memcmp(tsc1, key.TxTsc, 6));
        // A group key with the transmit bit becomes the default key. In the cases above that is
        // WPA-None, with index 2. The pairwise key has the transmit bit too but is left out of
        // this check.
        if (c.keyIndex & TRANSMIT && !(c.keyIndex & PAIRWISE)) EXPECT_EQ(c.slot, sec.DefaultKeyIndex);
    }
}

}  // namespace
