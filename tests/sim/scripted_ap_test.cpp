// The scripted access point: its beacons as tshark reads them (BSSID, SSID or the hidden
// forms, channel, security suites, HT/VHT operation, ERP, WMM, WPS, capability, rates), the
// ERP element's bytes in beacons and probe responses, a beacon
// every interval on the virtual clock with the TSF of the moment, and its answers to probe
// requests (wildcard ones unless hidden, directed ones naming its SSID always, always with
// the real SSID), acknowledging what is sent to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "sim/air/air.h"
#include "sim/peers/scripted_ap.h"
#include "tests/support/tshark_support.h"

using qx::sim::AirAddress;
using qx::sim::ApHidden;
using qx::sim::ApSecondary;
using qx::sim::ApSecurity;
using qx::sim::ScriptedAp;
using qx::sim::ScriptedApConfig;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr AirAddress STA{0x02, 0x5A, 0x00, 0x00, 0x00, 0x02};
constexpr AirAddress OTHER_BSSID{0x02, 0x99, 0x00, 0x00, 0x00, 0x09};
constexpr AirAddress BROADCAST{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

std::string Mac(const AirAddress& a) { return qx::test::TsharkMac(Bytes(a.begin(), a.end())); }

// An SSID as tshark prints it: its bytes in hex.
std::string Hex(const std::string& text) {
    std::string out;
    char byte[3];
    for (unsigned char c : text) {
        std::snprintf(byte, sizeof(byte), "%02x", c);
        out += byte;
    }
    return out;
}

// Whether tshark's comma-separated values equal the expected ones, numbers compared by value
// (tshark prints some in hex); an expected list ending in ",..." matches its first values.
bool SameValues(const std::string& expected, const std::string& actual) {
    const auto split = [](const std::string& s) {
        std::vector<std::string> out;
        std::istringstream in(s);
        for (std::string item; std::getline(in, item, ',');) out.push_back(item);
        return out;
    };
    std::vector<std::string> want = split(expected);
    std::vector<std::string> got = split(actual);
    if (!want.empty() && want.back() == "...") {
        want.pop_back();
        if (got.size() > want.size()) got.resize(want.size());
    }
    if (want.size() != got.size()) return false;
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i] == got[i]) continue;
        char* endWant = nullptr;
        char* endGot = nullptr;
        const long w = std::strtol(want[i].c_str(), &endWant, 0);
        const long g = std::strtol(got[i].c_str(), &endGot, 0);
        if (want[i].empty() || got[i].empty() || *endWant != '\0' || *endGot != '\0' || w != g) return false;
    }
    return true;
}

// Lets the virtual clock run `ms` while a listener on `channel` takes what it hears.
std::vector<qx::sim::HeardFrame> Listen(qx::sim::Air& air, qx::sim::RadioId radio, int ms) {
    std::vector<qx::sim::HeardFrame> all;
    const qx::platform::Ticks end = qx::platform::ClockNow() + ms * qx::platform::kTicksPerMs;
    while (qx::platform::ClockNow() < end)
        for (auto& h : air.WaitHeard(radio, end)) all.push_back(std::move(h));
    return all;
}

// A probe request from STA: address 1 and the BSSID field `to`, the SSID element `ssid`, the
// 1 and 6 Mb/s rates.
Bytes ProbeRequest(const AirAddress& to, const std::string& ssid) {
    Bytes f = {0x40, 0x00, 0x00, 0x00};
    f.insert(f.end(), to.begin(), to.end());
    f.insert(f.end(), STA.begin(), STA.end());
    f.insert(f.end(), to.begin(), to.end());
    f.insert(f.end(), {0x00, 0x00, 0x00, static_cast<uint8_t>(ssid.size())});
    f.insert(f.end(), ssid.begin(), ssid.end());
    f.insert(f.end(), {0x01, 0x02, 0x82, 0x8C});
    return f;
}

struct BeaconCase {
    const char* name;
    ScriptedApConfig config;
    // Fields tshark reads, from 802.11: suite types 2 TKIP, 4 CCMP, AKM 2 PSK (tshark gives the
    // WPA AKM as the whole suite, OUI and type); HT secondary
    // offset 1 above, 3 below; VHT channel width 1 = 80 MHz.
    std::map<std::string, std::string> expected;
};

ScriptedApConfig Ap(const char* ssid, uint8_t channel, uint8_t lastByte) {
    ScriptedApConfig c;
    c.ssid = ssid;
    c.channel = channel;
    c.bssid = {0x02, 0x51, 0x00, 0x00, 0x00, lastByte};
    return c;
}

