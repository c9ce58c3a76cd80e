// qxsim ap's --sta KEYS: each key into the station it describes (a driver station of a chip,
// or a scripted one with its authentication, rates, WMM, HT, VHT, width, power save, listen
// interval, signal, its data keys, its WPA cipher, protocol and misbehaviour, and count), the rules
// between keys, and refusals that name the key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/qxsim/sta_option.h"

namespace {

using qx::sim::StationAuth;

// Each test hands a comma-separated option string to ParseStaOption, which returns an optional
// station and takes an error string. A good option is checked field by field after an ASSERT that
// both guards the dereference and prints the error, and a bad one must come back empty with a
// message naming its key. The remaining tests check the help text and the addresses given to
// scripted stations. No station is started, so only the parsed values are under test.
TEST(QxsimApStaOption, ReadsEachKeyIntoTheStation) {
    std::string error;
    // An empty option is refused, so the defaults are read from the smallest useful one, a lone
    // count. The later checks on plain rely on no other key being set here.
    const auto plain = qxsim::ParseStaOption("count=1", &error);
    ASSERT_TRUE(plain) << error;
    // A null chip marks a scripted station; with chip= the pointer names the model whose driver
    // runs.
    EXPECT_EQ(nullptr, plain->chip);
    EXPECT_EQ(StationAuth::Open, plain->scripted.auth);
    EXPECT_TRUE(plain->scripted.wmm) << "WMM by default";
    EXPECT_FALSE(plain->scripted.ht);
    EXPECT_FALSE(plain->scripted.powerSave);
    EXPECT_EQ(10, plain->scripted.listenInterval);
    EXPECT_TRUE(plain->scripted.rates.empty()) << "the band's rates";

    // The ht=1 is needed here, because 40 MHz without it is refused.
    const auto full = qxsim::ParseStaOption("auth=shared,rates=1b/2b/5.5/11,wmm=0,ht=1,bw=40,ps=1,listen=3,rssi=-60,count=7",
                                            &error);
    ASSERT_TRUE(full) << error;
    EXPECT_EQ(StationAuth::Shared, full->scripted.auth);
    // Rates are held as 802.11 rate octets: units of 500 kb/s, with 0x80 marking a basic rate. So
    // 1b is 2 | 0x80 = 0x82, 2b is 4 | 0x80 = 0x84, 5.5 is 11 = 0x0B and 11 is 22 = 0x16.
    EXPECT_EQ((std::vector<uint8_t>{0x82, 0x84, 0x0B, 0x16}), full->scripted.rates);
    EXPECT_FALSE(full->scripted.wmm);
    EXPECT_TRUE(full->scripted.ht);
    EXPECT_EQ(40, full->scripted.bandwidthMhz);
    EXPECT_TRUE(full->scripted.powerSave);
    EXPECT_EQ(3, full->scripted.listenInterval);
    ASSERT_TRUE(full->scripted.rssiDbm.has_value());
    EXPECT_EQ(-60, *full->scripted.rssiDbm);
    EXPECT_EQ(7u, full->count);

    // ht is left out on purpose: it must be switched on by vht=1 alone. Writing ht=0 beside vht=1
    // is a clash instead, refused in the table below.
    const auto vht = qxsim::ParseStaOption("vht=1,bw=80", &error);
    ASSERT_TRUE(vht) << error;
    EXPECT_TRUE(vht->scripted.vht);
    EXPECT_TRUE(vht->scripted.ht) << "VHT implies HT";
    EXPECT_EQ(80, vht->scripted.bandwidthMhz);

    // Ten hex digits make a five-byte WEP key, kept as the text given. value_or turns an absent
    // key into a failed comparison rather than a bad dereference.
    const auto wrongKey = qxsim::ParseStaOption("auth=shared,key=0a0b0c0d0e", &error);
    ASSERT_TRUE(wrongKey) << error;
    EXPECT_EQ("0a0b0c0d0e", wrongKey->key.value_or(""));

    const auto driver = qxsim::ParseStaOption("chip=E1A4,count=2,ps=1", &error);
    ASSERT_TRUE(driver) << error;
    ASSERT_NE(nullptr, driver->chip);
    EXPECT_STREQ("E1A4", driver->chip->name);
    EXPECT_EQ(2u, driver->count);
    // Power save is stored in the scripted part even when a chip is set, so code reading a driver
    // station's setting must look there too.
    EXPECT_TRUE(driver->scripted.powerSave) << "a driver station's power save";

    EXPECT_EQ(qx::sim::StationJoin::Associate, plain->scripted.join);
    EXPECT_EQ(0, plain->scripted.fragThreshold);
    EXPECT_FALSE(plain->amsdu);
    EXPECT_FALSE(plain->leave);
    // 256 is the smallest fragment threshold accepted, as 255 is refused below. amsdu=1 passes
    // without a wmm key because WMM is on by default.
    const auto data = qxsim::ParseStaOption("frag=256,amsdu=1,leave=1", &error);
    ASSERT_TRUE(data) << error;
    EXPECT_EQ(256, data->scripted.fragThreshold);
    EXPECT_TRUE(data->amsdu);
    EXPECT_TRUE(data->leave);
    const std::pair<const char*, qx::sim::StationJoin> joins[] = {{"join=assoc", qx::sim::StationJoin::Associate},
                                                                  {"join=auth", qx::sim::StationJoin::Authenticate},
                                                                  {"join=none", qx::sim::StationJoin::None}};
    for (const auto& [keys, join] : joins) {
        const auto j = qxsim::ParseStaOption(keys, &error);
        ASSERT_TRUE(j) << error;
        EXPECT_EQ(join, j->scripted.join) << keys;
    }
    // WPA: the pairwise cipher and protocol asked for, and a misbehaviour.
    EXPECT_TRUE(plain->pairwise.empty() && plain->protocol.empty() && !plain->misbehave);
    // The cipher and protocol stay as text, while the misbehaviour becomes an optional enum value
    // that is empty when the key is absent.
    const auto wpa = qxsim::ParseStaOption("pairwise=tkip,proto=wpa,misbehave=replay-msg4", &error);
    ASSERT_TRUE(wpa) << error;
    EXPECT_EQ("tkip", wpa->pairwise);
    EXPECT_EQ("wpa", wpa->protocol);
    EXPECT_EQ(qx::sim::StationMisbehaviour::ReplayMessage4, wpa->misbehave);
    // This value of misbehave sets a counter in the scripted station and leaves the optional
    // empty, so testing misbehave alone does not show that the station will misbehave.
    const auto badMic = qxsim::ParseStaOption("misbehave=bad-mic-msg2", &error);
    ASSERT_TRUE(badMic) << error;
    EXPECT_EQ(1u, badMic->scripted.badMicMessage2s);
    EXPECT_FALSE(badMic->misbehave) << "a broken message 2 is part of the join, not sent afterwards";
    const auto driverWpa = qxsim::ParseStaOption("chip=E1A4,pairwise=ccmp,proto=wpa2", &error);
    ASSERT_TRUE(driverWpa) << error;
    EXPECT_EQ("ccmp", driverWpa->pairwise);
}

TEST(QxsimApStaOption, RefusesBadUnknownRepeatedAndClashingKeysByName) {
    struct Case {
        const char* option;
        const char* named;   // a piece the message must hold
    };
    // Several rows are refused only for the combination: count=5 is within the scripted range,
    // since 7 parses above, but exceeds the four driver stations allowed with chip=. The long
    // rates row has 17 entries, and the backslash row holds a single backslash after ps=1.
    const Case cases[] = {
        {"", "no key=value pairs"},
        {"auth", "pair 1 is not key=value"},
        {"speed=5", "unknown key 'speed'"},
        {"ht=1,ht=0", "key 'ht' given twice"},
        {"auth=wpa", "key 'auth': bad value 'wpa'"},
        {"ht=2", "key 'ht': bad value"},
        {"bw=160", "key 'bw': bad value"},
        {"bw=40", "key 'bw': 40 MHz needs ht=1"},
        {"ht=1,bw=80", "key 'bw': 80 MHz needs vht=1"},
        {"vht=1,ht=0", "key 'vht': VHT needs ht=1"},
        {"rates=x", "key 'rates': bad value"},
        {"rates=1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17", "key 'rates'"},
        {"listen=0", "key 'listen': bad value"},
        {"listen=256", "key 'listen'"},
        {"rssi=-92", "key 'rssi'"},
        {"rssi=1", "key 'rssi'"},
        {"count=0", "key 'count'"},
        {"count=31", "key 'count'"},
        {"chip=Z9", "key 'chip': bad value 'Z9'"},
        {"chip=E1A4,ht=1", "key 'ht': a driver station (chip=) takes only chip, ps, pairwise, proto and count"},
        {"chip=E1A4,count=5", "key 'count': 1 to 4 driver stations"},
        {"ps=1\\", "a backslash ends the option"},
        {"key=abc", "key 'key': bad value (its own WEP key"},
        {"frag=255", "key 'frag': bad value '255'"},
        {"frag=2347", "key 'frag'"},
        {"amsdu=2", "key 'amsdu': bad value"},
        {"amsdu=1,wmm=0", "key 'amsdu': an A-MSDU needs wmm=1"},
        {"join=maybe", "key 'join': bad value 'maybe'"},
        {"leave=1,join=auth", "key 'leave': only an associated station leaves"},
        {"chip=E1A4,leave=1", "key 'leave': a driver station (chip=) takes only chip, ps, pairwise, proto and count"},
        {"pairwise=wep", "key 'pairwise': bad value 'wep'"},
        {"proto=rsn", "key 'proto': bad value 'rsn'"},
        {"misbehave=replay", "key 'misbehave': bad value 'replay'"},
        {"chip=E1A4,misbehave=overlong", "key 'misbehave': a driver station (chip=) takes only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // A fresh string for each row keeps an earlier row's message from satisfying this row's
        // search.
        std::string error;
        EXPECT_FALSE(qxsim::ParseStaOption(c.option, &error).has_value());
        // This is a substring search, so a row may give just the key's name where the rest of the
        // wording does not matter.
        EXPECT_NE(std::string::npos, error.find(c.named)) << error;
    }
    std::string error;
    // The value is not hex, so it is refused, but unlike auth=wpa its text must stay out of the
    // message. Searching for half of it also catches a shortened echo.
    EXPECT_FALSE(qxsim::ParseStaOption("key=hunter2hunter2", &error).has_value());
    EXPECT_EQ(std::string::npos, error.find("hunter2")) << "a key is never repeated: " << error;
}

TEST(QxsimApStaOption, HelpNamesEveryKeyInItsColumn) {
    // The newline put in front lets the first help line match the same pattern as the others,
    // which starts at a line break. The 4 is the indent searched for below.
    const std::string help = "\n" + qxsim::StaOptionHelp(4);
    // Names are padded to ten columns, so "ht" is followed by eight spaces and "misbehave" by one.
    // The line start keeps "ht" from matching inside "vht". A name longer than ten characters
    // would wrap the unsigned subtraction and make the string constructor throw.
    for (const std::string key : {"chip", "auth", "rates", "wmm", "ht", "vht", "bw", "ps", "listen", "rssi", "key", "frag",
                                  "amsdu", "join", "leave", "pairwise", "proto", "misbehave", "count"})
        EXPECT_NE(std::string::npos, help.find("\n    " + key + std::string(10 - key.size(), ' '))) << key;
}

TEST(QxsimApStaOption, ScriptedStationsGetDistinctUnicastLocalAddresses) {
    const qx::sim::AirAddress first = qxsim::ScriptedStationAddress(0);
    const qx::sim::AirAddress thirtyFirst = qxsim::ScriptedStationAddress(30);
    // The first octet 0x02 has the locally administered bit set and the group bit clear. The low
    // octets hold the index plus one, so index 0 ends in 1.
    EXPECT_EQ((qx::sim::AirAddress{0x02, 0x5A, 0, 0, 0, 1}), first);
    EXPECT_EQ((qx::sim::AirAddress{0x02, 0x5A, 0, 0, 0, 31}), thirtyFirst);
    // Index 255 gives 256, which must carry into the fifth octet as 1, 0 instead of wrapping to a
    // last octet of 0.
    EXPECT_EQ((qx::sim::AirAddress{0x02, 0x5A, 0, 0, 1, 0}), qxsim::ScriptedStationAddress(255));
}

}  // namespace
