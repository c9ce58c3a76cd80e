// qxsim's --ap KEYS: every key into the scripted access point's configuration, the rules
// between keys, the messages of refused options (naming the key, never the passphrase) and the
// BSSIDs of several access points.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/qxsim/ap_option.h"

namespace {

using qx::sim::ApHidden;
using qx::sim::ApSecondary;
using qx::sim::ApSecurity;
using qx::sim::ScriptedApConfig;

// Compares field by field, so a failure names the field and the trace names the option. A field
// takes part only if it has a line here, so a new configuration field needs one too.
void ExpectSameConfig(const ScriptedApConfig& got, const ScriptedApConfig& want, const std::string& option) {
    SCOPED_TRACE(option);
    EXPECT_EQ(got.ssid, want.ssid);
    EXPECT_EQ(got.bssid, want.bssid);
    EXPECT_EQ(got.channel, want.channel);
    EXPECT_EQ(got.hidden, want.hidden);
    EXPECT_EQ(got.security, want.security);
    EXPECT_EQ(got.passphrase, want.passphrase);
    EXPECT_EQ(got.ht, want.ht);
    EXPECT_EQ(got.vht, want.vht);
    EXPECT_EQ(got.beamformee, want.beamformee);
    EXPECT_EQ(got.bandwidthMhz, want.bandwidthMhz);
    EXPECT_EQ(got.secondary, want.secondary);
    EXPECT_EQ(got.wmm, want.wmm);
    EXPECT_EQ(got.wps, want.wps);
    EXPECT_EQ(got.country, want.country);
    EXPECT_EQ(got.powerDbm, want.powerDbm);
    EXPECT_EQ(got.rssiDbm, want.rssiDbm);
    EXPECT_EQ(got.carrierPpm, want.carrierPpm);
    EXPECT_EQ(got.beaconIntervalTu, want.beaconIntervalTu);
    EXPECT_EQ(got.beaconMs, want.beaconMs);
    EXPECT_EQ(got.dtimPeriod, want.dtimPeriod);
    EXPECT_EQ(got.rates, want.rates);
    EXPECT_EQ(got.capability, want.capability);
    EXPECT_EQ(got.erp, want.erp);
    EXPECT_EQ(got.htProtection, want.htProtection);
    EXPECT_EQ(got.ptkRekeyMs, want.ptkRekeyMs);
    EXPECT_EQ(got.pmfCapable, want.pmfCapable);
    EXPECT_EQ(got.pmfRequired, want.pmfRequired);
    EXPECT_EQ(got.fragThreshold, want.fragThreshold);
}

// A case lists only what its option changes. The rest of the configuration must keep its default,
// so a key that also touches another field fails the comparison.
struct GoodCase {
    std::string option;
    std::function<void(ScriptedApConfig&)> expect;  // applied to the defaults of --ap 1
};

}  // namespace