std::vector<BeaconCase> BeaconCases() {
    std::vector<BeaconCase> cases;
    {
        ScriptedApConfig c = Ap("lab-open", 6, 1);
        c.ht = true;
        c.bandwidthMhz = 40;
        c.erp = qx::sim::ERP_NON_ERP_PRESENT | qx::sim::ERP_USE_PROTECTION;
        c.htProtection = 3;
        cases.push_back({"open 2.4 GHz HT40, ERP and HT protection", c,
                         {{"wlan.ssid", Hex("lab-open")}, {"wlan.ds.current_channel", "6"}, {"wlan.fixed.capabilities", "0x0421"},
                          {"wlan.rsn.gcs.type", ""}, {"wlan.ht.info.primarychannel", "6"},
                          {"wlan.ht.info.secchanoffset", "1"}, {"wlan.ht.info.chanwidth", "1"},
                          {"wlan.supported_rates", "130,132,139,150,12,18,24,36"},
                          {"wlan.extended_supported_rates", "48,72,96,108"}, {"wlan.country_info.code", "US"},
                          {"wlan.tim.dtim_period", "1"}, {"wlan.wfa.ie.wme.subtype", "1"}, {"wlan.erp_info", "0x03"},
                          {"wlan.ht.info.ht_protection", "0x3"}}});
    }
    {
        ScriptedApConfig c = Ap("lab-5g", 36, 2);
        c.security = ApSecurity::Wpa2Ccmp;
        c.ht = c.vht = true;
        c.bandwidthMhz = 80;
        c.erp = qx::sim::ERP_USE_PROTECTION;  // no ERP element in 5 GHz, whatever the bits
        cases.push_back({"WPA2-CCMP 5 GHz VHT80", c,
                         {{"wlan.ssid", Hex("lab-5g")}, {"wlan.ds.current_channel", "36"}, {"wlan.fixed.capabilities", "0x0011"},
                          {"wlan.rsn.gcs.type", "4"}, {"wlan.rsn.pcs.type", "4"}, {"wlan.rsn.akms.type", "2"},
                          {"wlan.wfa.ie.wpa.version", ""}, {"wlan.ht.info.secchanoffset", "1"},
                          {"wlan.vht.op.channelwidth", "1"}, {"wlan.vht.op.channelcenter0", "42"},
                          {"wlan.supported_rates", "140,18,152,36,176,72,96,108"}, {"wlan.extended_supported_rates", ""},
                          {"wlan.erp_info", ""}}});
    }
    {
        ScriptedApConfig c = Ap("lab-mixed", 11, 3);
        c.security = ApSecurity::WpaWpa2Mixed;
        c.wmm = false;
        cases.push_back({"WPA and WPA2 mixed", c,
                         {{"wlan.ssid", Hex("lab-mixed")}, {"wlan.ds.current_channel", "11"}, {"wlan.fixed.capabilities", "0x0431"},
                          {"wlan.rsn.gcs.type", "2"}, {"wlan.rsn.pcs.type", "4,2"}, {"wlan.rsn.akms.type", "2"},
                          {"wlan.wfa.ie.wpa.mcs.type", "2"}, {"wlan.wfa.ie.wpa.ucs.type", "2,4"},
                          {"wlan.wfa.ie.wpa.akms", "0x0050f202"}, {"wlan.wfa.ie.wme.subtype", ""}, {"wlan.ht.info.primarychannel", ""},
                          {"wlan.erp_info", "0x00"}}});
    }
    {
        ScriptedApConfig c = Ap("secret", 1, 4);
        c.hidden = ApHidden::Empty;
        cases.push_back({"hidden by an empty SSID", c,
                         {{"wlan.tag.number", "0,..."}, {"wlan.tag.length", "0,..."}, {"wlan.ds.current_channel", "1"}}});
    }
    {
        ScriptedApConfig c = Ap("abcde", 149, 5);
        c.hidden = ApHidden::Zeroed;
        c.ht = c.vht = true;
        c.bandwidthMhz = 80;
        cases.push_back({"hidden by zero bytes, 80 MHz from 149", c,
                         {{"wlan.ssid", "0000000000"}, {"wlan.ds.current_channel", "149"},
                          {"wlan.ht.info.secchanoffset", "1"}, {"wlan.vht.op.channelcenter0", "155"}}});
    }
    {
        ScriptedApConfig c = Ap("lab-wps", 48, 6);
        c.security = ApSecurity::Wpa2Tkip;
        c.wps = true;
        c.ht = true;
        c.bandwidthMhz = 40;
        c.dtimPeriod = 3;
        cases.push_back({"WPS, WPA2-TKIP, HT40 below on 48", c,
                         {{"wlan.ssid", Hex("lab-wps")}, {"wlan.rsn.gcs.type", "2"}, {"wlan.rsn.pcs.type", "2"},
                          {"wps.version", "0x10"}, {"wps.wifi_protected_setup_state", "0x02"},
                          {"wlan.ht.info.secchanoffset", "3"}, {"wlan.tim.dtim_period", "3"}}});
    }
    {
        ScriptedApConfig c = Ap("lab-rates", 3, 7);
        c.ht = true;
        c.bandwidthMhz = 40;
        c.secondary = ApSecondary::Below;
        c.rates = {0x82, 0x84, 0x0B, 0x16};
        c.capability = 0x0533 | 0x0008;
        c.country.clear();
        c.erp = qx::sim::ERP_USE_PROTECTION | qx::sim::ERP_BARKER_LONG_PREAMBLE;
        cases.push_back({"given rates, capability, side and ERP bits", c,
                         {{"wlan.supported_rates", "130,132,11,22"}, {"wlan.extended_supported_rates", ""},
                          {"wlan.erp_info", "0x06"},
                          {"wlan.fixed.capabilities", "0x053b"}, {"wlan.ht.info.secchanoffset", "3"},
                          {"wlan.country_info.code", ""}}});
    }
    return cases;
}

}  // namespace

