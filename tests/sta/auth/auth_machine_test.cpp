// The station's authentication machines: open and shared-key exchanges, refusals, the
// time-outs on the virtual clock, the deauthentication senders and deauthentications from
// peers. Expected frames and values come from 802.11 and the machine's design.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "driver/sta/connect/fail_list.h"
#include "driver/sta/upkeep/sta_periodic_steps.h"
#include "sim/air/pcap_file.h"
#include "tests/security/crypto_reference.h"
#include "tests/sta/auth/auth_rig.h"
#include "tests/support/tshark_support.h"

using namespace auth_test;

namespace {

// The three algorithm numbers the machine accepts in these tests. Requests use kOpen and kShared,
// while kNetworkEap appears only as the algorithm of an answer. The neighbouring values 2 and 0x81
// are used below as numbers that must be refused.
constexpr USHORT kOpen = 0, kShared = 1, kNetworkEap = 0x80;
constexpr USHORT kStatusRefused = 13;          // 802.11: algorithm not supported
constexpr USHORT kStatusChallengeFailure = 15; // 802.11: challenge failure
// A typed empty list, because a braced list cannot be passed bare to EXPECT_EQ. Drain and Wait
// return every confirm since the rig was built, not just the new ones, so a later size of 1 means
// that nothing was added.
const std::vector<Confirm> kNone = {};

// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320), bit by bit.
uint32_t Crc32(const Bytes& data) {
    // The register starts with all bits set and is inverted at the end, so empty data yields 0.
    // The test needs both steps to match the check value inside frame 3.
    uint32_t crc = 0xFFFFFFFFu;
    for (UCHAR b : data) {
        crc ^= b;
        // 0u - (crc & 1u) is either 0 or 0xFFFFFFFF, so the polynomial is folded in only when the
        // bit about to be shifted out is 1, without a branch.
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Takes the frame by value, so the caller's copy keeps its length. A length beyond the frame would
// pad it with zeros instead of cutting it.
Bytes Cut(Bytes f, size_t length) {
    f.resize(length);
    return f;
}

// A 30-byte frame 1 from the station to `to` with the given algorithm.
void ExpectFrame1(const Bytes& f, const Bytes& to, USHORT alg) {
    // The size is asserted first because the fixed offsets below would otherwise read past a short
    // frame. A failed ASSERT leaves only this helper, and the calling test runs on.
    ASSERT_EQ(30u, f.size());
    EXPECT_EQ(kSubtypeAuth, SubtypeOf(f));
    EXPECT_EQ(0, f[1]) << "no flags";
    EXPECT_EQ(to, Addr(f, 0));
    EXPECT_EQ(kOwn, Addr(f, 1));
    EXPECT_EQ(to, Addr(f, 2));
    // The body follows the 24-byte header as three little-endian 16-bit fields: algorithm at 24,
    // sequence number at 26, status at 28. 24 + 6 gives the 30 bytes asserted above.
    EXPECT_EQ(alg, Le(f, 24));
    EXPECT_EQ(1, Le(f, 26));
    EXPECT_EQ(0, Le(f, 28));
}

// A 26-byte deauthentication from the station.
void ExpectDeauth(const Bytes& f, const Bytes& to, const Bytes& addr3, USHORT reason) {
    ASSERT_EQ(26u, f.size());
    EXPECT_EQ(kSubtypeDeauth, SubtypeOf(f));
    EXPECT_EQ(to, Addr(f, 0));
    EXPECT_EQ(kOwn, Addr(f, 1));
    // Address 3 has its own parameter because it need not equal the destination: a
    // deauthentication request can name one station while the machine still holds the BSSID of
    // another exchange.
    EXPECT_EQ(addr3, Addr(f, 2));
    EXPECT_EQ(reason, Le(f, 24));
}

// Installs a WEP key and makes it the default, which is the key that frame 3 is encrypted with.
// Call it before the shared-key exchange reaches frame 2.
void SetWepKey(QXMPAdapter* pAd, UCHAR index, const Bytes& key) {
    CipherKey& k = pAd->Security.Cfg.SharedKey[index];
    std::memset(&k, 0, sizeof(k));
    std::memcpy(k.Key, key.data(), key.size());
    k.KeyLen = UCHAR(key.size());
    // Only the length picks the cipher: 5 bytes give WEP64 and any other length WEP128, so callers
    // should pass 5 or 13 bytes.
    k.CipherAlg = key.size() == 5 ? CIPHER_WEP64 : CIPHER_WEP128;
    pAd->Security.Cfg.DefaultKeyIndex = index;
}

// Shared key up to frame 3 sent; returns frame 3.
Bytes SharedKeyToFrame3(AuthRig& rig, const Bytes& challenge) {
    rig.Request(kAp, kShared);
    // Frames hands out what was sent since the last call. Taking frame 1 here leaves frame 3 as
    // the only one in the next call.
    rig.Frames();
    rig.PeerEven(AuthFrame(kAp, kShared, 2, 0, challenge));
    auto frames = rig.Frames();
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    // On failure the caller gets an empty frame, which its own check for 168 bytes then reports.
    EXPECT_EQ(1u, frames.size());
    return frames.empty() ? Bytes{} : frames[0];
}

}  // namespace

// Follows one open exchange from request to confirm, checking state, timer and confirms on both
// sides of frame 2. The confirm must come only with the answer, and the finished exchange must
// leave neither a running timer nor a buffer in use.
TEST(AuthMachine, OpenSystemExchangeConfirmsSuccess) {
    AuthRig rig;
    rig.Request(kAp, kOpen);
    auto frames = rig.Frames();
    ASSERT_EQ(1u, frames.size());
    ExpectFrame1(frames[0], kAp, kOpen);
    EXPECT_EQ(AUTH_WAIT_SEQ2, rig.State());
    EXPECT_TRUE(rig.TimerArmed());
    EXPECT_EQ(0, std::memcmp(kAp.data(), rig->Sta.MlmeAux.Bssid, 6));
    EXPECT_EQ(kOpen, rig->Sta.MlmeAux.Alg);
    EXPECT_EQ(kNone, rig.Drain()) << "nothing confirmed before frame 2";

    rig.PeerEven(AuthFrame(kAp, kOpen, 2, 0));
    EXPECT_EQ(std::vector<Confirm>({{kConfAuth, 0}}), rig.Drain());
    EXPECT_EQ(AUTH_IDLE, rig.State());
    EXPECT_FALSE(rig.TimerArmed());
    EXPECT_TRUE(rig.Frames().empty());
    EXPECT_EQ(0u, rig.BuffersInUse());
    // The one confirm is the success already seen above. A time-out that still fired would add a
    // second one to the list.
    EXPECT_EQ(1u, rig.Wait(1000).size()) << "the cancelled timer posts nothing";
}

TEST(AuthMachine, InteropOuiIsTakenFromEachRequest) {
    struct Case {
        Bytes addr;
        UCHAR expected;
    };
    // The last-but-one address carries 00 1E 58 in its final three bytes and still expects 0, so
    // only the first three octets may be matched. 00 1C F1 and 00 1E 59 differ from listed
    // prefixes in the third octet alone.
    const Case cases[] = {
        {{0x00, 0x1E, 0x58, 0x01, 0x02, 0x03}, 1}, {{0x00, 0x00, 0x11, 0x01, 0x02, 0x03}, 1},
        {{0x00, 0x03, 0x7F, 0x01, 0x02, 0x03}, 1}, {{0x00, 0x40, 0xF4, 0x01, 0x02, 0x03}, 1},
        {{0x00, 0x1C, 0xF0, 0x01, 0x02, 0x03}, 1}, {{0x00, 0x1C, 0xF1, 0x01, 0x02, 0x03}, 0},
        {{0x00, 0x1E, 0x59, 0x00, 0x1E, 0x58}, 0}, {kAp, 0},
    };
    // One rig serves all cases on purpose: the flag set by 00 1C F0 must be cleared again by the
    // request for 00 1C F1 that follows it.
    AuthRig rig;
    for (const Case& c : cases) {
        rig.Request(c.addr, kOpen);
        EXPECT_EQ(c.expected, rig->Sta.Auth.InteropApOui) << int(c.addr[2]);
        // The exchange is completed so that the next request finds the machine idle. A request
        // during a running exchange is confirmed with 83 and starts nothing.
        rig.PeerEven(AuthFrame(c.addr, kOpen, 2, 0));
        ASSERT_EQ(AUTH_IDLE, rig.State());
    }
}

TEST(AuthMachine, MalformedRequestsConfirmInvalidFormatAndSendNothing) {
    struct Case {
        const char* name;
        Bytes addr;
        USHORT alg;
        bool shortRecord;
    };
    const Case cases[] = {
        {"group address", {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, kOpen, false},
        {"broadcast", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kOpen, false},
        {"algorithm 2", kAp, 2, false},
        {"algorithm 0x81", kAp, 0x81, false},
        {"record cut short", kAp, kOpen, true},
    };
    for (const Case& c : cases) {
        AuthRig rig;
        // The short record holds just the six address bytes, without the fields that follow them
        // in a request. It goes through Give because Request builds a whole record.
        if (c.shortRecord)
            rig.Give(MACHINE_AUTH, AUTH_MSG_MLME_AUTH_REQ, Bytes(kAp.begin(), kAp.end()));
        else
            rig.Request(c.addr, c.alg);
        // Status 81 is the driver's own invalid-format code. A new rig per case keeps the list
        // down to this single confirm.
        EXPECT_EQ(std::vector<Confirm>({{kConfAuth, 81}}), rig.Drain()) << c.name;
        EXPECT_EQ(AUTH_IDLE, rig.State()) << c.name;
        EXPECT_TRUE(rig.Frames().empty()) << c.name;
        EXPECT_FALSE(rig.TimerArmed()) << c.name;
    }
}

TEST(AuthMachine, CountermeasuresRefuseTheLastAccessPointUntilTheyEnd) {
    AuthRig rig;
    QXMPAdapter* pAd = rig.Ad();
    // The refusal depends on the last BSSID matching the requested address, so this must be set
    // along with the active flag; the request to kOther below passes while the flag is still 1.
    std::memcpy(pAd->Sta.Link.LastBssid, kAp.data(), 6);
    const ULONG failure = rig.Station().UpTime();
    pAd->Data.RxStats.LastMicFailureTime.Write(failure);
    pAd->Security.TkipCountermeasureActive.Write(1);

    rig.Request(kAp, kOpen);
    EXPECT_EQ(std::vector<Confirm>({{kConfAuth, 83}}), rig.Drain());
    EXPECT_TRUE(rig.Frames().empty()) << "nothing is sent to the last access point";
    EXPECT_EQ(AUTH_IDLE, rig.State());

    rig.Request(kOther, kOpen);   // another access point is not held off
    ASSERT_EQ(1u, rig.Frames().size());
    // Finishes the exchange with kOther, so that the later request to kAp starts from idle and is
    // not turned away as busy, which would also give status 83.
    rig.PeerEven(AuthFrame(kOther, kOpen, 2, 0));

    // The once-a-second work ends the countermeasures 60 s after the MIC failure.
    StaTkipCountermeasureExpiry(pAd, failure + 60001);
    // The time is handed to the expiry step as an argument and the virtual clock does not move.
    // 60001 ms after the failure is just past the 60 s limit, so the flag must now be clear.
    EXPECT_EQ(0, pAd->Security.TkipCountermeasureActive.Read());
    rig.Request(kAp, kOpen);
    auto frames = rig.Frames();
    ASSERT_EQ(1u, frames.size());
    ExpectFrame1(frames[0], kAp, kOpen);
}

// Frames that do not answer the running exchange leave state and timer alone; the time-out
// then sends a reason-6 deauthentication before it confirms.
TEST(AuthMachine, ForeignOrOutOfSequenceFramesWaitForTheTimeout) {
    struct Case {
        const char* name;
        Bytes frame;
    };
    // Each frame breaks one condition for answering an open request to kAp. The cut one keeps 28
    // of its 30 bytes, so algorithm and sequence number are present but the status code is not.
    const Case cases[] = {
        {"another transmitter", AuthFrame(kOther, kOpen, 2, 0)},
        {"sequence 4", AuthFrame(kAp, kShared, 4, 0)},
        {"sequence 1", AuthFrame(kAp, kOpen, 1, 0)},
        {"shared key frame 2 without challenge", AuthFrame(kAp, kShared, 2, 0)},
        {"unknown algorithm", AuthFrame(kAp, 2, 2, 0)},
        {"cut short", Cut(AuthFrame(kAp, kOpen, 2, 0), 28)},
    };
    for (const Case& c : cases) {
        AuthRig rig;
        rig.Request(kAp, kOpen, 500);
        rig.Frames();
        rig.PeerEven(c.frame);
        EXPECT_EQ(AUTH_WAIT_SEQ2, rig.State()) << c.name;
        EXPECT_TRUE(rig.TimerArmed()) << c.name;
        // 499 ms and then 1 ms pin the time-out to exactly 500 ms after the request. It also shows
        // that the ignored frame did not restart the timer.
        EXPECT_EQ(kNone, rig.Wait(499)) << c.name;
        EXPECT_TRUE(rig.Frames().empty()) << c.name;

        EXPECT_EQ(std::vector<Confirm>({{kConfAuth, 16}}), rig.Wait(1)) << c.name << ": 500 ms after frame 1";
        auto frames = rig.Frames();
        ASSERT_EQ(1u, frames.size()) << c.name;
        // After a time-out in the wait for frame 2 the station deauthenticates itself from the
        // access point. The wait for frame 4 behaves differently and sends nothing.
        ExpectDeauth(frames[0], kAp, kAp, 6);
        EXPECT_EQ(AUTH_IDLE, rig.State()) << c.name;
        EXPECT_EQ(0u, rig.BuffersInUse()) << c.name;
    }
}

TEST(AuthMachine, RefusedFrame1EntersTheFailureList) {
    struct Case {
        const char* name;
        USHORT requested;
        Bytes frame2;
        UCHAR keepChannel;
    };
    // The third case carries a challenge along with a refusal: the status must win, so the
    // challenge is not answered. Only the refused open request is expected to set JoinKeepChannel.
    const Case cases[] = {
        {"open", kOpen, AuthFrame(kAp, kOpen, 2, kStatusRefused), 1},
        {"shared key", kShared, AuthFrame(kAp, kShared, 2, kStatusRefused), 0},
        {"shared key, challenge sent all the same", kShared, AuthFrame(kAp, kShared, 2, kStatusRefused, Challenge(1)), 0},
    };
    for (const Case& c : cases) {
        AuthRig rig;
        rig.Request(kAp, c.requested);
        rig.Frames();
        rig.PeerEven(c.frame2);
        EXPECT_EQ(std::vector<Confirm>({{kConfAuth, kStatusRefused}}), rig.Drain()) << c.name;
        EXPECT_TRUE(rig.Frames().empty()) << c.name << ": no frame 3";
        FailList& list = rig->Sta.Cfg.FailList;
        ASSERT_EQ(1, list.Count) << c.name;
        EXPECT_EQ(0, std::memcmp(kAp.data(), list.Entry[0], 6)) << c.name;
        // An entry holds the address in bytes 0 to 5 and the kind of failure in byte 7: 1 for a
        // refusal here, 2 for a drop in the deauthentication tests.
        EXPECT_EQ(1, list.Entry[0][7]) << c.name << ": refused";
        EXPECT_EQ(c.keepChannel, rig->Sta.Scan.JoinKeepChannel) << c.name;
        EXPECT_FALSE(rig.TimerArmed()) << c.name;
    }
}

TEST(AuthMachine, NetworkEapAnswerToSharedKeyConfirmsWithoutFrame3) {
    AuthRig rig;
    rig.Request(kAp, kShared);
    rig.Frames();
    // The answer names another algorithm than the request and brings no challenge, yet its status
    // 0 completes the exchange. A shared-key answer without a challenge would instead be ignored.
    rig.PeerEven(AuthFrame(kAp, kNetworkEap, 2, 0));
    EXPECT_EQ(std::vector<Confirm>({{kConfAuth, 0}}), rig.Drain());
    EXPECT_TRUE(rig.Frames().empty());
    EXPECT_EQ(AUTH_IDLE, rig.State());
}

// Frame 3 read back with OpenSSL RC4 and an independent CRC-32: 168 bytes, protected, the key
// index of the default key, the challenge of frame 2 inside.
TEST(AuthMachine, SharedKeyFrame3CarriesTheChallengeUnderWep) {
    EVP_CIPHER* rc4 = crypto_test::FetchRc4();
    if (rc4 == nullptr) GTEST_SKIP() << "OpenSSL's legacy provider (RC4) cannot be loaded";
    struct Case {
        Bytes key;
        UCHAR index;
    };
    // The cases cover both key lengths and three key indexes, so that a frame built with a fixed
    // index or a fixed key length would fail.
    const Case cases[] = {
        {{0x01, 0x02, 0x03, 0x04, 0x05}, 0},
        {{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0xB5, 0xC6}, 2},
        {{0xFF, 0xEE, 0xDD, 0xCC, 0xBB}, 3},
    };
    for (const Case& c : cases) {
        AuthRig rig;
        SetWepKey(rig.Ad(), c.index, c.key);
        const Bytes challenge = Challenge(UCHAR(0x40 + c.index));
        const Bytes f = SharedKeyToFrame3(rig, challenge);
        // 168 bytes are 24 of header, 4 of IV and key id, 136 of encrypted body and 4 of encrypted
        // check value. The body is 6 bytes of fixed fields, 2 of element header and 128 of
        // challenge.
        ASSERT_EQ(168u, f.size());
        EXPECT_EQ(kSubtypeAuth, SubtypeOf(f));
        EXPECT_EQ(0x40, f[1]) << "Protected Frame bit, nothing else";
        EXPECT_EQ(kAp, Addr(f, 0));
        EXPECT_EQ(kOwn, Addr(f, 1));
        EXPECT_EQ(kAp, Addr(f, 2));
        // The key index sits in the top two bits of the octet: index 2 gives 0x80 and index 3
        // gives 0xC0. The remaining bits must be 0.
        EXPECT_EQ(c.index << 6, f[27]) << "key id octet";

        // WEP seeds RC4 with the three IV bytes from the frame followed by the secret key. The key
        // id octet at 27 is not part of the seed, and the ciphertext starts after it at 28.
        Bytes seed(f.begin() + 24, f.begin() + 27);
        seed.insert(seed.end(), c.key.begin(), c.key.end());
        const Bytes plain = crypto_test::Rc4(rc4, seed, Bytes(f.begin() + 28, f.end()));
        ASSERT_EQ(140u, plain.size());
        EXPECT_EQ(kShared, Le(plain, 0));
        EXPECT_EQ(3, Le(plain, 2));
        EXPECT_EQ(0, Le(plain, 4));
        EXPECT_EQ(16, plain[6]);
        EXPECT_EQ(128, plain[7]);
        EXPECT_EQ(challenge, Bytes(plain.begin() + 8, plain.begin() + 136));
        // The check value covers the 136 plaintext bytes before it and not itself. It is stored
        // with the low byte first, hence the shifts below.
        const Bytes body(plain.begin(), plain.begin() + 136);
        const uint32_t icv = uint32_t(plain[136]) | uint32_t(plain[137]) << 8 | uint32_t(plain[138]) << 16 |
                             uint32_t(plain[139]) << 24;
        EXPECT_EQ(Crc32(body), icv);
        // Sending frame 3 does not confirm anything. The machine stays in this state until frame 4
        // brings the final status.
        EXPECT_EQ(AUTH_WAIT_SEQ4, rig.State());

        rig.PeerEven(AuthFrame(kAp, kShared, 4, 0));
        EXPECT_EQ(std::vector<Confirm>({{kConfAuth, 0}}), rig.Drain());
        EXPECT_EQ(AUTH_IDLE, rig.State());
    }
}

TEST(AuthMachine, TwoFrames3GetDifferentIvs) {
    AuthRig rig;
    SetWepKey(rig.Ad(), 0, {1, 2, 3, 4, 5});
    const Bytes a = SharedKeyToFrame3(rig, Challenge(9));
    // Frame 4 ends the first exchange; without it the second request would only abandon the first
    // and no second frame 3 would be sent.
    rig.PeerEven(AuthFrame(kAp, kShared, 4, 0));
    const Bytes b = SharedKeyToFrame3(rig, Challenge(9));
    ASSERT_EQ(168u, a.size());
    ASSERT_EQ(168u, b.size());
    // Key and challenge are the same both times, so the IV is the only part of the RC4 seed that
    // can differ. A repeated IV would repeat the key stream.
    EXPECT_NE(Bytes(a.begin() + 24, a.begin() + 27), Bytes(b.begin() + 24, b.begin() + 27));
}

TEST(AuthMachine, Frame4RefusalIsConfirmedButNotListed) {
    AuthRig rig;
    SetWepKey(rig.Ad(), 0, {1, 2, 3, 4, 5});
    SharedKeyToFrame3(rig, Challenge(3));
    rig.PeerEven(AuthFrame(kOther, kShared, 4, 0));      // not the access point: ignored
    rig.PeerEven(AuthFrame(kAp, kShared, 2, 0, Challenge(3)));   // not sequence 4: ignored
    EXPECT_EQ(kNone, rig.Drain());
    EXPECT_EQ(AUTH_WAIT_SEQ4, rig.State());
    rig.PeerEven(AuthFrame(kAp, kShared, 4, kStatusChallengeFailure));
    EXPECT_EQ(std::vector<Confirm>({{kConfAuth, kStatusChallengeFailure}}), rig.Drain());
    // A refusal in frame 2 enters the failure list, but one in frame 4 does not. The confirm still
    // carries the access point's status in both cases.
    EXPECT_EQ(0, rig->Sta.Cfg.FailList.Count);
    EXPECT_FALSE(rig.TimerArmed());
}

// Frame 4 is awaited 800 ms on the E1F6 class and 500 ms elsewhere, whatever the request's
// time-out; that time-out sends no deauthentication.
TEST(AuthMachine, Frame4TimeoutFollowsTheChipClassAndSendsNothing) {
    struct Case {
        const char* chip;
        ULONG ms;
    };
    const Case cases[] = {{"D4BC", 500}, {"C3D1", 500}, {"E1F6", 800}, {"E1B5", 800}, {"E1A4", 500}};
    for (const Case& c : cases) {
        AuthRig rig(c.chip);
        SetWepKey(rig.Ad(), 0, {1, 2, 3, 4, 5});
        // The 2000 ms apply to the wait for frame 2 only. They lie well above both expected
        // values, so a machine that reused them for frame 4 would be noticed.
        rig.Request(kAp, kShared, 2000);
        rig.PeerEven(AuthFrame(kAp, kShared, 2, 0, Challenge(5)));
        // Clears frames 1 and 3 out of the rig, so that the check after the time-out sees only
        // what was sent later.
        rig.Frames();
        EXPECT_EQ(c.ms, rig.MsUntilConfirm(3000)) << c.chip;
        EXPECT_EQ(std::vector<Confirm>({{kConfAuth, 16}}), rig.Drain()) << c.chip;
        EXPECT_TRUE(rig.Frames().empty()) << c.chip << ": no deauthentication after frame 3";
        EXPECT_EQ(AUTH_IDLE, rig.State()) << c.chip;
    }
}

// Two requests lead to a single confirm of 83: the second one ends the running exchange and is not
// started itself. The caller has to ask again once the machine is idle.
TEST(AuthMachine, RequestWhileBusyAbandonsTheExchange) {
    AuthRig rig;
    rig.Request(kAp, kOpen, 500);
    rig.Frames();
    rig.Request(kOther, kOpen);
    EXPECT_EQ(std::vector<Confirm>({{kConfAuth, 83}}), rig.Drain());
    EXPECT_EQ(AUTH_IDLE, rig.State());
    EXPECT_TRUE(rig.Frames().empty()) << "the second request sends nothing";
    EXPECT_TRUE(rig.TimerArmed()) << "the abandoned exchange's timer is left running";
    rig.PeerEven(AuthFrame(kAp, kOpen, 2, 0));
    EXPECT_EQ(1u, rig.Drain().size()) << "a late frame 2 is dropped in idle";
    // 600 ms are more than the 500 ms of the abandoned request, so its timer has expired by now.
    // In idle the expiry must neither confirm nor send a deauthentication.
    EXPECT_EQ(1u, rig.Wait(600).size()) << "and so is the late time-out";
    EXPECT_TRUE(rig.Frames().empty()) << "no deauthentication from idle";
}

TEST(AuthMachine, NoMlmeBufferConfirmsNoResource) {
    // Frame 1.
    {
        // The rig is built with a single MLME buffer. Holding it makes the machine's own
        // allocation for frame 1 fail, which must end in 82 with no timer left behind.
        AuthRig rig("D4BC", 1);
        PUCHAR held = nullptr;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, MlmeAllocateMemory(rig.Ad(), &held));
        rig.Request(kAp, kOpen);
        EXPECT_EQ(std::vector<Confirm>({{kConfAuth, 82}}), rig.Drain());
        EXPECT_EQ(AUTH_IDLE, rig.State());
        EXPECT_FALSE(rig.TimerArmed());
        MlmeFreeMemory(rig.Ad(), held);
    }
    // Frame 3.
    {
        // Here the buffer must be free for frame 1 and taken only afterwards, so the order of
        // request, Frames and allocation matters. The failure then falls on frame 3, in the middle
        // of the exchange.
        AuthRig rig("D4BC", 1);
        SetWepKey(rig.Ad(), 0, {1, 2, 3, 4, 5});
        rig.Request(kAp, kShared);
        rig.Frames();   // the ring gave frame 1's buffer back
        PUCHAR held = nullptr;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, MlmeAllocateMemory(rig.Ad(), &held));
        rig.PeerEven(AuthFrame(kAp, kShared, 2, 0, Challenge(2)));
        EXPECT_EQ(std::vector<Confirm>({{kConfAuth, 82}}), rig.Drain());
        EXPECT_EQ(AUTH_IDLE, rig.State());
        EXPECT_TRUE(rig.Frames().empty());
        MlmeFreeMemory(rig.Ad(), held);
    }
}

TEST(AuthDeauthSenders, RequestSendsAndConfirmsWithAddr3OfTheExchange) {
    AuthRig rig;
    std::memcpy(rig->Sta.MlmeAux.Bssid, kAp.data(), 6);
    // The state is written directly, without an exchange, so that the later check for idle proves
    // that the sender itself resets the machine.
    rig.Auth().CurrState.Write(AUTH_WAIT_SEQ2);
    MlmeQueueElem elem = {};
    // The record is six address bytes and a 16-bit reason, low byte first. The element was zeroed,
    // so setting Msg[6] to 3 is enough.
    elem.MsgLen = 8;
    std::memcpy(elem.Msg, kOther.data(), 6);
    elem.Msg[6] = 3;   // reason 3: leaving
    MlmeDeauthReqAction(rig.Ad(), &elem);
    auto frames = rig.Frames();
    ASSERT_EQ(1u, frames.size());
    ExpectDeauth(frames[0], kOther, kAp, 3);
    EXPECT_EQ(std::vector<Confirm>({{kConfDeauth, 0}}), rig.Drain());
    EXPECT_EQ(AUTH_IDLE, rig.State());

    // Address 3 is again the BSSID in MlmeAux, although the frame goes to kOther. This sender
    // works without a request, so the confirm list stays at one entry.
    Cls2errAction(rig.Ad(), kOther.data());
    frames = rig.Frames();
    ASSERT_EQ(1u, frames.size());
    ExpectDeauth(frames[0], kOther, kAp, 6);
    EXPECT_EQ(1u, rig.Drain().size()) << "no confirm for reason 6";
}

TEST(AuthDeauthSenders, WithoutBufferTheRequestConfirmsNoResourceAndReason6GivesUp) {
    AuthRig rig("D4BC", 1);
    PUCHAR held = nullptr;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, MlmeAllocateMemory(rig.Ad(), &held));
    // Starts from a waiting state to show that the request ends in idle even when no frame could
    // be built.
    rig.Auth().CurrState.Write(AUTH_WAIT_SEQ4);
    MlmeQueueElem elem = {};
    elem.MsgLen = 8;
    std::memcpy(elem.Msg, kAp.data(), 6);
    MlmeDeauthReqAction(rig.Ad(), &elem);
    EXPECT_EQ(std::vector<Confirm>({{kConfDeauth, 82}}), rig.Drain());
    EXPECT_EQ(AUTH_IDLE, rig.State());
    Cls2errAction(rig.Ad(), kAp.data());
    EXPECT_EQ(1u, rig.Drain().size());
    EXPECT_TRUE(rig.Frames().empty());
    MlmeFreeMemory(rig.Ad(), held);
}

