// Connecting by OIDs alone, as the operating system does: infrastructure mode, authentication
// mode, encryption status, then the key (ADD_WEP, the PMK request, or nothing and the host's
// own supplicant answering the indicated EAPOL frames with ADD_KEY), a list scan and the SSID.
// An older chip, E1A4 and an E1F6-class chip each join the scripted access point with open
// system, WEP, WPA-TKIP and WPA2-CCMP. The air's capture, read by tshark, shows the rates,
// HT/VHT capabilities and RSN/WPA element of the association request as the wireless mode
// and the OIDs set them (HT is dropped with WEP and TKIP), and opens the data frames under
// the network's key. With the host's supplicant each ADD_KEY is pended and completed once.
// Then list scans and RSSI, BSSID and BSSID-list queries amid traffic raise no IRQL assertion.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/include/oid_codes.h"
#include "driver/include/shared_field.h"
#include "platform/kernel/host_thread.h"
#include "sim/device/eeprom_images.h"
#include "sim/host/host_supplicant.h"
#include "sim/host/oid_client.h"
#include "tests/support/assert_recorder.h"
#include "tests/support/scan_join_rig.h"
#include "tests/support/tshark_support.h"
#include "tools/qxsim/frame_exchange.h"
#include "tools/qxsim/station_link.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qx::sim::AirAddress;
using qx::sim::ApSecurity;

// NDIS 5.1 values: NDIS_802_11_NETWORK_INFRASTRUCTURE, _AUTHENTICATION_MODE and
// _ENCRYPTION_STATUS.
constexpr uint32_t NDIS_INFRASTRUCTURE = 1;
constexpr uint32_t NDIS_AUTH_OPEN = 0;
constexpr uint32_t NDIS_AUTH_SHARED = 1;
constexpr uint32_t NDIS_AUTH_WPA_PSK = 4;
constexpr uint32_t NDIS_AUTH_WPA2_PSK = 7;
constexpr uint32_t NDIS_ENCRYPTION_WEP = 0;        // Encryption1Enabled
constexpr uint32_t NDIS_ENCRYPTION_DISABLED = 1;
constexpr uint32_t NDIS_ENCRYPTION_TKIP = 4;       // Encryption2Enabled
constexpr uint32_t NDIS_ENCRYPTION_AES = 6;        // Encryption3Enabled
constexpr uint32_t WEP_TRANSMIT_KEY = 0x80000000;
constexpr size_t NDIS_SSID_RECORD = 4 + 32;
constexpr size_t NDIS_KEY_MATERIAL = 32;          // NDIS_802_11_KEY's material offset

const std::string SSID = "lab";
const std::string PASSPHRASE = "correct horse battery";
const std::string WEP_KEY = "Lab-WEP-Key13";        // 13 characters: WEP-104
const AirAddress BSSID{0x02, 0x51, 0x00, 0x00, 0x00, 0x01};
constexpr uint16_t EXCHANGE_ETHERTYPE = 0x88B5;    // what qxsim's exchange sends
constexpr uint16_t EAPOL_ETHERTYPE = 0x888E;
constexpr int CONNECT_TIMEOUT_MS = 20000;

// Rates in 500 kb/s units (basic bit masked): 802.11b/g on 2.4 GHz, 802.11a on 5 GHz.
const std::set<int> RATES_24 = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
const std::set<int> RATES_5 = {12, 18, 24, 36, 48, 72, 96, 108};

enum class Security { Open, Wep, WpaTkip, Wpa2Ccmp };
enum class Keys { None, AddWep, Pmk, HostSupplicant };

struct Case {
    const char* name;
    const char* chip;
    uint8_t wirelessMode;       // the registry's WirelessMode
    uint8_t channel;
    Security security;
    Keys keys;
    bool transmitMicFirst;      // TKIP by the host: KeyIndex bit 28
    bool expectHt;              // in the association request
    bool expectVht;
};

