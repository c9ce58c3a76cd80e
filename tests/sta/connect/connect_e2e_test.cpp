// Connections through the whole driver to scripted access points on the air, read from the
// air's capture (tshark), the media indications, the driver's link flags and the device's
// registers:
// - open system: authentication and association clean, the request's elements in the order
//   the association request frame lays down, media connect once, frames once each way, and a
//   disassociate request sending a disassociation, then a deauthentication, then the
//   disconnect;
// - WEP with shared key: frame 3 accepted, tshark given the key opens frame 3 and every data
//   frame; a wrong key refused; automatic switching tries shared key twice, then open;
// - a deauthentication from the access point downs the link at once and indicates the
//   disconnect 10 000 ms later, a radio-off link down after 100 ms; a refusal with status 30
//   and comeback 200 times out 200 ms after the response;
// - an ad hoc start beacons every beacon period with a growing timestamp;
// - the link-up tuning registers by chip and access point kind, and link down's defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/radio/radio_onoff.h"
#include "driver/sta/connect/cntl_state.h"
#include "platform/kernel/clock.h"
#include "tests/support/connect_rig.h"
#include "tests/support/tshark_support.h"

using qx::sim::AirAddress;
using qx::sim::ApAuthentication;
using qx::sim::ApSecurity;
using qx::sim::ScriptedApConfig;
using Bytes = std::vector<uint8_t>;
using Frame = scan_join::Rig::AirFrameSeen;

namespace {

constexpr qx::platform::Ticks MS = qx::platform::kTicksPerMs;
const AirAddress BSSID{0x02, 0x51, 0x00, 0x00, 0x00, 0x01};
const std::string WEP_KEY = "Qx-Wep104Key!";
const std::string WEP_KEY_HEX = "51782d5765703130344b657921";
constexpr uint8_t FC_AUTH = 0xB0, FC_ASSOC_REQ = 0x00, FC_ASSOC_RSP = 0x10, FC_DISASSOC = 0xA0, FC_DEAUTH = 0xC0;

ScriptedApConfig Ap(ApSecurity security = ApSecurity::Open) {
    ScriptedApConfig c;
    c.ssid = "lab";
    c.channel = 6;
    c.bssid = BSSID;
    c.security = security;
    if (security == ApSecurity::Wep) c.passphrase = WEP_KEY;
    return c;
}

uint16_t Le16(const Bytes& f, size_t at) { return static_cast<uint16_t>(f[at] | f[at + 1] << 8); }

bool From(const Frame& f, const AirAddress& a) {
    return f.bytes.size() >= 16 && std::equal(a.begin(), a.end(), f.bytes.begin() + 10);
}

std::vector<Frame> Of(const std::vector<Frame>& frames, const AirAddress& from, uint8_t fc0) {
    std::vector<Frame> out;
    for (const Frame& f : frames)
        if (From(f, from) && f.bytes[0] == fc0) out.push_back(f);
    return out;
}

// The rank of an association request element in the order the request frame lays down (its
// items 3 to 19); -1 for an element that has no place in it.
int RankOf(const uint8_t* e) {
    const uint8_t id = e[0];
    const auto oui = [&](uint8_t a, uint8_t b, uint8_t c) { return e[1] >= 3 && e[2] == a && e[3] == b && e[4] == c; };
    switch (id) {
        case 0: return 3;
        case 1: return 4;
        case 50: return 5;
        case 45: return 7;
        case 127: return 7;
        case 191: return 8;
        case 199: return 8;
        case 33: return 12;
        case 48: return 13;
        case 68: return 13;
        case 149: return 14;
        case 133: return 14;
        case 221:
            if (oui(0x00, 0x90, 0x4C) && e[1] >= 4 && e[5] == 0x33) return 7;   // HT before 802.11n
            if (oui(0x02, 0x5C, 0x31)) return 9;                                  // the maker's element
            if (oui(0x00, 0x90, 0x4C)) return 10;                                 // VHT on 2.4 GHz
            if (oui(0x00, 0x50, 0xF2) && e[1] >= 4 && e[5] == 0x02 && e[6] == 0x00) return 11;  // WMM information
            if (oui(0x00, 0x50, 0xF2) && e[1] >= 4 && e[5] == 0x01) return 13;   // WPA
            if (oui(0x00, 0x50, 0xF2) && e[1] >= 4 && e[5] == 0x04) return 18;   // WPS
            return -1;
        default: return -1;
    }
}

// The ranks of an association request's elements, in frame order.
std::vector<int> ElementRanks(const Bytes& request) {
    std::vector<int> ranks;
    for (size_t at = 24 + 4; at + 2 <= request.size() && at + 2 + request[at + 1] <= request.size(); at += 2 + request[at + 1])
        ranks.push_back(RankOf(&request[at]));
    return ranks;
}

int CountMalformed(const std::string& capture) {
    return static_cast<int>(
        qx::test::TsharkFieldRows(capture, {"frame.number"}, "-Y \"_ws.malformed || _ws.expert.severity >= \\\"error\\\"\"")
            .size());
}

class ConnectE2e : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    }
};

