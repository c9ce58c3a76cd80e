// The scripted access point's WPA2-PSK and WPA-PSK service over the air, against a station
// whose handshake side is Python written from 802.11 (tests/sim/fixtures/eapol_station.py)
// and whose frames are written here from the standard's layouts; tshark, given only the
// passphrase and SSID, follows the handshake and decrypts the data both ways.
//   - WPA2 under PMF: message 1 follows the association; message 3 carries the beacon's RSN
//     element, the GTK and the IGTK; the data comes back CCMP-protected; a replayed frame is
//     dropped; a protected SA Query request is answered, an unprotected deauthentication
//     ignored; the AP's own SA Query and BIP broadcast deauthentication check under the keys.
//   - Broadcast data goes under the GTK of message 3, with the group PN counting from 1.
//   - WPA: descriptor 254, then the group handshake protected with TKIP (Michael included).
//   - A rekey on command brings the other GTK and IGTK key ids under the PTK; protected
//     deauthentication and disassociation open under the PTK and drop it; PMF required
//     refuses a station without MFPC (status 31).
//   - An unanswered message 1 goes again after the timeout, then the station is
//     deauthenticated with reason 15.
//   - The seed makes the nonces: one seed, one ANonce; another seed, another.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "sim/air/air.h"
#include "sim/crypto/aes_ccm.h"
#include "sim/crypto/bip.h"
#include "sim/crypto/tkip.h"
#include "sim/peers/scripted_ap.h"
#include "tests/sim/eapol_station_support.h"
#include "tests/sim/station_frame_builders.h"
#include "tests/support/tshark_support.h"

namespace {

using eapol_station::Hex;
using eapol_station::HexOf;
using eapol_station::Station;
using qx::sim::AirAddress;
using qx::sim::ApSecurity;
using qx::sim::ScriptedAp;
using qx::sim::ScriptedApConfig;
using Bytes = std::vector<uint8_t>;
using station_frames::BSSID;
using station_frames::HOST;
using station_frames::STA;
using station_frames::Cat;
using station_frames::Mgmt;
using station_frames::ToDs;
namespace crypto = qx::sim::crypto;

constexpr uint8_t CHANNEL = 6;
const std::string SSID = "lab";
const std::string PASSPHRASE = "qx-secret-42";
const std::string SNONCE = std::string(60, 'c') + "0102";
constexpr qx::platform::Ticks MS = qx::platform::kTicksPerMs;
const Bytes SNAP_EAPOL = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};
const Bytes SNAP_TEST = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5};

// The station's elements: RSN (version 1, CCMP group and pairwise, PSK, MFPC) and WPA
// (version 1, TKIP group and pairwise, PSK), as 802.11 and the WPA element lay them out.
const Bytes STA_RSN = {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F,
                       0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x80, 0x00};
const Bytes STA_WPA = {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02,
                       0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02};

