// The soft access point's authentication machines: open system and shared key by configured
// mode, the shared-key challenge (one answer each, one station at a time), sequences out of
// order, a full table (status 17), deauthentication requests found by address, received
// deauthentications, and the answers to data from stations that are not authenticated or
// not associated. Expected frames are written from 802.11.
#include <gtest/gtest.h>

#include <vector>

#include "driver/ap/ap_auth.h"
#include "platform/kernel/irql.h"
#include "tests/ap/ap_auth_rig.h"

namespace {

using namespace ap_test;

struct ModeCase {
    ULONG mode;
    USHORT algorithm;
    USHORT expectedStatus;   // of the answer to sequence 1
    bool challenge;          // the answer carries a challenge
    bool entry;              // the station has an entry afterwards
};

TEST(ApAuth, Sequence1IsAnsweredByTheConfiguredMode) {
    const ModeCase cases[] = {
        {AUTH_MODE_OPEN, 0, 0, false, true},         {AUTH_MODE_SHARED, 0, 13, false, false},
        {AUTH_MODE_AUTO_SWITCH, 0, 0, false, true},  {AUTH_MODE_AUTO_SWITCH, 1, 0, true, true},
        {AUTH_MODE_SHARED, 1, 0, true, true},        {AUTH_MODE_OPEN, 1, 13, false, false},
        {AUTH_MODE_WPA2_PSK, 1, 13, false, false},   {AUTH_MODE_WPA2_PSK, 0, 0, false, true},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " algorithm " << c.algorithm);
        ApRig rig;
        rig->Security.Cfg.AuthMode = c.mode;
        const Bytes sta = Station(1);
        rig.PeerAuth(AuthFrame(sta, c.algorithm, 1));
        const Sent s = rig.One();
        EXPECT_EQ(kAuth, s.Subtype);
        EXPECT_EQ(sta, s.Addr1);
        EXPECT_EQ(kOwn, s.Addr2);
        EXPECT_EQ(kOwn, s.Addr3);
        ASSERT_GE(s.Body.size(), 6u);
        EXPECT_EQ(c.algorithm, Le16At(s.Body, 0));
        EXPECT_EQ(2, AuthSeq(s));
        EXPECT_EQ(c.expectedStatus, AuthStatus(s));
        EXPECT_EQ(c.challenge ? 6u + 2 + 128 : 6u, s.Body.size());
        if (c.challenge) {
            EXPECT_EQ(kEidChallenge, s.Body[6]);
            EXPECT_EQ(128, s.Body[7]);
        }
        MacTableEntry* e = rig.Entry(sta);
        ASSERT_EQ(c.entry, e != nullptr);
        if (e != nullptr) {
            EXPECT_EQ(c.challenge ? SST_NOT_AUTH : SST_AUTH, e->Sst);
            EXPECT_EQ(c.challenge ? 3u : 1u, e->ApAuthState);
            EXPECT_EQ(MAC_TABLE_AP_FIRST_WCID, e->Aid);
        }
    }
}

class SharedKey : public testing::Test {
protected:
    SharedKey() { rig->Security.Cfg.AuthMode = AUTH_MODE_SHARED; }
    // Sequence 1 of `sta`; the challenge text it was sent.
    Bytes Challenge(const Bytes& sta) {
        rig.PeerAuth(AuthFrame(sta, 1, 1));
        const Sent s = rig.One();
        EXPECT_EQ(6u + 2 + 128, s.Body.size());
        if (s.Body.size() != 136) return Bytes(128, 0);
        return Bytes(s.Body.begin() + 8, s.Body.end());
    }
    USHORT Answer(const Bytes& sta, const Bytes& text, bool prot) {
        rig.PeerAuth(AuthFrame(sta, 1, 3, text, prot));
        const Sent s = rig.One();
        EXPECT_EQ(4, AuthSeq(s));
        return AuthStatus(s);
    }
    ApRig rig;
};

TEST_F(SharedKey, TheRightTextProtectedPassesOnceAndIsThenSpent) {
    const Bytes sta = Station(1);
    const Bytes text = Challenge(sta);
    EXPECT_EQ(0, Answer(sta, text, true));
    MacTableEntry* e = rig.Entry(sta);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(SST_AUTH, e->Sst);
    EXPECT_EQ(2u, e->ApAuthState);
    // The same answer again finds no challenge outstanding.
    EXPECT_EQ(1, Answer(sta, text, true));
    EXPECT_EQ(SST_AUTH, rig.Entry(sta)->Sst);
}