TEST(ApOption, ReadsEveryKeyIntoTheAccessPointsConfiguration) {
    // After C++ unescaping, the second row's text is a\,b\\c: a backslash protects a comma or
    // another backslash, giving a,b\c. A pair splits at its first equals sign, so "ssid=x=y" keeps
    // "x=y" as the value.
    const GoodCase cases[] = {
        {"ssid=lab", [](ScriptedApConfig& c) { c.ssid = "lab"; }},
        {"ssid=a\\,b\\\\c", [](ScriptedApConfig& c) { c.ssid = "a,b\\c"; }},
        {"ssid=x=y", [](ScriptedApConfig& c) { c.ssid = "x=y"; }},
        {"ssid=" + std::string(32, 'z'), [](ScriptedApConfig& c) { c.ssid = std::string(32, 'z'); }},
        {"ssid_hex=00ff41", [](ScriptedApConfig& c) { c.ssid = std::string("\x00\xff\x41", 3); }},
        {"bssid=0a:1B:2c:3D:4e:5F", [](ScriptedApConfig& c) { c.bssid = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}; }},
        {"channel=14", [](ScriptedApConfig& c) { c.channel = 14; }},
        {"channel=165", [](ScriptedApConfig& c) { c.channel = 165; }},
        {"hidden=1", [](ScriptedApConfig& c) { c.hidden = ApHidden::Empty; }},
        {"hidden=empty", [](ScriptedApConfig& c) { c.hidden = ApHidden::Empty; }},
        {"hidden=zeroed", [](ScriptedApConfig& c) { c.hidden = ApHidden::Zeroed; }},
        {"hidden=0", [](ScriptedApConfig&) {}},
        {"security=open", [](ScriptedApConfig& c) { c.security = ApSecurity::Open; }},
        {"security=wep,passphrase=abcde", [](ScriptedApConfig& c) {
             // Five characters are one of the accepted WEP key lengths; the twelve used in a
             // refused case further down are not.
             c.security = ApSecurity::Wep;
             c.passphrase = "abcde";
         }},
        {"security=wep,passphrase=0123456789ABCDEF0123456789", [](ScriptedApConfig& c) {
             // 26 hex digits spell a 13-byte WEP key, but the configuration keeps the text as
             // typed, not the decoded bytes.
             c.security = ApSecurity::Wep;
             c.passphrase = "0123456789ABCDEF0123456789";
         }},
        {"security=wpa-tkip", [](ScriptedApConfig& c) { c.security = ApSecurity::WpaTkip; }},
        {"security=wpa2-ccmp,passphrase=a b\\,c=d!", [](ScriptedApConfig& c) {
             // The escaped comma loses its backslash, and the equals sign inside the value stays
             // part of it.
             c.security = ApSecurity::Wpa2Ccmp;
             c.passphrase = "a b,c=d!";
         }},
        {"security=wpa2-tkip", [](ScriptedApConfig& c) { c.security = ApSecurity::Wpa2Tkip; }},
        {"security=wpa-wpa2,passphrase=" + std::string(64, 'f'), [](ScriptedApConfig& c) {
             // 64 characters pass because all are hex digits, the form of a raw 256-bit key; 64
             // times 'W' is refused further down.
             c.security = ApSecurity::WpaWpa2Mixed;
             c.passphrase = std::string(64, 'f');
         }},
        {"ht=1,bw=40", [](ScriptedApConfig& c) {
             // 40 MHz needs HT: the same bw=40 without ht=1 is among the refused cases. The
             // secondary channel is left at its default here.
             c.ht = true;
             c.bandwidthMhz = 40;
         }},
        // VHT carries HT with it.
        {"channel=36,vht=1,bw=80", [](ScriptedApConfig& c) {
             // VHT needs a 5 GHz channel, because it is refused on the default channel 6, and 80
             // MHz in turn needs VHT.
             c.channel = 36;
             c.ht = c.vht = true;
             c.bandwidthMhz = 80;
         }},
        {"ht=1,bfee=ht", [](ScriptedApConfig& c) {
             // The beamformee kind must match an enabled mode: bfee=ht without HT, and bfee=vht
             // with HT alone, are both refused.
             c.ht = true;
             c.beamformee = qx::sim::ApBeamformee::Ht;
         }},
        {"channel=36,vht=1,bfee=vht", [](ScriptedApConfig& c) {
             c.channel = 36;
             c.ht = c.vht = true;
             c.beamformee = qx::sim::ApBeamformee::Vht;
         }},
        {"channel=36,ht=1,vht=0", [](ScriptedApConfig& c) {
             // An explicit vht=0 changes nothing and leaves HT on.
             c.channel = 36;
             c.ht = true;
         }},
        {"channel=1,ht=1,bw=40,secondary=above", [](ScriptedApConfig& c) {
             // The secondary channel lies four channel numbers away: 1 pairs with 5 above, while
             // below would be -3. For the same reason the refused cases have channel 11 with above
             // (15) and channel 3 with below (-1).
             c.channel = 1;
             c.ht = true;
             c.bandwidthMhz = 40;
             c.secondary = ApSecondary::Above;
         }},
        {"channel=13,ht=1,bw=40,secondary=below", [](ScriptedApConfig& c) {
             // From channel 13 the secondary below is channel 9.
             c.channel = 13;
             c.ht = true;
             c.bandwidthMhz = 40;
             c.secondary = ApSecondary::Below;
         }},
        {"channel=44,ht=1,bw=40,secondary=above", [](ScriptedApConfig& c) {
             // In 5 GHz the pairs are fixed: 44 is the lower half of 44 and 48, so above fits.
             // Channel 40 is the upper half of 36 and 40, so above is refused there.
             c.channel = 44;
             c.ht = true;
             c.bandwidthMhz = 40;
             c.secondary = ApSecondary::Above;
         }},
        {"wmm=0,wps=1", [](ScriptedApConfig& c) {
             c.wmm = false;
             c.wps = true;
         }},
        {"country=de", [](ScriptedApConfig& c) { c.country = "DE"; }},
        {"country=", [](ScriptedApConfig& c) { c.country = ""; }},
        {"power=5", [](ScriptedApConfig& c) { c.powerDbm = 5; }},
        {"rssi=-91", [](ScriptedApConfig& c) { c.rssiDbm = -91; }},
        {"rssi=0", [](ScriptedApConfig& c) { c.rssiDbm = 0; }},
        {"ppm=-100", [](ScriptedApConfig& c) { c.carrierPpm = -100; }},
        {"ppm=100", [](ScriptedApConfig& c) { c.carrierPpm = 100; }},
        {"ppm=-8", [](ScriptedApConfig& c) { c.carrierPpm = -8; }},
        {"beacon_ms=50", [](ScriptedApConfig& c) { c.beaconMs = 50; }},
        {"beacon_tu=1024", [](ScriptedApConfig& c) { c.beaconIntervalTu = 1024; }},
        {"dtim=3", [](ScriptedApConfig& c) { c.dtimPeriod = 3; }},
        // Rate bytes in 500 kb/s units, bit 7 for a basic rate (802.11 Supported Rates).
        {"rates=1b/2b/5.5b/11b/6/9/12/18/24/36/48/54", [](ScriptedApConfig& c) {
             // 1b is 2 units with bit 7 set, 0x82; 5.5b is 11 units, 0x8B; 54 is 108 units without
             // the bit, 0x6C. The next row's 63.5 gives 127, the largest value below bit 7, which
             // is why 64 is refused.
             c.rates = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
         }},
        {"rates=6b/63.5", [](ScriptedApConfig& c) { c.rates = {0x8C, 0x7F}; }},
        {"capability=0x0431", [](ScriptedApConfig& c) { c.capability = 0x0431; }},
        // ERP information bits: 1 non-ERP present, 2 use protection, 4 Barker long preamble.
        {"erp=protect", [](ScriptedApConfig& c) { c.erp = 0x03; }},
        {"erp=2", [](ScriptedApConfig& c) { c.erp = 0x02; }},
        {"erp=7", [](ScriptedApConfig& c) { c.erp = 0x07; }},
        {"erp=0", [](ScriptedApConfig& c) { c.erp = 0x00; }},
        {"channel=14,erp=1", [](ScriptedApConfig& c) {
             // Channel 14 is still 2.4 GHz, so ERP bits are allowed. On channel 36 only zero
             // passes, and it leaves the configuration at its default.
             c.channel = 14;
             c.erp = 0x01;
         }},
        {"channel=36,erp=0", [](ScriptedApConfig& c) { c.channel = 36; }},
        {"ht=1,ht_protect=3", [](ScriptedApConfig& c) {
             // A nonzero protection mode needs HT; ht_protect=1 alone is refused with a message
             // saying so.
             c.ht = true;
             c.htProtection = 3;
         }},
        {"ht=1,ht_protect=0", [](ScriptedApConfig& c) { c.ht = true; }},
        {"security=wpa2-ccmp,ptk_rekey=2", [](ScriptedApConfig& c) {
             // The option is in seconds and the field in milliseconds, so 2 becomes 2000.
             c.security = ApSecurity::Wpa2Ccmp;
             c.ptkRekeyMs = 2000;
         }},
        {"security=wpa-tkip,ptk_rekey=3600", [](ScriptedApConfig& c) {
             // 3600 seconds is the largest value taken; 0 and 3601 are refused, as is a rekey
             // without a WPA or WPA2 pairwise key.
             c.security = ApSecurity::WpaTkip;
             c.ptkRekeyMs = 3600000;
         }},
        {"security=wpa2-ccmp,pmf=1", [](ScriptedApConfig& c) {
             // pmf=1 offers protected management frames without requiring them.
             c.security = ApSecurity::Wpa2Ccmp;
             c.pmfCapable = true;
         }},
        {"security=wpa2-ccmp,pmf=2", [](ScriptedApConfig& c) {
             // Requiring them implies being capable of them, so pmf=2 sets both flags. Neither is
             // on offer with wpa-tkip, where even pmf=1 is refused.
             c.security = ApSecurity::Wpa2Ccmp;
             c.pmfCapable = c.pmfRequired = true;
         }},
        {"security=wpa2-ccmp,pmf=0", [](ScriptedApConfig& c) { c.security = ApSecurity::Wpa2Ccmp; }},
        {"frag=256", [](ScriptedApConfig& c) { c.fragThreshold = 256; }},
        {"frag=2346", [](ScriptedApConfig& c) { c.fragThreshold = 2346; }},
        {"security=wpa2-ccmp,frag=500", [](ScriptedApConfig& c) {
             // The threshold must be even and between 256 and 2346: 254, 501 and 2348 are refused.
             c.security = ApSecurity::Wpa2Ccmp;
             c.fragThreshold = 500;
         }},
    };
    for (const GoodCase& c : cases) {
        // The message is printed if parsing fails, and the assertion stops the test there because
        // the result is dereferenced below.
        std::string error;
        const std::optional<ScriptedApConfig> got = qxsim::ParseApOption(c.option, 0, &error);
        ASSERT_TRUE(got.has_value()) << c.option << ": " << error;
        ScriptedApConfig want;
        // The default BSSID follows from the access point's index, so it is filled in before the
        // case's own changes, which may replace it.
        want.bssid = qxsim::DefaultApBssid(0);
        c.expect(want);
        ExpectSameConfig(*got, want, c.option);
    }
}