class ScriptedApRsn : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(air_.StartCapture(capture_));
        radio_ = air_.AddRadio("sta", CHANNEL);
        air_.SetAckAddress(radio_, STA);
    }
    void TearDown() override { std::filesystem::remove(capture_); }

    ScriptedAp& Start(ApSecurity security, bool pmf, uint64_t seed = 1, uint8_t tries = 4) {
        ScriptedApConfig c;
        c.ssid = SSID;
        c.channel = CHANNEL;
        c.bssid = BSSID;
        c.security = security;
        c.passphrase = PASSPHRASE;
        c.pmfCapable = pmf;
        c.seed = seed;
        c.handshakeTries = tries;
        c.beaconIntervalTu = 1000;
        ap_ = std::make_unique<ScriptedAp>(air_, c);
        return *ap_;
    }

    // Sends a frame and collects what the AP sends the station within `ms` virtual ms.
    // With no frame, what the AP sent since the last call is kept.
    std::vector<Bytes> Exchange(const Bytes& frame, int ms = 20) {
        if (!frame.empty()) air_.TakeHeard(radio_);
        if (!frame.empty()) air_.SendAcknowledged(radio_, {CHANNEL, {qx::sim::AirMode::CCK, 0}, 20, frame}, 3);
        std::vector<Bytes> answers;
        const qx::platform::Ticks end = qx::platform::ClockNow() + ms * MS;
        while (qx::platform::ClockNow() < end)
            for (const qx::sim::HeardFrame& h : air_.WaitHeard(radio_, end))
                if (h.frame.bytes.size() >= 24 && std::equal(STA.begin(), STA.end(), h.frame.bytes.begin() + 4))
                    answers.push_back(h.frame.bytes);
        return answers;
    }

    // Authenticates and associates with `element`; returns the EAPOL frame of message 1.
    Bytes Join(const Bytes& element) {
        Bytes auth = Mgmt(0xB0, 1);
        auth.insert(auth.end(), {0, 0, 1, 0, 0, 0});
        EXPECT_EQ(1u, Exchange(auth).size());
        Bytes assoc = Mgmt(0x00, 2);
        assoc.insert(assoc.end(), {0x11, 0x00, 0x0A, 0x00, 0x00, static_cast<uint8_t>(SSID.size())});
        assoc.insert(assoc.end(), SSID.begin(), SSID.end());
        assoc.insert(assoc.end(), {0x01, 0x04, 0x82, 0x84, 0x8B, 0x96});
        assoc.insert(assoc.end(), element.begin(), element.end());
        const std::vector<Bytes> answers = Exchange(assoc);
        EXPECT_EQ(2u, answers.size()) << "association response, then message 1";
        if (answers.size() < 2) return {};
        EXPECT_EQ(0x10, answers[0][0]);
        return EapolOf(answers[1]);
    }

    // The EAPOL frame of an unprotected data frame from the AP (empty when it is not one).
    static Bytes EapolOf(const Bytes& f) {
        if (f.size() < 32 || f[0] != 0x08 || (f[1] & 0x40) || !std::equal(SNAP_EAPOL.begin(), SNAP_EAPOL.end(), f.begin() + 24))
            return {};
        return Bytes(f.begin() + 32, f.end());
    }

    std::vector<std::map<std::string, std::string>> Rows(const std::vector<std::string>& fields, const std::string& filter) {
        air_.FlushCapture();
        return qx::test::TsharkFieldRows(
            capture_, fields,
            "-o wlan.enable_decryption:TRUE -o \"uat:80211_keys:\\\"wpa-pwd\\\",\\\"" + PASSPHRASE + ":" + SSID +
                "\\\"\" -Y \"" + filter + "\"");
    }

    // A full WPA2 4-way handshake with `element`; the PTK (empty on failure) and message 3's
    // key data, opened.
    std::pair<Bytes, std::string> FourWay(const Bytes& element) {
        const std::string pmk = Station({"pmk", PASSPHRASE, SSID}).at(0);
        const Bytes msg1 = Join(element);
        if (msg1.empty()) return {};
        const std::vector<std::string> two =
            Station({"msg2", pmk, HexOf(Bytes(BSSID.begin(), BSSID.end())), HexOf(Bytes(STA.begin(), STA.end())), SNONCE,
                     HexOf(msg1), HexOf(element)});
        if (two.size() != 2) return {};
        const std::vector<Bytes> three = Exchange(ToDs(BSSID, Cat(SNAP_EAPOL, Hex(two[0])), 3));
        if (three.size() != 1) return {};
        const std::vector<std::string> four = Station({"msg4", two[1], HexOf(EapolOf(three[0]))});
        if (four.size() != 2) return {};
        Exchange(ToDs(BSSID, Cat(SNAP_EAPOL, Hex(four[0])), 4));
        return {Hex(two[1]), four[1]};
    }

    qx::sim::Air air_{3};
    std::string capture_ = qx::test::TempCapturePath("scripted-ap-rsn");
    std::unique_ptr<ScriptedAp> ap_;
    qx::sim::RadioId radio_ = 0;
};

