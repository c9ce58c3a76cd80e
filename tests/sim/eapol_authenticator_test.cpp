// The access point's authenticator against a station written in Python from 802.11
// (tests/sim/fixtures/eapol_station.py: hashlib, hmac and the cryptography package): the
// WPA2-PSK 4-way handshake with the GTK and, under PMF, the IGTK in message 3, a group rekey,
// the WPA-PSK 4-way and group handshakes with descriptor 254 and RC4 key data; station
// frames with a bad MIC, a stale counter or lengths that do not fit change nothing; an
// unanswered message goes again with a new counter, then the handshake fails; a repeated
// message 3 is answered without a new PTK.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sim/peers/eapol_authenticator.h"
#include "tests/sim/eapol_station_support.h"
#include "tests/support/tshark_support.h"

namespace {

using eapol_station::Hex;
using eapol_station::HexOf;
using eapol_station::Station;
using Bytes = std::vector<uint8_t>;
using qx::sim::AuthenticatorState;
using qx::sim::EapolAuthenticator;
constexpr qx::platform::Ticks MS = qx::platform::kTicksPerMs;

const Bytes AA = {0x02, 0x51, 0x00, 0x00, 0x00, 0x01};
const Bytes SPA = {0x02, 0x5A, 0x00, 0x00, 0x00, 0x02};
const std::string SNONCE = std::string(62, '5') + "01";
// RSN element: version 1, CCMP group and pairwise, PSK, capabilities MFPC.
const Bytes RSN_ELEMENT = {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F,
                           0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x80, 0x00};
// WPA element: OUI 00-50-F2 type 1, version 1, TKIP group and pairwise, PSK.
const Bytes WPA_ELEMENT = {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02,
                           0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02};

struct Rig {
    qx::sim::AuthenticatorConfig config;
    qx::sim::ApGroupKeys group;
    uint8_t counter = 0;
    std::unique_ptr<EapolAuthenticator> auth;
    std::string pmk;