TEST(ApOption, RefusesUnknownKeysAndBadValuesNamingTheKey) {
    // The text is searched for inside the message, so wording around it may change while the key
    // stays named.
    struct BadCase {
        std::string option;
        const char* named;  // what the message must name
    };
    // Most numeric rows lie just outside a limit, such as ppm=101 or rssi=-92. Keys are
    // case-sensitive: an unknown lower-case key is quoted, but "SSID" is reported only by its
    // position. Rows without a channel use channel 6. A rate of 5.25 is 10.5 units and so not a
    // whole rate byte, and "5OO" is spelled with two letters O.
    const BadCase cases[] = {
        {"", "no key=value pairs"},
        {"ssid=lab,colour=red", "unknown key 'colour'"},
        {"SSID=lab", "pair 1 has an unknown key"},
        {"ssid=lab,ssid=lab2", "key 'ssid' given twice"},
        {"ssid=lab,", "pair 2 is not key=value"},
        {"ssid=lab\\", "backslash"},
        {"ssid=", "key 'ssid'"},
        {"ssid=" + std::string(33, 'x'), "key 'ssid'"},
        {"ssid_hex=0g", "key 'ssid_hex'"},
        {"ssid_hex=abc", "key 'ssid_hex'"},
        {"ssid=a,ssid_hex=61", "'ssid' and 'ssid_hex'"},
        {"bssid=01:00:00:00:00:01", "key 'bssid'"},       // a group address
        {"bssid=00:00:00:00:00:00", "key 'bssid'"},
        {"bssid=02:00:00:00:00", "key 'bssid'"},
        {"bssid=02-00-00-00-00-01", "key 'bssid'"},
        {"channel=0", "key 'channel'"},
        {"channel=15", "key 'channel'"},
        {"channel=38", "key 'channel'"},
        {"channel=6x", "key 'channel'"},
        {"hidden=2", "key 'hidden'"},
        {"security=wpa2-ccmp,ptk_rekey=0", "key 'ptk_rekey'"},
        {"security=wpa2-ccmp,ptk_rekey=3601", "key 'ptk_rekey'"},
        {"ptk_rekey=5", "key 'ptk_rekey'"},               // an open access point has no PTK
        {"security=wep,passphrase=abcde,ptk_rekey=5", "key 'ptk_rekey'"},
        {"security=wpa2-ccmp,pmf=3", "key 'pmf'"},
        {"security=wpa-tkip,pmf=1", "key 'pmf'"},
        {"security=wpa3", "key 'security'"},
        {"ht=yes", "key 'ht'"},
        {"vht=1", "key 'vht'"},                          // channel 6: no VHT in 2.4 GHz
        {"channel=36,ht=0,vht=1", "key 'vht'"},
        {"bw=30", "key 'bw'"},
        {"bfee=ht", "key 'bfee'"},                       // without HT
        {"channel=36,ht=1,bfee=vht", "key 'bfee'"},      // without VHT
        {"ht=1,bfee=mu", "key 'bfee'"},
        {"bw=40", "key 'bw'"},                           // without HT
        {"channel=36,ht=1,bw=80", "key 'bw'"},           // without VHT
        {"channel=14,ht=1,bw=40", "key 'bw'"},
        {"channel=165,vht=1,bw=80", "key 'bw'"},
        {"ht=1,bw=40,secondary=sideways", "key 'secondary'"},
        {"channel=11,ht=1,bw=40,secondary=above", "key 'secondary'"},
        {"channel=3,ht=1,bw=40,secondary=below", "key 'secondary'"},
        {"channel=40,ht=1,bw=40,secondary=above", "key 'secondary'"},
        {"secondary=above", "key 'secondary'"},          // 20 MHz
        {"country=USA", "key 'country'"},
        {"country=1A", "key 'country'"},
        {"power=31", "key 'power'"},
        {"rssi=-92", "key 'rssi'"},
        {"rssi=1", "key 'rssi'"},
        {"ppm=101", "key 'ppm'"},
        {"ppm=-101", "key 'ppm'"},
        {"ppm=1.5", "key 'ppm'"},
        {"rssi=-50,power=10", "'rssi' and 'power'"},
        {"beacon_ms=0", "key 'beacon_ms'"},
        {"beacon_ms=10001", "key 'beacon_ms'"},
        {"beacon_tu=65536", "key 'beacon_tu'"},
        {"beacon_ms=100,beacon_tu=100", "'beacon_ms' and 'beacon_tu'"},
        {"dtim=0", "key 'dtim'"},
        {"rates=", "key 'rates'"},
        {"rates=1/", "key 'rates'"},
        {"rates=0", "key 'rates'"},
        {"rates=64", "key 'rates'"},
        {"rates=5.25", "key 'rates'"},
        {"rates=" + std::string("1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17"), "key 'rates'"},
        {"capability=431", "key 'capability'"},
        {"capability=0x04311", "key 'capability'"},
        {"erp=8", "key 'erp'"},
        {"erp=-1", "key 'erp'"},
        {"erp=on", "key 'erp'"},
        {"erp=", "key 'erp'"},
        {"channel=36,erp=protect", "key 'erp': a 5 GHz access point sends no ERP element"},
        {"ht=1,ht_protect=4", "key 'ht_protect'"},
        {"ht_protect=1", "key 'ht_protect': needs ht=1"},
        {"frag=254", "key 'frag'"},
        {"frag=2348", "key 'frag'"},
        {"frag=501", "key 'frag'"},                      // fragments carry an even number of bytes
        {"frag=0", "key 'frag'"},
        {"frag=", "key 'frag'"},
        {"frag=5OO", "key 'frag'"},
    };
    for (const BadCase& c : cases) {
        // Declared inside the loop, so a message left from one case cannot satisfy the next.
        std::string error;
        EXPECT_FALSE(qxsim::ParseApOption(c.option, 0, &error).has_value()) << c.option;
        EXPECT_NE(error.find(c.named), std::string::npos) << c.option << ": " << error;
    }
}