namespace {

// An infrastructure link to kAp, as link up leaves it.
void LinkTo(AuthRig& rig, const Bytes& ap) {
    QXMPAdapter* pAd = rig.Ad();
    // Write replaces the whole flag word, so exactly these two bits are set. Tests that expect an
    // untouched link compare the word for equality with them.
    pAd->Mlme.OpStatusFlags.Write(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);
    pAd->Sta.Bssid.CopyFrom(ap.data());
}

// Link down removes the lost access point from the scan table unless the radio-off
// disconnect keeps it; keeping it isolates the carrier-detection rule of the deauthentication.
void KeepLostApThroughLinkDown(QXMPAdapter* pAd) { pAd->Mlme.StaPeriodic.RadioOffDisconnect.Write(1); }

void AddScanEntry(QXMPAdapter* pAd, const Bytes& bssid) {
    BssTable& t = pAd->Mlme.ScanTab;
    // Relies on Add returning the count before the increment, which is the index of the first free
    // entry. The scan below reads only entries under the count.
    BssEntry& e = t.Entry[t.BssNr.Add(1)];
    std::memset(&e, 0, sizeof(e));
    std::memcpy(e.Bssid, bssid.data(), 6);
    e.Channel = 6;
}

bool InScanTable(QXMPAdapter* pAd, const Bytes& bssid) {
    const BssTable& t = pAd->Mlme.ScanTab;
    for (ULONG i = 0; i < t.BssNr.Read(); ++i)
        if (std::memcmp(t.Entry[i].Bssid, bssid.data(), 6) == 0) return true;
    return false;
}

// Empties the command queue and returns the LED states in the order they were posted. Other
// commands are freed and dropped, and the state byte has to be read before its command is freed.
std::vector<UCHAR> PostedLeds(QXMPAdapter* pAd) {
    std::vector<UCHAR> out;
    while (InternalCmdElem* e = QXUSBTakeCmd(pAd)) {
        if (e->Command == INTCMD_SET_LED && e->BufferLength == 1) out.push_back(*static_cast<UCHAR*>(e->Buffer));
        QXUSBFreeCmdElem(pAd, e);
    }
    return out;
}

}  // namespace