TEST_F(SharedKey, AnUnprotectedOrWrongAnswerFailsWith15AndDeletesTheStation) {
    const Bytes sta = Station(1);
    Bytes text = Challenge(sta);
    EXPECT_EQ(15, Answer(sta, text, false));
    EXPECT_EQ(nullptr, rig.Entry(sta));

    text = Challenge(sta);
    text[127] ^= 0x01;
    EXPECT_EQ(15, Answer(sta, text, true));
    EXPECT_EQ(nullptr, rig.Entry(sta));
    EXPECT_EQ(0, rig.Size());
}

TEST_F(SharedKey, InterleavedStationsAnswerTheFirstWith1) {
    const Bytes a = Station(1), b = Station(2);
    const Bytes textA = Challenge(a);
    const Bytes textB = Challenge(b);
    EXPECT_NE(textA, textB);   // each challenge is drawn afresh
    EXPECT_EQ(1, Answer(a, textA, true));
    ASSERT_NE(nullptr, rig.Entry(a));
    EXPECT_EQ(SST_NOT_AUTH, rig.Entry(a)->Sst);
    EXPECT_EQ(0, Answer(b, textB, true));
}

TEST_F(SharedKey, AnAnswerFromAStationWithoutEntryGets1) {
    EXPECT_EQ(1, Answer(Station(7), Bytes(128, 0), true));
    EXPECT_EQ(nullptr, rig.Entry(Station(7)));
}

TEST_F(SharedKey, AShortAnswerIsNotReadPastItsEnd) {
    const Bytes sta = Station(1);
    const Bytes text = Challenge(sta);
    Bytes frame = AuthFrame(sta, 1, 3, text, true);
    frame.resize(24 + 8 + 100);   // the challenge cut short
    rig.PeerAuth(frame);
    EXPECT_TRUE(rig.Frames().empty());
    // The challenge still stands for a whole answer.
    EXPECT_EQ(0, Answer(sta, text, true));
}

TEST(ApAuth, SequencesOutOfOrderAndUnknownAlgorithms) {
    ApRig rig;
    rig->Security.Cfg.AuthMode = AUTH_MODE_AUTO_SWITCH;
    const Bytes sta = Station(3);
    struct Case {
        USHORT alg, seq;
        bool answered;
        USHORT status, answerSeq;
    } cases[] = {{1, 2, true, 14, 3}, {1, 4, true, 14, 5}, {0, 2, true, 14, 3},
                 {2, 1, false, 0, 0}, {0, 3, false, 0, 0}, {1, 5, false, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "algorithm " << c.alg << " sequence " << c.seq);
        rig.PeerAuth(AuthFrame(sta, c.alg, c.seq, c.seq == 2 ? Bytes(128, 1) : Bytes{}));
        std::vector<Bytes> frames = rig.Frames();
        ASSERT_EQ(c.answered ? 1u : 0u, frames.size());
        if (!c.answered) continue;
        const Sent s = Parse(frames[0]);
        EXPECT_EQ(c.status, AuthStatus(s));
        EXPECT_EQ(c.answerSeq, AuthSeq(s));
    }
    EXPECT_EQ(0, rig.Size());
}

// A station that finds the table full is told so (status 17, "cannot handle more stations")
// for either algorithm, rather than left to time out.
TEST(ApAuth, ThirtyStationsFitAndTheThirtyFirstIsRefusedWith17) {
    ApRig rig;
    rig.Ad()->Security.Cfg.AuthMode = AUTH_MODE_AUTO_SWITCH;
    for (UCHAR n = 1; n <= 30; ++n) {
        rig.PeerAuth(AuthFrame(Station(n), 0, 1));
        const Sent s = rig.One();
        EXPECT_EQ(0, AuthStatus(s));
        ASSERT_NE(nullptr, rig.Entry(Station(n)));
        EXPECT_EQ(n + 1, rig.Entry(Station(n))->Aid);
    }
    for (USHORT algorithm : {0, 1}) {
        SCOPED_TRACE(algorithm);
        rig.PeerAuth(AuthFrame(Station(31), algorithm, 1));
        const Sent s = rig.One();
        EXPECT_EQ(kAuth, s.Subtype);
        EXPECT_EQ(Station(31), s.Addr1);
        EXPECT_EQ(algorithm, Le16At(s.Body, 0));
        EXPECT_EQ(2, AuthSeq(s));
        EXPECT_EQ(17, AuthStatus(s));
        EXPECT_EQ(6u, s.Body.size());
        EXPECT_EQ(nullptr, rig.Entry(Station(31)));
        EXPECT_EQ(30, rig.Size());
    }
}