// Checks for the absence of the secret rather than for fixed wording. The three rows with an
// unescaped comma leave the rest as a piece without an equals sign, as a capitalised key and as a
// lower-case key. In the last row the passphrase itself is fine and another key fails, which must
// not bring it into the message either.
TEST(ApOption, NoMessageRepeatsThePassphraseOrAPieceOfIt) {
    // Each option is refused; "Wombat" and "Quokka" stand for the secret. An unescaped comma cuts
    // a passphrase, so the piece after it must not be echoed either, not even as a key.
    const std::string cases[] = {
        "security=wpa2-ccmp,passphrase=Wombat",                 // too short for WPA
        "security=wpa2-ccmp,passphrase=" + std::string(64, 'W'), // 64 characters, not hex
        "security=wep,passphrase=WombatQuokka",                 // 12: neither WEP length
        "passphrase=WombatQuokka",                              // an open access point
        "security=wpa2-ccmp,passphrase=Wombat,Quokka",           // a comma left unescaped
        "security=wpa2-ccmp,passphrase=Wombat,Quokka=1",
        "security=wpa2-ccmp,passphrase=Wombat,quokka=1",
        "security=wpa2-ccmp,passphrase=WombatQuokka,passphrase=WombatQuokka",
        "security=wpa2-ccmp,passphrase=WombatQuokka,channel=99",
    };
    for (const std::string& option : cases) {
        std::string error;
        EXPECT_FALSE(qxsim::ParseApOption(option, 0, &error).has_value()) << option;
        // An empty message would pass all the searches below, so it has to be ruled out first.
        EXPECT_FALSE(error.empty()) << option;
        EXPECT_EQ(error.find("Wombat"), std::string::npos) << error;
        EXPECT_EQ(error.find("Quokka"), std::string::npos) << error;
        // The lower-case spelling has the shape of an ordinary unknown key, which the parser would
        // otherwise quote, as it does 'colour'.
        EXPECT_EQ(error.find("quokka"), std::string::npos) << error;
        // Covers the row of 64 W characters, which the words above do not match; four in a row
        // also catch a shortened echo.
        EXPECT_EQ(error.find("WWWW"), std::string::npos) << error;
    }
}