TEST_F(ScriptedApRsn, Wpa2UnderPmfHandshakeDataSaQueryAndBip) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    const std::string pmk = Station({"pmk", PASSPHRASE, SSID}).at(0);
    ScriptedAp& ap = Start(ApSecurity::Wpa2Ccmp, true);
    const Bytes msg1 = Join(STA_RSN);
    ASSERT_FALSE(msg1.empty());
    const std::vector<std::string> two =
        Station({"msg2", pmk, HexOf(Bytes(BSSID.begin(), BSSID.end())), HexOf(Bytes(STA.begin(), STA.end())), SNONCE,
                 HexOf(msg1), HexOf(STA_RSN)});
    ASSERT_EQ(2u, two.size()) << two[0];
    const Bytes ptk = Hex(two[1]);
    std::array<uint8_t, 16> tk{};
    std::copy_n(ptk.begin() + 32, 16, tk.begin());

    const std::vector<Bytes> three = Exchange(ToDs(BSSID, Cat(SNAP_EAPOL, Hex(two[0])), 3));
    ASSERT_EQ(1u, three.size());
    const Bytes msg3 = EapolOf(three[0]);
    const std::vector<std::string> four = Station({"msg4", HexOf(ptk), HexOf(msg3)});
    ASSERT_EQ(2u, four.size()) << four[0];
    // Key data: the beacon's RSN element (capabilities MFPC), a GTK KDE, an IGTK KDE of key id 4.
    const std::string beaconRsn = "30140100000fac040100000fac040100000fac028000";
    EXPECT_EQ(0u, four[1].find(beaconRsn + "dd16000fac01")) << four[1];
    const size_t igtkAt = four[1].find("dd1c000fac090400");
    ASSERT_NE(std::string::npos, igtkAt) << four[1];
    std::array<uint8_t, 16> igtk{};
    const Bytes igtkBytes = Hex(four[1].substr(igtkAt + 28, 32));
    std::copy(igtkBytes.begin(), igtkBytes.end(), igtk.begin());

    EXPECT_TRUE(Exchange(ToDs(BSSID, Cat(SNAP_EAPOL, Hex(four[0])), 4)).empty());
    EXPECT_EQ(1u, ap.Counts().handshakesCompleted);
    EXPECT_EQ(tk, ap.PairwiseKey(STA));
    const qx::sim::HandshakeRecord rec = ap.Handshake(STA);
    EXPECT_TRUE(rec.msg1 >= 0 && rec.msg1 <= rec.msg2 && rec.msg2 <= rec.msg3 && rec.msg3 <= rec.msg4);

    // Data: CCMP under the PTK both ways; the same frame again is a replay.
    const Bytes payload = Cat(SNAP_TEST, {0x51, 0x52, 0x53, 0x54, 0x55});
    const Bytes data = crypto::CcmpSeal(ToDs(HOST, payload, 5), 24, tk, 1, 0);
    const std::vector<Bytes> echoed = Exchange(data);
    ASSERT_EQ(1u, echoed.size());
    const auto opened = crypto::CcmpOpen(echoed[0], 24, tk);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->micGood);
    EXPECT_EQ(payload, Bytes(opened->frame.begin() + 24, opened->frame.end()));
    EXPECT_TRUE(Exchange(data).empty()) << "a replay is dropped";
    EXPECT_EQ(1u, ap.Counts().replaysDropped);
    // An unprotected frame from the station after the handshake is dropped too.
    EXPECT_TRUE(Exchange(ToDs(HOST, payload, 6)).empty());
    EXPECT_EQ(1u, ap.Counts().unprotectedDropped);

    // A protected SA Query request (transaction 0x3412) gets a protected response.
    Bytes query = Mgmt(0xD0, 7);
    query.insert(query.end(), {0x08, 0x00, 0x12, 0x34});
    const std::vector<Bytes> response = Exchange(crypto::CcmpSeal(query, 24, tk, 2, 0));
    ASSERT_EQ(1u, response.size());
    const auto answer = crypto::CcmpOpen(response[0], 24, tk);
    ASSERT_TRUE(answer.has_value() && answer->micGood);
    EXPECT_EQ((Bytes{0x08, 0x01, 0x12, 0x34}), Bytes(answer->frame.begin() + 24, answer->frame.end()));
    EXPECT_EQ(1u, ap.Counts().saQueryRequestsAnswered);
    // An unprotected deauthentication is ignored under PMF.
    Bytes deauth = Mgmt(0xC0, 8);
    deauth.insert(deauth.end(), {0x03, 0x00});
    Exchange(deauth);
    EXPECT_EQ(qx::sim::ApStationState::Associated, ap.Station(STA).state);
    EXPECT_EQ(2u, ap.Counts().unprotectedDropped);

    // The AP's own SA Query request, protected.
    ap.SendSaQueryRequest(STA);
    const std::vector<Bytes> request = Exchange({});
    ASSERT_EQ(1u, request.size());
    const auto req = crypto::CcmpOpen(request[0], 24, tk);
    ASSERT_TRUE(req.has_value() && req->micGood);
    EXPECT_EQ(0x08, req->frame[24]);
    EXPECT_EQ(0x00, req->frame[25]);
    Bytes reply = Mgmt(0xD0, 9);
    reply.insert(reply.end(), {0x08, 0x01, req->frame[26], req->frame[27]});
    Exchange(crypto::CcmpSeal(reply, 24, tk, 3, 0));
    EXPECT_EQ(1u, ap.Counts().saQueryResponsesHeard);

    // A BIP-protected broadcast deauthentication under the IGTK of message 3.
    air_.TakeHeard(radio_);
    ap.DeauthenticateAllBip(3);
    std::vector<Bytes> broadcast;
    const qx::platform::Ticks end = qx::platform::ClockNow() + 20 * MS;
    while (qx::platform::ClockNow() < end)
        for (const qx::sim::HeardFrame& h : air_.WaitHeard(radio_, end))
            if (h.frame.bytes.size() > 4 && h.frame.bytes[0] == 0xC0 && h.frame.bytes[4] == 0xFF) broadcast.push_back(h.frame.bytes);
    ASSERT_EQ(1u, broadcast.size());
    const auto bip = crypto::BipCheck(broadcast[0], igtk);
    ASSERT_TRUE(bip.has_value());
    EXPECT_TRUE(bip->micGood);
    EXPECT_EQ(4, bip->keyId);
    EXPECT_EQ(1u, bip->ipn);

    // tshark, with the passphrase only, sees four handshake messages and opens the data both ways.
    EXPECT_EQ(4u, Rows({"eapol.type"}, "eapol").size());
    const auto rows = Rows({"wlan.sa", "llc.type"}, "wlan.fc.protected == 1 && llc.type == 0x88b5");
    EXPECT_EQ(3u, rows.size()) << "the station's frame, its replay, and the AP's answer";
    const auto beacons = Rows({"wlan.rsn.capabilities.mfpc", "wlan.rsn.capabilities.mfpr"}, "wlan.fc.type_subtype == 8");
    ASSERT_FALSE(beacons.empty());
    EXPECT_EQ(1, qx::test::TsharkNumber(beacons[0].at("wlan.rsn.capabilities.mfpc")));
    EXPECT_EQ(0, qx::test::TsharkNumber(beacons[0].at("wlan.rsn.capabilities.mfpr")));
}

