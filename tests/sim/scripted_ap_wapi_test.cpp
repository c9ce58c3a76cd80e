// The scripted access point's WAPI service over the air, against a station whose WAI and WPI
// side is Python written from the WAI packet formats and WPI's frame layout
// (tests/sim/fixtures/wai_station.py) and whose frames are written here from 802.11:
//   - beacons and probe responses carry the WAPI element (PSK, SMS4) and the privacy bit;
//   - the unicast key request follows the association (BKID of the key, ADDID, Length 74);
//     a good response brings the confirmation (the AP's element, MIC) and the multicast
//     announcement whose key data opens to the AP's NMK; the multicast response completes it;
//   - WPI data goes both ways: the AP verifies the station's MIC and answers with odd packet
//     numbers; group data opens under the announced multicast key; replays, flipped bits, odd
//     packet numbers, clear frames and frames before the exchange are refused and counted;
//   - responses and multicast responses that fail a check (MIC with or without the header
//     Flag bits, element, stale challenge, Length) change nothing;
//   - an unanswered request goes three more times, 1024 ms apart, each with a fresh challenge,
//     then the station is deauthenticated;
//   - tshark dissects every WAI packet of the capture with no malformed frame;
//   - the seed makes the challenges and the NMK.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "sim/air/air.h"
#include "sim/peers/frame_injector_forge.h"
#include "sim/peers/frame_injector_wapi.h"
#include "sim/peers/scripted_ap.h"
#include "tests/sim/station_frame_builders.h"
#include "tests/sim/wai_station_support.h"
#include "tests/support/tshark_support.h"

namespace {

using qx::sim::AirAddress;
using qx::sim::ApSecurity;
using qx::sim::ScriptedAp;
using qx::sim::ScriptedApConfig;
using wai_station::Hex;
using wai_station::HexOf;
using Bytes = std::vector<uint8_t>;
using station_frames::BSSID;
using station_frames::HOST;
using station_frames::STA;
using station_frames::Addr;
using station_frames::Cat;
using station_frames::Mgmt;
using station_frames::ToDs;
namespace forge = qx::sim::forge;

constexpr uint8_t CHANNEL = 6;
const std::string SSID = "wapi-lab";
const std::string KEY = "qx-wapi-key-7";
constexpr qx::platform::Ticks MS = qx::platform::kTicksPerMs;
const Bytes SNAP_WAI = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB4};
const Bytes SNAP_TEST = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5};
const std::string CHALLENGE = std::string(62, 'd') + "07";

// The WAPI element of a PSK network with SMS4 (id 68, length 20: version 1, one AKM suite
// 00-14-72:2, one unicast suite 00-14-72:1, multicast suite 00-14-72:1, capabilities 0), and
// as a station's association request and WAI response carry it: length octet 22 and a BKID
// count of 0.
const std::string AP_ELEMENT = "4414" "0100" "0100" "00147202" "0100" "00147201" "00147201" "0000";
const std::string RESPONSE_ELEMENT = "4416" "0100" "0100" "00147202" "0100" "00147201" "00147201" "0000" "0000";

// A WAI packet of the station, in a data frame to the AP.
Bytes WaiFrame(const Bytes& packet, uint16_t sequence) { return ToDs(BSSID, Cat(SNAP_WAI, packet), sequence); }

// The WAI packet of an unprotected FromDS data frame from the AP (empty when none).
Bytes WaiOf(const Bytes& f) {
    if (f.size() < 32 + 12 || f[0] != 0x08 || f[1] != 0x02 || !std::equal(SNAP_WAI.begin(), SNAP_WAI.end(), f.begin() + 24))
        return {};
    return Bytes(f.begin() + 32, f.end());
}

bool Contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The station's WPI frame of `payload` (LLC/SNAP on) under the USK's UEK and UCK.
Bytes Sealed(const Bytes& usk, const std::string& pn, const Bytes& msdu, uint16_t sequence, const std::string& keyIndex = "0") {
    const std::vector<std::string> out =
        wai_station::Run({"seal", HexOf(Bytes(usk.begin(), usk.begin() + 32)), pn, keyIndex, HexOf(ToDs(HOST, msdu, sequence))});
    EXPECT_EQ(1u, out.size());
    return out.empty() ? Bytes{} : Hex(out[0]);
}