TEST(AuthPeerDeauth, TheAccessPointOfTheLinkTakesItDown) {
    AuthRig rig;
    QXMPAdapter* pAd = rig.Ad();
    mlme_station::CallTrace calls;
    LinkTo(rig, kAp);
    // A byte is planted in the last counted entry so that the test can tell a wiped cache from one
    // whose count was merely set to 0.
    pAd->Security.Pmkids.Count = 3;
    pAd->Security.Pmkids.Entry[2].Pmkid[0] = 0x77;
    pAd->Ext.AdmissionState = ADMISSION_ADMITTED;
    pAd->Security.Cfg.PortSecured.Write(PORT_SECURED);
    KeepLostApThroughLinkDown(pAd);
    AddScanEntry(pAd, kAp);
    // The last scan is dated now and 20 s then pass, which puts the deauthentication beyond the 10
    // s limit, so an automatic scan is due.
    pAd->Sta.Scan.LastScanStartTime = rig.Station().UpTime();
    rig.Wait(20000);
    const ULONG now = rig.Station().UpTime();

    rig.PeerDeauth(DeauthFrame(kAp, 3));
    EXPECT_EQ(0u, pAd->Mlme.OpStatusFlags.Read() & (OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED)) << "link down";
    EXPECT_EQ(0u, pAd->Security.Pmkids.Count);
    EXPECT_EQ(0, pAd->Security.Pmkids.Entry[2].Pmkid[0]) << "PMKID cache emptied";
    EXPECT_EQ(ADMISSION_NONE, pAd->Ext.AdmissionState);
    EXPECT_EQ(1, pAd->Sta.FailReport.FailReportPending.Read());
    // The report holds the driver's own reason 9, not the 3 from the peer's frame. The next tests
    // show that a reason already held is kept.
    EXPECT_EQ(9, pAd->Sta.FailReport.FailReportReason.Read());
    EXPECT_EQ(now, pAd->Sta.FailReport.FailReportTime.Read());
    EXPECT_TRUE(InScanTable(pAd, kAp)) << "kept without carrier detection";
    EXPECT_EQ(0, pAd->Sta.Cfg.FailList.Count) << "port secured: not a drop";
    EXPECT_EQ(1, calls.Count("MlmeAutoScan"));
    EXPECT_EQ(1, pAd->Sta.Cfg.FastScanRequest);
    EXPECT_EQ(now, pAd->Sta.Scan.LastScanStartTime);
    EXPECT_EQ(0, calls.Count("P2pPeerGroupLeave")) << "Wi-Fi Direct is disabled";
    EXPECT_TRUE(rig.Frames().empty()) << "nothing is sent back";
}