TEST(ScriptedAp, BeaconsReadByTsharkCarryWhatTheConfigurationSays) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    const std::string path = qx::test::TempCapturePath("scripted-ap-beacons");
    const std::vector<BeaconCase> cases = BeaconCases();
    {
        qx::sim::Air air(1);
        ASSERT_TRUE(air.StartCapture(path));
        std::vector<std::unique_ptr<ScriptedAp>> aps;
        for (const BeaconCase& c : cases) aps.push_back(std::make_unique<ScriptedAp>(air, c.config));
        const qx::sim::RadioId listener = air.AddRadio("listener", 1);
        Listen(air, listener, 50);  // one beacon each, at start
        for (auto& ap : aps) ap->Stop();
        air.FlushCapture();
    }
    std::vector<std::string> fields = {"wlan.bssid"};
    for (const BeaconCase& c : cases)
        for (const auto& [field, value] : c.expected) fields.push_back(field);
    std::map<std::string, std::map<std::string, std::string>> byBssid;
    for (const auto& row : qx::test::TsharkFieldRows(path, fields, "-Y wlan.fc.type_subtype==8")) byBssid[row.at("wlan.bssid")] = row;
    ASSERT_EQ(cases.size(), byBssid.size());
    for (const BeaconCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto row = byBssid.find(Mac(c.config.bssid));
        ASSERT_NE(byBssid.end(), row);
        for (const auto& [field, value] : c.expected)
            EXPECT_TRUE(SameValues(value, row->second.at(field))) << field << ": " << row->second.at(field) << ", expected " << value;
    }
    const std::string bad = qx::test::RunCommand("tshark -r " + path +
                                                 " -Y '_ws.malformed || _ws.expert.severity >= \"warning\"' 2>/dev/null | wc -l");
    EXPECT_EQ(0, std::stoi(bad)) << "no frame tshark finds malformed or warns about";
    if (!HasFailure()) std::filesystem::remove(path);
}

// The ERP element (id 42, length 1, the bits, reserved bits clear) is in 2.4 GHz beacons
// and probe responses; 5 GHz frames carry none.
TEST(ScriptedAp, ErpElementCarriesTheConfiguredBitsOnlyIn24Ghz) {
    struct Case {
        const char* name;
        uint8_t channel;
        uint8_t erp;
        Bytes element;  // empty: no element 42
    };
    const Case cases[] = {
        {"no bits", 6, 0x00, {42, 1, 0x00}},
        {"non-ERP present and use protection", 6, 0x03, {42, 1, 0x03}},
        {"use protection only", 1, 0x02, {42, 1, 0x02}},
        {"all three bits", 14, 0x07, {42, 1, 0x07}},
        {"reserved bits dropped", 11, 0xFA, {42, 1, 0x02}},
        {"5 GHz", 36, 0x03, {}},
    };
    // Beacon and probe response bodies: 24-byte header, timestamp, interval, capability.
    constexpr size_t FIRST_ELEMENT = 24 + 8 + 2 + 2;
    const auto erpOf = [](const Bytes& f) {
        for (size_t at = FIRST_ELEMENT; at + 2 <= f.size(); at += 2 + f[at + 1]) {
            EXPECT_LE(at + 2 + f[at + 1], f.size()) << "element " << int(f[at]) << " overruns the frame";
            if (f[at] == 42) return Bytes(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + 2 + f[at + 1]));
        }
        return Bytes{};
    };
    qx::sim::Air air(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedApConfig config = Ap("lab-erp", c.channel, 8);
        config.erp = c.erp;
        ScriptedAp ap(air, config);
        ap.Stop();
        EXPECT_EQ(c.element, erpOf(ap.BeaconFrame(0)));
        EXPECT_EQ(c.element, erpOf(ap.ProbeResponseFrame(STA, 0)));
    }
}

