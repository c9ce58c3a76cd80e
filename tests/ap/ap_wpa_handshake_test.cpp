// The authenticator's 4-way handshake against a station whose side is computed from IEEE
// 802.11 here: message content, the port that message 4 opens, and the frames it must not act
// on (each leaves every key, number and count as it was).
#include <gtest/gtest.h>

#include <functional>

#include "driver/ap/ap_wpa_state.h"
#include "tests/ap/ap_wpa_rig.h"

namespace ap_wpa_test {
namespace {

// Plays the station's side of the WPA and WPA2 key exchange against the access point's state
// machine and checks what comes back. Station makes the peer, Associate gives it a table entry,
// Start brings message 1, and an answer handed in with Key makes the next frame appear in Sent.
// Msg2 has to come before Msg4 or Kck, because building it derives the peer's PTK. Sent and Posted
// hand over what has gathered since the last read, so the tests read them between steps to keep
// old output out of the next count.
Peer Station(UCHAR n, bool wpa2 = true, bool aes = true) {
    Peer p;
    p.Addr = Sta(n);
    p.Wpa2 = wpa2;
    p.Aes = aes;
    return p;
}

TEST(ApWpaHandshake, Wpa2CcmpStationGetsItsKeysAndItsPortOpensAtMessage4) {
    WpaRig rig;
    Peer p = Station(2);
    MacTableEntry* e = rig.Associate(p);
    rig.Start(p);
    std::vector<Eapol> s = rig.Sent();
    ASSERT_EQ(1u, s.size());
    EXPECT_EQ(p.Addr, s[0].Dest);
    // 0x008A is descriptor version 2 (0x0002), pairwise (0x0008) and ack (0x0080). The MIC bit is
    // clear, since the two sides share no PTK yet.
    EXPECT_EQ(0x008A, s[0].Info());
    EXPECT_EQ(2, s[0].Frame[4]);
    EXPECT_EQ(16, Be16(s[0].Frame, kKeyLen));
    EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0, 0, 1}), s[0].Replay());
    // 95 bytes is the fixed part of a key descriptor, so this length leaves no room for key data.
    EXPECT_EQ(95, Be16(s[0].Frame, 2));
    EXPECT_EQ(0u, s[0].Data().size());

    rig.Key(p, rig.Msg2(p, s[0]));
    s = rig.Sent();
    ASSERT_EQ(1u, s.size());
    const Eapol& m3 = s[0];
    // 0x13CA adds install (0x0040), MIC (0x0100), secure (0x0200) and encrypted key data (0x1000)
    // to the 0x008A of message 1.
    EXPECT_EQ(0x13CA, m3.Info());
    EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0, 0, 2}), m3.Replay());
    EXPECT_EQ(151, Be16(m3.Frame, 2)) << "48 bytes of key data wrapped to 56";
    // The MIC covers the whole EAPOL frame with its own field set to zero, so it is worked out on
    // a copy with those 16 bytes cleared. HMAC-SHA1 gives 20 bytes, of which the frame carries the
    // first 16.
    const Bytes mic = sc::HmacSha1(p.Kck(), [&] {
        Bytes z = m3.Frame;
        std::fill(z.begin() + kMicAt, z.begin() + kMicAt + 16, 0);
        return z;
    }());
    EXPECT_EQ(Slice(mic, 0, 16), Slice(m3.Frame, kMicAt, 16));
    const Bytes plain = rig.Unwrapped(p, m3);
    // The 48 bytes are the RSN element (2 + 20), the group key's header (8), the key (16) and two
    // bytes of padding, 0xDD and 0, which bring 46 up to a multiple of 8 for the key wrap.
    ASSERT_EQ(48u, plain.size());
    Bytes rsn = {48, 20};
    const Bytes body = RsnBody(kCcmp, kCcmp);
    rsn.insert(rsn.end(), body.begin(), body.end());
    EXPECT_EQ(rsn, Slice(plain, 0, 22));
    // Length 22 counts the OUI and type (4), the key index and a reserved byte (2) and the 16-byte
    // key. The index here is 1.
    EXPECT_EQ(Bytes({221, 22, 0x00, 0x0F, 0xAC, 1, 1, 0}), Slice(plain, 22, 8));
    EXPECT_EQ(Slice(rig.ExpectedGtk(), 0, 16), Slice(plain, 30, 16));
    EXPECT_EQ(Bytes({221, 0}), Slice(plain, 46, 2));
    EXPECT_EQ(1u, rig.CountPosted(INTCMD_GROUP_KEY));
    EXPECT_EQ(WPA_802_1X_PORT_NOT_SECURED, e->PortSecured) << "no data before message 4";

    rig.Key(p, rig.Msg4(p, m3));
    EXPECT_EQ(WPA_802_1X_PORT_SECURED, e->PortSecured);
    EXPECT_EQ(0u, e->PrivacyFilter);
    EXPECT_EQ(APWPA_STATE_PTK_DONE, e->WpaState);
    EXPECT_EQ(1u, e->KeyHandshakeDone);
    const auto posted = rig.Posted();
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(INTCMD_PEER_KEY, posted[0].first);
    // A PTK holds the KCK in bytes 0 to 15, the KEK in 16 to 31 and the TK from 32 on; the command
    // carries the TK after 4 leading bytes.
    EXPECT_EQ(Slice(p.Ptk, 32, 16), Slice(posted[0].second, 4, 16)) << "TK of the station's PTK";
    EXPECT_EQ(CIPHER_AES, e->PairwiseKey.CipherAlg);
    EXPECT_FALSE(machine_rig::Armed(e->RetryTimer));
}