TEST_F(ScriptedApRsn, WpaHandshakeThenGroupHandshakeOverTkip) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    const std::string pmk = Station({"pmk", PASSPHRASE, SSID}).at(0);
    ScriptedAp& ap = Start(ApSecurity::WpaTkip, false);
    const Bytes msg1 = Join(STA_WPA);
    ASSERT_FALSE(msg1.empty());
    EXPECT_EQ(254, msg1[4]);
    const std::vector<std::string> two =
        Station({"msg2", pmk, HexOf(Bytes(BSSID.begin(), BSSID.end())), HexOf(Bytes(STA.begin(), STA.end())), SNONCE,
                 HexOf(msg1), HexOf(STA_WPA)});
    ASSERT_EQ(2u, two.size()) << two[0];
    const Bytes ptk = Hex(two[1]);
    crypto::TkipKey tk{};
    std::copy_n(ptk.begin() + 32, 16, tk.begin());
    crypto::MichaelKey apMic{}, staMic{};
    std::copy_n(ptk.begin() + 48, 8, apMic.begin());
    std::copy_n(ptk.begin() + 56, 8, staMic.begin());

    const std::vector<Bytes> three = Exchange(ToDs(BSSID, Cat(SNAP_EAPOL, Hex(two[0])), 3));
    ASSERT_EQ(1u, three.size());
    const std::vector<std::string> four = Station({"msg4", HexOf(ptk), HexOf(EapolOf(three[0]))});
    ASSERT_EQ(2u, four.size()) << four[0];
    EXPECT_EQ(HexOf(STA_WPA), four[1]) << "WPA's message 3 carries the AP's WPA element (the same as ours here)";

    // Message 4 brings group message 1, TKIP-protected under the new PTK with the AP's Michael key.
    const std::vector<Bytes> group = Exchange(ToDs(BSSID, Cat(SNAP_EAPOL, Hex(four[0])), 4));
    ASSERT_EQ(1u, group.size());
    const auto opened = crypto::TkipOpen(group[0], 24, tk);
    ASSERT_TRUE(opened.has_value());
    ASSERT_TRUE(opened->icvGood);
    const Bytes msdu(opened->frame.begin() + 24, opened->frame.end() - 8);
    const auto mic = crypto::MichaelMsdu(apMic, STA, BSSID, 0, msdu);
    EXPECT_EQ(Bytes(mic.begin(), mic.end()), Bytes(opened->frame.end() - 8, opened->frame.end()));
    const Bytes g1(msdu.begin() + 8, msdu.end());
    const std::vector<std::string> g2 = Station({"group2", HexOf(ptk), HexOf(g1)});
    ASSERT_EQ(2u, g2.size()) << g2[0];
    EXPECT_EQ(HexOf(ap.GroupKeys().gtk), g2[1]);

    // Group message 2 goes back under TKIP with the station's Michael key.
    Bytes reply = Cat(SNAP_EAPOL, Hex(g2[0]));
    const auto replyMic = crypto::MichaelMsdu(staMic, BSSID, STA, 0, reply);
    reply.insert(reply.end(), replyMic.begin(), replyMic.end());
    Exchange(crypto::TkipSeal(ToDs(BSSID, reply, 5), 24, tk, 1, 0));
    EXPECT_LE(0, ap.Handshake(STA).group2);

    // Data with a wrong Michael MIC is dropped and counted; a good frame comes back.
    const Bytes payload = Cat(SNAP_TEST, {0x61, 0x62, 0x63});
    Bytes withMic = payload;
    const auto dataMic = crypto::MichaelMsdu(staMic, HOST, STA, 0, payload);
    withMic.insert(withMic.end(), dataMic.begin(), dataMic.end());
    Bytes badMic = withMic;
    badMic.back() ^= 1;
    EXPECT_TRUE(Exchange(crypto::TkipSeal(ToDs(HOST, badMic, 6), 24, tk, 2, 0)).empty());
    EXPECT_EQ(1u, ap.Counts().michaelFailures);
    EXPECT_EQ(1u, Exchange(crypto::TkipSeal(ToDs(HOST, withMic, 7), 24, tk, 3, 0)).size());

    const auto rows = Rows({"wlan.sa", "llc.type"}, "wlan.fc.type == 2 && llc.type == 0x88b5");
    EXPECT_EQ(3u, rows.size()) << "tshark opens the station's two frames and the AP's answer";
    EXPECT_EQ(6u, Rows({"eapol.type"}, "eapol").size()) << "four-way and group handshakes";
}