TEST_F(ConnectE2e, OpenSystemAssociationCarriesDataAndEndsWithDisassociationThenDeauthentication) {
    for (const char* chip : {"E1B3", "C3D1"}) {
        SCOPED_TRACE(chip);
        connect_rig::Rig rig({.chip = chip});
        ASSERT_NE(nullptr, rig.Ad());
        qx::sim::ScriptedAp& ap = rig.AddAp(Ap());
        const qxsim::LinkPhases phases = rig.Connect("lab");
        ASSERT_TRUE(phases.connected);
        EXPECT_GE(phases.scan, 0);
        EXPECT_GE(phases.auth, 0);
        EXPECT_GE(phases.assoc, 0);
        EXPECT_EQ(1u, rig.Media().Connects());
        EXPECT_EQ(0u, rig.Media().Disconnects());
        EXPECT_EQ(0u, rig.Media().RepeatedDisconnects());
        EXPECT_EQ(qx::sim::ApStationState::Associated, ap.Station(rig.StationAddress()).state);

        const qxsim::ExchangeCounts c = rig.Exchange({.frames = 40, .size = 600, .peers = 3});
        EXPECT_EQ(40u, c.sent);
        EXPECT_EQ(40u, c.received);
        EXPECT_EQ(0u, c.lost);
        EXPECT_EQ(0u, c.duplicated);
        EXPECT_EQ(0u, c.corrupted);
        EXPECT_EQ(40u, ap.Counts().bridged);

        ASSERT_TRUE(rig.Disassociate());
        EXPECT_EQ(1u, rig.Media().Connects());
        EXPECT_EQ(1u, rig.Media().Disconnects());
        EXPECT_EQ(0u, rig.Media().RepeatedDisconnects());

        const std::vector<Frame> frames = rig.Frames();
        const AirAddress& sta = rig.StationAddress();
        const std::vector<Frame> auth = Of(frames, sta, FC_AUTH);
        ASSERT_EQ(1u, auth.size());
        EXPECT_EQ(0, Le16(auth[0].bytes, 24)) << "open system";
        EXPECT_EQ(1, Le16(auth[0].bytes, 26));
        const std::vector<Frame> requests = Of(frames, sta, FC_ASSOC_REQ);
        ASSERT_EQ(1u, requests.size());
        const std::vector<int> ranks = ElementRanks(requests[0].bytes);
        ASSERT_GE(ranks.size(), 3u);
        EXPECT_EQ(3, ranks[0]) << "SSID first";
        EXPECT_EQ(4, ranks[1]) << "supported rates second";
        EXPECT_TRUE(std::find(ranks.begin(), ranks.end(), 9) != ranks.end()) << "the maker's element";
        EXPECT_TRUE(std::find(ranks.begin(), ranks.end(), -1) == ranks.end()) << "an element with no place";
        EXPECT_TRUE(std::is_sorted(ranks.begin(), ranks.end())) << "elements out of order";
        const std::vector<Frame> responses = Of(frames, BSSID, FC_ASSOC_RSP);
        ASSERT_EQ(1u, responses.size());
        EXPECT_EQ(0, Le16(responses[0].bytes, 26));

        // Leaving: a disassociation, then a deauthentication, then the disconnect.
        const std::vector<Frame> disassoc = Of(frames, sta, FC_DISASSOC);
        const std::vector<Frame> deauth = Of(frames, sta, FC_DEAUTH);
        ASSERT_EQ(1u, disassoc.size());
        ASSERT_EQ(1u, deauth.size());
        EXPECT_LE(disassoc[0].time, deauth[0].time);
        const auto at = [&](const Frame& f) {
            return std::find_if(frames.begin(), frames.end(), [&](const Frame& g) { return g.bytes == f.bytes && g.time == f.time; });
        };
        EXPECT_LT(at(disassoc[0]), at(deauth[0])) << "disassociation first";
        EXPECT_GE(rig.Media().LastDisconnect(), deauth[0].time);
        EXPECT_EQ(0, CountMalformed(rig.CapturePath()));
        const auto rows = qx::test::TsharkFieldRows(rig.CapturePath(), {"wlan.fixed.status_code"},
                                                    "-Y \"wlan.fc.type_subtype == 1\"");
        ASSERT_EQ(1u, rows.size());
        EXPECT_EQ(0, qx::test::TsharkNumber(rows[0].at("wlan.fixed.status_code")));
    }
}

