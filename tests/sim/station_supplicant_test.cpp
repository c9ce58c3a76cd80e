// The scripted station's PSK supplicant (sim/peers/station_supplicant.h) against the scripted
// access point's authenticator (sim/peers/eapol_authenticator.h): first frame to frame, then
// on the simulated air inside the scripted station and access point.
//   - Every protocol and pairwise cipher: both sides derive one PTK, the GTK of message 3 (WPA2)
//     or of the group handshake (WPA) is in place under its key id; the key information of
//     message 2, message 4 and group message 2 is 802.11's.
//   - A group rekey brings the other key id; a repeated message 3 is answered without a second
//     install; frames with an old counter, a broken MIC or another ANonce change nothing.
//   - Misbehaviour: a bad-MIC message 2 is refused, then a retry joins; repeated message 4 and
//     group message 2, unsigned reports and requests and overlong frames are refused by the
//     authenticator; signed reports verify under the KCK with rising request counters.
//   - On the air: the station joins each network, data both ways under TKIP or CCMP, group
//     frames opened across a rekey; tshark, given only the passphrase, reads the key
//     information and decrypts the data; a replayed or forged frame from the access point, or
//     plain data after message 4, never reaches the station's MSDUs.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/include/byte_order.h"
#include "platform/kernel/clock.h"
#include "sim/air/air.h"
#include "sim/crypto/hashes.h"
#include "sim/peers/eapol_authenticator.h"
#include "sim/peers/scripted_ap.h"
#include "sim/peers/scripted_station.h"
#include "sim/peers/scripted_station_frames.h"
#include "sim/peers/station_supplicant.h"
#include "tests/support/tshark_support.h"

namespace {

namespace eapol = qx::sim::eapol;
using Bytes = std::vector<uint8_t>;
using qx::sim::AirAddress;
using qx::sim::EapolAuthenticator;
using qx::sim::ScriptedStation;
using qx::sim::StationMisbehaviour;
using qx::sim::StationPhase;
using qx::sim::StationSupplicant;

constexpr qx::platform::Ticks MS = qx::platform::kTicksPerMs;
const std::string SSID = "lab";
const std::string PASSPHRASE = "qx-secret-42";
constexpr AirAddress AA{0x02, 0x51, 0x00, 0x00, 0x00, 0x01};
constexpr AirAddress SPA{0x02, 0x5A, 0x00, 0x00, 0x00, 0x02};
constexpr AirAddress HOST{0x02, 0x48, 0x00, 0x00, 0x00, 0x09};

// Elements as 802.11 and the WPA element lay them out: RSN version 1 (group, pairwise, PSK,
// no capabilities) and WPA version 1.
Bytes Rsn(uint8_t group, uint8_t pairwise) {
    return {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC, group, 0x01, 0x00, 0x00, 0x0F,
            0xAC, pairwise, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00};
}
Bytes Wpa(uint8_t group, uint8_t pairwise) {
    return {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, group,
            0x01, 0x00, 0x00, 0x50, 0xF2, pairwise, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02};
}

// tshark's options that decrypt the network's frames from the passphrase and SSID alone.
std::string DecryptOptions() {
    return "-o wlan.enable_decryption:TRUE -o \"uat:80211_keys:\\\"wpa-pwd\\\",\\\"" + PASSPHRASE + ":" + SSID +
           "\\\"\"";
}

uint16_t InfoOf(const Bytes& f) { return GetBe16(f.data() + eapol::KEY_INFO); }
uint64_t ReplayOf(const Bytes& f) { return GetBe64(f.data() + eapol::KEY_REPLAY); }

struct Mode {
    const char* name;
    bool rsn;
    bool ccmp;          // pairwise
    bool groupTkip;
    uint16_t message2, message4, group2;   // key information, from 802.11's bit layout
};
// Version 1 (HMAC-MD5, RC4) with TKIP, 2 (HMAC-SHA1, AES key wrap) with CCMP; message 2
// Pairwise | MIC; message 4 adds Secure under WPA2; group message 2 MIC | Secure (WPA: the key
// id 2 in bits 4-5).
const Mode MODES[] = {
    {"wpa2-ccmp", true, true, false, 0x010A, 0x030A, 0x0302},
    {"wpa2-tkip", true, false, true, 0x0109, 0x0309, 0x0301},
    {"wpa-tkip", false, false, true, 0x0109, 0x0109, 0x0321},
    {"wpa-ccmp (mixed network)", false, true, true, 0x010A, 0x010A, 0x0322},
};

struct Pair {
    qx::sim::AuthenticatorConfig a;
    qx::sim::StationSupplicantConfig s;
    qx::sim::ApGroupKeys group;
    std::unique_ptr<EapolAuthenticator> auth;
    std::unique_ptr<StationSupplicant> sta;
    uint8_t apCounter = 0, staCounter = 0x80;