// C3D1 (older) and E1A4 in b/g/n (mode 9), E1F6 in mode 11 (VHT, on 5 GHz). WEP and
// TKIP take the mode without HT (9 -> 0, 11 -> 3).
const Case CASES[] = {
    {"C3D1_Open", "C3D1", 9, 6, Security::Open, Keys::None, false, true, false},
    {"C3D1_Wep", "C3D1", 9, 6, Security::Wep, Keys::AddWep, false, false, false},
    {"C3D1_WpaTkip_Pmk", "C3D1", 9, 6, Security::WpaTkip, Keys::Pmk, false, false, false},
    {"C3D1_Wpa2Ccmp_Host", "C3D1", 9, 6, Security::Wpa2Ccmp, Keys::HostSupplicant, false, true, false},
    {"E1A4_Open", "E1A4", 9, 6, Security::Open, Keys::None, false, true, false},
    {"E1A4_Wep", "E1A4", 9, 6, Security::Wep, Keys::AddWep, false, false, false},
    {"E1A4_WpaTkip_Host", "E1A4", 9, 6, Security::WpaTkip, Keys::HostSupplicant, false, false, false},
    {"E1A4_Wpa2Ccmp_Pmk", "E1A4", 9, 6, Security::Wpa2Ccmp, Keys::Pmk, false, true, false},
    {"E1F6_Open", "E1F6", 11, 36, Security::Open, Keys::None, false, true, true},
    {"E1F6_Wep", "E1F6", 11, 36, Security::Wep, Keys::AddWep, false, false, false},
    {"E1F6_WpaTkip_HostTransmitMicFirst", "E1F6", 11, 36, Security::WpaTkip, Keys::HostSupplicant, true, false, false},
    {"E1F6_Wpa2Ccmp_Host", "E1F6", 11, 36, Security::Wpa2Ccmp, Keys::HostSupplicant, false, true, true},
    {"E1F6_Wpa2Ccmp_Pmk", "E1F6", 11, 36, Security::Wpa2Ccmp, Keys::Pmk, false, true, true},
};

Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes SsidRecord(const std::string& ssid) {
    Bytes r(NDIS_SSID_RECORD, 0);
    const Bytes length = U32(static_cast<uint32_t>(ssid.size()));
    std::copy(length.begin(), length.end(), r.begin());
    std::copy(ssid.begin(), ssid.end(), r.begin() + 4);
    return r;
}

// NDIS_802_11_WEP: Length, KeyIndex (bit 31: transmit key), KeyLength, the key.
Bytes WepRecord(const std::string& key) {
    Bytes r = U32(static_cast<uint32_t>(12 + key.size()));
    const Bytes index = U32(WEP_TRANSMIT_KEY), length = U32(static_cast<uint32_t>(key.size()));
    r.insert(r.end(), index.begin(), index.end());
    r.insert(r.end(), length.begin(), length.end());
    r.insert(r.end(), key.begin(), key.end());
    return r;
}

std::array<uint8_t, 32> Pmk() {
    std::array<uint8_t, 32> pmk{};
    PKCS5_PBKDF2_HMAC_SHA1(PASSPHRASE.data(), static_cast<int>(PASSPHRASE.size()),
                           reinterpret_cast<const unsigned char*>(SSID.data()), static_cast<int>(SSID.size()), 4096,
                           static_cast<int>(pmk.size()), pmk.data());
    return pmk;
}

// NDIS_802_11_KEY carrying the PMK: Length 64, index 0, KeyLength 32, the PMK at offset 32.
Bytes PmkRecord() {
    Bytes r(NDIS_KEY_MATERIAL + 32, 0);
    const Bytes length = U32(static_cast<uint32_t>(r.size())), keyLength = U32(32);
    std::copy(length.begin(), length.end(), r.begin());
    std::copy(keyLength.begin(), keyLength.end(), r.begin() + 8);
    const auto pmk = Pmk();
    std::copy(pmk.begin(), pmk.end(), r.begin() + NDIS_KEY_MATERIAL);
    return r;
}

// The RSN element, or the WPA vendor element, among the elements from `at` on.
Bytes SecurityElement(const Bytes& frame, size_t at) {
    static const uint8_t WPA_OUI_TYPE[4] = {0x00, 0x50, 0xF2, 0x01};
    for (; at + 2 <= frame.size() && at + 2 + frame[at + 1] <= frame.size(); at += 2 + frame[at + 1]) {
        const bool wpa = frame[at] == 0xDD && frame[at + 1] >= 4 && std::equal(WPA_OUI_TYPE, WPA_OUI_TYPE + 4, &frame[at + 2]);
        if (frame[at] == 0x30 || wpa) return Bytes(frame.begin() + static_cast<long>(at), frame.begin() + static_cast<long>(at + 2 + frame[at + 1]));
    }
    return {};
}