struct StationKeys {
    Bytes usk;
    Bytes nmk;
    Bytes multicastKey;
    Bytes announcement;   // the WAI packet
    Bytes multicastResponse;
};

class ScriptedApWapi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(air_.StartCapture(capture_));
        radio_ = air_.AddRadio("sta", CHANNEL);
        air_.SetAckAddress(radio_, STA);
    }
    void TearDown() override { std::filesystem::remove(capture_); }

    ScriptedAp& Start(uint64_t seed = 1) {
        ScriptedApConfig c;
        c.ssid = SSID;
        c.channel = CHANNEL;
        c.bssid = BSSID;
        c.security = ApSecurity::WapiPsk;
        c.passphrase = KEY;
        c.seed = seed;
        c.beaconIntervalTu = 1000;
        ap_ = std::make_unique<ScriptedAp>(air_, c);
        return *ap_;
    }

    // Sends a frame and collects the frames the AP sends the station, or to all but beacons,
    // within `ms` virtual ms. With no frame, what the AP sent since the last call is kept.
    std::vector<qx::sim::HeardFrame> Heard(const Bytes& frame, int ms = 20) {
        if (!frame.empty()) air_.TakeHeard(radio_);
        if (!frame.empty()) air_.SendAcknowledged(radio_, {CHANNEL, {qx::sim::AirMode::CCK, 0}, 20, frame}, 3);
        std::vector<qx::sim::HeardFrame> answers;
        const qx::platform::Ticks end = qx::platform::ClockNow() + ms * MS;
        while (qx::platform::ClockNow() < end)
            for (const qx::sim::HeardFrame& h : air_.WaitHeard(radio_, end)) {
                const Bytes& b = h.frame.bytes;
                if (b.size() < 24 || b[0] == 0x80) continue;
                if (std::equal(STA.begin(), STA.end(), b.begin() + 4) || (b[4] & 1)) answers.push_back(h);
            }
        return answers;
    }
    std::vector<Bytes> Exchange(const Bytes& frame, int ms = 20) {
        std::vector<Bytes> out;
        for (const qx::sim::HeardFrame& h : Heard(frame, ms)) out.push_back(h.frame.bytes);
        return out;
    }

    // Authenticates and associates carrying the WAPI element; the WAI request that follows
    // (its time in requestTime_).
    Bytes Join() {
        Bytes auth = Mgmt(0xB0, 1);
        auth.insert(auth.end(), {0, 0, 1, 0, 0, 0});
        EXPECT_EQ(1u, Exchange(auth).size());
        Bytes assoc = Mgmt(0x00, 2);
        assoc.insert(assoc.end(), {0x11, 0x00, 0x0A, 0x00, 0x00, static_cast<uint8_t>(SSID.size())});
        assoc.insert(assoc.end(), SSID.begin(), SSID.end());
        assoc.insert(assoc.end(), {0x01, 0x04, 0x82, 0x84, 0x8B, 0x96});
        const Bytes element = Hex(RESPONSE_ELEMENT);
        assoc.insert(assoc.end(), element.begin(), element.end());
        const std::vector<qx::sim::HeardFrame> answers = Heard(assoc);
        EXPECT_EQ(2u, answers.size()) << "association response, then the WAI request";
        if (answers.size() < 2) return {};
        EXPECT_EQ(0x10, answers[0].frame.bytes[0]);
        requestTime_ = answers[1].time;
        return WaiOf(answers[1].frame.bytes);
    }

    // The station's response to `request` (with `element`): the packet and the USK.
    static std::pair<Bytes, Bytes> Response(const Bytes& request, const std::string& element = RESPONSE_ELEMENT) {
        const std::vector<std::string> out = wai_station::Run(
            {"response", HexOf(Bytes(KEY.begin(), KEY.end())), HexOf(Addr(BSSID)), HexOf(Addr(STA)), CHALLENGE, element, "1",
             HexOf(request)});
        EXPECT_EQ(2u, out.size()) << (out.empty() ? "" : out[0]);
        if (out.size() != 2) return {};
        return {Hex(out[0]), Hex(out[1])};
    }

    // Answers the request and the announcement as the station does; the keys (empty on a
    // failed step). The multicast response is sent only with `finish`.
    StationKeys Negotiate(const Bytes& request, bool finish = true) {
        StationKeys k;
        const auto [response, usk] = Response(request);
        if (usk.empty()) return k;
        const std::vector<Bytes> answers = Exchange(WaiFrame(response, 3));
        EXPECT_EQ(2u, answers.size()) << "confirmation and announcement";
        if (answers.size() != 2) return k;
        const Bytes confirm = WaiOf(answers[0]), announce = WaiOf(answers[1]);
        const std::vector<std::string> checked = wai_station::Run({"confirm", HexOf(usk), CHALLENGE, AP_ELEMENT, HexOf(confirm)});
        EXPECT_EQ(std::vector<std::string>{"ok"}, checked);
        const std::vector<std::string> opened = wai_station::Run(
            {"announce", HexOf(usk), HexOf(Cat(Addr(BSSID), Addr(STA))), "2", HexOf(announce)});
        EXPECT_EQ(3u, opened.size()) << (opened.empty() ? "" : opened[0]);
        if (opened.size() != 3) return k;
        k = {usk, Hex(opened[1]), Hex(opened[2]), announce, Hex(opened[0])};
        if (finish) {
            EXPECT_TRUE(Exchange(WaiFrame(k.multicastResponse, 4)).empty());
        }
        return k;
    }

    qx::sim::Air air_{5};
    std::string capture_ = qx::test::TempCapturePath("scripted-ap-wapi");
    std::unique_ptr<ScriptedAp> ap_;
    qx::sim::RadioId radio_ = 0;
    qx::platform::Ticks requestTime_ = -1;
};