TEST(AuthPeerDeauth, AtMostOneAutomaticScanPerTenSeconds) {
    AuthRig rig;
    QXMPAdapter* pAd = rig.Ad();
    mlme_station::CallTrace calls;
    rig.Wait(20000);
    const ULONG first = rig.Station().UpTime();
    LinkTo(rig, kAp);
    rig.PeerDeauth(DeauthFrame(kAp, 3));
    EXPECT_EQ(1, calls.Count("MlmeAutoScan"));
    EXPECT_EQ(first, pAd->Sta.Scan.LastScanStartTime);

    rig.Wait(5000);
    // Reset by hand, so that a 0 after the second deauthentication proves that it asked for no
    // scan.
    pAd->Sta.Cfg.FastScanRequest = 0;
    LinkTo(rig, kAp);
    rig.PeerDeauth(DeauthFrame(kAp, 3));
    EXPECT_EQ(0u, pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) << "the link goes down all the same";
    EXPECT_EQ(1, calls.Count("MlmeAutoScan")) << "5 s after the first";
    EXPECT_EQ(0, pAd->Sta.Cfg.FastScanRequest);
    // A suppressed scan leaves the time stamp alone. The 10 s therefore count from the last scan
    // and not from the last deauthentication, so repeated link losses cannot postpone it for ever.
    EXPECT_EQ(first, pAd->Sta.Scan.LastScanStartTime);

    // 5000 + 5001 gives 10001 ms since the first scan, just over the limit. The link has to be set
    // up again each time because the previous frame took it down.
    rig.Wait(5001);
    LinkTo(rig, kAp);
    rig.PeerDeauth(DeauthFrame(kAp, 3));
    EXPECT_EQ(2, calls.Count("MlmeAutoScan")) << "more than 10 s after the first";
    EXPECT_EQ(1, pAd->Sta.Cfg.FastScanRequest);
    EXPECT_EQ(rig.Station().UpTime(), pAd->Sta.Scan.LastScanStartTime);
}

