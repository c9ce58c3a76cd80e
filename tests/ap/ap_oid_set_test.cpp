// The access point's set requests, called at dispatch level as NDIS calls them: each length
// and value rule, a refused request that changes nothing (no field, no station, no queued
// work), and the effects of the accepted ones. Every buffer has its exact size, so that
// AddressSanitizer sees any read past it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/cmd/cmd_handlers.h"
#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_work.h"
#include "driver/include/byte_order.h"
#include "driver/oid/ap_oid.h"
#include "platform/kernel/irql.h"
#include "tests/ap/ap_startup_rig.h"

namespace {

using ap_rig::ApAdapter;
using Bytes = std::vector<UCHAR>;
namespace status = ap_rig::status;

// OID values as NDIS and the vendor define them.
constexpr ULONG SSID = 0x0D010102, SSID_SET = 0x0D810102;
constexpr ULONG ADD_WEP = 0x0D010113, REMOVE_WEP = 0x0D810114;
// Three numbers with three rules. AUTH_SET refuses a value it does not know, AUTH_COMPAT turns one
// into open authentication, and AUTH_PLAIN reports success without changing the mode.
constexpr ULONG AUTH_SET = 0x0D810118, AUTH_COMPAT = 0xFF8C0035, AUTH_PLAIN = 0x0D010118;
constexpr ULONG PRIVACY = 0x0D010119;
// ENC_SET refuses unknown values such as 9, whereas ENC_COMPAT accepts 0x101 and 3 and maps them
// to a known status.
constexpr ULONG ENC_SET = 0x0D81011B, ENC_COMPAT = 0xFF8C0036;
constexpr ULONG ADD_KEY = 0x0D01011D, ADD_KEY_COMPAT = 0xFF8C0038, REMOVE_KEY = 0x0D01011E;
constexpr ULONG NETWORK_TYPE = 0x0D010204, DESIRED_RATES = 0x0D010210, CONFIGURATION = 0x0D010211;
constexpr ULONG PHY_MODE = 0x0DF1010C, HT_PHY_MODE_COMPAT = 0xFF8C0028, AP_CONFIG = 0x0DF1010F;
constexpr ULONG ACL = 0x0DF10110, REKEY = 0x0DF10114, TX_POWER = 0x0DF10118, OP_MODE = 0x0DF10126;

// Low byte first, as the requests carry their numbers: 600 = 0x258 becomes 58 02 00 00.
Bytes U32(ULONG v) { return {UCHAR(v), UCHAR(v >> 8), UCHAR(v >> 16), UCHAR(v >> 24)}; }
Bytes U32s(std::initializer_list<ULONG> values) {
    Bytes b;
    for (ULONG v : values) {
        const Bytes one = U32(v);
        b.insert(b.end(), one.begin(), one.end());
    }
    return b;
}
// NDIS_802_11_WEP of `total` bytes.
Bytes Wep(ULONG index, ULONG keyLength, size_t total) {
    // The Length field matches the buffer, but keyLength is written as given and may promise more
    // than is there: Wep(0, 13, 16) would need 12 + 13 = 25 bytes. `total` must be at least 12,
    // since three words are always written.
    Bytes b(total, 0x5A);
    PutLe32(b.data(), ULONG(total));
    PutLe32(b.data() + 4, index);
    PutLe32(b.data() + 8, keyLength);
    return b;
}
// NDIS_802_11_KEY with `material` bytes of key after the 32-byte header.
Bytes Key(ULONG index, ULONG keyLength, size_t material, ULONG lengthField = 0) {
    // A lengthField of 0 stands for the real size, and any other value goes in as it is, so Key(0,
    // 5, 5, 38) is a 37-byte buffer that claims 38. The key bytes count up from 0xA0, which lets a
    // test tell by value where each one ended up: byte 12 is 0xAC and byte 31 is 0xBF.
    Bytes b(32 + material, 0);
    PutLe32(b.data(), lengthField ? lengthField : ULONG(b.size()));
    PutLe32(b.data() + 4, index);
    PutLe32(b.data() + 8, keyLength);
    for (size_t i = 0; i < material; ++i) b[32 + i] = UCHAR(0xA0 + i);
    return b;
}
// The length field is independent of the name, so Ssid(32, "") claims 32 characters that are all
// zero. The default total is the 4-byte length plus 32 characters, and a longer name is cut at the
// end of the buffer.
Bytes Ssid(ULONG length, const std::string& name, size_t total = 36) {
    Bytes b(total, 0);
    PutLe32(b.data(), length);
    for (size_t i = 0; i < name.size() && 4 + i < total; ++i) b[4 + i] = UCHAR(name[i]);
    return b;
}

// An access point in a known state: open, unencrypted, mode 9, channel 6, with one station whose
// port is secured. Set makes a request as NDIS would, and State captures the settings, so a test
// can compare them before and after.
class Rig : public ApAdapter {
public:
    Rig() {
        pAd()->Security.Cfg.AuthMode = AUTH_MODE_OPEN;
        pAd()->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_DISABLED);
        pAd()->Sta.Cfg.PhyMode = 9;
        pAd()->Sta.Cfg.Channel.Write(6);
        station_ = Station(1);
        station_->PortSecured = WPA_802_1X_PORT_SECURED;
        // Reading the queue also empties it. Commands left over from the setup are dropped here,
        // so that a test sees only what its own requests post.
        Commands();
    }
    // The request's bytes move into a member, so they stay valid after a PENDING return until the
    // next Set replaces them. Both lengths start at 99, which shows whether the call wrote them.
    // The level is raised only around the call, and lowered again before the test goes on.
    NDIS_STATUS Set(ULONG oid, Bytes buffer) {
        buffer_ = std::move(buffer);
        read = 99;
        needed = 99;
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const NDIS_STATUS s =
            APSetInformation(pAd(), oid, buffer_.empty() ? nullptr : buffer_.data(), ULONG(buffer_.size()), &read, &needed);
        KeLowerIrql(old);
        return s;
    }
    // The fields a set request may change, as one string to compare.
    std::string State() {
        // Only what is listed here is compared, so a setting that a new request can change has to
        // be added, or a refused request could alter it unnoticed. The names in the string let a
        // failed comparison show which field moved. Keys are represented by their lengths, and the
        // PMK by its first byte.
        QXMPAdapter* p = pAd();
        std::string s;
        const auto add = [&s](const char* name, ULONGLONG v) { s += std::string(name) + "=" + std::to_string(v) + " "; };
        add("auth", p->Security.Cfg.AuthMode);
        add("enc", p->Security.Cfg.EncryptionStatus.Read());
        add("keyIndex", p->Security.Cfg.DefaultKeyIndex);
        add("privacy", p->Security.PrivacyFilter);
        for (const CipherKey& k : p->Security.Cfg.SharedKey) add("keyLen", k.KeyLen);
        add("pmk0", p->Ap.Thread.Pmk[0]);
        add("port", station_->PortSecured);
        add("channel", p->Sta.Cfg.Channel.Read());
        add("period", p->Sta.Cfg.BeaconPeriod);
        add("opMode", p->Ap.OpMode.Read());
        add("power", p->Radio.Cfg.TxPowerPercentage);
        add("rekeyMethod", p->Ap.Start.Rekey.RekeyMethod);
        add("rekeyInterval", p->Ap.Start.Rekey.RekeyInterval);
        add("rekeyRunning", p->Ap.Start.GroupRekeyTimerRunning.Read());
        add("aclCount", p->Ap.Acl.Count);
        add("desiredMode", p->Ap.OidCfg.DesiredPhyMode);
        return s;
    }