TEST_F(ScriptedApWapi, BeaconsAndProbeResponsesCarryTheWapiElement) {
    ScriptedAp& ap = Start();
    for (const Bytes& f : {ap.BeaconFrame(0), ap.ProbeResponseFrame(STA, 0)}) {
        EXPECT_TRUE(Contains(f, Hex(AP_ELEMENT)));
        EXPECT_EQ(0x10, f[34] & 0x10) << "privacy";
    }
}

TEST_F(ScriptedApWapi, ExchangeThenWpiDataBothWays) {
    ScriptedAp& ap = Start();
    const Bytes request = Join();
    ASSERT_EQ(74u, request.size());
    // Version 1, type 1, subtype 8, Length 74, the AP's first sequence number; ADDID AE then ASUE.
    EXPECT_EQ("0001" "01" "08" "0000" "004a" "0001" "00" "00", HexOf(Bytes(request.begin(), request.begin() + 12)));
    EXPECT_EQ(Cat(Addr(BSSID), Addr(STA)), Bytes(request.begin() + 30, request.begin() + 42));

    const StationKeys k = Negotiate(request);
    ASSERT_FALSE(k.usk.empty());
    const Bytes nmk = ap.WapiNmk();
    ASSERT_EQ(32u, nmk.size());
    EXPECT_EQ(Bytes(nmk.begin(), nmk.begin() + 16), k.nmk);
    EXPECT_EQ(ap.WapiMulticastKey(), k.multicastKey);
    EXPECT_EQ(k.usk, ap.WapiUsk(STA).value_or(Bytes{}));
    const qx::sim::WaiRecord record = ap.Wai(STA).value();
    EXPECT_EQ(1u, record.requestsSent);
    EXPECT_EQ(1u, record.responsesAccepted);
    EXPECT_EQ(1u, record.confirmsSent);
    EXPECT_EQ(1u, record.announcementsSent);
    EXPECT_EQ(1u, record.multicastResponsesAccepted);
    EXPECT_EQ(1u, ap.Counts().waiExchangesCompleted);

    // Station to AP and back: the answer opens under the same USK with an odd packet number,
    // two above the one before.
    const Bytes pair(k.usk.begin(), k.usk.begin() + 32);
    std::vector<Bytes> pns;
    for (int i = 0; i < 2; ++i) {
        const Bytes msdu = Cat(SNAP_TEST, Bytes(40 + i, static_cast<uint8_t>(0x60 + i)));
        const std::string pn = (i == 0 ? "02" : "04") + std::string(30, '0');
        const std::vector<Bytes> answers = Exchange(Sealed(k.usk, pn, msdu, static_cast<uint16_t>(10 + i)));
        ASSERT_EQ(1u, answers.size());
        EXPECT_EQ(0x42, answers[0][1]) << "FromDS, protected";
        const std::vector<std::string> opened = wai_station::Run({"open", HexOf(pair), "24", HexOf(answers[0])});
        ASSERT_EQ(2u, opened.size()) << opened[0];
        EXPECT_EQ(HexOf(msdu), opened[0]);
        pns.push_back(Hex(opened[1]));
        EXPECT_EQ(1, pns.back()[0] & 1) << "odd";
    }
    EXPECT_EQ(pns[0][0] + 2, pns[1][0]);
    EXPECT_EQ(2u, ap.Counts().wpiMicVerified);
    EXPECT_EQ(2u, ap.Counts().bridged);

    // Group data opens under the announced multicast key; its packet number is the announced
    // data serial number, reversed, plus one.
    const Bytes groupMsdu = Cat(SNAP_TEST, Bytes(30, 0x77));
    air_.TakeHeard(radio_);
    ap.SendGroupData(HOST, groupMsdu);
    const std::vector<Bytes> group = Exchange({});
    ASSERT_EQ(1u, group.size());
    const std::vector<std::string> opened = wai_station::Run({"open", HexOf(k.multicastKey), "24", HexOf(group[0])});
    ASSERT_EQ(2u, opened.size()) << opened[0];
    EXPECT_EQ(HexOf(groupMsdu), opened[0]);
    Bytes expected(k.announcement.rbegin() + (96 - 43), k.announcement.rbegin() + (96 - 27));
    for (size_t i = 0; i < expected.size() && ++expected[i] == 0; ++i) {}
    EXPECT_EQ(HexOf(expected), opened[1]);
}