TEST(ApWpaHandshake, WpaTkipStationGetsTheElementInClearThenTheGroupKey) {
    WpaRig rig(AUTH_MODE_WPA_PSK, ENCRYPTION_TKIP_ENABLED);
    Peer p = Station(3, false, false);
    MacTableEntry* e = rig.Associate(p);
    rig.Start(p);
    std::vector<Eapol> s = rig.Sent();
    ASSERT_EQ(1u, s.size());
    EXPECT_EQ(0x0089, s[0].Info());
    EXPECT_EQ(254, s[0].Frame[4]);
    rig.Key(p, rig.Msg2(p, s[0]));
    s = rig.Sent();
    ASSERT_EQ(1u, s.size());
    // 0x01C9 is version 1, pairwise, install, ack and MIC. The secure and encrypted bits stay
    // clear, as WPA's message 3 carries no group key.
    EXPECT_EQ(0x01C9, s[0].Info());
    EXPECT_EQ(p.Element, s[0].Data());
    EXPECT_EQ(Bytes(8, 0), Slice(s[0].Frame, kRsc, 8));
    rig.Key(p, rig.Msg4(p, s[0]));
    s = rig.Sent();
    ASSERT_EQ(1u, s.size()) << "group message 1 follows message 4";
    EXPECT_EQ(0x0391, s[0].Info()) << "MIC, secure, ack, group key index 1";
    // A TKIP group key is 32 bytes, a 16-byte temporal key and two 8-byte Michael keys. Here it
    // starts at byte 0 of the key data, with no header.
    EXPECT_EQ(Slice(rig.ExpectedGtk(), 0, 32), rig.Arc4Plain(p, s[0]));
    // Message 4 alone doesn't finish a WPA station: the handshake counts as done only after its
    // answer to the group message.
    EXPECT_EQ(0u, e->KeyHandshakeDone);
    rig.Key(p, rig.GroupMsg2(p, s[0]));
    EXPECT_EQ(1u, e->KeyHandshakeDone);
}

// ARC4 key data never shares a key stream: every frame has its own non-zero key IV.
TEST(ApWpaHandshake, Wpa2TkipKeyDataFramesCarryDistinctNonZeroKeyIvs) {
    WpaRig rig(AUTH_MODE_WPA2_PSK, ENCRYPTION_TKIP_ENABLED);
    Peer p = Station(4, true, false);
    rig.Associate(p);
    const Eapol m3 = rig.Handshake(p);
    EXPECT_NE(Bytes(16, 0), m3.Iv());
    ASSERT_TRUE(ApWpaGroupRekey(rig.Ad()));
    std::vector<Eapol> s = rig.Sent();
    ASSERT_EQ(1u, s.size());
    EXPECT_NE(Bytes(16, 0), s[0].Iv());
    EXPECT_NE(m3.Iv(), s[0].Iv());
    // Under WPA2 the group key sits behind an 8-byte header, so the comparison starts at 8 where
    // the WPA test starts at 0.
    const Bytes plain = rig.Arc4Plain(p, s[0]);
    EXPECT_EQ(Slice(rig.ExpectedGtk(), 0, 32), Slice(plain, 8, 32));
}