TEST(AuthPeerDeauth, ReportReasonCarrierAndFailureListRules) {
    struct Case {
        const char* name;
        UCHAR heldReason;
        UCHAR carrierDetect;
        UCHAR portSecured;
        ULONG authState;
        UCHAR expectedReason;
        bool keptInScanTable;
        bool listed;
    };
    // Each case changes one or two inputs against the plain one. Listing needs both an unsecured
    // port and a running authentication; either alone leaves the list empty. Only carrier
    // detection removes the scan entry, and only a held reason displaces 9.
    const Case cases[] = {
        {"plain", 0, 0, PORT_SECURED, AUTH_IDLE, 9, true, false},
        {"reason held", 1, 0, PORT_SECURED, AUTH_IDLE, 1, true, false},
        {"carrier detection", 0, 1, PORT_SECURED, AUTH_IDLE, 9, false, false},
        {"port open, auth idle", 0, 0, PORT_NOT_SECURED, AUTH_IDLE, 9, true, false},
        {"port open, auth running", 0, 0, PORT_NOT_SECURED, AUTH_WAIT_SEQ2, 9, true, true},
        {"port secured, auth running", 0, 0, PORT_SECURED, AUTH_WAIT_SEQ4, 9, true, false},
    };
    for (const Case& c : cases) {
        AuthRig rig;
        QXMPAdapter* pAd = rig.Ad();
        LinkTo(rig, kAp);
        KeepLostApThroughLinkDown(pAd);
        // kOther goes in first, so the lost access point is not the first entry. The removal must
        // find it by address and leave its neighbour in the table.
        AddScanEntry(pAd, kOther);
        AddScanEntry(pAd, kAp);
        pAd->Sta.FailReport.FailReportReason.Write(c.heldReason);
        pAd->Radio.Cfg.CarrierDetectEnable = c.carrierDetect;
        pAd->Security.Cfg.PortSecured.Write(c.portSecured);
        rig.Auth().CurrState.Write(c.authState);
        rig.PeerDeauth(DeauthFrame(kAp, 1));
        EXPECT_EQ(c.expectedReason, pAd->Sta.FailReport.FailReportReason.Read()) << c.name;
        EXPECT_EQ(c.keptInScanTable, InScanTable(pAd, kAp)) << c.name;
        EXPECT_TRUE(InScanTable(pAd, kOther)) << c.name;
        const FailList& list = pAd->Sta.Cfg.FailList;
        ASSERT_EQ(c.listed ? 1 : 0, list.Count) << c.name;
        if (c.listed) {
            EXPECT_EQ(0, std::memcmp(kAp.data(), list.Entry[0], 6)) << c.name;
            EXPECT_EQ(2, list.Entry[0][7]) << c.name << ": dropped";
        }
    }
}