TEST_F(ScriptedApRsn, UnansweredMessage1GoesAgainThenTheStationIsDeauthenticated) {
    ScriptedAp& ap = Start(ApSecurity::Wpa2Ccmp, false, 1, 2);
    ASSERT_FALSE(Join(STA_RSN).empty());
    const qx::platform::Ticks joined = qx::platform::ClockNow();
    std::vector<Bytes> later;
    std::vector<qx::platform::Ticks> times;
    const qx::platform::Ticks end = joined + 2500 * MS;
    while (qx::platform::ClockNow() < end)
        for (const qx::sim::HeardFrame& h : air_.WaitHeard(radio_, end))
            if (h.frame.bytes.size() >= 24 && std::equal(STA.begin(), STA.end(), h.frame.bytes.begin() + 4)) {
                later.push_back(h.frame.bytes);
                times.push_back(qx::platform::ClockNow());
            }
    ASSERT_EQ(2u, later.size()) << "message 1 again after 1000 ms, then the deauthentication";
    // Message 1 went out 20 ms before `joined` (the exchange's window): again 1000 ms after
    // it, and the deauthentication 1000 ms after that.
    EXPECT_EQ(joined + 980 * MS, times[0]);
    EXPECT_EQ(joined + 1980 * MS, times[1]);
    EXPECT_FALSE(EapolOf(later[0]).empty());
    EXPECT_EQ(2, EapolOf(later[0])[16]) << "a new replay counter";
    EXPECT_EQ(0xC0, later[1][0]);
    EXPECT_EQ(15, later[1][24]) << "reason: 4-way handshake timeout";
    EXPECT_EQ(1u, ap.Counts().handshakesFailed);
    EXPECT_EQ(qx::sim::ApStationState::Unknown, ap.Station(STA).state);
}

