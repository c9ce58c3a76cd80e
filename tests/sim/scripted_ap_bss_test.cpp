// The scripted access point serving stations, fed frames that scapy's 802.11 layers built
// (tests/sim/fixtures/station_frames.py, WEP by scapy's Dot11WEP) and read back by tshark:
// open-system and shared-key authentication (the challenge, frame 3 accepted under the right
// key, status 15 under a wrong one), association with AIDs and the configured refusals
// (status 30 with a timeout-interval element of type 3), class 2 and 3 frames of strangers
// answered with deauthentications 6 and 7, deauthentication and disassociation on command,
// and data frames bridged back FromDS, WEP-protected on a WEP network.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "sim/air/air.h"
#include "sim/peers/scripted_ap.h"
#include "tests/support/source_dir.h"
#include "tests/support/tshark_support.h"

using qx::sim::AirAddress;
using qx::sim::ApAuthentication;
using qx::sim::ApSecurity;
using qx::sim::ApStationState;
using qx::sim::ScriptedAp;
using qx::sim::ScriptedApConfig;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr AirAddress STA{0x02, 0x5A, 0x00, 0x00, 0x00, 0x02};
constexpr AirAddress STA2{0x02, 0x5A, 0x00, 0x00, 0x00, 0x03};
constexpr AirAddress BSSID{0x02, 0x51, 0x00, 0x00, 0x00, 0x01};
constexpr AirAddress HOST{0x02, 0xEE, 0x00, 0x00, 0x00, 0x09};
constexpr uint8_t CHANNEL = 6;
const std::string WEP_KEY = "Qx-Wep104Key!";   // 13 characters: WEP-104
const std::string WEP_KEY_HEX = "51782d5765703130344b657921";

std::string Mac(const AirAddress& a) { return qx::test::TsharkMac(Bytes(a.begin(), a.end())); }

std::string Hex(const Bytes& bytes) {
    std::string out;
    char byte[3];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof(byte), "%02x", b);
        out += byte;
    }
    return out;
}

Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The frames scapy builds for `recipes` (see the script), sent by `station`.
std::vector<Bytes> Scapy(const AirAddress& station, const std::vector<std::string>& recipes) {
    std::string command = "/usr/bin/python3 " + std::string(QX_SOURCE_DIR) + "/tests/sim/fixtures/station_frames.py --sta " +
                          Mac(station) + " --bssid " + Mac(BSSID);
    for (const std::string& s : recipes) command += " '" + s + "'";
    std::istringstream lines(qx::test::RunCommand(command));
    std::vector<Bytes> frames;
    for (std::string line; std::getline(lines, line);) frames.push_back(FromHex(line));
    EXPECT_EQ(recipes.size(), frames.size()) << command;
    return frames;
}

uint16_t Le16(const Bytes& f, size_t at) { return static_cast<uint16_t>(f[at] | f[at + 1] << 8); }

class ScriptedApBss : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
        ASSERT_TRUE(air_.StartCapture(capture_));
        for (const AirAddress& a : {STA, STA2}) {
            const qx::sim::RadioId r = air_.AddRadio(Mac(a), CHANNEL);
            air_.SetAckAddress(r, a);
            radios_.push_back(r);
        }
    }
    void TearDown() override { std::filesystem::remove(capture_); }

    ScriptedAp& Start(ScriptedApConfig config) {
        config.ssid = "lab";
        config.channel = CHANNEL;
        config.bssid = BSSID;
        config.beaconIntervalTu = 1000;  // few beacons between the answers
        ap_ = std::make_unique<ScriptedAp>(air_, config);
        return *ap_;
    }

    // Sends a frame from a station and returns what the AP sent to it within 20 ms (no beacons).
    std::vector<Bytes> Exchange(const Bytes& frame, size_t station = 0) {
        air_.TakeHeard(radios_[station]);
        const AirAddress& self = station == 0 ? STA : STA2;
        air_.SendAcknowledged(radios_[station], {CHANNEL, {qx::sim::AirMode::CCK, 0}, 20, frame}, 3);
        std::vector<Bytes> answers;
        const qx::platform::Ticks end = qx::platform::ClockNow() + 20 * qx::platform::kTicksPerMs;
        while (qx::platform::ClockNow() < end)
            for (const qx::sim::HeardFrame& h : air_.WaitHeard(radios_[station], end))
                if (h.frame.bytes.size() >= 24 && std::equal(self.begin(), self.end(), h.frame.bytes.begin() + 4))
                    answers.push_back(h.frame.bytes);
        return answers;
    }

    // One field of the frames the AP sent of a type/subtype (tshark's wlan.fc.type_subtype).
    std::vector<std::map<std::string, std::string>> Rows(int typeSubtype, const std::vector<std::string>& fields,
                                                         const std::string& options = "") {
        air_.FlushCapture();
        char filter[96];
        std::snprintf(filter, sizeof(filter), "-Y \"wlan.fc.type_subtype == %d && wlan.ta == %s\"", typeSubtype,
                      Mac(BSSID).c_str());
        return qx::test::TsharkFieldRows(capture_, fields, options + " " + filter);
    }

    qx::sim::Air air_{7};
    std::string capture_ = qx::test::TempCapturePath("scripted-ap-bss");
    std::unique_ptr<ScriptedAp> ap_;
    std::vector<qx::sim::RadioId> radios_;
};