TEST(AuthPeerDeauth, LedsFollowWpsAndLedMode) {
    struct Case {
        const char* name;
        UCHAR ledMode;
        ULONG wscState;
        UCHAR indication;
        UCHAR hold;
        std::vector<UCHAR> posted;
        UCHAR indicationAfter;
    };
    // Mode 6 posts state 0 only while WPS runs. Mode 9 posts 12 and ends the indication only if it
    // is showing, not held, and WPS is idle. Mode 2 does neither, even with WPS running and the
    // indication on.
    const Case cases[] = {
        {"mode 6, WPS running", 6, 3, 0, 0, {0}, 0},
        {"mode 6, WPS idle", 6, 0, 0, 0, {}, 0},
        // The handler posts state 12, and link down posts it again once the indication is off.
        {"mode 9, indication showing", 9, 0, 1, 0, {12, 12}, 0},
        {"mode 9, indication held", 9, 0, 1, 1, {}, 1},
        {"mode 9, WPS running", 9, 3, 1, 0, {}, 1},
        {"mode 2", 2, 3, 1, 0, {}, 1},
    };
    for (const Case& c : cases) {
        AuthRig rig;
        QXMPAdapter* pAd = rig.Ad();
        LinkTo(rig, kAp);
        // Discards whatever was queued while the rig was set up, so that the comparison sees only
        // commands caused by the deauthentication.
        PostedLeds(pAd);
        pAd->Chip.EepromSettings.LedMode = c.ledMode;
        pAd->Wps.Cfg.WscState = c.wscState;
        pAd->Wps.Ctl.WscLedIndicationActive.Write(c.indication);
        pAd->Wps.Ctl.WscLedCmdHold.Write(c.hold);
        rig.PeerDeauth(DeauthFrame(kAp, 1));
        EXPECT_EQ(c.posted, PostedLeds(pAd)) << c.name;
        EXPECT_EQ(c.indicationAfter, pAd->Wps.Ctl.WscLedIndicationActive.Read()) << c.name;
    }
}