TEST(ApOption, SeveralAccessPointsGetDistinctBssidsAndAClashIsRefused) {
    std::string error;
    // The second access point sets its own BSSID but still uses up its index, so the third gets
    // the default for 2, not for 1.
    const auto three = qxsim::ParseApOptions({"ssid=a", "ssid=b,bssid=02:00:00:00:00:09", "ssid=c"}, &error);
    ASSERT_TRUE(three.has_value()) << error;
    ASSERT_EQ(three->size(), 3u);
    EXPECT_EQ((*three)[0].bssid, qxsim::DefaultApBssid(0));
    EXPECT_EQ((*three)[1].bssid, (qx::sim::AirAddress{0x02, 0, 0, 0, 0, 0x09}));
    EXPECT_EQ((*three)[2].bssid, qxsim::DefaultApBssid(2));
    // 300 goes past 256, so the addresses must stay distinct beyond what a single counting byte
    // can hold.
    for (size_t i = 0; i < 300; ++i) {
        const qx::sim::AirAddress a = qxsim::DefaultApBssid(i);
        EXPECT_EQ(a[0] & 0x01, 0) << "unicast";
        EXPECT_EQ(a[0] & 0x02, 0x02) << "locally administered";
        // Compares with every earlier index and stops at the first clash, since one repeated
        // address would otherwise produce a flood of failures.
        for (size_t k = 0; k < i; ++k) ASSERT_NE(a, qxsim::DefaultApBssid(k)) << i << " and " << k;
    }

    // The explicit address equals the default that the first access point gets, so a clash is
    // found even when only one side was typed. The message has to name both options.
    EXPECT_FALSE(qxsim::ParseApOptions({"ssid=a", "ssid=b,bssid=02:51:00:00:00:01"}, &error).has_value());
    EXPECT_NE(error.find("--ap 2"), std::string::npos) << error;
    EXPECT_NE(error.find("--ap 1"), std::string::npos) << error;
    // Access points are counted from 1 in messages, so the third entry, index 2, is "--ap 3",
    // placed in front of the single option's own message.
    EXPECT_FALSE(qxsim::ParseApOptions({"ssid=a", "ssid=b", "channel=99"}, &error).has_value());
    EXPECT_NE(error.find("--ap 3: key 'channel'"), std::string::npos) << error;
}