TEST_F(ScriptedApBss, OpenSystemThenAssociationGivesEachStationItsAid) {
    ScriptedAp& ap = Start({});
    const std::vector<Bytes> a = Scapy(STA, {"auth,0,1", "assoc,lab"});
    const std::vector<Bytes> b = Scapy(STA2, {"auth,0,1", "assoc,lab"});
    ASSERT_EQ(2u, a.size());
    ASSERT_EQ(2u, b.size());
    EXPECT_EQ(ApStationState::Unknown, ap.Station(STA).state);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(1u, Exchange(a[i], 0).size());
        ASSERT_EQ(1u, Exchange(b[i], 1).size());
    }
    EXPECT_EQ(ApStationState::Associated, ap.Station(STA).state);
    EXPECT_EQ(1, ap.Station(STA).aid);
    EXPECT_EQ(2, ap.Station(STA2).aid);
    EXPECT_EQ(a[1], ap.Station(STA).associationRequest);
    EXPECT_EQ(2u, ap.Counts().authentications);
    EXPECT_EQ(2u, ap.Counts().associations);

    const auto auths = Rows(0x0B, {"wlan.ra", "wlan.fixed.auth.alg", "wlan.fixed.auth_seq", "wlan.fixed.status_code"});
    ASSERT_EQ(2u, auths.size());
    EXPECT_EQ(Mac(STA), auths[0].at("wlan.ra"));
    EXPECT_EQ(0, qx::test::TsharkNumber(auths[0].at("wlan.fixed.auth.alg")));
    EXPECT_EQ(2, qx::test::TsharkNumber(auths[0].at("wlan.fixed.auth_seq")));
    EXPECT_EQ(0, qx::test::TsharkNumber(auths[0].at("wlan.fixed.status_code")));
    const auto responses = Rows(0x01, {"wlan.ra", "wlan.fixed.status_code", "wlan.fixed.aid", "wlan.supported_rates"});
    ASSERT_EQ(2u, responses.size());
    // 802.11: the AID field carries the AID with bits 14 and 15 set.
    EXPECT_EQ(0xC001, qx::test::TsharkNumber(responses[0].at("wlan.fixed.aid")) | 0xC000);
    EXPECT_EQ(1, qx::test::TsharkNumber(responses[0].at("wlan.fixed.aid")) & 0x3FFF);
    EXPECT_EQ(2, qx::test::TsharkNumber(responses[1].at("wlan.fixed.aid")) & 0x3FFF);
    EXPECT_EQ(0, qx::test::TsharkNumber(responses[1].at("wlan.fixed.status_code")));
    EXPECT_FALSE(responses[0].at("wlan.supported_rates").empty());
}