TEST_F(ScriptedApRsn, RekeyOnCommandSendsTheOtherKeyIdUnderThePtk) {
    ScriptedAp& ap = Start(ApSecurity::Wpa2Ccmp, true);
    const auto [ptk, keyData] = FourWay(STA_RSN);
    ASSERT_EQ(48u, ptk.size());
    std::array<uint8_t, 16> tk{};
    std::copy_n(ptk.begin() + 32, 16, tk.begin());
    const qx::sim::ApGroupKeys before = ap.GroupKeys();
    EXPECT_EQ(1, before.gtkIndex);
    EXPECT_NE(std::string::npos, keyData.find("dd16000fac010500" + HexOf(before.gtk))) << "GTK KDE: key id 1, Tx";

    ap.RekeyGroup();
    const std::vector<Bytes> sent = Exchange({});
    ASSERT_EQ(1u, sent.size());
    const auto opened = crypto::CcmpOpen(sent[0], 24, tk);
    ASSERT_TRUE(opened.has_value() && opened->micGood) << "group message 1 goes under the PTK";
    const Bytes g1(opened->frame.begin() + 32, opened->frame.end());
    const std::vector<std::string> g2 = Station({"group2", HexOf(ptk), HexOf(g1)});
    ASSERT_EQ(2u, g2.size()) << g2[0];
    const qx::sim::ApGroupKeys after = ap.GroupKeys();
    EXPECT_EQ(2, after.gtkIndex);
    EXPECT_EQ(5, after.igtkIndex);
    EXPECT_NE(before.gtk, after.gtk);
    EXPECT_EQ(0u, g2[1].find("dd16000fac010600" + HexOf(after.gtk))) << g2[1];
    EXPECT_NE(std::string::npos, g2[1].find("dd1c000fac090500")) << "the new IGTK, key id 5";
    Exchange(crypto::CcmpSeal(ToDs(BSSID, Cat(SNAP_EAPOL, Hex(g2[0])), 5), 24, tk, 1, 0));
    EXPECT_EQ(1u, ap.Handshake(STA).group2Heard);
    EXPECT_EQ(1u, ap.Counts().groupRekeys);
}