// What a frame the authenticator must not act on would change.
struct Snapshot {
    ULONG WpaState;
    USHORT PortSecured;
    Bytes Ptk, Replay, PairwiseKey;
    ULONG MicFailures, Rekeys;
    UCHAR KeyIndex;
    bool operator==(const Snapshot&) const = default;
};
Snapshot Snap(WpaRig& rig, const MacTableEntry& e) {
    // Taking the whole CipherKey as raw bytes catches a change in any of its fields without naming
    // them.
    const auto* key = reinterpret_cast<const UCHAR*>(&e.PairwiseKey);
    return {e.WpaState,
            e.PortSecured,
            Bytes(e.PTK, e.PTK + sizeof(e.PTK)),
            Bytes(e.ReplayCounter, e.ReplayCounter + 8),
            Bytes(key, key + sizeof(CipherKey)),
            rig->Ap.Wpa.MicFailureCount,
            rig->Ap.Wpa.Rekeys,
            rig->Security.Cfg.DefaultKeyIndex};
}

// Frames the authenticator must not act on, each from a station waiting for message 2, for
// message 4, or done: nothing is sent, no key or state changes.
TEST(ApWpaHandshake, ForgedReplayedAndMalformedFramesChangeNothing) {
    enum class At { Msg2, Msg4, Done };
    struct Case {
        const char* name;
        At at;
        std::function<Bytes(WpaRig&, Peer&, const Eapol&)> frame;   // the last frame the AP sent
    };
    const Case cases[] = {
        {"message 2 with a bad MIC", At::Msg2,
         [](WpaRig& r, Peer& p, const Eapol& m1) {
             Bytes f = r.Msg2(p, m1);
             f[kMicAt] ^= 1;
             return f;
         }},
        {"message 2 with an old replay counter", At::Msg2,
         [](WpaRig& r, Peer& p, const Eapol& m1) {
             Eapol old = m1;
             old.Frame[kReplay + 7] = 0;
             return r.Msg2(p, old);
         }},
        {"message 2 whose element is not the association's", At::Msg2,
         [](WpaRig& r, Peer& p, const Eapol& m1) {
             p.Element[p.Element.size() - 3] = 1;   // 802.1X instead of PSK
             return r.Msg2(p, m1);
         }},
        {"message 2 declaring more body than it carries", At::Msg2,
         [](WpaRig& r, Peer& p, const Eapol& m1) {
             Bytes f = r.Msg2(p, m1);
             // Byte 3 is the low byte of the big-endian body length. With a 22-byte element it
             // goes from 117 to 157 while the frame keeps its size.
             f[3] = UCHAR(f[3] + 40);
             return f;
         }},
        {"message 2 longer than the work area", At::Msg2,
         [](WpaRig& r, Peer& p, const Eapol& m1) {
             // Called only for the PTK it derives into the peer; its frame is dropped. The long
             // frame is then signed with the right KCK, so its MIC can't be the reason for
             // refusing it.
             r.Msg2(p, m1);
             return KeyFrame(p, kVer2 | kPairwise | kMic, m1.Replay(), p.SNonce, Bytes(200, 0xDD), p.Kck());
         }},
        {"message 2 in EAPOL version 3", At::Msg2,
         [](WpaRig&, Peer& p, const Eapol& m1) {
             // KeyFrame is handed a finished KCK, so the PTK has to be worked out first. What sets
             // this frame apart from a good message 2 is the EAPOL version in the last argument.
             p.Ptk = sc::PairwiseKeyExpansion(WpaRig::kPmk, Addr6(kOwn), Addr6(p.Addr), m1.Nonce(), p.SNonce, 512);
             return KeyFrame(p, kVer2 | kPairwise | kMic, m1.Replay(), p.SNonce, p.Element, p.Kck(), 3);
         }},
        {"message 2 with descriptor version 1 from an AES station", At::Msg2,
         [](WpaRig&, Peer& p, const Eapol& m1) {
             p.Ptk = sc::PairwiseKeyExpansion(WpaRig::kPmk, Addr6(kOwn), Addr6(p.Addr), m1.Nonce(), p.SNonce, 512);
             return KeyFrame(p, kVer1 | kPairwise | kMic, m1.Replay(), p.SNonce, p.Element, p.Kck());
         }},
        {"message 4 with a bad MIC", At::Msg4,
         [](WpaRig& r, Peer& p, const Eapol& m3) {
             Bytes f = r.Msg4(p, m3);
             f[kMicAt + 3] ^= 0x80;
             return f;
         }},
        {"message 4 with message 1's replay counter", At::Msg4,
         [](WpaRig& r, Peer& p, const Eapol& m3) {
             Eapol old = m3;
             // Message 3 went out with counter 2, so going back to 1 makes the echo stale.
             old.Frame[kReplay + 7] = 1;
             return r.Msg4(p, old);
         }},
        {"message 4 again after the handshake", At::Done,
         [](WpaRig& r, Peer& p, const Eapol& m3) { return r.Msg4(p, m3); }},
        {"unsigned pairwise key request", At::Done,
         [](WpaRig&, Peer& p, const Eapol& m3) {
             Bytes replay = m3.Replay();
             // The last counter the access point used is 2, so 9 is fresh and the replay check
             // can't be what stops the request.
             replay[7] = 9;
             return KeyFrame(p, kVer2 | kPairwise | kMic | kRequest, replay, {}, {}, {});
         }},
        {"unsigned group key request", At::Done,
         [](WpaRig&, Peer& p, const Eapol& m3) {
             Bytes replay = m3.Replay();
             replay[7] = 9;
             return KeyFrame(p, kVer2 | kMic | kRequest, replay, {}, {}, Bytes(16, 0x33));
         }},
        {"unsigned MIC-failure report", At::Done,
         [](WpaRig&, Peer& p, const Eapol& m3) {
             Bytes replay = m3.Replay();
             replay[7] = 9;
             return KeyFrame(p, kVer2 | kMic | kRequest | kError, replay, {}, {}, {});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WpaRig rig;
        Peer p = Station(5);
        MacTableEntry* e = rig.Associate(p);
        rig.Start(p);
        std::vector<Eapol> s = rig.Sent();
        ASSERT_EQ(1u, s.size());
        Eapol last = s[0];
        if (c.at != At::Msg2) {
            rig.Key(p, rig.Msg2(p, last));
            s = rig.Sent();
            ASSERT_EQ(1u, s.size());
            last = s[0];
        }
        if (c.at == At::Done) rig.Key(p, rig.Msg4(p, last));
        rig.Posted();
        // The copy is made after the handshake steps so that it has their PTK, and it takes the
        // changes a case makes to its element or keys.
        Peer forger = p;
        const Bytes frame = c.frame(rig, forger, last);
        // Taken after the frame is built and just before it is delivered, so any difference comes
        // from the machine handling it.
        const Snapshot before = Snap(rig, *e);
        rig.Key(forger, frame);
        EXPECT_TRUE(rig.Sent().empty());
        EXPECT_TRUE(rig.Posted().empty());
        EXPECT_EQ(before, Snap(rig, *e));
    }
}

TEST(ApWpaHandshake, EapolStartFromASecuredStationDoesNothing) {
    WpaRig rig;
    Peer p = Station(6);
    MacTableEntry* e = rig.Associate(p);
    rig.Handshake(p);
    rig.Posted();
    Bytes start = {1, 1, 0, 0};
    rig.Give(MACHINE_AP_WPA, AP_MT2_EAPOL_START, DataFrame(p, start));
    rig.Wait(AP_WPA_RETRY_MS);
    EXPECT_TRUE(rig.Sent().empty());
    EXPECT_EQ(WPA_802_1X_PORT_SECURED, e->PortSecured);
    EXPECT_EQ(APWPA_STATE_PTK_DONE, e->WpaState);
}

// A signed pairwise key request drops the key, closes the port and starts the handshake again;
// a signed group key request gives every station a new group key.
TEST(ApWpaHandshake, SignedRequestsRestartTheHandshakeOrRekeyEveryStation) {
    WpaRig rig;
    Peer a = Station(7);
    Peer b = Station(8);
    MacTableEntry* ea = rig.Associate(a);
    rig.Associate(b);
    const Eapol m3a = rig.Handshake(a);
    rig.Handshake(b);
    rig.Posted();

    Bytes replay = m3a.Replay();
    // The handshake ended on counter 2, and a request has to carry a higher one to be acted on.
    replay[7] = 7;
    rig.Key(a, KeyFrame(a, kVer2 | kMic | kRequest, replay, {}, {}, a.Kck()));
    std::vector<Eapol> s = rig.Sent();
    ASSERT_EQ(2u, s.size()) << "group message 1 to both stations";
    // Bits 4 and 5 of the key information hold the group key index. The handshake handed out index
    // 1, so the new key takes 2.
    EXPECT_EQ(2, (s[0].Info() >> 4) & 3);
    EXPECT_EQ(1u, rig.CountPosted(INTCMD_GROUP_KEY)) << "the new key goes to the chip once";

    // The counter has to move past 7, which the group request used up.
    replay[7] = 8;
    rig.Key(a, KeyFrame(a, kVer2 | kPairwise | kMic | kRequest, replay, {}, {}, a.Kck()));
    s = rig.Sent();
    ASSERT_EQ(1u, s.size());
    EXPECT_EQ(a.Addr, s[0].Dest);
    EXPECT_EQ(0x008A, s[0].Info());
    EXPECT_EQ(WPA_802_1X_PORT_NOT_SECURED, ea->PortSecured);
    EXPECT_EQ(1u, ea->PrivacyFilter);
    EXPECT_EQ(CIPHER_NONE, ea->PairwiseKey.CipherAlg);
    // The same request again is a replay.
    rig.Key(a, KeyFrame(a, kVer2 | kPairwise | kMic | kRequest, replay, {}, {}, a.Kck()));
    EXPECT_TRUE(rig.Sent().empty());
}

// A silent station: message 1 at 0, 1, 2 and 3 s, then a disassociation and a
// deauthentication (reason 7) near 4 s; the entry stays.
TEST(ApWpaHandshake, SilentStationGetsFourMessage1sThenIsSentAway) {
    WpaRig rig;
    Peer p = Station(9);
    rig.Associate(p);
    rig.Start(p);
    ASSERT_EQ(1u, rig.Sent().size());
    for (int i = 1; i <= 3; ++i) {
        // Stopping 1 ms short and then adding it pins the resend to the period: nothing at 999 ms,
        // one frame at 1000.
        rig.Wait(AP_WPA_RETRY_MS - 1);
        EXPECT_TRUE(rig.Sent().empty()) << i;
        rig.Wait(1);
        std::vector<Eapol> s = rig.Sent();
        ASSERT_EQ(1u, s.size()) << i;
        EXPECT_EQ(0x008A, s[0].Info());
        // Each resend takes a new counter: 2, 3 and 4 after the first message's 1.
        EXPECT_EQ(UCHAR(i + 1), s[0].Replay()[7]);
    }
    EXPECT_TRUE(rig.Frames().empty());
    rig.Wait(AP_WPA_RETRY_MS);
    const std::vector<Bytes> frames = rig.Frames();
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(0xA0, frames[0][0]) << "disassociation";
    EXPECT_EQ(0xC0, frames[1][0]) << "deauthentication";
    EXPECT_EQ(7, frames[1][24]);
    EXPECT_NE(nullptr, MacTableLookup(rig.Ad(), p.Addr.data()));
    rig.Wait(10 * AP_WPA_RETRY_MS);
    EXPECT_TRUE(rig.Sent().empty());
}

// Leaving mid-handshake leaves no timer armed, and an expiry posted for a station that has
// left changes nothing.
TEST(ApWpaHandshake, StationLeavingMidHandshakeLeavesNoTimer) {
    WpaRig rig;
    Peer p = Station(10);
    MacTableEntry* e = rig.Associate(p);
    rig.Start(p);
    rig.Sent();
    EXPECT_TRUE(machine_rig::Armed(e->RetryTimer));
    ApWpaTimerMsg stale{};
    stale.Wcid = UCHAR(e->Aid);
    std::memcpy(stale.Addr, p.Addr.data(), 6);
    MacTableReset(rig.Ad());
    EXPECT_EQ(1u, rig.Frames().size()) << "the reset's disassociation";
    EXPECT_FALSE(machine_rig::Armed(e->RetryTimer));
    // Plays an expiry that was already queued when the station left. Its number and address were
    // copied before the reset, and the station they name is no longer in the table.
    rig.GiveTo(MACHINE_AP_WPA, AP_MT2_RETRY_EXPIRED, &stale, sizeof(stale));
    rig.Wait(5 * AP_WPA_RETRY_MS);
    EXPECT_TRUE(rig.Sent().empty());
    EXPECT_TRUE(rig.Frames().empty());
}

}  // namespace
}  // namespace ap_wpa_test