// Shared key: frame 2 carries a 128-byte challenge; frame 3 (scapy, WEP) with the network's
// key and that challenge is accepted, with another key refused with status 15.
TEST_F(ScriptedApBss, SharedKeyAcceptsTheChallengeOnlyUnderTheNetworksKey) {
    struct Case {
        const char* name;
        std::string key;
        uint16_t status;
        ApStationState after;
    };
    const Case cases[] = {
        {"the network's key", WEP_KEY, 0, ApStationState::Authenticated},
        {"another key", "Another-Key13", 15, ApStationState::Unknown},
    };
    ScriptedApConfig config;
    config.security = ApSecurity::Wep;
    config.passphrase = WEP_KEY;
    config.authentication = ApAuthentication::Shared;
    ScriptedAp& ap = Start(config);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Bytes> second = Exchange(Scapy(STA, {"auth,1,1"}).at(0));
        ASSERT_EQ(1u, second.size());
        const Bytes& f2 = second[0];
        ASSERT_EQ(24u + 6 + 2 + 128, f2.size());
        EXPECT_EQ(1, Le16(f2, 24));
        EXPECT_EQ(2, Le16(f2, 26));
        EXPECT_EQ(0, Le16(f2, 28));
        EXPECT_EQ(16, f2[30]);
        EXPECT_EQ(128, f2[31]);
        const Bytes challenge(f2.begin() + 32, f2.end());
        const std::vector<Bytes> fourth =
            Exchange(Scapy(STA, {"shared3," + c.key + ",0,a1b2c3," + Hex(challenge)}).at(0));
        ASSERT_EQ(1u, fourth.size());
        EXPECT_EQ(24u + 6, fourth[0].size());
        EXPECT_EQ(4, Le16(fourth[0], 26));
        EXPECT_EQ(c.status, Le16(fourth[0], 28));
        EXPECT_EQ(c.after, ap.Station(STA).state);
    }
    EXPECT_EQ(1u, ap.Counts().challengesPassed);
    // tshark reads the challenge text element of frame 2 (two exchanges).
    const auto rows = Rows(0x0B, {"wlan.fixed.auth_seq", "wlan.tag.number", "wlan.tag.length"});
    ASSERT_EQ(4u, rows.size());
    EXPECT_EQ("16", rows[0].at("wlan.tag.number"));
    EXPECT_EQ("128", rows[0].at("wlan.tag.length"));
}