TEST_F(ScriptedApWapi, RefusedDataFramesAreCounted) {
    ScriptedAp& ap = Start();
    const Bytes request = Join();
    // Before the exchange ends nothing under WPI passes.
    const auto [response, earlyUsk] = Response(request);
    ASSERT_FALSE(earlyUsk.empty());
    EXPECT_TRUE(Exchange(Sealed(earlyUsk, "02" + std::string(30, '0'), Cat(SNAP_TEST, {1, 2}), 9)).empty());
    EXPECT_EQ(1u, ap.Counts().undecryptable);
    const StationKeys k = Negotiate(request);
    ASSERT_FALSE(k.usk.empty());

    const Bytes msdu = Cat(SNAP_TEST, Bytes(24, 0x42));
    const Bytes good = Sealed(k.usk, "10" + std::string(30, '0'), msdu, 20);
    ASSERT_EQ(1u, Exchange(good).size());
    struct Case {
        const char* name;
        Bytes frame;
        uint64_t qx::sim::ScriptedApCounts::*counter;
    };
    const Case cases[] = {
        {"replayed", forge::Replayed(good, 21), &qx::sim::ScriptedApCounts::replaysDropped},
        {"same packet number", Sealed(k.usk, "10" + std::string(30, '0'), msdu, 22), &qx::sim::ScriptedApCounts::replaysDropped},
        {"odd packet number", Sealed(k.usk, "13" + std::string(30, '0'), msdu, 23), &qx::sim::ScriptedApCounts::replaysDropped},
        {"bit flipped", forge::WpiWithFlippedBit(Sealed(k.usk, "14" + std::string(30, '0'), msdu, 24), 9),
         &qx::sim::ScriptedApCounts::wpiMicFailures},
        {"other packet number", forge::WpiWithPn(good, qx::sim::crypto::WpiPn{0x16}), &qx::sim::ScriptedApCounts::wpiMicFailures},
        {"other key index", Sealed(k.usk, "18" + std::string(30, '0'), msdu, 26, "1"), &qx::sim::ScriptedApCounts::undecryptable},
        {"in clear", ToDs(HOST, msdu, 27), &qx::sim::ScriptedApCounts::unprotectedDropped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t before = ap.Counts().*c.counter;
        const uint64_t bridged = ap.Counts().bridged;
        EXPECT_TRUE(Exchange(c.frame).empty());
        EXPECT_EQ(before + 1, ap.Counts().*c.counter);
        EXPECT_EQ(bridged, ap.Counts().bridged);
    }
    // A later packet number still passes.
    EXPECT_EQ(1u, Exchange(Sealed(k.usk, "20" + std::string(30, '0'), msdu, 30)).size());
}

TEST_F(ScriptedApWapi, ResponsesFailingACheckChangeNothing) {
    ScriptedAp& ap = Start();
    const Bytes request = Join();
    const auto [good, usk] = Response(request);
    ASSERT_FALSE(usk.empty());
    // An earlier request's challenge: the response is signed right but answers another one.
    Bytes older = request;
    older[50] ^= 0xFF;
    const Bytes wrongElement = Response(request, AP_ELEMENT + "0000").first;
    const Bytes goodFrame = WaiFrame(good, 3);
    struct Case {
        const char* name;
        Bytes frame;
        uint32_t badMic, badElement;
    };
    const Case cases[] = {
        {"MIC", forge::WaiWithBadMic(goodFrame), 1, 0},
        {"MIC, USK rekeying flag", forge::WaiWithBadMic(goodFrame, 0x10), 1, 0},
        {"MIC, both flags", forge::WaiWithBadMic(goodFrame, 0x30), 1, 0},
        {"element", WaiFrame(wrongElement, 4), 0, 1},
        {"element, USK rekeying flag", forge::WaiWithFlag(WaiFrame(wrongElement, 5), 0x10), 0, 1},
        {"stale challenge", WaiFrame(Response(older).first, 6), 0, 0},
        {"Length past the frame", forge::WaiWithLength(goodFrame, 151), 0, 0},
        {"Length short", forge::WaiWithLength(goodFrame, 31), 0, 0},
        {"cut short", Bytes(goodFrame.begin(), goodFrame.end() - 1), 0, 0},
    };
    uint32_t rejected = 0, badMic = 0, badElement = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.frame.size(), 32u + 74u);
        EXPECT_TRUE(Exchange(c.frame).empty());
        const qx::sim::WaiRecord r = ap.Wai(STA).value();
        EXPECT_EQ(++rejected, r.rejected);
        EXPECT_EQ(badMic += c.badMic, r.badMic);
        EXPECT_EQ(badElement += c.badElement, r.badElement);
        EXPECT_EQ(0u, r.responsesAccepted);
    }
    EXPECT_EQ(2u, Exchange(goodFrame).size()) << "the good response still gets its answers";
}