TEST_F(ConnectE2e, WepSharedKeyOpensUnderTheKeyForTsharkToo) {
    connect_rig::Rig rig({.chip = "E1B3", .security = qxsim::LinkSecurity::Wep, .wepKey = WEP_KEY});
    ASSERT_NE(nullptr, rig.Ad());
    ScriptedApConfig config = Ap(ApSecurity::Wep);
    config.authentication = ApAuthentication::Shared;
    qx::sim::ScriptedAp& ap = rig.AddAp(config);
    ASSERT_TRUE(rig.Connect("lab").connected);
    EXPECT_EQ(1u, ap.Counts().challengesPassed);
    const qxsim::ExchangeCounts c = rig.Exchange({.frames = 12, .size = 400, .peers = 1});
    EXPECT_EQ(12u, c.received);
    EXPECT_EQ(0u, c.lost);
    EXPECT_EQ(0u, ap.Counts().undecryptable);
    ASSERT_TRUE(rig.Disassociate());

    rig.Base().FlushCapture();
    const std::string keyed = "-o wlan.enable_decryption:TRUE -o \"uat:80211_keys:\\\"wep\\\",\\\"" + WEP_KEY_HEX + "\\\"\"";
    // Frame 3 as tshark opens it: shared key, sequence 3, the 128-byte challenge.
    const auto third = qx::test::TsharkFieldRows(rig.CapturePath(), {"wlan.fixed.auth.alg", "wlan.tag.length"},
                                                 keyed + " -Y \"wlan.fc.type_subtype == 0x0b && wlan.fixed.auth_seq == 3\"");
    ASSERT_EQ(1u, third.size());
    EXPECT_EQ(1, qx::test::TsharkNumber(third[0].at("wlan.fixed.auth.alg")));
    EXPECT_EQ(128, qx::test::TsharkNumber(third[0].at("wlan.tag.length")));
    // Every data frame with a body is protected, and opens to its payload.
    const auto data = qx::test::TsharkFieldRows(rig.CapturePath(), {"wlan.fc.protected", "data.data", "llc.type"},
                                                keyed + " -Y \"wlan.fc.type == 2 && !(wlan.fc.subtype & 4)\"");
    EXPECT_EQ(24u, data.size()) << "12 frames each way";
    for (const auto& row : data) {
        EXPECT_EQ(1, qx::test::TsharkNumber(row.at("wlan.fc.protected")));
        EXPECT_EQ(0x88B5, qx::test::TsharkNumber(row.at("llc.type"))) << "opened under the key";
    }
}