    // The lengths reported by the latest Set call.
    ULONG read = 0;
    ULONG needed = 0;

private:
    Bytes buffer_;
    // Not owned: it points to the entry that Station(1) returned, and State reads the port through
    // it.
    MacTableEntry* station_ = nullptr;
};

TEST(ApOidSet, MalformedRequestsAreRefusedAndChangeNothing) {
    struct Case {
        const char* name;
        ULONG authMode;   // configured before the request
        ULONG oid;
        Bytes buffer;
        NDIS_STATUS status;
    };
    // The sizes sit just beyond a rule. Key(0x80000000, 13, 8) is 40 bytes long but needs 32 + 13
    // = 45, and the remove-key request is 16 bytes long but claims 20. The PMK and rekey rows
    // configure mode 4, because without WPA a key is not taken as a PMK, and a well-formed rekey
    // request succeeds without being stored. An unknown rekey method counts as a length error, an
    // interval past the limit as a data error.
    const Case cases[] = {
        {"SSID of 37 bytes", 0, SSID_SET, Bytes(37, 0x41), status::INVALID_LENGTH},
        {"add WEP of 15 bytes", 0, ADD_WEP, Wep(0, 5, 15), status::INVALID_LENGTH},
        {"add WEP without room for its 13-byte key", 0, ADD_WEP, Wep(0, 13, 16), status::INVALID_LENGTH},
        {"add WEP index 4", 0, ADD_WEP, Wep(4, 5, 17), status::INVALID_DATA},
        {"add WEP key of 6 bytes", 0, ADD_WEP, Wep(0, 6, 18), status::INVALID_DATA},
        {"remove WEP of 3 bytes", 0, REMOVE_WEP, Bytes(3, 0), status::INVALID_LENGTH},
        {"authentication mode of 3 bytes", 0, AUTH_SET, Bytes(3, 1), status::INVALID_LENGTH},
        {"authentication mode 14", 0, AUTH_SET, U32(14), status::INVALID_DATA},
        {"authentication mode with bit 31", 0, AUTH_SET, U32(0x80000001), status::INVALID_DATA},
        {"privacy filter 2", 0, PRIVACY, U32(2), status::INVALID_DATA},
        {"privacy filter of 5 bytes", 0, PRIVACY, Bytes(5, 0), status::INVALID_LENGTH},
        {"encryption status 9", 0, ENC_SET, U32(9), status::INVALID_DATA},
        {"encryption status with bit 31", 0, ENC_SET, U32(0x80000000), status::INVALID_DATA},
        {"encryption status of 2 bytes", 0, ENC_COMPAT, Bytes(2, 0), status::INVALID_LENGTH},
        {"add key of 31 bytes", 0, ADD_KEY, Bytes(31, 0), status::INVALID_LENGTH},
        {"add key whose Length field differs", 0, ADD_KEY, Key(0, 5, 5, 38), status::INVALID_LENGTH},
        {"add key shorter than its key", 0, ADD_KEY, Key(0x80000000, 13, 8), status::INVALID_LENGTH},
        {"add key index 5", 0, ADD_KEY_COMPAT, Key(5, 5, 5), status::INVALID_DATA},
        {"PMK without its 32 bytes", 4, ADD_KEY, Key(0, 32, 28), status::INVALID_LENGTH},
        {"remove key whose Length field differs", 0, REMOVE_KEY, U32s({20, 0, 0, 0}), status::INVALID_LENGTH},
        {"network type 0", 0, NETWORK_TYPE, U32(0), status::INVALID_DATA},
        {"network type 4", 0, NETWORK_TYPE, U32(4), status::INVALID_DATA},
        {"network type of 3 bytes", 0, NETWORK_TYPE, Bytes(3, 1), status::INVALID_LENGTH},
        {"desired rates of 7 bytes", 0, DESIRED_RATES, Bytes(7, 2), status::INVALID_LENGTH},
        {"configuration of 31 bytes", 0, CONFIGURATION, Bytes(31, 0), status::INVALID_LENGTH},
        {"wireless mode of 3 bytes", 0, PHY_MODE, Bytes(3, 4), status::INVALID_LENGTH},
        {"HT mode of 11 bytes", 0, HT_PHY_MODE_COMPAT, Bytes(11, 0), status::INVALID_LENGTH},
        {"access point record of 33 bytes", 0, AP_CONFIG, Bytes(33, 0), status::INVALID_LENGTH},
        {"access list of 263 bytes", 0, ACL, Bytes(263, 0), status::INVALID_LENGTH},
        {"rekey of 7 bytes", 4, REKEY, Bytes(7, 0), status::INVALID_LENGTH},
        {"rekey method 3", 4, REKEY, U32s({3, 600}), status::INVALID_LENGTH},
        {"rekey interval too long", 4, REKEY, U32s({0, 0x4000000}), status::INVALID_DATA},
        {"transmit power of 3 bytes", 0, TX_POWER, Bytes(3, 50), status::INVALID_LENGTH},
        {"operation mode of 5 bytes", 0, OP_MODE, Bytes(5, 1), status::INVALID_LENGTH},
        {"fragmentation threshold", 0, 0x0D810209, U32(256), status::NOT_SUPPORTED},
        {"RTS threshold", 0, 0x0D81020A, U32(256), status::NOT_SUPPORTED},
        {"no row", 0, 0x0D710108, U32(1), status::NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own access point, so nothing a row does can reach the next.
        Rig rig;
        rig.pAd()->Security.Cfg.AuthMode = c.authMode;
        // Taken after the row's authentication mode is set, so that only the request can make a
        // difference.
        const std::string before = rig.State();
        EXPECT_EQ(c.status, rig.Set(c.oid, c.buffer));
        // Zero rather than the 99 set beforehand: a refusal still has to write both lengths.
        EXPECT_EQ(0u, rig.read);
        EXPECT_EQ(0u, rig.needed);
        EXPECT_EQ(before, rig.State());
        EXPECT_TRUE(rig.CommandCodes().empty());
    }
}

TEST(ApOidSet, SsidRequestsPerSystemAndContent) {
    Rig rig;
    // On the older system the plain number is refused and only the set-class number works. Its
    // command is queued under the plain code with all 36 bytes, so the command side meets a single
    // code.
    rig.pAd()->Ap.OidCfg.IsVistaOrLater = 0;
    EXPECT_EQ(status::NOT_SUPPORTED, rig.Set(SSID, Ssid(3, "lab")));
    EXPECT_TRUE(rig.CommandCodes().empty());
    EXPECT_EQ(status::SUCCESS, rig.Set(SSID_SET, Ssid(3, "lab")));
    EXPECT_EQ(36u, rig.read);
    auto posted = rig.Commands();
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(SSID, posted[0].code);
    EXPECT_EQ(Ssid(3, "lab"), posted[0].arg);

    rig.pAd()->Ap.OidCfg.IsVistaOrLater = 1;
    // With the newer system the plain number is accepted, but a name of 32 zero bytes succeeds
    // without queuing anything. One non-zero character, as in the next request, is enough to make
    // it a real name.
    EXPECT_EQ(status::SUCCESS, rig.Set(SSID, Ssid(32, "")));
    EXPECT_TRUE(rig.CommandCodes().empty()) << "32 blank bytes name no network";
    EXPECT_EQ(status::SUCCESS, rig.Set(SSID, Ssid(32, "A")));
    EXPECT_EQ(std::vector<ULONG>{SSID}, rig.CommandCodes());
}

TEST(ApOidSet, AuthenticationAndEncryptionSettings) {
    Rig rig;
    QXMPAdapter* pAd = rig.pAd();
    // AUTH_SET refuses this same value in the table above. Here it becomes mode 9, moves the
    // default key to index 1 and closes the port that the Rig had secured.
    EXPECT_EQ(status::SUCCESS, rig.Set(AUTH_COMPAT, U32(0x80000001)));
    EXPECT_EQ(9u, pAd->Security.Cfg.AuthMode);
    EXPECT_EQ(1, pAd->Security.Cfg.DefaultKeyIndex);
    EXPECT_EQ(WPA_802_1X_PORT_NOT_SECURED, pAd->Ap.MacTab.Content[2].PortSecured);
    // An unknown value is no error on this number: it falls back to open authentication and key
    // index 0.
    EXPECT_EQ(status::SUCCESS, rig.Set(AUTH_COMPAT, U32(99)));
    EXPECT_EQ(AUTH_MODE_OPEN, pAd->Security.Cfg.AuthMode);
    EXPECT_EQ(0, pAd->Security.Cfg.DefaultKeyIndex);
    EXPECT_EQ(status::SUCCESS, rig.Set(AUTH_PLAIN, U32(4)));
    EXPECT_EQ(AUTH_MODE_OPEN, pAd->Security.Cfg.AuthMode) << "the plain value is accepted and ignored";

    // Values outside the plain range are mapped, not refused: 0x101 ends as WEP and 3 as no
    // encryption.
    EXPECT_EQ(status::SUCCESS, rig.Set(ENC_COMPAT, U32(0x101)));
    EXPECT_EQ(ENCRYPTION_WEP_ENABLED, pAd->Security.Cfg.EncryptionStatus.Read());
    EXPECT_EQ(status::SUCCESS, rig.Set(ENC_COMPAT, U32(3)));
    EXPECT_EQ(ENCRYPTION_DISABLED, pAd->Security.Cfg.EncryptionStatus.Read());
    EXPECT_EQ(status::SUCCESS, rig.Set(ENC_SET, U32(ENCRYPTION_AES_ENABLED)));
    EXPECT_EQ(ENCRYPTION_AES_ENABLED, pAd->Security.Cfg.EncryptionStatus.Read());
    EXPECT_EQ(1, pAd->Security.Cfg.DefaultKeyIndex);
    EXPECT_TRUE(rig.CommandCodes().empty()) << "HT may carry every cipher: no mode change";
}

TEST(ApOidSet, CiphersHtMayNotCarryChangeTheWirelessMode) {
    struct Case {
        const char* name;
        UCHAR mode;
        ULONG encryption;
        std::vector<Bytes> posted;   // arguments of OID_QX_PHY_MODE_SET
    };
    // A cipher that HT may not carry moves an n mode to one without HT: 9 to 0, 5 to 3 and 6 to 4.
    // Mode 13 is posted again unchanged, and mode 4 needs no command. AES is allowed with HT, so
    // it asks for the desired mode instead.
    const Case cases[] = {
        {"TKIP in b/g/n", 9, ENCRYPTION_TKIP_ENABLED, {U32(0)}},
        {"WEP in a/b/g/n", 5, ENCRYPTION_WEP_ENABLED, {U32(3)}},
        {"TKIP-AES in 2.4 GHz n", 6, ENCRYPTION_TKIP_AES_MIX, {U32(4)}},
        {"AES asks for the desired mode", 9, ENCRYPTION_AES_ENABLED, {U32(7)}},
        {"WEP in mode 13 keeps it", 13, ENCRYPTION_WEP_ENABLED, {U32(13)}},
        {"WEP in g: nothing", 4, ENCRYPTION_WEP_ENABLED, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // The test above leaves this flag as the adapter starts with it and sees no mode command
        // at all.
        rig.pAd()->Ap.OidCfg.HtDisallowWepTkip = 1;
        // 7 is neither a starting mode nor a fallback in the table, so an argument of 7 can only
        // come from this field.
        rig.pAd()->Ap.OidCfg.DesiredPhyMode = 7;
        rig.pAd()->Sta.Cfg.PhyMode = c.mode;
        EXPECT_EQ(status::SUCCESS, rig.Set(ENC_SET, U32(c.encryption)));
        // The arguments are gathered first and compared as a list, so an extra or a missing
        // command fails as well as a wrong mode.
        std::vector<Bytes> posted;
        for (const auto& p : rig.Commands()) {
            EXPECT_EQ(PHY_MODE, p.code);
            posted.push_back(p.arg);
        }
        EXPECT_EQ(c.posted, posted);
    }
}

TEST(ApOidSet, KeysOfWepAndOfThePreSharedKey) {
    Rig rig;
    QXMPAdapter* pAd = rig.pAd();
    // The low bits name slot 2, and bit 31 makes it the default key. The slot and the index are
    // filled before the call returns, and PENDING stands for the queued key command.
    EXPECT_EQ(status::PENDING, rig.Set(ADD_KEY, Key(0x80000002, 13, 13)));
    const CipherKey& slot = pAd->Security.Cfg.SharedKey[2];
    EXPECT_EQ(CIPHER_WEP128, slot.CipherAlg);
    EXPECT_EQ(13, slot.KeyLen);
    EXPECT_EQ(0xA0, slot.Key[0]);
    EXPECT_EQ(0xAC, slot.Key[12]);
    EXPECT_EQ(2, pAd->Security.Cfg.DefaultKeyIndex);
    EXPECT_EQ(0u, rig.read) << "a pending request has read nothing yet";
    EXPECT_EQ(std::vector<ULONG>{INTCMD_SET_KEY}, rig.CommandCodes());

    pAd->Security.Cfg.AuthMode = AUTH_MODE_WPA_PSK;
    // In a pre-shared-key mode the same request carries the PMK: 32 bytes are copied during the
    // call, 0xA0 up to 0xA0 + 31 = 0xBF, and no command is queued.
    EXPECT_EQ(status::SUCCESS, rig.Set(ADD_KEY, Key(0, 32, 32)));
    EXPECT_EQ(0xA0, pAd->Ap.Thread.Pmk[0]);
    EXPECT_EQ(0xBF, pAd->Ap.Thread.Pmk[31]);
    EXPECT_TRUE(rig.CommandCodes().empty());
    EXPECT_EQ(status::SUCCESS, rig.Set(ADD_KEY, Key(0, 16, 16)));
    EXPECT_EQ(0xA0, pAd->Ap.Thread.Pmk[0]) << "another length is ignored";

    // 12 bytes of header and 13 of key make exactly 25. Unlike ADD_KEY above, this request reports
    // success at once and still queues a command under its own number.
    EXPECT_EQ(status::SUCCESS, rig.Set(ADD_WEP, Wep(1, 13, 25)));
    EXPECT_EQ(std::vector<ULONG>{ADD_WEP}, rig.CommandCodes());
}

TEST(ApOidSet, RekeySettingsAndTheirTimer) {
    Rig rig;
    QXMPAdapter* pAd = rig.pAd();
    ApStartState& start = pAd->Ap.Start;
    pAd->Security.Cfg.AuthMode = AUTH_MODE_WPA2_PSK;
    EXPECT_EQ(status::SUCCESS, rig.Set(REKEY, U32s({0, 600})));
    EXPECT_EQ(1, start.GroupRekeyTimerRunning.Read());
    // The casts copy the fields: the record is packed, and EXPECT_EQ takes its arguments by
    // reference.
    EXPECT_EQ(0u, ULONG(start.Rekey.RekeyMethod));
    EXPECT_EQ(600u, ULONG(start.Rekey.RekeyInterval));
    // The 5 is a marker: arming the timer anew would reset the count, so its survival shows that
    // an identical request left the running timer alone.
    start.GroupRekeyCounter.Write(5);
    EXPECT_EQ(status::SUCCESS, rig.Set(REKEY, U32s({0, 600})));
    EXPECT_EQ(5u, start.GroupRekeyCounter.Read()) << "a running timer is not armed again";

    // Interval 0 is stored as method 2 whatever method was asked for, and it stops the timer.
    EXPECT_EQ(status::SUCCESS, rig.Set(REKEY, U32s({1, 0})));
    EXPECT_EQ(2u, ULONG(start.Rekey.RekeyMethod)) << "interval 0: no rekeying";
    EXPECT_EQ(0, start.GroupRekeyTimerRunning.Read());

    // Starts the timer again, so that the next request has a running timer to stop and settings
    // that differ from its own.
    EXPECT_EQ(status::SUCCESS, rig.Set(REKEY, U32s({1, 50})));
    EXPECT_EQ(1, start.GroupRekeyTimerRunning.Read());
    pAd->Security.Cfg.AuthMode = AUTH_MODE_SHARED;
    // Without WPA the request still reports success, but of its effects only the stop happens:
    // method 1 and interval 50 remain, not 0 and 900.
    EXPECT_EQ(status::SUCCESS, rig.Set(REKEY, U32s({0, 900})));
    EXPECT_EQ(0, start.GroupRekeyTimerRunning.Read()) << "no WPA: the timer stops";
    EXPECT_EQ(1u, ULONG(start.Rekey.RekeyMethod)) << "and the settings stay";
    EXPECT_EQ(50u, ULONG(start.Rekey.RekeyInterval));
}

TEST(ApOidSet, ConfigurationPowerModeAndOperationMode) {
    Rig rig;
    QXMPAdapter* pAd = rig.pAd();
    // The second word is the beacon period and the fourth the frequency in kHz: 5745 MHz is
    // channel (5745 - 5000) / 5 = 149.
    Bytes config = U32s({32, 200, 0, 5745000, 0, 0, 0, 0});
    EXPECT_EQ(status::SUCCESS, rig.Set(CONFIGURATION, config));
    EXPECT_EQ(149, pAd->Sta.Cfg.Channel.Read());
    EXPECT_EQ(149, pAd->Sta.Cfg.CentralChannel);
    EXPECT_EQ(200, pAd->Sta.Cfg.BeaconPeriod);
    // The fields above change during the call, and the same request is also queued. This read
    // empties the queue for the checks that follow.
    EXPECT_EQ(std::vector<ULONG>{CONFIGURATION}, rig.CommandCodes());

    // A percentage above 100 is cut to 100 and not refused, while 40 is stored as it is.
    EXPECT_EQ(status::SUCCESS, rig.Set(TX_POWER, U32(150)));
    EXPECT_EQ(100u, pAd->Radio.Cfg.TxPowerPercentage);
    EXPECT_EQ(status::SUCCESS, rig.Set(TX_POWER, U32(40)));
    EXPECT_EQ(40u, pAd->Radio.Cfg.TxPowerPercentage);

    EXPECT_EQ(status::SUCCESS, rig.Set(PHY_MODE, U32(9)));
    // The queue was last emptied before the power requests, so this also shows that they posted
    // nothing.
    EXPECT_TRUE(rig.CommandCodes().empty()) << "the mode in use";
    EXPECT_EQ(status::SUCCESS, rig.Set(PHY_MODE, U32(11)));
    EXPECT_EQ(11, pAd->Ap.OidCfg.DesiredPhyMode);
    EXPECT_EQ(std::vector<ULONG>{PHY_MODE}, rig.CommandCodes());

    // The new mode is visible as soon as the call returns, and a command is queued as well.
    EXPECT_EQ(status::SUCCESS, rig.Set(OP_MODE, U32(0)));
    EXPECT_EQ(0, pAd->Ap.OpMode.Read());
    EXPECT_EQ(std::vector<ULONG>{OP_MODE}, rig.CommandCodes());
}

// The access point's record: its u16 at offset 24 is the idle time-out the upkeep ages
// stations out by, and the record's query gives it back there.
TEST(ApOidSet, TheRecordSetsTheIdleTimeOut) {
    Rig rig;
    QXMPAdapter* pAd = rig.pAd();
    pAd->Ap.Cfg.AgeOutTime.Write(300);
    // All other fields are zero, so the 45 at offset 24 is the only non-zero value in the record.
    Bytes record(32, 0);
    PutLe16(record.data() + 24, 45);
    EXPECT_EQ(status::SUCCESS, rig.Set(AP_CONFIG, record));
    std::vector<ap_rig::Posted> posted = rig.Commands();
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(AP_CONFIG, posted[0].code);
    EXPECT_EQ(300u, pAd->Ap.Cfg.AgeOutTime.Read()) << "the command thread applies it";
    // The element only borrows the bytes held in `posted`, so that vector has to outlive the
    // handler call.
    InternalCmdElem elem{InternalCmdCode(posted[0].code), posted[0].arg.data(), 0, ULONG(posted[0].arg.size()), 0, 0, nullptr};
    CmdWork work{&elem, NDIS_STATUS_SUCCESS, 1, 0};
    // The handler is called directly, in the place of the command thread. Until it runs, the old
    // 300 stays in force.
    QXUSBCmdApConfig(pAd, &work);
    EXPECT_EQ(45u, pAd->Ap.Cfg.AgeOutTime.Read());

    Bytes answer(32, 0);
    ULONG written = 0, needed = 0;
    // The query has a number of its own, different from the one that sets the record.
    ASSERT_EQ(status::SUCCESS, APQueryInformation(pAd, OID_QX_AP_CONFIG_QUERY, answer.data(), 32, &written, &needed));
    EXPECT_EQ(45, answer[24] | answer[25] << 8);
}

}  // namespace