// From the air: the security element of the first frame of a subtype from a transmitter.
// Association request: 24-byte header, capability and listen interval; beacon: timestamp,
// interval and capability.
Bytes HeardElement(scan_join::Rig& rig, uint8_t frameControl, const AirAddress& from, size_t fixed) {
    rig.FlushCapture();
    for (const auto& f : rig.CapturedFrames())
        if (f.bytes.size() > 24 + fixed && f.bytes[0] == frameControl && std::equal(from.begin(), from.end(), f.bytes.begin() + 10))
            return SecurityElement(f.bytes, 24 + fixed);
    return {};
}

class ConnectByOid : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    }
};

struct Station {
    explicit Station(const Case& c)
        : rig(Options(c)), oids(*rig.Adapter().host), media(rig.Adapter().Ndis()) {}

    static scan_join::RigOptions Options(const Case& c) {
        scan_join::RigOptions o;
        o.chip = c.chip;
        o.registry = "WirelessMode = " + std::to_string(c.wirelessMode) + "\n";
        o.device.configImage = qx::sim::BuildBoardImage(adapter_rig::ModelOf(c.chip));
        return o;
    }

    NDIS_STATUS Set(NDIS_OID oid, const Bytes& data) { return oids.Set(oid, data).status; }

    scan_join::Rig rig;
    qx::sim::OidClient oids;
    qxsim::MediaIndications media;
};

qx::sim::ScriptedApConfig ApOf(const Case& c) {
    qx::sim::ScriptedApConfig ap;
    ap.ssid = SSID;
    ap.bssid = BSSID;
    ap.channel = c.channel;
    ap.ht = true;
    ap.vht = c.channel > 14;
    switch (c.security) {
    case Security::Open: ap.security = ApSecurity::Open; break;
    case Security::Wep:
        ap.security = ApSecurity::Wep;
        ap.passphrase = WEP_KEY;
        break;
    case Security::WpaTkip:
        ap.security = ApSecurity::WpaTkip;
        ap.passphrase = PASSPHRASE;
        break;
    case Security::Wpa2Ccmp:
        ap.security = ApSecurity::Wpa2Ccmp;
        ap.passphrase = PASSPHRASE;
        break;
    }
    return ap;
}

std::string HexOf(const std::string& text) {
    std::ostringstream out;
    for (unsigned char ch : text) out << "0123456789abcdef"[ch >> 4] << "0123456789abcdef"[ch & 15];
    return out.str();
}

std::set<int> RatesOf(const std::string& text) {
    std::set<int> rates;
    std::istringstream in(text);
    for (std::string v; std::getline(in, v, ',');)
        if (!v.empty()) rates.insert(static_cast<int>(std::stol(v, nullptr, 0) & 0x7F));
    return rates;
}

// The station's association request as tshark decodes it: the rates of the mode's band, HT
// and VHT capabilities as the mode gives them, and the security element the OIDs chose
// (RSN: CCMP pairwise and group, PSK; WPA: TKIP pairwise and group; none for open and WEP).
void ExpectAssociationRequest(scan_join::Rig& rig, const Case& c, const AirAddress& own) {
    rig.FlushCapture();
    const std::string filter = "-Y \"wlan.fc.type_subtype == 0x0000 && wlan.ta == " + qx::test::TsharkMac(Bytes(own.begin(), own.end())) + "\"";
    const auto rows = qx::test::TsharkFieldRows(
        rig.CapturePath(),
        {"wlan.supported_rates", "wlan.extended_supported_rates", "wlan.ht.capabilities", "wlan.vht.capabilities",
         "wlan.rsn.pcs.type", "wlan.rsn.gcs.type", "wlan.rsn.akms.type", "wlan.wfa.ie.wpa.ucs.type",
         "wlan.wfa.ie.wpa.mcs.type"},
        filter);
    ASSERT_FALSE(rows.empty()) << "no association request on the air";
    const auto& r = rows.front();
    std::set<int> rates = RatesOf(r.at("wlan.supported_rates"));
    const std::set<int> extended = RatesOf(r.at("wlan.extended_supported_rates"));
    rates.insert(extended.begin(), extended.end());
    EXPECT_EQ(c.channel > 14 ? RATES_5 : RATES_24, rates);
    EXPECT_EQ(c.expectHt, !r.at("wlan.ht.capabilities").empty());
    EXPECT_EQ(c.expectVht, !r.at("wlan.vht.capabilities").empty());
    const bool rsn = c.security == Security::Wpa2Ccmp, wpa = c.security == Security::WpaTkip;
    EXPECT_EQ(rsn ? 4 : -1, qx::test::TsharkNumber(r.at("wlan.rsn.pcs.type")));
    EXPECT_EQ(rsn ? 4 : -1, qx::test::TsharkNumber(r.at("wlan.rsn.gcs.type")));
    EXPECT_EQ(rsn ? 2 : -1, qx::test::TsharkNumber(r.at("wlan.rsn.akms.type")));
    EXPECT_EQ(wpa ? 2 : -1, qx::test::TsharkNumber(r.at("wlan.wfa.ie.wpa.ucs.type")));
    EXPECT_EQ(wpa ? 2 : -1, qx::test::TsharkNumber(r.at("wlan.wfa.ie.wpa.mcs.type")));
}