TEST_F(ScriptedApWapi, MulticastResponsesFailingACheckChangeNothing) {
    ScriptedAp& ap = Start();
    const StationKeys k = Negotiate(Join(), false);
    ASSERT_FALSE(k.usk.empty());
    const Bytes good = WaiFrame(k.multicastResponse, 5);
    Bytes otherId = good;
    otherId[32 + 30] ^= 0x01;
    struct Case {
        const char* name;
        Bytes frame;
    };
    const Case cases[] = {
        {"MIC", forge::WaiWithBadMic(good)},
        {"MIC, USK rekeying flag", forge::WaiWithBadMic(good, 0x10)},
        {"MIC, STAKey flag", forge::WaiWithBadMic(good, 0x20)},
        {"MIC, both flags", forge::WaiWithBadMic(good, 0x30)},
        {"announcement identifier", otherId},
        {"Length past the frame", forge::WaiWithLength(good, 64)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Exchange(c.frame).empty());
        EXPECT_EQ(0u, ap.Wai(STA)->multicastResponsesAccepted);
        EXPECT_FALSE(ap.WapiUsk(STA).has_value());
    }
    EXPECT_EQ(4u, ap.Wai(STA)->badMic);
    EXPECT_EQ(6u, ap.Wai(STA)->rejected);
    EXPECT_TRUE(Exchange(good).empty());
    EXPECT_EQ(1u, ap.Wai(STA)->multicastResponsesAccepted);
    EXPECT_EQ(1u, ap.Counts().waiExchangesCompleted);
}