TEST(AuthPeerDeauth, OtherSendersAreIgnoredOrLeaveTheAdhocNetwork) {
    // A station that is not the access point of the link.
    {
        AuthRig rig;
        mlme_station::CallTrace calls;
        LinkTo(rig, kAp);
        rig.PeerDeauth(DeauthFrame(kOther, 3));
        EXPECT_EQ(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, rig->Mlme.OpStatusFlags.Read());
        EXPECT_EQ(0, calls.Count("MlmeAutoScan"));
        EXPECT_EQ(0, rig->Sta.FailReport.FailReportPending.Read());
    }
    // Addressed to a group while management frame protection is off: refused by the check.
    {
        AuthRig rig;
        mlme_station::CallTrace calls;
        LinkTo(rig, kAp);
        rig.PeerDeauth(DeauthFrame(kAp, 3, Bytes(6, 0xFF)));
        EXPECT_EQ(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, rig->Mlme.OpStatusFlags.Read());
        EXPECT_EQ(0, calls.Count("MlmeAutoScan"));
    }
    // Ad hoc: the peer's MAC-table entry goes when its WCID is below 32.
    struct Case {
        UCHAR wcid;
        bool deleted;
    };
    // 31 and 32 stand on either side of the limit, and 255 lies far above it.
    for (const Case c : {Case{1, true}, Case{31, true}, Case{32, false}, Case{255, false}}) {
        AuthRig rig;
        QXMPAdapter* pAd = rig.Ad();
        MacTableInitialize(pAd);
        pAd->Mlme.OpStatusFlags.Write(OP_STATUS_ADHOC_ON | OP_STATUS_MEDIA_CONNECTED);
        MacTableEntry* entry = MacTableInsertEntry(pAd, kOther.data(), FALSE);
        ASSERT_NE(nullptr, entry);
        // For the cases below 32 the frame carries the index that the table really assigned to the
        // peer. The two upper cases pass their number as it is, and the entry must survive.
        const UCHAR wcid = c.wcid < 32 ? UCHAR(entry->Aid) : c.wcid;
        rig.PeerDeauth(DeauthFrame(kOther, 3), wcid);
        EXPECT_EQ(c.deleted, MacTableLookup(pAd, kOther.data()) == nullptr) << int(c.wcid);
        // Losing a peer does not end the ad hoc network: the flags stay as they were, whether or
        // not the entry was deleted.
        EXPECT_EQ(OP_STATUS_ADHOC_ON | OP_STATUS_MEDIA_CONNECTED, pAd->Mlme.OpStatusFlags.Read());
    }
}