TEST_F(ScriptedApRsn, ProtectedFarewellsAndThePmfRequiredRefusal) {
    struct Case {
        const char* name;
        bool disassociate;
        uint8_t typeSubtype;
        qx::sim::ApStationState after;
    };
    const Case cases[] = {
        {"deauthentication", false, 0xC0, qx::sim::ApStationState::Unknown},
        {"disassociation", true, 0xA0, qx::sim::ApStationState::Authenticated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAp& ap = Start(ApSecurity::Wpa2Ccmp, true);
        const auto [ptk, keyData] = FourWay(STA_RSN);
        ASSERT_EQ(48u, ptk.size());
        std::array<uint8_t, 16> tk{};
        std::copy_n(ptk.begin() + 32, 16, tk.begin());
        if (c.disassociate)
            ap.DisassociateProtected(STA, 8);
        else
            ap.DeauthenticateProtected(STA, 8);
        const std::vector<Bytes> sent = Exchange({});
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(c.typeSubtype, sent[0][0]);
        EXPECT_EQ(0x40, sent[0][1] & 0x40) << "protected";
        const auto opened = crypto::CcmpOpen(sent[0], 24, tk);
        ASSERT_TRUE(opened.has_value() && opened->micGood);
        EXPECT_EQ((Bytes{8, 0}), Bytes(opened->frame.begin() + 24, opened->frame.end()));
        EXPECT_EQ(c.after, ap.Station(STA).state);
        EXPECT_FALSE(ap.PairwiseKey(STA).has_value()) << "the PTK is gone";
        ap_.reset();
    }

    // PMF required: a station without MFPC is refused with status 31, one with it admitted.
    ScriptedApConfig c;
    c.ssid = SSID;
    c.channel = CHANNEL;
    c.bssid = BSSID;
    c.security = ApSecurity::Wpa2Ccmp;
    c.passphrase = PASSPHRASE;
    c.pmfRequired = true;
    c.beaconIntervalTu = 1000;
    ap_ = std::make_unique<ScriptedAp>(air_, c);
    Bytes noMfpc = STA_RSN;
    noMfpc[20] = 0;
    Bytes auth = Mgmt(0xB0, 1);
    auth.insert(auth.end(), {0, 0, 1, 0, 0, 0});
    Exchange(auth);
    Bytes assoc = Mgmt(0x00, 2);
    assoc.insert(assoc.end(), {0x11, 0x00, 0x0A, 0x00, 0x00, static_cast<uint8_t>(SSID.size())});
    assoc.insert(assoc.end(), SSID.begin(), SSID.end());
    assoc.insert(assoc.end(), noMfpc.begin(), noMfpc.end());
    const std::vector<Bytes> refused = Exchange(assoc);
    ASSERT_EQ(1u, refused.size()) << "no message 1 after a refusal";
    EXPECT_EQ(31, refused[0][26]);
    EXPECT_FALSE(Join(STA_RSN).empty());
}

TEST_F(ScriptedApRsn, TheRekeyIntervalSendsGroupMessage1) {
    ScriptedApConfig c;
    c.ssid = SSID;
    c.channel = CHANNEL;
    c.bssid = BSSID;
    c.security = ApSecurity::Wpa2Ccmp;
    c.passphrase = PASSPHRASE;
    c.rekeyIntervalMs = 3000;
    c.beaconIntervalTu = 100;
    ap_ = std::make_unique<ScriptedAp>(air_, c);
    const qx::platform::Ticks start = qx::platform::ClockNow();
    const auto [ptk, keyData] = FourWay(STA_RSN);
    ASSERT_EQ(48u, ptk.size());
    std::array<uint8_t, 16> tk{};
    std::copy_n(ptk.begin() + 32, 16, tk.begin());
    std::vector<qx::platform::Ticks> rekeys;
    const qx::platform::Ticks end = start + 7000 * MS;
    while (qx::platform::ClockNow() < end)
        for (const qx::sim::HeardFrame& h : air_.WaitHeard(radio_, end)) {
            const Bytes& f = h.frame.bytes;
            if (f.size() < 24 || f[0] != 0x08 || !std::equal(STA.begin(), STA.end(), f.begin() + 4)) continue;
            const auto opened = crypto::CcmpOpen(f, 24, tk);
            if (opened && opened->micGood && opened->frame.size() > 32 && opened->frame[31] == 0x8E) {
                rekeys.push_back(qx::platform::ClockNow() - start);
                // Answer it so that no retransmission follows.
                const std::vector<std::string> g2 =
                    Station({"group2", HexOf(ptk), HexOf(Bytes(opened->frame.begin() + 32, opened->frame.end()))});
                ASSERT_EQ(2u, g2.size()) << g2[0];
                air_.SendAcknowledged(radio_, {CHANNEL, {qx::sim::AirMode::CCK, 0}, 20,
                                               crypto::CcmpSeal(ToDs(BSSID, Cat(SNAP_EAPOL, Hex(g2[0])), 9), 24, tk,
                                                                rekeys.size(), 0)}, 3);
            }
        }
    // Every 3 s of the clock.
    EXPECT_EQ((std::vector<qx::platform::Ticks>{3000 * MS, 6000 * MS}), rekeys);
    EXPECT_EQ(2u, ap_->Handshake(STA).group2Heard);
}

TEST_F(ScriptedApRsn, GroupDataGoesUnderTheGtkOfMessage3) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    ScriptedAp& ap = Start(ApSecurity::Wpa2Ccmp, false);
    const auto [ptk, keyData] = FourWay(STA_RSN);
    ASSERT_EQ(48u, ptk.size());
    // The GTK KDE after the 22-byte RSN element: key id 1 with Tx, reserved, 16 bytes of GTK.
    ASSERT_EQ("dd16000fac010500", keyData.substr(44, 16));
    std::array<uint8_t, 16> gtk{};
    const Bytes g = Hex(keyData.substr(60, 32));
    std::copy(g.begin(), g.end(), gtk.begin());
    const Bytes msdu = Cat(SNAP_TEST, {0x71, 0x72, 0x73});
    for (int i = 0; i < 2; ++i) ap.SendGroupData(HOST, msdu);
    std::vector<Bytes> group;
    const qx::platform::Ticks end = qx::platform::ClockNow() + 20 * MS;
    while (qx::platform::ClockNow() < end)
        for (const qx::sim::HeardFrame& h : air_.WaitHeard(radio_, end))
            if (h.frame.bytes.size() > 24 && h.frame.bytes[0] == 0x08 && h.frame.bytes[4] == 0xFF) group.push_back(h.frame.bytes);
    ASSERT_EQ(2u, group.size());
    for (size_t i = 0; i < group.size(); ++i) {
        const auto opened = crypto::CcmpOpen(group[i], 24, gtk);
        ASSERT_TRUE(opened.has_value());
        EXPECT_TRUE(opened->micGood);
        EXPECT_EQ(1, opened->keyId);
        EXPECT_EQ(i + 1, opened->pn) << "the group PN starts after the RSC of message 3 (0)";
        EXPECT_EQ(msdu, Bytes(opened->frame.begin() + 24, opened->frame.end()));
    }
    const auto rows = Rows({"wlan.da", "llc.type"}, "wlan.fc.protected == 1 && llc.type == 0x88b5 && wlan.da == ff:ff:ff:ff:ff:ff");
    EXPECT_EQ(2u, rows.size()) << "tshark opens them under the GTK it took from message 3";
}

TEST_F(ScriptedApRsn, TheSeedMakesTheNonces) {
    std::vector<Bytes> nonces;
    for (uint64_t seed : {7, 7, 8}) {
        Start(ApSecurity::Wpa2Ccmp, false, seed);
        const Bytes msg1 = Join(STA_RSN);
        ASSERT_GE(msg1.size(), 49u);
        nonces.emplace_back(msg1.begin() + 17, msg1.begin() + 49);
        ap_.reset();
    }
    EXPECT_EQ(nonces[0], nonces[1]);
    EXPECT_NE(nonces[0], nonces[2]);
    EXPECT_NE(Bytes(32, 0), nonces[0]);
}

}  // namespace