TEST(ApOption, ShownOptionsMaskThePassphraseAndWhatACommaCutOffIt) {
    struct Case {
        const char* option;
        const char* shown;
    };
    // The mask is three asterisks whatever the length, even for an empty passphrase, so it does
    // not show how long the secret is. After a bare comma the pieces "Quokka" and "x=y" are
    // swallowed until a known key, ssid, begins. In the row with the doubled backslash the
    // backslash is itself escaped, so the comma after it does end the passphrase. The SSID's
    // escapes are shown as typed.
    const Case cases[] = {
        {"ssid=lab,channel=6", "ssid=lab,channel=6"},
        {"ssid=lab,security=wpa2-ccmp,passphrase=Wombat42", "ssid=lab,security=wpa2-ccmp,passphrase=***"},
        {"passphrase=Wom\\,bat42,ssid=lab", "passphrase=***,ssid=lab"},
        {"passphrase=Wombat,Quokka,x=y,ssid=lab", "passphrase=***,ssid=lab"},
        {"passphrase=Wombat\\\\,ssid=lab", "passphrase=***,ssid=lab"},
        {"ssid=a\\,b,passphrase=", "ssid=a\\,b,passphrase=***"},
        {"", ""},
    };
    // The display form is made from the raw text without going through ParseApOption.
    for (const Case& c : cases) EXPECT_EQ(qxsim::ApOptionForDisplay(c.option), c.shown) << c.option;
}

TEST(ApOption, HelpListsEveryKeyWithASpaceBeforeItsValues) {
    // The argument 2 matches the two spaces in front of each expected line.
    const std::string help = qxsim::ApOptionHelp(2);
    // The key column is 12 wide: "ssid" is followed by 8 spaces and "ht_protect" by 2.
    // "assoc_status" fills all 12, so its values start one column later than the others.
    const char* lines[] = {
        "  ssid        1 to 32 bytes\n",
        // A name as wide as the key column still has a space before its values.
        "  assoc_status the status every association is refused with, 0 (admit) to 65535\n",
        "  ht_protect  the HT protection mode, 0 (none) to 3 (non-HT mixed); needs ht\n",
        "  erp         the ERP element's bits, 0 to 7 (1 non-ERP present, 2 use protection, 4 Barker long "
        "preamble), or protect (3)\n",
    };
    // Each expected text ends with its newline, so extra words at the end of a help line fail the
    // search; on a miss the whole help is printed.
    for (const char* line : lines) EXPECT_NE(help.find(line), std::string::npos) << line << "in:\n" << help;
}