// Every data frame with a body opens under the network's key (given to tshark as the user
// would: the WEP key, or passphrase and SSID) and carries the exchange's ethertype or EAPOL;
// protected frames both ways.
void ExpectDataOpens(scan_join::Rig& rig, const Case& c, const AirAddress& own) {
    rig.FlushCapture();
    std::string keys;
    if (c.security == Security::Wep) keys = "\\\"wep\\\",\\\"" + HexOf(WEP_KEY) + "\\\"";
    if (c.security == Security::WpaTkip || c.security == Security::Wpa2Ccmp)
        keys = "\\\"wpa-pwd\\\",\\\"" + PASSPHRASE + ":" + SSID + "\\\"";
    std::string decrypt = "-o wlan.enable_decryption:TRUE";
    if (!keys.empty()) decrypt += " -o \"uat:80211_keys:" + keys + "\"";
    const std::string mac = qx::test::TsharkMac(Bytes(own.begin(), own.end()));
    const std::string options = decrypt + " -Y \"wlan.fc.type == 2 && !(wlan.fc.subtype & 4) && (wlan.ta == " + mac + " || wlan.ra == " + mac + ")\"";
    const std::vector<std::string> fields = {"frame.number", "wlan.fc.protected", "llc.type", "wlan.ta", "wlan.seq",
                                             "wlan.fc.retry", "frame.len", "wlan.ccmp.extiv", "llc.dsap"};
    const auto rows = qx::test::TsharkFieldRows(rig.CapturePath(), fields, options);
    size_t up = 0, down = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.at("wlan.ta"));
        const long type = qx::test::TsharkNumber(row.at("llc.type"));
        EXPECT_TRUE(type == EXCHANGE_ETHERTYPE || type == EAPOL_ETHERTYPE)
            << "does not open: " << row.at("llc.type") << " (frame " << row.at("frame.number") << ", sequence "
            << row.at("wlan.seq") << ", retry " << row.at("wlan.fc.retry") << ", " << row.at("frame.len")
            << " bytes, CCMP header " << row.at("wlan.ccmp.extiv") << ", DSAP " << row.at("llc.dsap") << ")";
        // The 4-way handshake goes before the keys; everything else under them.
        if (type != EAPOL_ETHERTYPE)
            EXPECT_EQ(c.security == Security::Open ? 0 : 1, qx::test::TsharkNumber(row.at("wlan.fc.protected")))
                << "a data frame outside the key";
        if (type == EXCHANGE_ETHERTYPE) ++(row.at("wlan.ta") == mac ? up : down);
    }
    EXPECT_GE(up, 16u);
    EXPECT_GE(down, 16u);
    if (::testing::Test::HasFailure()) {
        // What a failure needs to be told apart: the handshake's messages around the data.
        const std::vector<std::string> keyFields = {"frame.number", "wlan.ta", "wlan_rsna_eapol.keydes.msgnr",
                                                    "eapol.keydes.replay_counter", "wlan.fc.protected"};
        for (const auto& row : qx::test::TsharkFieldRows(rig.CapturePath(), keyFields, decrypt + " -Y eapol"))
            std::cerr << "EAPOL-Key: frame " << row.at("frame.number") << " from " << row.at("wlan.ta") << " message "
                      << row.at("wlan_rsna_eapol.keydes.msgnr") << " replay " << row.at("eapol.keydes.replay_counter")
                      << " protected " << row.at("wlan.fc.protected") << "\n";
    }
}