TEST_F(ScriptedApWapi, LostConfirmationIsSentAgainForTheSameResponse) {
    ScriptedAp& ap = Start();
    const Bytes request = Join();
    const auto [response, usk] = Response(request);
    ASSERT_EQ(2u, Exchange(WaiFrame(response, 3)).size());
    const std::vector<Bytes> again = Exchange(WaiFrame(response, 4));
    ASSERT_EQ(2u, again.size());
    EXPECT_EQ(10, WaiOf(again[0])[3]);
    EXPECT_EQ(11, WaiOf(again[1])[3]);
    EXPECT_EQ(2u, ap.Wai(STA)->confirmsSent);
}

TEST_F(ScriptedApWapi, UnansweredRequestGoesThreeTimesMoreThenTheStationIsDeauthenticated) {
    ScriptedAp& ap = Start();
    const Bytes first = Join();
    ASSERT_FALSE(first.empty());
    const std::vector<qx::sim::HeardFrame> heard = Heard({}, 4500);
    std::vector<qx::sim::HeardFrame> requests;
    std::vector<Bytes> deauths;
    for (const qx::sim::HeardFrame& h : heard) {
        if (WaiOf(h.frame.bytes).size() == 74) requests.push_back(h);
        if (h.frame.bytes[0] == 0xC0) deauths.push_back(h.frame.bytes);
    }
    ASSERT_EQ(3u, requests.size());
    Bytes lastChallenge(first.begin() + 42, first.end());
    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes p = WaiOf(requests[i].frame.bytes);
        EXPECT_EQ(i + 2, static_cast<size_t>(p[8] << 8 | p[9])) << "sequence";
        EXPECT_NE(lastChallenge, Bytes(p.begin() + 42, p.end())) << "a fresh challenge";
        lastChallenge.assign(p.begin() + 42, p.end());
        const qx::platform::Ticks after = requests[i].time - requestTime_;
        EXPECT_GE(after, static_cast<qx::platform::Ticks>(1024 * (i + 1)) * MS);
        EXPECT_LE(after, static_cast<qx::platform::Ticks>(1024 * (i + 1) + 5) * MS);
    }
    ASSERT_EQ(1u, deauths.size());
    EXPECT_EQ(15, deauths[0][24]);
    EXPECT_EQ(1u, ap.Counts().waiExchangesFailed);
    EXPECT_EQ(qx::sim::ApStationState::Unknown, ap.Station(STA).state);
}

TEST_F(ScriptedApWapi, TsharkDissectsEveryWaiPacket) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    Start();
    ASSERT_FALSE(Negotiate(Join()).usk.empty());
    air_.FlushCapture();
    const auto rows = qx::test::TsharkFieldRows(capture_, {"wai.subtype", "wai.length", "wai.ae.mac", "wai.asue.mac"}, "-Y wai");
    std::vector<std::string> subtypes;
    for (const auto& row : rows) {
        subtypes.push_back(row.at("wai.subtype"));
        if (row.at("wai.ae.mac").empty()) continue;
        EXPECT_EQ(qx::test::TsharkMac(Addr(BSSID)), row.at("wai.ae.mac"));
        EXPECT_EQ(qx::test::TsharkMac(Addr(STA)), row.at("wai.asue.mac"));
    }
    EXPECT_EQ((std::vector<std::string>{"8", "9", "10", "11", "12"}), subtypes);
    EXPECT_TRUE(qx::test::TsharkFieldRows(capture_, {"frame.number"}, "-Y _ws.malformed").empty());
}

TEST_F(ScriptedApWapi, TheSeedMakesChallengesAndNmk) {
    struct Run {
        Bytes challenge;
        Bytes nmk;
    };
    std::vector<Run> runs;
    for (uint64_t seed : {5u, 5u, 6u}) {
        ap_.reset();
        ScriptedAp& ap = Start(seed);
        const Bytes request = Join();
        ASSERT_EQ(74u, request.size());
        runs.push_back({Bytes(request.begin() + 42, request.end()), ap.WapiNmk()});
        ap.Deauthenticate(STA, 3);
        Exchange({});
    }
    EXPECT_EQ(runs[0].challenge, runs[1].challenge);
    EXPECT_EQ(runs[0].nmk, runs[1].nmk);
    EXPECT_NE(runs[0].challenge, runs[2].challenge);
    EXPECT_NE(runs[0].nmk, runs[2].nmk);
}

}  // namespace