TEST_F(ScriptedApBss, OpenOnlyAndSharedOnlyRefuseTheOtherAlgorithm) {
    struct Case {
        const char* name;
        ApAuthentication accepted;
        const char* request;
        uint16_t status;
    };
    const Case cases[] = {
        {"shared asked of an open-only network", ApAuthentication::Open, "auth,1,1", 13},
        {"open asked of a shared-only network", ApAuthentication::Shared, "auth,0,1", 13},
        {"both: open", ApAuthentication::OpenAndShared, "auth,0,1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedApConfig config;
        config.security = ApSecurity::Wep;
        config.passphrase = WEP_KEY;
        config.authentication = c.accepted;
        Start(config);
        const std::vector<Bytes> answer = Exchange(Scapy(STA, {c.request}).at(0));
        ASSERT_EQ(1u, answer.size());
        EXPECT_EQ(c.status, Le16(answer[0], 28));
        ap_.reset();
    }
}

TEST_F(ScriptedApBss, RefusalsAndStrangers) {
    struct Case {
        const char* name;
        uint16_t status;
        uint32_t comeback;
        bool authenticate;
        uint8_t answerSubtype;     // 1 association response, 12 deauthentication
        uint16_t field;            // status, or reason
        long timeoutType;          // tshark's timeout interval type, -1 none
        long timeoutValue;
    };
    const Case cases[] = {
        {"refused with 17", 17, 0, true, 1, 17, -1, -1},
        {"status 30 with a comeback", 30, 200, true, 1, 30, 3, 200},
        {"status 30 without one", 30, 0, true, 1, 30, -1, -1},
        {"not authenticated: reason 6", 0, 0, false, 12, 6, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(capture_);
        ASSERT_TRUE(air_.StartCapture(capture_));
        ScriptedApConfig config;
        config.associationStatus = c.status;
        config.comebackTime = c.comeback;
        ScriptedAp& ap = Start(config);
        if (c.authenticate) ASSERT_EQ(1u, Exchange(Scapy(STA, {"auth,0,1"}).at(0)).size());
        const std::vector<Bytes> answer = Exchange(Scapy(STA, {"assoc,lab"}).at(0));
        ASSERT_EQ(1u, answer.size());
        EXPECT_EQ(c.answerSubtype, answer[0][0] >> 4);
        EXPECT_EQ(c.field, Le16(answer[0], c.answerSubtype == 1 ? 26 : 24));
        EXPECT_NE(ApStationState::Associated, ap.Station(STA).state);
        if (c.answerSubtype == 1) {
            const auto rows = Rows(0x01, {"wlan.fixed.status_code", "wlan.timeout_int.type", "wlan.timeout_int.value"});
            ASSERT_EQ(1u, rows.size());
            EXPECT_EQ(c.timeoutType, qx::test::TsharkNumber(rows[0].at("wlan.timeout_int.type")));
            EXPECT_EQ(c.timeoutValue, qx::test::TsharkNumber(rows[0].at("wlan.timeout_int.value")));
        }
        ap_.reset();
    }
}

TEST_F(ScriptedApBss, DeauthenticatesAndDisassociatesOnCommand) {
    ScriptedAp& ap = Start({});
    for (const Bytes& f : Scapy(STA, {"auth,0,1", "assoc,lab"})) ASSERT_EQ(1u, Exchange(f).size());
    ap.Disassociate(STA, 8);
    EXPECT_EQ(ApStationState::Authenticated, ap.Station(STA).state);
    ap.Deauthenticate(STA, 3);
    EXPECT_EQ(ApStationState::Unknown, ap.Station(STA).state);
    const auto rows = Rows(0x0A, {"wlan.ra", "wlan.fixed.reason_code"});
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(Mac(STA), rows[0].at("wlan.ra"));
    EXPECT_EQ(8, qx::test::TsharkNumber(rows[0].at("wlan.fixed.reason_code")));
    const auto deauths = Rows(0x0C, {"wlan.ra", "wlan.fixed.reason_code"});
    ASSERT_EQ(1u, deauths.size());
    EXPECT_EQ(3, qx::test::TsharkNumber(deauths[0].at("wlan.fixed.reason_code")));
    // A data frame now is a class 3 frame of a stranger: deauthentication with reason 7.
    const std::vector<Bytes> answer = Exchange(Scapy(STA, {"data," + Mac(HOST) + ",0102"}).at(0));
    ASSERT_EQ(1u, answer.size());
    EXPECT_EQ(0xC0, answer[0][0]);
    EXPECT_EQ(7, Le16(answer[0], 24));
}

// The distribution system returns each frame as its destination would: FromDS, to the
// station, from the BSSID on behalf of the host; on a WEP network protected under the key,
// which tshark given the key opens to the same payload.
TEST_F(ScriptedApBss, BridgesDataBackFromTheDistributionSystem) {
    struct Case {
        const char* name;
        bool wep;
    };
    for (const Case c : {Case{"open", false}, Case{"WEP", true}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(capture_);
        ASSERT_TRUE(air_.StartCapture(capture_));
        ScriptedApConfig config;
        if (c.wep) {
            config.security = ApSecurity::Wep;
            config.passphrase = WEP_KEY;
            config.wepKeyIndex = 1;
        }
        ScriptedAp& ap = Start(config);
        for (const Bytes& f : Scapy(STA, {"auth,0,1", "assoc,lab"})) ASSERT_EQ(1u, Exchange(f).size());
        const std::string payload = "00112233445566778899aabbccddeeff";
        const std::string recipe = c.wep ? "wepdata," + WEP_KEY + ",1,0a0b0c," + Mac(HOST) + "," + payload
                                       : "data," + Mac(HOST) + "," + payload;
        const std::vector<Bytes> answer = Exchange(Scapy(STA, {recipe}).at(0));
        ASSERT_EQ(1u, answer.size());
        EXPECT_EQ(1u, ap.Counts().bridged);
        const auto rows = Rows(0x20, {"wlan.fc.ds", "wlan.ra", "wlan.ta", "wlan.sa", "wlan.fc.protected", "data.data"},
                               "-o wlan.enable_decryption:TRUE -o \"uat:80211_keys:\\\"wep\\\",\\\"" + WEP_KEY_HEX + "\\\"\"");
        ASSERT_EQ(1u, rows.size());
        EXPECT_EQ(2, qx::test::TsharkNumber(rows[0].at("wlan.fc.ds")));  // FromDS only
        EXPECT_EQ(Mac(STA), rows[0].at("wlan.ra"));
        EXPECT_EQ(Mac(BSSID), rows[0].at("wlan.ta"));
        EXPECT_EQ(Mac(HOST), rows[0].at("wlan.sa"));
        EXPECT_EQ(c.wep ? 1 : 0, qx::test::TsharkNumber(rows[0].at("wlan.fc.protected")));
        EXPECT_EQ(payload, rows[0].at("data.data"));
        if (c.wep) {
            // Under another key the frame is dropped, not bridged.
            const std::vector<Bytes> none =
                Exchange(Scapy(STA, {"wepdata,Another-Key13,1,0a0b0d," + Mac(HOST) + "," + payload}).at(0));
            EXPECT_TRUE(none.empty());
            EXPECT_EQ(1u, ap.Counts().undecryptable);
        }
        ap_.reset();
    }
}

// Past its fragmentation threshold the access point sends the answer in fragments of that
// many MSDU bytes: one sequence number, fragment numbers 0.., More Fragments on all but the
// last, under WEP each fragment sealed on its own. tshark decrypts and defragments them into
// the payload the station sent.
TEST_F(ScriptedApBss, FragmentsDataPastItsThreshold) {
    struct Case {
        const char* name;
        bool wep;
    };
    constexpr uint16_t THRESHOLD = 256;
    constexpr size_t PAYLOAD = 600;   // with its 8-byte LLC/SNAP header: an MSDU of 608 bytes
    constexpr size_t FRAGMENTS = 3;   // 256 + 256 + 96
    constexpr size_t HEADER = 24, WEP_IV = 4, WEP_ICV = 4;
    for (const Case c : {Case{"open", false}, Case{"WEP", true}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(capture_);
        ASSERT_TRUE(air_.StartCapture(capture_));
        ScriptedApConfig config;
        config.fragThreshold = THRESHOLD;
        if (c.wep) {
            config.security = ApSecurity::Wep;
            config.passphrase = WEP_KEY;
            config.wepKeyIndex = 1;
        }
        ScriptedAp& ap = Start(config);
        for (const Bytes& f : Scapy(STA, {"auth,0,1", "assoc,lab"})) ASSERT_EQ(1u, Exchange(f).size());
        Bytes bytes(PAYLOAD);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 5);
        const std::string payload = Hex(bytes);
        const std::string recipe = c.wep ? "wepdata," + WEP_KEY + ",1,0a0b0c," + Mac(HOST) + "," + payload
                                       : "data," + Mac(HOST) + "," + payload;
        const std::vector<Bytes> answer = Exchange(Scapy(STA, {recipe}).at(0));
        ASSERT_EQ(FRAGMENTS, answer.size());
        EXPECT_EQ(1u, ap.Counts().bridged);
        const size_t overhead = HEADER + (c.wep ? WEP_IV + WEP_ICV : 0);
        for (size_t i = 0; i < FRAGMENTS; ++i) {
            SCOPED_TRACE(i);
            const bool last = i + 1 == FRAGMENTS;
            EXPECT_EQ(Le16(answer[0], 22) >> 4, Le16(answer[i], 22) >> 4) << "one sequence number";
            EXPECT_EQ(i, Le16(answer[i], 22) & 0x0Fu);
            EXPECT_EQ(last ? 0 : 0x04, answer[i][1] & 0x04) << "More Fragments";
            EXPECT_EQ(c.wep ? 0x40 : 0, answer[i][1] & 0x40) << "Protected";
            EXPECT_EQ(last ? PAYLOAD + 8 - 2 * THRESHOLD : THRESHOLD, answer[i].size() - overhead);
        }
        const auto rows = Rows(0x20, {"wlan.frag", "data.data"},
                               "-o wlan.defragment:TRUE -o wlan.enable_decryption:TRUE -o \"uat:80211_keys:\\\"wep\\\",\\\"" +
                                   WEP_KEY_HEX + "\\\"\"");
        ASSERT_EQ(FRAGMENTS, rows.size());
        EXPECT_EQ(payload, rows.back().at("data.data")) << "the reassembled MSDU's data";
        ap_.reset();
    }
}

}  // namespace

// Power save (802.11 clause 11.2): a Null frame with the power-management bit makes the station
// doze; frames for it are held behind its AID bit in the TIM; each PS-Poll brings one (More
// Data while others wait); a frame without the bit releases the rest.
TEST_F(ScriptedApBss, DozingStationsGetTheirFramesThroughTheTimAndPsPolls) {
    ScriptedAp& ap = Start({});
    for (const Bytes& f : Scapy(STA, {"auth,0,1", "assoc,lab"})) ASSERT_EQ(1u, Exchange(f).size());
    ASSERT_EQ(1, ap.Station(STA).aid);
    const auto heardBeacon = [&] {
        const qx::platform::Ticks end = qx::platform::ClockNow() + 1100 * qx::platform::kTicksPerMs;
        while (qx::platform::ClockNow() < end)
            for (const qx::sim::HeardFrame& h : air_.WaitHeard(radios_[0], end))
                if (!h.frame.bytes.empty() && h.frame.bytes[0] == 0x80) return true;
        return false;
    };
    const auto lastBeacon = [&](const std::vector<std::string>& fields) { return Rows(0x08, fields).back(); };

    EXPECT_TRUE(Exchange(Scapy(STA, {"null,1"}).at(0)).empty());
    EXPECT_TRUE(ap.Dozing(STA));
    for (int i = 0; i < 3; ++i) ap.DeliverToStation(STA, HOST, Bytes(40, uint8_t(i)));
    EXPECT_EQ(3u, ap.HeldFor(STA));
    ASSERT_TRUE(heardBeacon());
    // AID 1 is bit 1 of octet 0 of the partial virtual bitmap.
    EXPECT_EQ("02", lastBeacon({"wlan.tim.partial_virtual_bitmap"}).at("wlan.tim.partial_virtual_bitmap"));

    const Bytes poll = Scapy(STA, {"pspoll,1"}).at(0);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::vector<Bytes> answer = Exchange(poll);
        ASSERT_EQ(1u, answer.size());
        EXPECT_EQ(0x08, answer[0][0]) << "a data frame";
        EXPECT_EQ(0x02 | 0x20, answer[0][1]) << "FromDS, More Data while others wait";
        EXPECT_EQ(uint8_t(i), answer[0].back());
    }
    ASSERT_EQ(1u, ap.HeldFor(STA));
    const std::vector<Bytes> last = Exchange(poll);
    ASSERT_EQ(1u, last.size());
    EXPECT_EQ(0x02, last[0][1]) << "the last one without More Data";
    EXPECT_TRUE(Exchange(poll).empty()) << "nothing left";
    EXPECT_EQ(4u, ap.Counts().psPolls);
    EXPECT_EQ(3u, ap.Counts().bufferedDelivered);
    ASSERT_TRUE(heardBeacon());
    EXPECT_EQ("00", lastBeacon({"wlan.tim.partial_virtual_bitmap"}).at("wlan.tim.partial_virtual_bitmap"));

    // Two more held, then a frame without the bit: both released at once.
    ap.DeliverToStation(STA, HOST, Bytes(40, 7));
    ap.DeliverToStation(STA, HOST, Bytes(40, 8));
    EXPECT_EQ(2u, Exchange(Scapy(STA, {"null,0"}).at(0)).size());
    EXPECT_FALSE(ap.Dozing(STA));
    EXPECT_EQ(0u, ap.HeldFor(STA));
    EXPECT_EQ(1u, Exchange(Scapy(STA, {"data," + Mac(HOST) + ",0102"}).at(0)).size()) << "awake: answered at once";
}

// The DTIM count runs down to 0 at every DTIM period's beacon; a channel switch announcement
// counts its beacons down to 0 and then ends.
TEST_F(ScriptedApBss, BeaconsCountDtimsAndAnnounceChannelSwitchesOnCommand) {
    ScriptedApConfig config;
    config.dtimPeriod = 3;
    ScriptedAp& ap = Start(config);
    // The first beacon goes out as the AP starts, on its own thread; the announcement is made
    // once it was heard, so it starts with the second beacon whatever the schedule (the clock
    // stands still while this thread runs).
    const qx::platform::Ticks firstBy = qx::platform::ClockNow() + 100 * qx::platform::kTicksPerMs;
    while (ap.Counts().beacons == 0 && qx::platform::ClockNow() < firstBy) air_.WaitHeard(radios_[0], firstBy);
    ASSERT_EQ(1u, ap.Counts().beacons);
    ap.AnnounceChannelSwitch(11, 2);
    // Four more beacon periods of 1000 TU, heard by a station.
    const qx::platform::Ticks end = qx::platform::ClockNow() + 4200 * qx::platform::kTicksPerMs;
    while (qx::platform::ClockNow() < end) air_.WaitHeard(radios_[0], end);
    const auto rows = Rows(0x08, {"wlan.tim.dtim_count", "wlan.tim.dtim_period", "wlan.csa.new_channel_number",
                                  "wlan.csa.channel_switch.count", "wlan.csa.channel_switch_mode"});
    ASSERT_GE(rows.size(), 5u);
    const char* dtimCounts[] = {"0", "2", "1", "0", "2"};
    const char* switchCounts[] = {"", "2", "1", "0", ""};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dtimCounts[i], rows[i].at("wlan.tim.dtim_count"));
        EXPECT_EQ("3", rows[i].at("wlan.tim.dtim_period"));
        EXPECT_EQ(switchCounts[i], rows[i].at("wlan.csa.channel_switch.count"));
        EXPECT_EQ(std::string(switchCounts[i]).empty() ? "" : "11", rows[i].at("wlan.csa.new_channel_number"));
        EXPECT_EQ(std::string(switchCounts[i]).empty() ? "" : "1", rows[i].at("wlan.csa.channel_switch_mode"));
    }
}