TEST(ApAuth, AnAuthenticationWithAnUnknownWcidFindsTheStationByAddress) {
    ApRig rig;
    const Bytes sta = Station(4);
    MacTableEntry* first = rig.OpenAuth(sta);
    ASSERT_NE(nullptr, first);
    first->Sst = SST_ASSOC;
    for (UCHAR wcid : {UCHAR(100), UCHAR(254), UCHAR(255), UCHAR(7)}) {
        SCOPED_TRACE(testing::Message() << "WCID " << int(wcid));
        rig.PeerAuth(AuthFrame(sta, 0, 1), wcid);
        EXPECT_EQ(0, AuthStatus(rig.One()));
        EXPECT_EQ(1, rig.Size());
        EXPECT_EQ(first, rig.Entry(sta));
        EXPECT_EQ(SST_AUTH, first->Sst);   // authenticating again drops the association
        first->Sst = SST_ASSOC;
    }
}

TEST(ApAuth, ADeauthenticationRequestFindsTheStationByAddress) {
    ApRig rig;
    const Bytes sta = Station(5);
    ASSERT_NE(nullptr, rig.OpenAuth(sta));
    ApStationRequest request;
    std::memcpy(request.Addr, sta.data(), 6);
    request.Reason = 3;
    // Whatever WCID the queue slot held.
    rig.GiveTo(MACHINE_AP_AUTH, AP_AUTH_MSG_MLME_DEAUTH_REQ, &request, sizeof(request), 200);
    const Sent s = rig.One();
    EXPECT_EQ(kDeauth, s.Subtype);
    EXPECT_EQ(sta, s.Addr1);
    EXPECT_EQ((Bytes{3, 0}), s.Body);
    EXPECT_EQ(nullptr, rig.Entry(sta));

    // A station without an entry: nothing at all.
    rig.GiveTo(MACHINE_AP_AUTH, AP_AUTH_MSG_MLME_DEAUTH_REQ, &request, sizeof(request), 2);
    EXPECT_TRUE(rig.Frames().empty());
}

TEST(ApAuth, AReceivedDeauthenticationDeletesTheStationAndSendsNothing) {
    ApRig rig;
    const Bytes sta = Station(6);
    MacTableEntry* e = rig.OpenAuth(sta);
    ASSERT_NE(nullptr, e);
    const UCHAR wcid = UCHAR(e->Aid);
    // Refused: to a group address, too short, a WCID of no entry.
    Bytes group = ReasonFrame(kDeauth, sta, Bytes(6, 0xFF), 3);
    rig.PeerDeauth(group, wcid);
    Bytes shortFrame = ReasonFrame(kDeauth, sta, kOwn, 3);
    shortFrame.pop_back();
    rig.PeerDeauth(shortFrame, wcid);
    rig.PeerDeauth(ReasonFrame(kDeauth, sta, kOwn, 3), 255);
    ASSERT_EQ(e, rig.Entry(sta));

    rig.PeerDeauth(ReasonFrame(kDeauth, sta, kOwn, 3), wcid);
    EXPECT_EQ(nullptr, rig.Entry(sta));
    EXPECT_TRUE(rig.Frames().empty());
}

// The receive path calls these at dispatch level, where a table entry cannot be deleted: the
// deletion goes to the MLME thread, the frame is sent whatever.
TEST(ApAuth, ClassErrorsAtDispatchLevelAnswerAndDeleteThroughTheMlmeThread) {
    struct Case {
        bool entry;
        bool class3;
        UCHAR subtype;
        USHORT reason;
    } cases[] = {{true, false, kDeauth, 6}, {false, false, kDeauth, 6}, {true, true, kDisassoc, 7},
                 {false, true, kDisassoc, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "entry " << c.entry << " class3 " << c.class3);
        ApRig rig;
        const Bytes sta = Station(8);
        if (c.entry) ASSERT_NE(nullptr, rig.OpenAuth(sta));
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        if (c.class3) APClass3ErrorAction(rig.Ad(), sta.data());
        else APClass2ErrorAction(rig.Ad(), sta.data());
        KeLowerIrql(old);
        rig.Drain();
        const Sent s = rig.One();
        EXPECT_EQ(c.subtype, s.Subtype);
        EXPECT_EQ(sta, s.Addr1);
        EXPECT_EQ(c.reason, Le16At(s.Body, 0));
        EXPECT_EQ(nullptr, rig.Entry(sta));
    }
}

TEST(ApAuth, WithoutABufferTheTableChangeStandsButNothingIsSent) {
    ApRig rig("D4BC", 1);
    PUCHAR held = nullptr;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, MlmeAllocateMemory(rig.Ad(), &held));
    rig.PeerAuth(AuthFrame(Station(9), 0, 1));
    EXPECT_TRUE(rig.Frames().empty());
    ASSERT_NE(nullptr, rig.Entry(Station(9)));
    EXPECT_EQ(SST_AUTH, rig.Entry(Station(9))->Sst);
    MlmeFreeMemory(rig.Ad(), held);
}

}  // namespace