TEST(AuthPeerDeauth, WifiDirectBookkeepingOnlyWhileEnabled) {
    AuthRig rig;
    QXMPAdapter* pAd = rig.Ad();
    mlme_station::CallTrace calls;
    // The link belongs to kOther, so the frames from kAp cannot take it down and what changes is
    // the Wi-Fi Direct bookkeeping alone.
    LinkTo(rig, kOther);
    rig.PeerDeauth(DeauthFrame(kAp, 3));
    EXPECT_EQ(0, calls.Count("P2pPeerGroupLeave"));
    EXPECT_EQ(0, pAd->P2p.ConnectRetryCount);

    // Leaving the disabled discovery state is all that separates the second half from the first;
    // the sender and the link are unchanged.
    pAd->P2p.P2pDiscoveryState = P2P_IDLE;
    Bytes frame = DeauthFrame(kAp, 3);
    // The element has an id, a length of 4 and four bytes of content, six bytes in all. They
    // follow the 26-byte frame, so the 6 bytes reported below exclude both the header and the
    // reason code.
    frame.insert(frame.end(), {0xDD, 0x04, 0x50, 0x6F, 0x9A, 0x09});
    rig.PeerDeauth(frame);
    EXPECT_EQ(1, calls.Count("P2pPeerGroupLeave", "of 6 bytes")) << "the body after the reason code";
    EXPECT_EQ(10, pAd->P2p.ConnectRetryCount);
    EXPECT_EQ(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, pAd->Mlme.OpStatusFlags.Read()) << "not the link's AP";
}

TEST(AuthRspMachine, OddSequenceFramesAreDropped) {
    AuthRig rig;
    LinkTo(rig, kAp);
    // Frames 1 and 3 come from stations that want to authenticate with us. This machine answers
    // neither, and the link and the authentication machine must not notice them.
    rig.Give(MACHINE_AUTH_RSP, AUTH_RSP_MSG_PEER_AUTH_ODD, AuthFrame(kAp, kOpen, 1, 0));
    rig.Give(MACHINE_AUTH_RSP, AUTH_RSP_MSG_PEER_AUTH_ODD, AuthFrame(kAp, kShared, 3, 0, Challenge(1)));
    EXPECT_EQ(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, rig->Mlme.OpStatusFlags.Read());
    EXPECT_EQ(AUTH_IDLE, rig.State());
    rig.AuthRsp().CurrState.Write(1);
    // A scan started just now: the link loss queues no automatic scan, whatever the up-time
    // (the clock runs on from earlier tests of the process).
    rig->Sta.Scan.LastScanStartTime = rig.Station().UpTime();
    rig.PeerDeauth(DeauthFrame(kAp, 3));
    EXPECT_EQ(0u, rig->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) << "deauthentication acted on in state 1 too";
    EXPECT_TRUE(rig.Frames().empty());
    // A deauthentication from the peer is handled without any confirm, since no request of ours is
    // waiting for one.
    EXPECT_TRUE(rig.Drain().empty());
}

// tshark reads the station's frames as 802.11 authentication and deauthentication frames and,
// given the key, decrypts frame 3 to the challenge element.
TEST(AuthMachineCapture, TsharkDissectsFrames1And3AndTheDeauthentication) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    AuthRig rig;
    const Bytes key = {0x1F, 0x2E, 0x3D, 0x4C, 0x5B};
    SetWepKey(rig.Ad(), 1, key);
    rig.Request(kAp, kShared);
    // at(0) throws when nothing was sent, so the test fails here instead of reading from an empty
    // list.
    Bytes frame1 = rig.Frames().at(0);
    rig.PeerEven(AuthFrame(kAp, kShared, 2, 0, Challenge(0x21)));
    Bytes frame3 = rig.Frames().at(0);
    rig.Wait(500);   // no frame 4: time-out, no deauthentication after frame 3
    Cls2errAction(rig.Ad(), kAp.data());
    Bytes deauth = rig.Frames().at(0);

    const std::string path = qx::test::TempCapturePath("auth-frames");
    {
        // The writer lives in its own block so that it is gone, and the file finished, before
        // tshark opens the path.
        auto writer = qx::sim::PcapFileWriter::Create(path, qx::sim::LINKTYPE_IEEE802_11);
        ASSERT_NE(nullptr, writer);
        writer->Write(1000, frame1);
        writer->Write(2000, frame3);
        writer->Write(3000, deauth);
    }
    std::string keyHex;
    for (UCHAR b : key) {
        // Two hex digits and the terminating zero. The cast-free %02x works because an unsigned
        // byte is promoted without a sign.
        char two[3];
        std::snprintf(two, sizeof(two), "%02x", b);
        keyHex += two;
    }
    // Hands tshark the key as a table row of type and hex digits, here 1f2e3d4c5b. The quotes of
    // the row are escaped once more because the whole option is itself quoted.
    const std::string options = "-o wlan.enable_decryption:TRUE -o \"uat:80211_keys:\\\"wep\\\",\\\"" + keyHex + "\\\"\"";
    const auto rows = qx::test::TsharkFieldRows(
        path, {"wlan.fc.type_subtype", "wlan.fixed.auth.alg", "wlan.fixed.auth_seq", "wlan.fixed.status_code",
               "wlan.tag.number", "wlan.fixed.reason_code", "wlan.fc.protected"},
        options);
    // Removed before the first assertion on the rows, so a failing check leaves no capture behind.
    std::remove(path.c_str());
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ(0x0b, qx::test::TsharkNumber(rows[0].at("wlan.fc.type_subtype")));
    EXPECT_EQ(1, qx::test::TsharkNumber(rows[0].at("wlan.fixed.auth.alg")));
    EXPECT_EQ(1, qx::test::TsharkNumber(rows[0].at("wlan.fixed.auth_seq")));
    EXPECT_EQ(0x0b, qx::test::TsharkNumber(rows[1].at("wlan.fc.type_subtype")));
    EXPECT_EQ(1, qx::test::TsharkNumber(rows[1].at("wlan.fc.protected")));
    // The sequence number of frame 3 lies in the encrypted body. Reading 3 here requires that
    // tshark accepted the key, unlike the type and the Protected bit, which are in the clear.
    EXPECT_EQ(3, qx::test::TsharkNumber(rows[1].at("wlan.fixed.auth_seq"))) << "decrypted with the key";
    EXPECT_EQ(0, qx::test::TsharkNumber(rows[1].at("wlan.fixed.status_code")));
    EXPECT_EQ(16, qx::test::TsharkNumber(rows[1].at("wlan.tag.number"))) << "the challenge text element";
    EXPECT_EQ(0x0c, qx::test::TsharkNumber(rows[2].at("wlan.fc.type_subtype")));
    EXPECT_EQ(6, qx::test::TsharkNumber(rows[2].at("wlan.fixed.reason_code")));
}