// A beacon every period of the virtual clock, stamped with the TSF of the moment it goes.
TEST(ScriptedAp, BeaconsFollowTheIntervalOnTheVirtualClock) {
    struct Case {
        uint16_t intervalTu;
        uint16_t beaconMs;
        qx::platform::Ticks period;  // 1 TU = 1024 us
        uint16_t field;
    };
    for (const Case& c : {Case{100, 0, 1024 * 100 * qx::platform::kTicksPerUs, 100},
                          Case{100, 50, 50 * qx::platform::kTicksPerMs, 49}, Case{20, 0, 20480 * qx::platform::kTicksPerUs, 20}}) {
        SCOPED_TRACE("interval " + std::to_string(c.intervalTu) + " TU, beacon_ms " + std::to_string(c.beaconMs));
        qx::sim::Air air(2);
        ScriptedApConfig config = Ap("lab", 6, 1);
        config.beaconIntervalTu = c.intervalTu;
        config.beaconMs = c.beaconMs;
        const qx::sim::RadioId listener = air.AddRadio("listener", 6);  // on the air before the first beacon
        ScriptedAp ap(air, config);
        EXPECT_EQ(c.period, ap.BeaconPeriod());
        auto heard = Listen(air, listener, static_cast<int>(10 * c.period / qx::platform::kTicksPerMs));
        ap.Stop();
        // A beacon may go out between the end of listening and the stop.
        for (const qx::sim::HeardFrame& late : air.TakeHeard(listener)) heard.push_back(late);
        ASSERT_GE(heard.size(), 10u);
        for (size_t i = 0; i < heard.size(); ++i) {
            const Bytes& f = heard[i].frame.bytes;
            ASSERT_GE(f.size(), 36u);
            EXPECT_EQ(0x80, f[0]);
            uint64_t tsf = 0;
            for (int b = 7; b >= 0; --b) tsf = tsf << 8 | f[24 + b];
            EXPECT_EQ(static_cast<uint64_t>(heard[i].time / qx::platform::kTicksPerUs), tsf) << "TSF in microseconds";
            EXPECT_EQ(c.field, f[32] | f[33] << 8);
            EXPECT_EQ(i << 4, static_cast<size_t>(f[22] | f[23] << 8)) << "sequence numbers count up";
            if (i > 0) EXPECT_EQ(c.period, heard[i].time - heard[i - 1].time);
        }
        EXPECT_EQ(heard.size(), ap.Counts().beacons);
    }
}

