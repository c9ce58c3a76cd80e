// qxsim ap's WPA personal modes: the --security names and the access point's requests for
// them, the refused modes with their reasons, --rekey's values, each station's protocol and
// pairwise cipher on each network (and the refusals naming the key), and the records of the
// PMK and rekey requests, laid out as NDIS_802_11_KEY and the rekey record are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/qxsim/ap_scenario_security.h"

namespace {

using qx::sim::ApSecurity;

// Each mode is looked up by name and again by its security value. The two results are compared as
// pointers, so both lookups must return the same entry and not equal copies.
TEST(QxsimApSecurity, NamesEachWpaModeWithTheAccessPointsRequestValues) {
    struct Case {
        const char* name;
        ApSecurity security;
        uint32_t auth, encryption;   // NDIS: 4 WPA-PSK, 7 WPA2-PSK, 9 both; 4 TKIP, 6 AES, 8 TKIP+AES
    };
    const Case cases[] = {
        {"wpa-tkip", ApSecurity::WpaTkip, 4, 4},
        {"wpa2-ccmp", ApSecurity::Wpa2Ccmp, 7, 6},
        {"wpa2-tkip", ApSecurity::Wpa2Tkip, 7, 4},
        {"wpa-wpa2", ApSecurity::WpaWpa2Mixed, 9, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qxsim::ApWpaMode* m = qxsim::ApWpaModeByName(c.name);
        ASSERT_NE(nullptr, m);
        EXPECT_EQ(c.security, m->security);
        EXPECT_EQ(c.auth, m->authenticationMode);
        EXPECT_EQ(c.encryption, m->encryptionStatus);
        EXPECT_EQ(m, qxsim::ApWpaModeOf(c.security));
        // An empty refusal text means the mode is accepted.
        EXPECT_EQ("", qxsim::ApSecurityRefusal(c.name));
    }
    // A null result says only that the name is no WPA personal mode; the reason for refusing one
    // comes separately from ApSecurityRefusal.
    for (const char* other : {"open", "wep", "wpa2-ccmp-pmf", "wapi-psk", "wpa3"})
        EXPECT_EQ(nullptr, qxsim::ApWpaModeByName(other)) << other;
    EXPECT_NE(std::string::npos, qxsim::ApSecurityRefusal("wpa2-ccmp-pmf").find("management frame protection"));
    EXPECT_NE(std::string::npos, qxsim::ApSecurityRefusal("wapi-psk").find("WAPI"));
}

// The interval runs from 1 to 0x3FFFFFF (67108863), so 0 and 67108864 are both refused, as are a
// missing unit, an unknown unit and trailing letters.
TEST(QxsimApSecurity, ReadsRekeyByTimeOrPacketsWithinTheRequestsRange) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t method, interval;
    };
    const Case cases[] = {
        {"time:60", true, 0, 60},      {"packets:1000", true, 1, 1000}, {"time:67108863", true, 0, 0x3FFFFFF},
        {"time:67108864", false, 0, 0}, {"time:0", false, 0, 0},        {"time:", false, 0, 0},
        {"time:-5", false, 0, 0},       {"bytes:5", false, 0, 0},       {"60", false, 0, 0},
        {"time:6s", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<qxsim::ApRekey> r = qxsim::ParseApRekey(c.text);
        ASSERT_EQ(c.ok, r.has_value());
        // Refused rows stop here; their method and interval are fillers that are never compared.
        if (!r) continue;
        EXPECT_EQ(c.method, r->method);
        EXPECT_EQ(c.interval, r->interval);
        EXPECT_EQ(c.text, qxsim::ApRekeyText(*r));
        // The record is two little-endian 32-bit values, method then interval: packets:1000 gives
        // 1 0 0 0 and then 0xE8 0x03 0 0. The extra parentheses keep the macro from splitting its
        // arguments at the commas inside the braces.
        EXPECT_EQ((std::vector<uint8_t>{static_cast<uint8_t>(c.method), 0, 0, 0, static_cast<uint8_t>(c.interval),
                                        static_cast<uint8_t>(c.interval >> 8), static_cast<uint8_t>(c.interval >> 16),
                                        static_cast<uint8_t>(c.interval >> 24)}),
                  qxsim::ApRekeyRecord(*r));
    }
}

// An empty pairwise or protocol leaves the choice to the network. The mixed one then gives
// WPA2-PSK with ccmp, and asking for wpa or tkip changes just the part that was asked for.
TEST(QxsimApSecurity, ChoosesEachStationsProtocolAndCipherAsTheNetworkOffers) {
    struct Case {
        ApSecurity network;
        const char* pairwise;
        const char* protocol;
        const char* refusal;   // nullptr: joins with akm/pairwise below
        const char* akm;
        const char* cipher;
    };
    const Case cases[] = {
        {ApSecurity::WpaTkip, "", "", nullptr, "WPA-PSK", "tkip"},
        {ApSecurity::WpaTkip, "ccmp", "", "key 'pairwise': the network offers TKIP only", "", ""},
        {ApSecurity::WpaTkip, "", "wpa2", "key 'proto': the network offers WPA only", "", ""},
        {ApSecurity::Wpa2Ccmp, "", "", nullptr, "WPA2-PSK", "ccmp"},
        {ApSecurity::Wpa2Ccmp, "tkip", "", "key 'pairwise': the network offers CCMP only", "", ""},
        {ApSecurity::Wpa2Ccmp, "", "wpa", "key 'proto': the network offers WPA2 only", "", ""},
        {ApSecurity::Wpa2Tkip, "", "", nullptr, "WPA2-PSK", "tkip"},
        {ApSecurity::WpaWpa2Mixed, "", "", nullptr, "WPA2-PSK", "ccmp"},
        {ApSecurity::WpaWpa2Mixed, "tkip", "", nullptr, "WPA2-PSK", "tkip"},
        {ApSecurity::WpaWpa2Mixed, "tkip", "wpa", nullptr, "WPA-PSK", "tkip"},
        {ApSecurity::WpaWpa2Mixed, "ccmp", "wpa", nullptr, "WPA-PSK", "ccmp"},
    };
    for (const Case& c : cases) {
        // ApWpaModeOf is dereferenced here, so each network in the table needs an entry among the
        // WPA modes.
        SCOPED_TRACE(std::string(qxsim::ApWpaModeOf(c.network)->name) + " " + c.pairwise + " " + c.protocol);
        std::string why;
        const std::optional<qxsim::StationCipher> s = qxsim::ChooseStationCipher(c.network, c.pairwise, c.protocol, &why);
        if (c.refusal != nullptr) {
            EXPECT_FALSE(s);
            // The whole message is compared, so rewording a refusal means changing the table too.
            EXPECT_EQ(c.refusal, why);
            continue;
        }
        ASSERT_TRUE(s) << why;
        EXPECT_STREQ(c.akm, qxsim::AkmName(*s));
        EXPECT_STREQ(c.cipher, qxsim::PairwiseName(*s));
        // A driver station is given the one protocol and cipher chosen for it, even on the mixed
        // network: 7 and 6 for WPA2-PSK with ccmp, where the access point itself uses 9 and 8.
        const qxsim::DriverStationSecurity d = qxsim::DriverStationSecurityOf(*s);
        EXPECT_EQ(s->rsn ? 7u : 4u, d.authenticationMode);
        EXPECT_EQ(s->ccmp ? 6u : 4u, d.encryptionStatus);
    }
}

TEST(QxsimApSecurity, LaysThePmkOutAsAnNdisKeyRecord) {
    std::array<uint8_t, 32> pmk{};
    // The bytes run from 0x40 to 0x5F, all different and none zero, so a key that is shifted, cut
    // short or left out cannot pass.
    for (size_t i = 0; i < pmk.size(); ++i) pmk[i] = static_cast<uint8_t>(0x40 + i);
    const std::vector<uint8_t> r = qxsim::ApPmkRecord(pmk);
    // 32 bytes of header and 32 of key. The size is asserted first because the ranges below would
    // run past the end of a shorter record.
    ASSERT_EQ(64u, r.size());
    EXPECT_EQ((std::vector<uint8_t>{64, 0, 0, 0}), std::vector<uint8_t>(r.begin(), r.begin() + 4)) << "length";
    EXPECT_EQ((std::vector<uint8_t>{32, 0, 0, 0}), std::vector<uint8_t>(r.begin() + 8, r.begin() + 12)) << "key length";
    // These 20 bytes are the 6-byte BSSID, 6 bytes of padding that align the RSC to 8, and the
    // 8-byte RSC, which puts the key at offset 32.
    EXPECT_EQ(std::vector<uint8_t>(20, 0), std::vector<uint8_t>(r.begin() + 12, r.begin() + 32)) << "no BSSID, no RSC";
    EXPECT_EQ(std::vector<uint8_t>(pmk.begin(), pmk.end()), std::vector<uint8_t>(r.begin() + 32, r.end()));
}

}  // namespace