    explicit Pair(const Mode& m, uint32_t badMic = 0) {
        const std::array<uint8_t, 32> pmk = qx::sim::crypto::PassphrasePmk(PASSPHRASE, SSID);
        const uint8_t groupSuite = m.groupTkip ? 2 : 4, pairwiseSuite = m.ccmp ? 4 : 2;
        a.rsn = s.rsn = m.rsn;
        a.ccmp = s.ccmp = m.ccmp;
        a.pmk = s.pmk = Bytes(pmk.begin(), pmk.end());
        a.aa = s.aa = AA;
        a.spa = s.spa = SPA;
        a.apElement = s.apElement = m.rsn ? Rsn(groupSuite, pairwiseSuite) : Wpa(groupSuite, pairwiseSuite);
        s.ownElement = a.apElement;
        s.badMicMessage2s = badMic;
        a.tries = 3;
        group.gtk.assign(m.groupTkip ? 32 : 16, 0);
        for (size_t i = 0; i < group.gtk.size(); ++i) group.gtk[i] = static_cast<uint8_t>(0xA0 + i);
        group.gtkIndex = 1;
        group.gtkRsc = 7;
        auth = std::make_unique<EapolAuthenticator>(a, [this](uint8_t* o, size_t n) {
            for (size_t i = 0; i < n; ++i) o[i] = apCounter++;
        });
        sta = std::make_unique<StationSupplicant>(s, [this](uint8_t* o, size_t n) {
            for (size_t i = 0; i < n; ++i) o[i] = staCounter++;
        });
    }
    // Carries frames back and forth from `first` until neither side answers; the station's
    // frames are returned in order.
    std::vector<Bytes> Run(const Bytes& first) {
        std::vector<Bytes> fromStation;
        std::vector<Bytes> toStation = {first};
        while (!toStation.empty()) {
            std::vector<Bytes> next;
            for (const Bytes& f : toStation)
                for (const Bytes& answer : sta->Receive(f)) {
                    fromStation.push_back(answer);
                    for (const Bytes& back : auth->Receive(answer, group, 0)) next.push_back(back);
                }
            toStation = next;
        }
        return fromStation;
    }
};

TEST(StationSupplicant, RunsTheHandshakesOfEveryModeToOnePtkAndTheGtk) {
    for (const Mode& m : MODES) {
        SCOPED_TRACE(m.name);
        Pair p(m);
        const std::vector<Bytes> sent = p.Run(p.auth->Start(p.group, 0));
        ASSERT_EQ(m.rsn ? 2u : 3u, sent.size()) << "message 2, message 4 (and WPA's group message 2)";
        EXPECT_EQ(m.message2, InfoOf(sent[0]));
        EXPECT_EQ(m.message4, InfoOf(sent[1]));
        if (!m.rsn) {
            EXPECT_EQ(m.group2 & ~0x0030, InfoOf(sent[2]) & ~0x0030) << "the key id aside";
        }
        EXPECT_EQ(m.rsn ? eapol::DESCRIPTOR_RSN : eapol::DESCRIPTOR_WPA, sent[0][eapol::KEY_DESCRIPTOR]);
        EXPECT_EQ(qx::sim::AuthenticatorState::Done, p.auth->State());
        EXPECT_EQ(0u, p.auth->Record().rejected);
        ASSERT_TRUE(p.sta->Pairwise());
        EXPECT_EQ(p.auth->Tk(), p.sta->Pairwise()->tk);
        if (!m.ccmp) {
            EXPECT_EQ(p.auth->RxMicKey(), p.sta->Pairwise()->txMic) << "the station's transmit key is the AP's receive key";
            EXPECT_EQ(p.auth->TxMicKey(), p.sta->Pairwise()->rxMic);
        }
        ASSERT_TRUE(p.sta->Group(1));
        EXPECT_EQ(p.group.gtk, p.sta->Group(1)->key);
        EXPECT_EQ(7u, p.sta->Group(1)->rsc);
        EXPECT_EQ(1, p.sta->GroupIndex());
        EXPECT_EQ(1u, p.sta->Counts().ptkInstalls);
    }
}

TEST(StationSupplicant, TakesARekeyUnderTheOtherIdAndInstallsNothingTwice) {
    for (const Mode& m : MODES) {
        SCOPED_TRACE(m.name);
        Pair p(m);
        p.Run(p.auth->Start(p.group, 0));
        qx::sim::ApGroupKeys second = p.group;
        second.gtkIndex = 2;
        for (uint8_t& b : second.gtk) b ^= 0x5A;
        p.group = second;
        const std::vector<Bytes> answer = p.Run(*p.auth->Rekey(second, 0));
        ASSERT_EQ(1u, answer.size());
        EXPECT_EQ(m.group2, InfoOf(answer[0]));
        EXPECT_EQ(2, p.sta->GroupIndex());
        EXPECT_EQ(second.gtk, p.sta->Group(2)->key);
        EXPECT_TRUE(p.sta->Group(1)) << "the old key stays for frames still under it";
        EXPECT_EQ(1u, p.auth->Record().group2Heard - (m.rsn ? 0u : 1u));
        // A repeated message 3 is answered, its PTK and GTK not put in place again.
        const uint32_t gtks = p.sta->Counts().gtkInstalls;
        ASSERT_EQ(1u, p.Run(*p.auth->RepeatMessage3(p.group, 0)).size());
        EXPECT_EQ(1u, p.sta->Counts().ptkInstalls);
        EXPECT_EQ(gtks, p.sta->Counts().gtkInstalls);
    }
}

TEST(StationSupplicant, RefusesStaleBrokenOrForeignFramesFromTheAccessPoint) {
    const Mode& m = MODES[0];
    struct Case {
        const char* name;
        void (*spoil)(Bytes&);
    };
    const Case cases[] = {
        {"message 3 with a broken MIC", [](Bytes& f) { f[eapol::KEY_MIC] ^= 1; }},
        {"message 3 with another ANonce", [](Bytes& f) { f[eapol::KEY_NONCE] ^= 1; }},
        {"message 3 with key data past the frame", [](Bytes& f) { PutBe16(f.data() + eapol::KEY_DATA_LENGTH, 400); }},
        {"message 3 with Request set", [](Bytes& f) { f[eapol::KEY_INFO] |= 0x08; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p(m);
        const std::vector<Bytes> two = p.sta->Receive(p.auth->Start(p.group, 0));
        ASSERT_EQ(1u, two.size());
        std::vector<Bytes> three = p.auth->Receive(two[0], p.group, 0);
        ASSERT_EQ(1u, three.size());
        Bytes spoilt = three[0];
        c.spoil(spoilt);
        EXPECT_TRUE(p.sta->Receive(spoilt).empty());
        EXPECT_FALSE(p.sta->PtkInstalled());
        EXPECT_EQ(1u, p.sta->Counts().rejected);
        // The untouched frame still goes through; after it, its counter is stale.
        EXPECT_EQ(1u, p.sta->Receive(three[0]).size());
        EXPECT_TRUE(p.sta->Receive(three[0]).empty()) << "the same counter again";
        EXPECT_EQ(1u, p.sta->Counts().ptkInstalls);
    }
}

TEST(StationSupplicant, MisbehavesAsToldAndTheAuthenticatorChangesNothing) {
    for (const Mode& m : MODES) {
        SCOPED_TRACE(m.name);
        // A first message 2 with a broken MIC is dropped; the repeated message 1 joins.
        Pair p(m, 1);
        EXPECT_TRUE(p.Run(p.auth->Start(p.group, 0)).size() == 1);
        EXPECT_EQ(1u, p.auth->Record().rejected);
        EXPECT_EQ(qx::sim::AuthenticatorState::WaitMsg2, p.auth->State());
        p.Run(*p.auth->Poll(p.group, 2000 * MS));
        ASSERT_EQ(qx::sim::AuthenticatorState::Done, p.auth->State());
        const auto tk = p.auth->Tk();
        const uint32_t heard4 = p.auth->Record().msg4Heard, heardG2 = p.auth->Record().group2Heard;
        // Refused whole by the authenticator: each one more rejection, no key or count moved.
        const std::vector<std::pair<const char*, std::optional<Bytes>>> refused = {
            {"repeated message 4", p.sta->LastMessage4()},
            {"unsigned MIC-failure report", p.sta->MicFailureReport(false)},
            {"unsigned pairwise request", p.sta->KeyRequest(true, false)},
            {"overlong message 4", p.sta->Overlong()},
        };
        for (const auto& [name, frame] : refused) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(frame);
            const uint32_t before = p.auth->Record().rejected;
            EXPECT_TRUE(p.auth->Receive(*frame, p.group, 0).empty());
            EXPECT_EQ(before + 1, p.auth->Record().rejected);
        }
        if (!m.rsn) {
            const uint32_t before = p.auth->Record().rejected;
            EXPECT_TRUE(p.auth->Receive(p.sta->LastGroupMessage2(), p.group, 0).empty());
            EXPECT_EQ(before + 1, p.auth->Record().rejected);
        }
        EXPECT_EQ(tk, p.auth->Tk());
        EXPECT_EQ(heard4, p.auth->Record().msg4Heard);
        EXPECT_EQ(heardG2, p.auth->Record().group2Heard);
        EXPECT_EQ(0u, p.auth->Record().micFailureReports);
        // Unsigned frames carry no MIC bit and a zero MIC.
        const Bytes unsignedReport = *p.sta->MicFailureReport(false);
        EXPECT_EQ(0, InfoOf(unsignedReport) & eapol::KEY_INFO_MIC);
        EXPECT_EQ(Bytes(eapol::MIC_LEN, 0), Bytes(unsignedReport.begin() + eapol::KEY_MIC,
                                                  unsignedReport.begin() + eapol::KEY_MIC + eapol::MIC_LEN));
        // Signed ones verify under the KCK, with a request counter that rises each time.
        const Bytes kck(p.auth->Ptk().begin(), p.auth->Ptk().begin() + eapol::KCK_LEN);
        const Bytes report = *p.sta->MicFailureReport(true);
        const Bytes pairwiseRequest = *p.sta->KeyRequest(true, true);
        const Bytes groupRequest = *p.sta->KeyRequest(false, true);
        const uint16_t v = m.ccmp ? 2 : 1;
        EXPECT_EQ(v | 0x0F08, InfoOf(report)) << "Error, Request, Secure, MIC, pairwise";
        EXPECT_EQ(v | 0x0B08, InfoOf(pairwiseRequest));
        EXPECT_EQ(v | 0x0B00, InfoOf(groupRequest));
        for (const Bytes* f : {&report, &pairwiseRequest, &groupRequest}) EXPECT_TRUE(eapol::MicValid(*f, kck));
        EXPECT_LT(ReplayOf(unsignedReport), ReplayOf(report));
        EXPECT_LT(ReplayOf(report), ReplayOf(pairwiseRequest));
        EXPECT_LT(ReplayOf(pairwiseRequest), ReplayOf(groupRequest));
        EXPECT_TRUE(p.auth->Receive(report, p.group, 0).empty());
        EXPECT_EQ(1u, p.auth->Record().micFailureReports);
        // EAPOL-Start: version 1, type 1, no body.
        EXPECT_EQ((Bytes{1, 1, 0, 0}), StationSupplicant::EapolStart());
    }
}

// ---- on the air ----

class StationSupplicantAir : public ::testing::Test {
protected:
    StationSupplicantAir() : air_(2), listener_(air_.AddRadio("listener", CHANNEL)) {}

    template <typename Done>
    bool RunUntil(Done done, int ms) {
        const qx::platform::Ticks end = qx::platform::ClockNow() + ms * MS;
        while (!done()) {
            if (qx::platform::ClockNow() >= end) return false;
            air_.WaitHeard(listener_, std::min(end, qx::platform::ClockNow() + 10 * MS));
        }
        return true;
    }

    std::unique_ptr<qx::sim::ScriptedAp> StartAp(qx::sim::ApSecurity security) {
        qx::sim::ScriptedApConfig c;
        c.ssid = SSID;
        c.channel = CHANNEL;
        c.bssid = AA;
        c.security = security;
        c.passphrase = PASSPHRASE;
        return std::make_unique<qx::sim::ScriptedAp>(air_, c);
    }
    std::unique_ptr<ScriptedStation> StartStation(bool rsn, bool ccmp, uint32_t badMic = 0) {
        qx::sim::ScriptedStationConfig c;
        c.address = SPA;
        c.ssid = SSID;
        c.channel = CHANNEL;
        c.passphrase = PASSPHRASE;
        c.rsn = rsn;
        c.ccmp = ccmp;
        c.badMicMessage2s = badMic;
        auto sta = std::make_unique<ScriptedStation>(air_, c);
        sta->Join();
        return sta;
    }

    static constexpr uint8_t CHANNEL = 6;
    qx::sim::Air air_;
    qx::sim::RadioId listener_;
};

TEST_F(StationSupplicantAir, JoinsEachNetworkAndPassesProtectedDataAndGroupFramesAcrossARekey) {
    struct Case {
        const char* name;
        qx::sim::ApSecurity security;
        bool rsn, ccmp;
        std::vector<long> keyInfos;   // the station's EAPOL-Keys as tshark reads them
    };
    const Case cases[] = {
        // Message 2, message 4, then group message 2 (WPA: after the 4-way, and after the rekey).
        {"wpa2-ccmp", qx::sim::ApSecurity::Wpa2Ccmp, true, true, {0x010A, 0x030A, 0x0302}},
        {"wpa2-tkip", qx::sim::ApSecurity::Wpa2Tkip, true, false, {0x0109, 0x0309, 0x0301}},
        {"wpa-tkip", qx::sim::ApSecurity::WpaTkip, false, false, {0x0109, 0x0109, 0x0311, 0x0321}},
        {"wpa-wpa2 as WPA2 CCMP", qx::sim::ApSecurity::WpaWpa2Mixed, true, true, {0x010A, 0x030A, 0x0302}},
        {"wpa-wpa2 as WPA TKIP", qx::sim::ApSecurity::WpaWpa2Mixed, false, false, {0x0109, 0x0109, 0x0311, 0x0321}},
    };
    const bool tshark = qx::test::TsharkPresent();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string capture = qx::test::TempCapturePath("station-supplicant-" + std::to_string(&c - cases));
        ASSERT_TRUE(air_.StartCapture(capture));
        auto ap = StartAp(c.security);
        auto sta = StartStation(c.rsn, c.ccmp);
        ASSERT_TRUE(RunUntil([&] { return sta->Status().groupKeys >= 1 && ap->Counts().handshakesCompleted == 1; }, 3000))
            << StationPhaseName(sta->Status().phase);
        EXPECT_GE(sta->Status().secured, sta->Status().associated);
        EXPECT_EQ(1u, sta->KeyCounts().ptkInstalls);
        EXPECT_EQ(1u, ap->Counts().handshakesCompleted);
        // Data both ways: the access point opens each frame and bridges it back protected.
        ScriptedStation::DataPlan plan;
        plan.destination = HOST;
        plan.count = 4;
        EXPECT_EQ(4u, sta->SendData(plan));
        ASSERT_TRUE(RunUntil([&] { return sta->Counts().rxFrames == 4; }, 1000));
        // Group frames under the first GTK, then under the second after a rekey.
        ap->SendGroupData(HOST, qx::sim::station_frames::NumberedMsdu(100, 60));
        ASSERT_TRUE(RunUntil([&] { return sta->Counts().groupOpened == 1; }, 1000));
        ap->RekeyGroup();
        ASSERT_TRUE(RunUntil([&] { return sta->Status().groupKeys == 2; }, 2000));
        EXPECT_EQ(ap->GroupKeys().gtkIndex, sta->Status().groupIndex);
        ap->SendGroupData(HOST, qx::sim::station_frames::NumberedMsdu(101, 60));
        ASSERT_TRUE(RunUntil([&] { return sta->Counts().groupOpened == 2; }, 1000));
        EXPECT_EQ(6u, sta->Counts().rxFrames);
        const qx::sim::ScriptedStationCounts n = sta->Counts();
        EXPECT_EQ(0u, n.undecryptable + n.replays + n.michaelFailures + n.plaintextDropped);
        const qx::sim::ScriptedApCounts a = ap->Counts();
        EXPECT_EQ(0u, a.undecryptable + a.replaysDropped + a.michaelFailures);
        sta.reset();
        ap.reset();
        air_.FlushCapture();
        const auto removeCapture = [&] { std::filesystem::remove(capture); };
        if (!tshark) {
            removeCapture();
            continue;
        }
        const std::string keys = DecryptOptions();
        std::vector<long> infos;
        for (const auto& row : qx::test::TsharkFieldRows(capture, {"wlan_rsna_eapol.keydes.key_info"},
                                                         keys + " -Y \"eapol && wlan.sa == 02:5a:00:00:00:02\""))
            infos.push_back(qx::test::TsharkNumber(row.at("wlan_rsna_eapol.keydes.key_info")));
        EXPECT_EQ(c.keyInfos, infos);
        // Its data decrypts to the numbered MSDUs' Ethertype; nothing malformed.
        const auto data = qx::test::TsharkFieldRows(capture, {"llc.type"},
                                                    keys + " -Y \"wlan.sa == 02:5a:00:00:00:02 && llc.type == 0x88b5\"");
        EXPECT_EQ(4u, data.size());
        EXPECT_TRUE(qx::test::TsharkFieldRows(capture, {"frame.number"}, keys + " -Y _ws.malformed").empty());
        removeCapture();
    }
}

TEST_F(StationSupplicantAir, MisbehavingStationChangesNoKeyOrCountOfTheAccessPoint) {
    const std::string capture = qx::test::TempCapturePath("station-misbehaviour");
    ASSERT_TRUE(air_.StartCapture(capture));
    auto ap = StartAp(qx::sim::ApSecurity::WpaTkip);
    auto sta = StartStation(false, false, 1);
    // The bad-MIC message 2 is dropped; message 1 again after the timeout, then the join.
    ASSERT_TRUE(RunUntil([&] { return ap->Handshake(SPA).group2Heard == 1; }, 5000));
    EXPECT_EQ(1u, ap->Handshake(SPA).rejected);
    EXPECT_EQ(2u, ap->Handshake(SPA).msg1Sent);
    const auto tk = ap->PairwiseKey(SPA);
    const qx::sim::HandshakeRecord before = ap->Handshake(SPA);
    const StationMisbehaviour refused[] = {StationMisbehaviour::ReplayMessage4, StationMisbehaviour::ReplayGroup2,
                                           StationMisbehaviour::UnsignedReport, StationMisbehaviour::UnsignedRequest,
                                           StationMisbehaviour::Overlong};
    for (StationMisbehaviour m : refused) EXPECT_TRUE(sta->Misbehave(m)) << qx::sim::StationMisbehaviourName(m);
    RunUntil([] { return false; }, 100);
    const qx::sim::HandshakeRecord after = ap->Handshake(SPA);
    EXPECT_EQ(before.rejected + 5, after.rejected);
    EXPECT_EQ(before.msg4Heard, after.msg4Heard);
    EXPECT_EQ(before.group2Heard, after.group2Heard);
    EXPECT_EQ(0u, after.micFailureReports);
    EXPECT_EQ(tk, ap->PairwiseKey(SPA));
    // A signed report is taken (protected under the PTK, as every EAPOL frame after message 4).
    EXPECT_TRUE(sta->Misbehave(StationMisbehaviour::SignedReport));
    ASSERT_TRUE(RunUntil([&] { return ap->Handshake(SPA).micFailureReports == 1; }, 500));
    EXPECT_EQ(tk, ap->PairwiseKey(SPA));
    // Five EAPOL-Starts: none is a key frame, none changes a key.
    EXPECT_TRUE(sta->Misbehave(StationMisbehaviour::EapolStartBurst));
    RunUntil([] { return false; }, 100);
    EXPECT_EQ(5u + 1u + qx::sim::EAPOL_START_BURST, sta->Counts().misbehaviours);
    EXPECT_EQ(tk, ap->PairwiseKey(SPA));
    EXPECT_EQ(after.msg4Heard, ap->Handshake(SPA).msg4Heard);
    sta.reset();
    ap.reset();
    air_.FlushCapture();
    if (qx::test::TsharkPresent()) {
        // The station's EAPOL frames as tshark reads them, decrypted with the passphrase: WPA
        // descriptor, version 1 (HMAC-MD5, RC4). Message 2 twice (the first with a broken MIC),
        // message 4, group message 2 (key id 1), their repeats, the unsigned report (Error,
        // Request, pairwise) and request (Request, pairwise), the overlong message 4, the
        // signed report (Secure and MIC added), then five EAPOL-Starts (type 1).
        const auto rows = qx::test::TsharkFieldRows(
            capture, {"eapol.type", "wlan_rsna_eapol.keydes.key_info"},
            DecryptOptions() + " -Y \"eapol && wlan.sa == 02:5a:00:00:00:02\"");
        std::vector<long> infos;
        int starts = 0;
        for (const auto& row : rows) {
            if (qx::test::TsharkNumber(row.at("eapol.type")) == 1) ++starts;
            else infos.push_back(qx::test::TsharkNumber(row.at("wlan_rsna_eapol.keydes.key_info")));
        }
        EXPECT_EQ(5, starts);
        EXPECT_EQ((std::vector<long>{0x0109, 0x0109, 0x0109, 0x0311, 0x0109, 0x0311, 0x0C09, 0x0809, 0x0109, 0x0F09}),
                  infos);
    }
    std::filesystem::remove(capture);
    // Names round-trip.
    for (StationMisbehaviour m : refused)
        EXPECT_EQ(m, qx::sim::StationMisbehaviourFromName(qx::sim::StationMisbehaviourName(m)));
    EXPECT_FALSE(qx::sim::StationMisbehaviourFromName("replay"));
}

// The receive rules on the station's side: a group frame played again is a replay, a frame
// with a flipped ciphertext byte does not open (TKIP: the ICV, CCMP: the MIC), and unprotected
// data after message 4 is dropped; none reaches the station's MSDUs.
TEST_F(StationSupplicantAir, DropsReplayedForgedAndPlaintextFramesFromTheAccessPoint) {
    const std::pair<qx::sim::ApSecurity, bool> cases[] = {{qx::sim::ApSecurity::Wpa2Ccmp, true},
                                                          {qx::sim::ApSecurity::WpaTkip, false}};
    for (const auto& [security, ccmp] : cases) {
        SCOPED_TRACE(ccmp ? "wpa2-ccmp" : "wpa-tkip");
        auto ap = StartAp(security);
        auto sta = StartStation(ccmp, ccmp);
        ASSERT_TRUE(RunUntil([&] { return sta->Status().groupKeys >= 1 && ap->Counts().handshakesCompleted == 1; }, 3000));
        ap->SendGroupData(HOST, qx::sim::station_frames::NumberedMsdu(7, 60));
        // The listener keeps the group frame as it went.
        Bytes group;
        const qx::platform::Ticks end = qx::platform::ClockNow() + 500 * MS;
        while (group.empty() && qx::platform::ClockNow() < end)
            for (const qx::sim::HeardFrame& h : air_.WaitHeard(listener_, end))
                if (h.frame.bytes.size() > 24 && h.frame.bytes[4] == 0xFF && (h.frame.bytes[1] & 0x42) == 0x42)
                    group = h.frame.bytes;
        ASSERT_FALSE(group.empty());
        ASSERT_TRUE(RunUntil([&] { return sta->Counts().groupOpened == 1; }, 500));
        const uint64_t received = sta->Counts().rxFrames;
        const auto play = [&](const Bytes& f) {
            air_.Transmit(listener_, {CHANNEL, {qx::sim::AirMode::CCK, 0}, 20, f});
            RunUntil([] { return false; }, 20);
        };
        play(group);
        EXPECT_TRUE(RunUntil([&] { return sta->Counts().replays == 1; }, 200)) << "the same packet number again";
        Bytes forged = group;
        forged[forged.size() - 12] ^= 0x01;
        forged[22] = static_cast<uint8_t>(forged[22] + 0x10);   // another sequence number
        play(forged);
        EXPECT_TRUE(RunUntil([&] { return sta->Counts().undecryptable == 1; }, 200));
        // Plain data FromDS to the station: dropped once the keys are in place.
        Bytes plain = {0x08, 0x02, 0, 0};
        plain.insert(plain.end(), SPA.begin(), SPA.end());
        plain.insert(plain.end(), AA.begin(), AA.end());
        plain.insert(plain.end(), HOST.begin(), HOST.end());
        plain.insert(plain.end(), {0x40, 0x01});
        const Bytes msdu = qx::sim::station_frames::NumberedMsdu(8, 60);
        plain.insert(plain.end(), msdu.begin(), msdu.end());
        play(plain);
        EXPECT_TRUE(RunUntil([&] { return sta->Counts().plaintextDropped == 1; }, 200));
        EXPECT_EQ(received, sta->Counts().rxFrames);
        EXPECT_EQ(1u, sta->Counts().groupOpened);
    }
}

}  // namespace