TEST_F(ConnectE2e, AWrongWepKeyIsRefusedAndAutomaticSwitchingTriesSharedKeyTwiceThenOpen) {
    struct Case {
        const char* name;
        ApAuthentication accepted;
        bool connects;
        std::vector<uint16_t> algorithms;   // of the station's first frames 1, in order
    };
    const Case cases[] = {
        {"shared key only", ApAuthentication::Shared, false, {1, 1}},
        {"both: open after two shared-key refusals", ApAuthentication::OpenAndShared, true, {1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connect_rig::Rig rig({.chip = "E1B3", .security = qxsim::LinkSecurity::Wep, .wepKey = "Another-Key13"});
        ASSERT_NE(nullptr, rig.Ad());
        ScriptedApConfig config = Ap(ApSecurity::Wep);
        config.authentication = c.accepted;
        qx::sim::ScriptedAp& ap = rig.AddAp(config);
        EXPECT_EQ(c.connects, rig.Connect("lab", 20000).connected);
        EXPECT_EQ(0u, ap.Counts().challengesPassed);
        EXPECT_LE(2u, ap.Counts().authenticationsRefused);
        std::vector<uint16_t> algorithms;
        for (const Frame& f : Of(rig.Frames(), rig.StationAddress(), FC_AUTH))
            if (!(f.bytes[1] & 0x40) && Le16(f.bytes, 26) == 1) algorithms.push_back(Le16(f.bytes, 24));
        ASSERT_GE(algorithms.size(), c.algorithms.size());
        algorithms.resize(c.algorithms.size());
        EXPECT_EQ(c.algorithms, algorithms);
    }
}

TEST_F(ConnectE2e, ADeauthenticationFromTheAccessPointDownsTheLinkAtOnceAndIndicatesTenSecondsLater) {
    // Without automatic reconnection: a reconnect within the 10 s would cancel the report.
    connect_rig::Rig rig({.chip = "E1B3", .registry = "AutoReconnect = 0\n"});
    ASSERT_NE(nullptr, rig.Ad());
    qx::sim::ScriptedAp& ap = rig.AddAp(Ap());
    ASSERT_TRUE(rig.Connect("lab").connected);
    const qx::platform::Ticks sent = qx::platform::ClockNow();
    ap.Deauthenticate(rig.StationAddress(), 3);
    ASSERT_TRUE(rig.Base().WaitUntil([&] { return !rig.Linked(); }, 50));
    EXPECT_LE(qx::platform::ClockNow() - sent, 10 * MS) << "the link goes down at once";
    EXPECT_EQ(0u, rig.Media().Disconnects()) << "the disconnect waits";
    ASSERT_TRUE(rig.Base().WaitUntil([&] { return rig.Media().Disconnects() == 1; }, 11000));
    const qx::platform::Ticks after = rig.Media().LastDisconnect() - sent;
    EXPECT_GE(after, 10000 * MS);
    EXPECT_LE(after, 10010 * MS);
}

// Radio off takes the link down with the radio off: the disconnect follows 100 ms after the
// link went down, not 10 s.
TEST_F(ConnectE2e, ARadioOffLinkDownIndicatesTheDisconnectAfterOneHundredMilliseconds) {
    connect_rig::Rig rig({.chip = "E1B3"});
    ASSERT_NE(nullptr, rig.Ad());
    rig.AddAp(Ap());
    ASSERT_TRUE(rig.Connect("lab").connected);
    // The radio-state request: the software radio setting off, then the radio-off command.
    rig.Ad()->Lifecycle.Cfg.SwRadioOn = 0;
    rig.Ad()->Lifecycle.Cfg.RadioOn = 0;
    const qx::platform::Ticks called = qx::platform::ClockNow();
    MlmeRadioOff(rig.Ad());
    const qx::platform::Ticks returned = qx::platform::ClockNow();
    EXPECT_FALSE(rig.Linked());
    ASSERT_TRUE(rig.Base().WaitUntil([&] { return rig.Media().Disconnects() == 1; }, 1000));
    EXPECT_GE(rig.Media().LastDisconnect() - called, 100 * MS);
    EXPECT_LE(rig.Media().LastDisconnect() - returned, 100 * MS);
    const std::vector<Frame> disassoc = Of(rig.Frames(), rig.StationAddress(), FC_DISASSOC);
    ASSERT_EQ(1u, disassoc.size());
    EXPECT_EQ(8, Le16(disassoc[0].bytes, 24)) << "reason 8: leaving";
}

// Status 30 with a timeout-interval element (type 3, 200) keeps the association machine
// waiting and confirms a time-out 200 ms after the response; without the element the refusal
// is confirmed at once. Measured from the response on the air to connect control leaving its
// association state, against the refusal without a comeback time (the same handling delay).
TEST_F(ConnectE2e, RefusedTemporarilyWaitsForTheComebackTime) {
    const auto waitedFor = [](uint32_t comeback, qx::platform::Ticks* waited) {
        connect_rig::Rig rig({.chip = "E1B3"});
        ASSERT_NE(nullptr, rig.Ad());
        ScriptedApConfig config = Ap();
        config.associationStatus = 30;
        config.comebackTime = comeback;
        rig.AddAp(config);
        ASSERT_TRUE(rig.RequestSsid("lab"));
        ASSERT_TRUE(rig.Base().WaitUntil([&] { return CntlStateOf(rig.Ad()) == CNTL_WAIT_ASSOC; }, 20000));
        ASSERT_TRUE(rig.Base().WaitUntil([&] { return CntlStateOf(rig.Ad()) != CNTL_WAIT_ASSOC; }, 2000));
        const qx::platform::Ticks left = qx::platform::ClockNow();
        const std::vector<Frame> responses = Of(rig.Frames(), BSSID, FC_ASSOC_RSP);
        ASSERT_LE(1u, responses.size());
        EXPECT_EQ(30, Le16(responses[0].bytes, 26));
        EXPECT_EQ(0u, rig.Media().Connects());
        *waited = left - responses[0].time;
    };
    qx::platform::Ticks atOnce = -1, comeback = -1;
    waitedFor(0, &atOnce);
    waitedFor(200, &comeback);
    ASSERT_GE(atOnce, 0);
    EXPECT_LE(atOnce, 5 * MS) << "no comeback time: confirmed at once";
    EXPECT_GE(comeback - atOnce, 199 * MS);
    EXPECT_LE(comeback - atOnce, 201 * MS);
}

// A first connection that fails is tried again while the access point beacons: the station
// goes back to the SSID asked for every second its connect control is idle, until a
// disassociation or another SSID request clears it. Lossy: the first attempt meets an air
// that drops everything, then the air clears and the station joins on its own. Refused: the
// access point refuses every association, and the station keeps asking.
TEST_F(ConnectE2e, AFailedFirstConnectionIsTriedAgainUntilCleared) {
    struct Case {
        const char* name;
        uint16_t associationStatus;
        bool joins;
    };
    const Case cases[] = {
        {"lossy first attempt", 0, true},
        {"refused", 17, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connect_rig::Rig rig({.chip = "E1F6"});
        ASSERT_NE(nullptr, rig.Ad());
        ScriptedApConfig config = Ap();
        config.associationStatus = c.associationStatus;
        qx::sim::ScriptedAp& ap = rig.AddAp(config);
        qx::sim::Air& air = rig.Base().Air();
        const bool lossy = c.associationStatus == 0;
        ASSERT_TRUE(rig.Base().ListScan().completed);
        if (lossy) air.SetLossRate(ap.Radio(), rig.Base().StationRadio(), 1.0);
        // The first attempt: connect control takes the request and comes back idle unlinked.
        ASSERT_TRUE(qxsim::RequestSsid(rig.Base().Adapter().Ndis(), "lab") == NDIS_STATUS_SUCCESS);
        ASSERT_TRUE(rig.Base().WaitUntil([&] { return CntlStateOf(rig.Ad()) != CNTL_IDLE; }, 10000, 10));
        ASSERT_TRUE(rig.Base().WaitUntil([&] { return CntlStateOf(rig.Ad()) == CNTL_IDLE; }, 60000, 10));
        ASSERT_FALSE(rig.Linked());
        const qx::platform::Ticks failed = qx::platform::ClockNow();
        if (lossy) air.SetLossRate(ap.Radio(), rig.Base().StationRadio(), 0.0);

        if (c.joins) {
            ASSERT_TRUE(rig.Base().WaitUntil([&] { return rig.Linked(); }, 30000, 10)) << "silent after the failure";
            ASSERT_TRUE(rig.Base().WaitUntil([&] { return rig.Media().Connects() == 1; }, 5000, 10));
        } else {
            rig.Base().Sleep(20000);
            EXPECT_FALSE(rig.Linked());
            size_t asked = 0;
            for (const Frame& f : Of(rig.Frames(), rig.StationAddress(), FC_ASSOC_REQ)) asked += f.time > failed;
            EXPECT_GE(asked, 3u) << "silent after the refusal";
        }
        // A disassociation clears the SSID: nothing more is asked for. (Unlinked, the request
        // may report no disconnect.)
        const bool disconnected = rig.Disassociate(c.joins ? 15000 : 3000);
        if (c.joins) ASSERT_TRUE(disconnected);
        rig.Base().Sleep(2000);
        const qx::platform::Ticks cleared = qx::platform::ClockNow();
        rig.Base().Sleep(15000);
        EXPECT_FALSE(rig.Linked());
        size_t after = 0;
        for (const uint8_t fc0 : {FC_AUTH, FC_ASSOC_REQ})
            for (const Frame& f : Of(rig.Frames(), rig.StationAddress(), fc0)) after += f.time > cleared;
        EXPECT_EQ(0u, after) << "asked again after the disassociation";
    }
}

// An ad hoc network the station starts: its device sends the beacon of its beacon memory every
// beacon period (the interval its beacon announces), each with a timestamp grown by that period.
TEST_F(ConnectE2e, AnAdhocStartBeaconsEveryPeriodWithAGrowingTimestamp) {
    connect_rig::Rig rig({.chip = "E1B3", .registry = "NetworkType = 0\n"});
    ASSERT_NE(nullptr, rig.Ad());
    ASSERT_TRUE(rig.RequestSsid("adhoc-lab"));
    ASSERT_TRUE(rig.Base().WaitUntil(
        [&] { return (rig.Ad()->Mlme.OpStatusFlags.Read() & OP_STATUS_ADHOC_ON) != 0; }, 30000));
    rig.Base().Sleep(2000);
    std::vector<Frame> beacons = Of(rig.Frames(), rig.StationAddress(), 0x80);
    ASSERT_GE(beacons.size(), 10u);
    const uint16_t intervalTu = Le16(beacons[0].bytes, 32);
    ASSERT_GT(intervalTu, 0);
    const qx::platform::Ticks period = qx::platform::Ticks(intervalTu) * 1024 * qx::platform::kTicksPerUs;
    const auto timestamp = [](const Bytes& f) {
        uint64_t t = 0;
        for (int i = 7; i >= 0; --i) t = t << 8 | f[24 + i];
        return t;
    };
    for (size_t i = 1; i < beacons.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(period, beacons[i].time - beacons[i - 1].time);
        EXPECT_EQ(uint64_t(intervalTu) * 1024, timestamp(beacons[i].bytes) - timestamp(beacons[i - 1].bytes));
        EXPECT_EQ(qx::platform::Ticks(timestamp(beacons[i].bytes)) * qx::platform::kTicksPerUs, beacons[i].time)
            << "the timestamp is the TSF of the moment";
    }
}

// The tuning registers after link up with an open non-HT access point that sends WMM
// parameters (rows of the AC0 TXOP and fallback block, retry limits, RTS), and link down's
// defaults after the disassociation.
TEST_F(ConnectE2e, LinkUpTuningRegistersByChipAndLinkDownDefaults) {
    struct Case {
        const char* chip;
        uint32_t txop;            // bits 0-7 of 0x1300
        uint16_t fallbackReg;     // 0x408 or 0x40C
        uint32_t fallback;
        uint32_t rtsHigh;         // bit 24 of 0x1344 (E1F6 class)
        uint32_t maxLenAfter;     // 0x1018 after link down
    };
    const Case cases[] = {
        // E1B3 and E1F6: the WMM rows (TXOP 0x20), 0x408 by family.
        {"E1B3", 0x20, 0x0408, 0x1FBF1F1F, 0, 0x3E3FFF},
        {"E1F6", 0x20, 0x0408, 0x1FD01F1F, 1u << 24, 0x3E3FFF},
        // E1A4 without the peer-vendor flag: TXOP 0x60; 0x40C = 0x9F.
        {"E1A4", 0x60, 0x040C, 0x9F, 0, 0x0E2FFF},
        // An older chip, WMM in force with a non-HT AP: the plain row.
        {"C3D1", 0x00, 0x040C, 0x1F3F7F9F, 0, 0x0E2FFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        connect_rig::Rig rig({.chip = c.chip});
        ASSERT_NE(nullptr, rig.Ad());
        rig.AddAp(Ap());
        ASSERT_TRUE(rig.Connect("lab").connected);
        qx::sim::SimUsbDevice& d = rig.Device();
        EXPECT_EQ(c.txop, d.ReadMac32(MAC_REG_EDCA_AC0) & 0xFF);
        EXPECT_EQ(c.fallback, d.ReadMac32(c.fallbackReg));
        EXPECT_EQ(0x1F1Fu, d.ReadMac32(MAC_REG_TX_RETRY_CFG) & 0xFFFF) << "retry limits 0x1F";
        EXPECT_EQ(8u, d.ReadMac32(MAC_REG_TX_RTS_CFG) & 0xFF);
        EXPECT_EQ(c.rtsHigh, d.ReadMac32(MAC_REG_TX_RTS_CFG) & (1u << 24));
        ASSERT_TRUE(rig.Disassociate());
        EXPECT_EQ(c.maxLenAfter, d.ReadMac32(MAC_REG_MAX_LEN_CFG));
        EXPECT_EQ(0x1F1Fu, d.ReadMac32(MAC_REG_TX_RETRY_CFG) & 0xFFFF);
        EXPECT_EQ(0xFFFF00u, d.ReadMac32(MAC_REG_TX_RTS_CFG) & 0xFFFFFF) << "RTS off, retry byte 0";
    }
}

}  // namespace