TEST_P(ConnectByOid, JoinsAndCarriesDataUnderTheKey) {
    const Case& c = GetParam();
    Station s(c);
    ASSERT_NE(nullptr, s.rig.Ad());
    qx::sim::ScriptedAp& ap = s.rig.AddAp(ApOf(c));
    const AirAddress own = s.rig.StationAddress();

    std::optional<qx::sim::HostSupplicant> host;
    if (c.keys == Keys::HostSupplicant) {
        s.rig.Sleep(300);   // a few beacons on the air first
        qx::sim::SupplicantConfig config;
        config.rsn = c.security == Security::Wpa2Ccmp;
        config.ccmp = c.security == Security::Wpa2Ccmp;
        config.pmk = Pmk();
        config.aa = BSSID;
        config.spa = own;
        config.tkipTransmitMicFirst = c.transmitMicFirst;
        // What the association request and the beacon carried, as heard on the air.
        config.ownElementSource = [&] { return HeardElement(s.rig, 0x00, own, 4); };
        config.apElement = HeardElement(s.rig, 0x80, BSSID, 12);
        host.emplace(s.rig.Adapter().Ndis(), s.oids, config);
    }

    const uint32_t auth = c.security == Security::Open     ? NDIS_AUTH_OPEN
                          : c.security == Security::Wep     ? NDIS_AUTH_SHARED
                          : c.security == Security::WpaTkip ? NDIS_AUTH_WPA_PSK
                                                            : NDIS_AUTH_WPA2_PSK;
    const uint32_t encryption = c.security == Security::Open     ? NDIS_ENCRYPTION_DISABLED
                                : c.security == Security::Wep     ? NDIS_ENCRYPTION_WEP
                                : c.security == Security::WpaTkip ? NDIS_ENCRYPTION_TKIP
                                                                  : NDIS_ENCRYPTION_AES;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, s.Set(OID_802_11_INFRASTRUCTURE_MODE, U32(NDIS_INFRASTRUCTURE)));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, s.Set(OID_802_11_AUTHENTICATION_MODE, U32(auth)));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, s.Set(OID_802_11_ENCRYPTION_STATUS, U32(encryption)));
    if (c.keys == Keys::AddWep) ASSERT_EQ(NDIS_STATUS_SUCCESS, s.Set(OID_802_11_ADD_WEP, WepRecord(WEP_KEY)));
    if (c.keys == Keys::Pmk) ASSERT_EQ(NDIS_STATUS_SUCCESS, s.Set(OID_QX_PMK, PmkRecord()));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, s.Set(OID_802_11_BSSID_LIST_SCAN, {}));
    s.rig.Sleep(1);
    ASSERT_TRUE(s.rig.WaitUntilIdle(CONNECT_TIMEOUT_MS));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, s.Set(OID_802_11_SSID, SsidRecord(SSID)));

    QXMPAdapter* pAd = s.rig.Ad();
    const bool wpa = c.security == Security::WpaTkip || c.security == Security::Wpa2Ccmp;
    const auto linked = [&] {
        return s.media.Connects() >= 1 && (!wpa || pAd->Security.Cfg.PortSecured.Read() == PORT_SECURED);
    };
    if (host) {
        ASSERT_TRUE(host->RunUntil(linked, CONNECT_TIMEOUT_MS));
    } else {
        ASSERT_TRUE(s.rig.WaitUntil(linked, CONNECT_TIMEOUT_MS));
    }

    qxsim::Address ownAddress;
    std::copy(own.begin(), own.end(), ownAddress.begin());
    const qxsim::ExchangeCounts counts = qxsim::ExchangeFrames(s.rig.Adapter().Ndis(), ownAddress, {.frames = 16, .size = 200, .peers = 1});
    EXPECT_EQ(16u, counts.received);
    EXPECT_EQ(0u, counts.corrupted);

    if (host) {
        // Pairwise then group: each ADD_KEY pended, completed once, successfully.
        const std::vector<qx::sim::AddKeyOutcome> keys = host->AddKeys();
        ASSERT_EQ(2u, keys.size());
        EXPECT_TRUE(keys[0].key.pairwise);
        EXPECT_FALSE(keys[1].key.pairwise);
        for (const qx::sim::AddKeyOutcome& k : keys) {
            EXPECT_TRUE(k.pended);
            EXPECT_TRUE(k.completed);
            EXPECT_EQ(1u, k.completions);
            EXPECT_EQ(NDIS_STATUS_SUCCESS, k.status);
        }
        EXPECT_EQ(0u, host->StrayCompletions());
        EXPECT_EQ(0u, s.oids.UnexpectedCompletions());
        // The driver's own supplicant stayed out of it.
        EXPECT_EQ(0, pAd->Security.DriverSupplicant);
    }

    const qx::sim::ScriptedApCounts apCounts = ap.Counts();
    EXPECT_EQ(0u, apCounts.undecryptable + apCounts.replaysDropped + apCounts.michaelFailures);
    if (wpa) {
        const qx::sim::HandshakeRecord h = ap.Handshake(own);
        EXPECT_GE(h.msg4Heard, 1u);
        if (c.security == Security::WpaTkip) EXPECT_GE(h.group2Heard, 1u);
    }
    ExpectAssociationRequest(s.rig, c, own);
    ExpectDataOpens(s.rig, c, own);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectByOid, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace

// While frames go both ways (a host thread runs qxsim's exchange), the host scans and asks
// for RSSI, BSSID and the BSSID list again and again: no handler waits or touches the chip at
// dispatch level, so the platform records no assertion, from the connect on.
TEST(ConnectByOidAmidTraffic, ScansAndQueriesRaiseNoAssertion) {
    AssertRecorder recorder;
    const Case c{"E1A4_Wpa2Ccmp_Pmk", "E1A4", 9, 6, Security::Wpa2Ccmp, Keys::Pmk, false, true, false};
    Station s(c);
    ASSERT_NE(nullptr, s.rig.Ad());
    s.rig.AddAp(ApOf(c));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, s.Set(OID_802_11_INFRASTRUCTURE_MODE, U32(NDIS_INFRASTRUCTURE)));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, s.Set(OID_802_11_AUTHENTICATION_MODE, U32(NDIS_AUTH_WPA2_PSK)));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, s.Set(OID_802_11_ENCRYPTION_STATUS, U32(NDIS_ENCRYPTION_AES)));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, s.Set(OID_QX_PMK, PmkRecord()));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, s.Set(OID_802_11_SSID, SsidRecord(SSID)));
    QXMPAdapter* pAd = s.rig.Ad();
    ASSERT_TRUE(s.rig.WaitUntil(
        [&] { return s.media.Connects() >= 1 && pAd->Security.Cfg.PortSecured.Read() == PORT_SECURED; },
        CONNECT_TIMEOUT_MS));

    qxsim::Address own;
    std::copy(s.rig.StationAddress().begin(), s.rig.StationAddress().end(), own.begin());
    qxsim::ExchangeCounts counts;
    std::atomic<bool> trafficDone{false};
    {
        qx::platform::HostThread traffic([&] {
            counts = qxsim::ExchangeFrames(s.rig.Adapter().Ndis(), own, {.frames = 300, .size = 600, .peers = 2});
            trafficDone = true;
        });
        for (int round = 0; round < 4 && !trafficDone; ++round) {
            SCOPED_TRACE(round);
            EXPECT_EQ(NDIS_STATUS_SUCCESS, s.Set(OID_802_11_BSSID_LIST_SCAN, {}));
            const qx::sim::OidResult rssi = s.oids.Query(OID_802_11_RSSI, 4);
            EXPECT_TRUE(rssi.completed);
            EXPECT_EQ(NDIS_STATUS_SUCCESS, rssi.status);
            const qx::sim::OidResult bssid = s.oids.Query(OID_802_11_BSSID, 6);
            EXPECT_EQ(NDIS_STATUS_SUCCESS, bssid.status);
            EXPECT_EQ(Bytes(BSSID.begin(), BSSID.end()), bssid.answer);
            const qx::sim::OidResult list = s.oids.Query(OID_802_11_BSSID_LIST, 16384);
            EXPECT_EQ(NDIS_STATUS_SUCCESS, list.status);
            // NDIS_802_11_BSSID_LIST: the number of items first; the access point is among them.
            ASSERT_GE(list.answer.size(), 4u);
            EXPECT_GE(list.answer[0] | list.answer[1] << 8, 1);
            s.rig.Sleep(40);
        }
    }
    EXPECT_GT(counts.received, 0u);
    EXPECT_EQ(0u, counts.corrupted);
    EXPECT_EQ(0u, s.oids.UnexpectedCompletions());
    for (const std::string& m : AssertRecorder::Messages()) ADD_FAILURE() << "assertion: " << m;
}