    Rig(bool rsn, bool pmf, bool ccmp) {
        pmk = Station({"pmk", "lab-passphrase", "qx-ap"}).at(0);
        config.rsn = rsn;
        config.ccmp = ccmp;
        config.pmk = Hex(pmk);
        std::copy(AA.begin(), AA.end(), config.aa.begin());
        std::copy(SPA.begin(), SPA.end(), config.spa.begin());
        config.apElement = rsn ? RSN_ELEMENT : WPA_ELEMENT;
        config.tries = 3;
        group.gtk.assign(ccmp ? 16 : 32, 0);
        for (size_t i = 0; i < group.gtk.size(); ++i) group.gtk[i] = static_cast<uint8_t>(0xA0 + i);
        group.gtkIndex = rsn ? 1 : 2;
        if (pmf) group.igtk.assign(16, 0x6B);
        group.ipn = 0x0203;
        // A counting source: every byte it gives differs from the one before.
        auth = std::make_unique<EapolAuthenticator>(config, [this](uint8_t* out, size_t n) {
            for (size_t i = 0; i < n; ++i) out[i] = counter++;
        });
    }
    std::vector<std::string> Msg2(const Bytes& msg1) {
        return Station({"msg2", pmk, HexOf(AA), HexOf(SPA), SNONCE, HexOf(msg1), HexOf(config.apElement)});
    }
};

// The 4-way handshake up to message 3: message 2 and the PTK from the station, message 3.
struct FourWay {
    Bytes msg1, msg2, ptk, msg3;
};
FourWay RunToMessage3(Rig& r) {
    FourWay w;
    w.msg1 = r.auth->Start(r.group, 0);
    const std::vector<std::string> two = r.Msg2(w.msg1);
    EXPECT_EQ(2u, two.size()) << (two.empty() ? "" : two[0]);
    if (two.size() < 2) return w;
    w.msg2 = Hex(two[0]);
    w.ptk = Hex(two[1]);
    const std::vector<Bytes> answer = r.auth->Receive(w.msg2, r.group, 10 * MS);
    EXPECT_EQ(1u, answer.size());
    if (!answer.empty()) w.msg3 = answer[0];
    return w;
}

TEST(EapolAuthenticator, Wpa2HandshakeDeliversGtkAndIgtkAndARekey) {
    for (bool pmf : {false, true}) {
        SCOPED_TRACE(pmf ? "PMF" : "no PMF");
        Rig r(true, pmf, true);
        FourWay w = RunToMessage3(r);
        ASSERT_FALSE(w.msg3.empty());
        // Message 1: EAPOL version 1 (as the real captures' access points send it), RSN
        // descriptor, version 2 with pairwise and ack, key length 16, counter 1.
        EXPECT_EQ(1, w.msg1[0]);
        EXPECT_EQ(2, w.msg1[4]);
        EXPECT_EQ((Bytes{0x00, 0x8A, 0x00, 0x10}), Bytes(w.msg1.begin() + 5, w.msg1.begin() + 9));
        EXPECT_EQ(1, w.msg1[16]);
        // Message 3: install, ack, MIC, secure, encrypted key data; counter 2; the RSC of the GTK.
        EXPECT_EQ((Bytes{0x13, 0xCA}), Bytes(w.msg3.begin() + 5, w.msg3.begin() + 7));
        EXPECT_EQ(2, w.msg3[16]);
        EXPECT_FALSE(r.auth->PtkInstalled()) << "installed only on message 4";

        const std::vector<std::string> four = Station({"msg4", HexOf(w.ptk), HexOf(w.msg3)});
        ASSERT_EQ(2u, four.size()) << four[0];
        // Key data: the beacon's RSN element, the GTK KDE (key id 1, Tx), the IGTK KDE (key id 4,
        // IPN 0x0203) under PMF, then 0xDD and zeros up to a multiple of 8.
        Bytes expected = RSN_ELEMENT;
        expected.insert(expected.end(), {0xDD, 0x16, 0x00, 0x0F, 0xAC, 0x01, 0x05, 0x00});
        expected.insert(expected.end(), r.group.gtk.begin(), r.group.gtk.end());
        if (pmf) {
            expected.insert(expected.end(), {0xDD, 0x1C, 0x00, 0x0F, 0xAC, 0x09, 0x04, 0x00, 0x03, 0x02, 0, 0, 0, 0});
            expected.insert(expected.end(), 16, 0x6B);
        }
        if (expected.size() % 8 != 0) {
            expected.push_back(0xDD);
            while (expected.size() % 8 != 0) expected.push_back(0);
        }
        EXPECT_EQ(HexOf(expected), four[1]);

        EXPECT_TRUE(r.auth->Receive(Hex(four[0]), r.group, 20 * MS).empty());
        EXPECT_TRUE(r.auth->PtkInstalled());
        EXPECT_EQ(AuthenticatorState::Done, r.auth->State());
        const auto tk = r.auth->Tk();
        EXPECT_EQ(HexOf(Bytes(w.ptk.begin() + 32, w.ptk.begin() + 48)), HexOf(Bytes(tk.begin(), tk.end())));

        // A group rekey: new GTK at key id 2, in group message 1 under the KEK.
        r.group.gtk.assign(16, 0x77);
        r.group.gtkIndex = 2;
        const std::optional<Bytes> g1 = r.auth->Rekey(r.group, 30 * MS);
        ASSERT_TRUE(g1.has_value());
        EXPECT_EQ((Bytes{0x13, 0x82}), Bytes(g1->begin() + 5, g1->begin() + 7));
        const std::vector<std::string> g2 = Station({"group2", HexOf(w.ptk), HexOf(*g1)});
        ASSERT_EQ(2u, g2.size()) << g2[0];
        EXPECT_EQ(0, g2[1].find("dd16000fac010600" + std::string(32, '7'))) << g2[1];
        EXPECT_TRUE(r.auth->Receive(Hex(g2[0]), r.group, 40 * MS).empty());
        EXPECT_EQ(AuthenticatorState::Done, r.auth->State());
        const qx::sim::HandshakeRecord& rec = r.auth->Record();
        EXPECT_EQ(0, rec.msg1);
        EXPECT_EQ(10 * MS, rec.msg2);
        EXPECT_EQ(10 * MS, rec.msg3);
        EXPECT_EQ(20 * MS, rec.msg4);
        EXPECT_EQ(30 * MS, rec.group1);
        EXPECT_EQ(40 * MS, rec.group2);
        EXPECT_EQ(0u, rec.rejected);
    }
}

TEST(EapolAuthenticator, WpaHandshakeThenGroupHandshakeWithRc4KeyData) {
    Rig r(false, false, false);
    FourWay w = RunToMessage3(r);
    ASSERT_FALSE(w.msg3.empty());
    EXPECT_EQ(254, w.msg1[4]);
    EXPECT_EQ((Bytes{0x00, 0x89, 0x00, 0x20}), Bytes(w.msg1.begin() + 5, w.msg1.begin() + 9));
    EXPECT_EQ((Bytes{0x01, 0xC9}), Bytes(w.msg3.begin() + 5, w.msg3.begin() + 7)) << "no secure bit, key data in clear";
    const std::vector<std::string> four = Station({"msg4", HexOf(w.ptk), HexOf(w.msg3)});
    ASSERT_EQ(2u, four.size()) << four[0];
    EXPECT_EQ(HexOf(WPA_ELEMENT), four[1]);
    const std::vector<Bytes> g1 = r.auth->Receive(Hex(four[0]), r.group, 20 * MS);
    ASSERT_EQ(1u, g1.size()) << "the group handshake follows";
    EXPECT_EQ(AuthenticatorState::WaitGroup2, r.auth->State());
    // Group message 1: version 1, key index 2, ack, MIC, secure; key length 32.
    EXPECT_EQ((Bytes{0x03, 0xA1, 0x00, 0x20}), Bytes(g1[0].begin() + 5, g1[0].begin() + 9));
    const std::vector<std::string> g2 = Station({"group2", HexOf(w.ptk), HexOf(g1[0])});
    ASSERT_EQ(2u, g2.size()) << g2[0];
    EXPECT_EQ(HexOf(r.group.gtk), g2[1]);
    EXPECT_TRUE(r.auth->Receive(Hex(g2[0]), r.group, 30 * MS).empty());
    EXPECT_EQ(AuthenticatorState::Done, r.auth->State());
    // TKIP's PTK: TK, then the authenticator's transmit and receive MIC keys.
    const auto tx = r.auth->TxMicKey();
    const auto rx = r.auth->RxMicKey();
    EXPECT_EQ(HexOf(Bytes(w.ptk.begin() + 48, w.ptk.begin() + 56)), HexOf(Bytes(tx.begin(), tx.end())));
    EXPECT_EQ(HexOf(Bytes(w.ptk.begin() + 56, w.ptk.begin() + 64)), HexOf(Bytes(rx.begin(), rx.end())));
}

TEST(EapolAuthenticator, Wpa2WithTkipUsesVersion1AndRc4KeyData) {
    Rig r(true, false, false);
    FourWay w = RunToMessage3(r);
    ASSERT_FALSE(w.msg3.empty());
    EXPECT_EQ(2, w.msg1[4]) << "RSN descriptor";
    EXPECT_EQ((Bytes{0x00, 0x89, 0x00, 0x20}), Bytes(w.msg1.begin() + 5, w.msg1.begin() + 9)) << "version 1, TKIP length";
    EXPECT_EQ((Bytes{0x13, 0xC9}), Bytes(w.msg3.begin() + 5, w.msg3.begin() + 7));
    EXPECT_NE(Bytes(16, 0), Bytes(w.msg3.begin() + 49, w.msg3.begin() + 65)) << "a key IV for RC4";
    const std::vector<std::string> four = Station({"msg4", HexOf(w.ptk), HexOf(w.msg3)});
    ASSERT_EQ(2u, four.size()) << four[0];
    // RC4 key data is not padded: the element and the GTK KDE of a 32-byte GTK.
    Bytes expected = RSN_ELEMENT;
    expected.insert(expected.end(), {0xDD, 0x26, 0x00, 0x0F, 0xAC, 0x01, 0x05, 0x00});
    expected.insert(expected.end(), r.group.gtk.begin(), r.group.gtk.end());
    EXPECT_EQ(HexOf(expected), four[1]);
    r.auth->Receive(Hex(four[0]), r.group, 20 * MS);
    EXPECT_EQ(AuthenticatorState::Done, r.auth->State());
}

TEST(EapolAuthenticator, StationFramesThatDoNotCheckChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> spoil;
    };
    const Case cases[] = {
        {"flipped MIC", [](Bytes& f) { f[90] ^= 1; }},
        {"flipped nonce (other PTK)", [](Bytes& f) { f[20] ^= 1; }},
        {"stale replay counter", [](Bytes& f) { f[16] = 0; }},
        {"key data length past the frame", [](Bytes& f) { f[98] = static_cast<uint8_t>(f[98] + 8); }},
        {"truncated", [](Bytes& f) { f.resize(90); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(true, false, true);
        const Bytes msg1 = r.auth->Start(r.group, 0);
        const std::vector<std::string> two = r.Msg2(msg1);
        ASSERT_EQ(2u, two.size());
        Bytes msg2 = Hex(two[0]);
        c.spoil(msg2);
        EXPECT_TRUE(r.auth->Receive(msg2, r.group, MS).empty());
        EXPECT_EQ(AuthenticatorState::WaitMsg2, r.auth->State());
        EXPECT_EQ(1u, r.auth->Record().rejected);
        // The good message 2 still goes through.
        EXPECT_EQ(1u, r.auth->Receive(Hex(two[0]), r.group, 2 * MS).size());
    }
    // A message 4 with a bad MIC installs nothing.
    Rig r(true, false, true);
    FourWay w = RunToMessage3(r);
    const std::vector<std::string> four = Station({"msg4", HexOf(w.ptk), HexOf(w.msg3)});
    ASSERT_EQ(2u, four.size());
    Bytes bad = Hex(four[0]);
    bad[81] ^= 0x40;
    r.auth->Receive(bad, r.group, 30 * MS);
    EXPECT_FALSE(r.auth->PtkInstalled());
    r.auth->Receive(Hex(four[0]), r.group, 31 * MS);
    EXPECT_TRUE(r.auth->PtkInstalled());
}

TEST(EapolAuthenticator, PaddingAfterTheEapolFrameIsNotPartOfTheMic) {
    Rig r(true, false, true);
    const Bytes msg1 = r.auth->Start(r.group, 0);
    const std::vector<std::string> two = r.Msg2(msg1);
    ASSERT_EQ(2u, two.size());
    Bytes padded = Hex(two[0]);
    padded.insert(padded.end(), 6, 0);  // as a short frame's padding would leave it
    EXPECT_EQ(1u, r.auth->Receive(padded, r.group, MS).size());
    EXPECT_EQ(0u, r.auth->Record().rejected);
}

TEST(EapolAuthenticator, UnansweredMessagesGoAgainThenTheHandshakeFails) {
    Rig r(true, false, true);
    const Bytes msg1 = r.auth->Start(r.group, 0);
    EXPECT_FALSE(r.auth->Poll(r.group, 999 * MS).has_value()) << "before the timeout";
    const std::optional<Bytes> again = r.auth->Poll(r.group, 1000 * MS);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(2, (*again)[16]) << "a new replay counter";
    EXPECT_EQ(Bytes(msg1.begin() + 17, msg1.begin() + 49), Bytes(again->begin() + 17, again->begin() + 49))
        << "the same ANonce";
    // A message 2 answering the first message 1 is stale now.
    const std::vector<std::string> stale = r.Msg2(msg1);
    EXPECT_TRUE(r.auth->Receive(Hex(stale.at(0)), r.group, 1001 * MS).empty());
    EXPECT_TRUE(r.auth->Poll(r.group, 2000 * MS).has_value());
    EXPECT_FALSE(r.auth->Poll(r.group, 3000 * MS).has_value()) << "three tries, then no more";
    EXPECT_EQ(AuthenticatorState::Failed, r.auth->State());
    EXPECT_TRUE(r.auth->Record().failed);
    EXPECT_EQ(3u, r.auth->Record().msg1Sent);
}

TEST(EapolAuthenticator, ARepeatedMessage3IsAnsweredWithoutANewPtk) {
    Rig r(true, true, true);
    FourWay w = RunToMessage3(r);
    const std::vector<std::string> four = Station({"msg4", HexOf(w.ptk), HexOf(w.msg3)});
    ASSERT_EQ(2u, four.size());
    r.auth->Receive(Hex(four[0]), r.group, 20 * MS);
    const auto tk = r.auth->Tk();
    const std::optional<Bytes> again = r.auth->RepeatMessage3(r.group, 30 * MS);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(3, (*again)[16]);
    const std::vector<std::string> four2 = Station({"msg4", HexOf(w.ptk), HexOf(*again)});
    ASSERT_EQ(2u, four2.size()) << four2[0];
    r.auth->Receive(Hex(four2[0]), r.group, 40 * MS);
    EXPECT_EQ(AuthenticatorState::Done, r.auth->State());
    EXPECT_EQ(2u, r.auth->Record().msg4Heard);
    EXPECT_EQ(tk, r.auth->Tk());
}

TEST(EapolAuthenticator, APtkRekeyRunsANewHandshakeAndInstallsItsPtkAtMessage4) {
    for (bool rsn : {true, false}) {
        SCOPED_TRACE(rsn ? "WPA2" : "WPA");
        Rig r(rsn, false, rsn);
        EXPECT_FALSE(r.auth->RekeyPairwise(0).has_value()) << "no PTK to replace yet";
        FourWay w = RunToMessage3(r);
        const std::vector<std::string> four = Station({"msg4", HexOf(w.ptk), HexOf(w.msg3)});
        ASSERT_EQ(2u, four.size()) << four[0];
        r.auth->Receive(Hex(four[0]), r.group, 20 * MS);
        if (!rsn) {
            const std::optional<Bytes> g1 = r.auth->Poll(r.group, 20 * MS + r.config.timeout);
            ASSERT_TRUE(g1.has_value());
            const std::vector<std::string> g2 = Station({"group2", HexOf(w.ptk), HexOf(*g1)});
            ASSERT_EQ(2u, g2.size()) << g2[0];
            r.auth->Receive(Hex(g2[0]), r.group, 2000 * MS);
        }
        ASSERT_EQ(AuthenticatorState::Done, r.auth->State());
        const auto oldTk = r.auth->Tk();

        const std::optional<Bytes> msg1 = r.auth->RekeyPairwise(3000 * MS);
        ASSERT_TRUE(msg1.has_value());
        EXPECT_NE(Bytes(w.msg1.begin() + 17, w.msg1.begin() + 49), Bytes(msg1->begin() + 17, msg1->begin() + 49))
            << "a new ANonce";
        const std::vector<std::string> two = r.Msg2(*msg1);
        ASSERT_EQ(2u, two.size()) << two[0];
        const Bytes ptk2 = Hex(two[1]);
        const std::vector<Bytes> msg3 = r.auth->Receive(Hex(two[0]), r.group, 3010 * MS);
        ASSERT_EQ(1u, msg3.size());
        EXPECT_EQ(oldTk, r.auth->Tk()) << "the old PTK stays until message 4";
        const std::vector<std::string> four2 = Station({"msg4", HexOf(ptk2), HexOf(msg3[0])});
        ASSERT_EQ(2u, four2.size()) << four2[0];
        EXPECT_TRUE(r.auth->Receive(Hex(four2[0]), r.group, 3020 * MS).empty());
        EXPECT_EQ(AuthenticatorState::Done, r.auth->State());
        const auto tk = r.auth->Tk();
        EXPECT_EQ(HexOf(Bytes(ptk2.begin() + 32, ptk2.begin() + 48)), HexOf(Bytes(tk.begin(), tk.end())));
        EXPECT_NE(oldTk, tk);
    }
}

}  // namespace