// The rules of the answers: wildcard probes only when the SSID is broadcast; directed ones
// naming the SSID always (and acknowledged when sent to the BSSID); anything else never. The
// answer carries the real SSID, goes to the requester and is acknowledged by it.
TEST(ScriptedAp, ProbeResponsesFollowTheWildcardDirectedAndHiddenRules) {
    struct Case {
        const char* name;
        ApHidden hidden;
        AirAddress to;
        std::string ssid;
        bool answered;
    };
    const AirAddress bssid{0x02, 0x51, 0x00, 0x00, 0x00, 0x01};
    const std::vector<Case> cases = {
        {"wildcard, visible", ApHidden::No, BROADCAST, "", true},
        {"wildcard, hidden (empty)", ApHidden::Empty, BROADCAST, "", false},
        {"wildcard, hidden (zeroed)", ApHidden::Zeroed, BROADCAST, "", false},
        {"directed by SSID, visible", ApHidden::No, BROADCAST, "lab", true},
        {"directed by SSID, hidden", ApHidden::Empty, BROADCAST, "lab", true},
        {"directed by SSID and BSSID, hidden", ApHidden::Zeroed, bssid, "lab", true},
        {"another SSID", ApHidden::No, BROADCAST, "lab2", false},
        {"a prefix of the SSID", ApHidden::No, BROADCAST, "la", false},
        {"another BSSID", ApHidden::No, OTHER_BSSID, "lab", false},
    };
    const bool tshark = qx::test::TsharkPresent();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = qx::test::TempCapturePath("scripted-ap-probe");
        uint64_t answers = 0;
        {
            qx::sim::Air air(3);
            ASSERT_TRUE(air.StartCapture(path));
            ScriptedApConfig config = Ap("lab", 6, 1);
            config.hidden = c.hidden;
            config.beaconMs = 1000;  // the first beacon at once, the next after the exchange
            ScriptedAp ap(air, config);
            const qx::sim::RadioId sta = air.AddRadio("sta", 6);
            air.SetAckAddress(sta, STA);
            Listen(air, sta, 1);
            EXPECT_EQ(ap.Answers(ProbeRequest(c.to, c.ssid)), c.answered);
            const qx::sim::SendOutcome sent =
                air.SendAcknowledged(sta, qx::sim::AirFrame{6, {}, 20, ProbeRequest(c.to, c.ssid)}, 0);
            if (c.to == bssid) EXPECT_TRUE(sent.acknowledged) << "the AP acknowledges frames to its address";
            for (const auto& h : Listen(air, sta, 10)) {
                const Bytes& f = h.frame.bytes;
                if (f[0] != 0x50) continue;
                ++answers;
                EXPECT_TRUE(std::equal(STA.begin(), STA.end(), f.begin() + 4)) << "to the requester";
            }
            EXPECT_EQ(1u, ap.Counts().probeRequests);
            EXPECT_EQ(answers, ap.Counts().probeResponses);
            ap.Stop();
            air.FlushCapture();
        }
        EXPECT_EQ(c.answered ? 1u : 0u, answers);
        if (tshark && c.answered) {
            const auto rows = qx::test::TsharkFieldRows(path, {"wlan.ssid", "wlan.da", "wlan.ds.current_channel", "wlan.tim.dtim_period"},
                                                        "-Y wlan.fc.type_subtype==5");
            ASSERT_EQ(1u, rows.size());
            EXPECT_EQ(Hex("lab"), rows[0].at("wlan.ssid")) << "the real SSID, hidden or not";
            EXPECT_EQ(Mac(STA), rows[0].at("wlan.da"));
            EXPECT_EQ("6", rows[0].at("wlan.ds.current_channel"));
            EXPECT_EQ("", rows[0].at("wlan.tim.dtim_period")) << "no TIM in a probe response";
            const auto acks = qx::test::TsharkFieldRows(path, {"wlan.ra"}, "-Y wlan.fc.type_subtype==0x1d");
            ASSERT_FALSE(acks.empty());
            EXPECT_EQ(Mac(bssid), acks.back().at("wlan.ra")) << "the station acknowledged the answer";
        }
        std::filesystem::remove(path);
    }
    if (!tshark) GTEST_SKIP() << "tshark is not installed: the answers were not decoded";
}

// The SSID of another channel's AP is not heard, and the RSSI option sets the level a
// listener on a default link hears.
TEST(ScriptedAp, RssiOptionSetsTheLevelHeardAndChannelsStayApart) {
    qx::sim::Air air(4);
    // On the air before the first beacons.
    const qx::sim::RadioId on6 = air.AddRadio("listener-6", 6);
    const qx::sim::RadioId on11 = air.AddRadio("listener-11", 11);
    ScriptedApConfig near = Ap("near", 6, 1);
    near.rssiDbm = -55;
    ScriptedApConfig far = Ap("far", 11, 2);
    far.rssiDbm = -80;
    ScriptedAp a(air, near), b(air, far);
    const auto heard6 = Listen(air, on6, 5);
    const auto heard11 = air.TakeHeard(on11);
    a.Stop();
    b.Stop();
    ASSERT_EQ(1u, heard6.size()) << "only the AP of channel 6";
    EXPECT_EQ(-55, heard6[0].rssiDbm);
    EXPECT_EQ(a.Radio(), heard6[0].from);
    ASSERT_EQ(1u, heard11.size()) << "only the AP of channel 11";
    EXPECT_EQ(-80, heard11[0].rssiDbm);
    EXPECT_EQ(b.Radio(), heard11[0].from);
}
