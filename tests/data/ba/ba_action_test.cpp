// Block-ack negotiation in the action machine: its message table, a peer's ADDBA request
// (accepted, declined, malformed), the answers to this adapter's requests, DELBAs from
// either side, and the ADDBA request, BAR and DELBA frames it sends, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "driver/core/mlme_machines.h"
#include "driver/mlme/action_machine.h"
#include "driver/sta/link/coexistence.h"
#include "driver/sta/link/ht_action.h"
#include "tests/support/ba_action_support.h"

using namespace ba_action_test;

namespace {

constexpr UCHAR AP = 1;       // the access point's WCID in station operation
constexpr UCHAR PEER = 5;     // another peer (a direct link)

// The expected ADDBA response: to `to`, token, status, immediate policy with the TID and the
// window granted, timeout.
Bytes ExpectedResponse(const Bytes& to, UCHAR token, USHORT status, UCHAR tid, USHORT window, USHORT timeout) {
    Bytes f = ActionHeader(to, kOwnAddr, kBssid);
    // Category 3 with action 1 follows the 24-byte header. Token, status, parameter set and
    // timeout bring the frame to 33 bytes, two-byte fields low byte first.
    f.push_back(3);
    f.push_back(1);
    f.push_back(token);
    Le16(&f, status);
    Le16(&f, ParamSet(true, tid, window));
    Le16(&f, timeout);
    return f;
}

// Copies the posted bytes into a structure. If the size differs, the expectation fails and the
// caller gets a zeroed request, so its own comparisons still run without reading past the message.
BaAddbaRequest AddbaRequestOf(const Bytes& msg) {
    BaAddbaRequest r{};
    EXPECT_EQ(msg.size(), sizeof(r));
    if (msg.size() == sizeof(r)) std::memcpy(&r, msg.data(), sizeof(r));
    return r;
}

// Index 0 means the peer has no session for the TID. The result points into the live table, so
// look it up again after a step that may free or replace the session.
const BaRecEntry* RecipientOf(ActionRig& r, UCHAR wcid, UCHAR tid) {
    const UCHAR i = r.Peer(wcid).BaRecIndex[tid];
    return i == 0 ? nullptr : &r.Table().RecEntry[i];
}
// Same lookup on the originator side, but writable, because some tests set the entry's state or
// token directly.
BaOriEntry* OriginatorOf(ActionRig& r, UCHAR wcid, UCHAR tid) {
    const UCHAR i = r.Peer(wcid).BaOriIndex[tid];
    return i == 0 ? nullptr : &r.Table().OriEntry[i];
}

// ---- The machine's table ----

TEST(ActionMachine, EveryMessageReachesItsAction) {
    StateMachineFunc expected[23];
    // Filling the whole list with DropAction first means that a message which gains a handler
    // without being listed below fails the comparison.
    for (StateMachineFunc& f : expected) f = DropAction;
    expected[0] = PeerSpectrumAction;
    expected[3] = PeerBAAction;
    expected[4] = PeerPublicAction;
    expected[7] = PeerHTAction;
    expected[8] = MlmeADDBAAction;
    // Messages 9 and 10 share one handler.
    expected[9] = MlmeDELBAAction;
    expected[10] = MlmeDELBAAction;
    expected[13] = MlmeNoAction;
    expected[21] = PeerVHTAction;
    expected[22] = MlmeVhtOperatingModeNotificationAction;

    ActionRig r;
    StateMachine sm{};
    StateMachineFunc table[ActionCount(ACTION_DIMS)] = {};
    ActionStateMachineInit(r.pAd(), &sm, table);
    EXPECT_EQ(sm.NrState, 1u);
    EXPECT_EQ(sm.NrMsg, 23u);
    // With one state and a base of 0, message n sits at table[n], which the loop below relies on.
    EXPECT_EQ(sm.Base, 0u);
    EXPECT_EQ(sm.CurrState.Read(), 0u);
    for (ULONG msg = 0; msg < 23; ++msg) EXPECT_EQ(table[msg], expected[msg]) << "message " << msg;
}

TEST(ActionMachine, UnknownBlockAckActionIsIgnored) {
    ActionRig r;
    // The header takes bytes 0 to 23, the category is byte 24 and the action byte 25. Changing
    // byte 25 alone leaves a frame that is otherwise a good ADDBA request.
    Bytes f = AddbaRequestFrame(r.Addr(AP), 1, 0, 32, 0, 10);
    f[25] = 3;   // no such block-ack action
    r.Receive(AP, f);
    EXPECT_TRUE(r.Sent().empty());
    EXPECT_EQ(r.Table().NumAsRecipient, 0u);
}

// ---- A peer's ADDBA request ----

TEST(PeerAddbaRequest, AnswerAndSessionFollowTheRequest) {
    // One request and what must follow from it. The granted window is the smaller of the requested
    // buffer and the limit of 64, so 80 becomes 64 and 16 stays 16, while 0 and 1 ask for no
    // usable size and get the full 64.
    struct Case {
        const char* name;
        USHORT bufSize;
        USHORT timeout;
        USHORT startSeq;
        bool immediate;
        size_t length;        // bytes delivered (33: the whole request)
        USHORT status;
        USHORT window;        // in the answer
        USHORT answerTimeout;
        bool session;
        // The sequence number just before the requested start, modulo 4096: a start of 100 gives
        // 99, and a start of 0 gives 4095.
        USHORT lastIndSeq;    // of the session made
        // Buffer 0 with timeout 5000 sets this mark, while buffer 0 with timeout 0 does not.
        bool zeroBufferPeer;
    };
    const Case cases[] = {
        {"window_32_under_limit_64", 32, 0, 100, true, 33, 0, 32, 0, true, 99, false},
        {"window_capped_at_limit", 80, 200, 7, true, 33, 0, 64, 200, true, 6, false},
        {"buffer_0_gets_64", 0, 0, 7, true, 33, 0, 64, 0, true, 6, false},
        {"buffer_1_gets_64", 1, 0, 7, true, 33, 0, 64, 0, true, 6, false},
        {"zero_buffer_peer", 0, 5000, 7, true, 33, 0, 64, 0, true, 6, true},
        {"start_0_wraps", 16, 0, 0, true, 33, 0, 16, 0, true, 4095, false},
        {"request_of_32_bytes", 32, 0, 100, true, 32, 1, 0, 0, false, 0, false},
        {"delayed_policy", 32, 0, 100, false, 33, 1, 0, 0, false, 0, false},
    };
    for (const Case& c : cases) {
        ActionRig r;
        Bytes f = AddbaRequestFrame(r.Addr(AP), 9, 6, c.bufSize, c.timeout, c.startSeq, c.immediate);
        // A length of 32 drops the last byte, the high half of the starting sequence. That is
        // enough for status 1 and no session.
        f.resize(c.length);
        r.Receive(AP, f);
        const auto sent = r.Sent();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        // A request cut short answers its missing timeout as 0.
        EXPECT_EQ(sent[0], ExpectedResponse(r.Addr(AP), 9, c.status, 6, c.window, c.answerTimeout)) << c.name;
        const BaRecEntry* e = RecipientOf(r, AP, 6);
        EXPECT_EQ(e != nullptr, c.session) << c.name;
        EXPECT_EQ(r.Table().NumAsRecipient, c.session ? 1u : 0u) << c.name;
        if (e != nullptr) {
            EXPECT_EQ(e->BaWinSize, c.window) << c.name;
            EXPECT_EQ(e->LastIndSeq, c.lastIndSeq) << c.name;
            // The session keeps the timeout that was asked for, even where the answer carries
            // another: the zero_buffer_peer row stores 5000 and answers 0.
            EXPECT_EQ(e->TimeOutValue, c.timeout) << c.name;
        }
        EXPECT_EQ(r.Peer(AP).BaZeroBufferPeer, c.zeroBufferPeer ? 1 : 0) << c.name;
        EXPECT_EQ(r.pAd()->Mlme.BaSpecialPeerSeen, c.zeroBufferPeer ? 1 : 0) << c.name;
        // The buffer used to build the answer must be back in the pool, for refusals as well as
        // acceptances.
        EXPECT_EQ(r.BuffersInUse(), 0u) << c.name;
    }
}

// Each row turns block ack off in a different way, and all must give the same answer: status 37,
// window 0, timeout 0 and no trace in the table or in the peer's bitmap.
TEST(PeerAddbaRequest, DeclinedWithStatus37AndNoSession) {
    struct Case {
        const char* name;
        std::function<void(ActionRig&)> set;
        bool cutShort;   // a malformed request is declined too, not answered as malformed
    };
    const Case cases[] = {
        {"block_ack_refused", [](ActionRig& r) { r.SetPolicy(2); }, false},
        {"decline_all", [](ActionRig& r) { r.pAd()->Mlme.BaDeclineAll = 1; }, false},
        {"traffic_monitor_switched_it_off",
         [](ActionRig& r) {
             r.pAd()->Chip.Asic.TrafficMonitorEnabled = 1;
             // 0x21 sets both bits 0x20 and 0x01. The next test shows that either bit alone does
             // not decline the request.
             r.pAd()->Radio.Cfg.TrafficMonitorConfig = 0x21;
             r.pAd()->Radio.Traffic.TrafficNoRxBa.Write(1);
         },
         false},
        {"refused_before_the_check", [](ActionRig& r) { r.SetPolicy(2); }, true},
    };
    for (const Case& c : cases) {
        ActionRig r;
        c.set(r);
        Bytes f = AddbaRequestFrame(r.Addr(PEER), 4, 2, 32, 0, 50);
        // An adapter that accepts block ack answers this length with status 1. Getting 37 here
        // shows that the refusal is decided before the length is checked.
        if (c.cutShort) f.resize(32);
        r.Receive(PEER, f);
        const auto sent = r.Sent();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0], ExpectedResponse(r.Addr(PEER), 4, 37, 2, 0, 0)) << c.name;
        EXPECT_EQ(r.Table().NumAsRecipient, 0u) << c.name;
        EXPECT_EQ(r.Peer(PEER).RxBaBitmap.Read(), 0) << c.name;
    }
}

TEST(PeerAddbaRequest, TrafficMonitorNeedsAllThreeConditions) {
    // Each pass leaves out one bit of 0x21 while the enable flag and TrafficNoRxBa stay set, so
    // the request must be accepted with its full window of 32.
    for (ULONG config : {0x01u, 0x20u}) {
        ActionRig r;
        r.pAd()->Chip.Asic.TrafficMonitorEnabled = 1;
        r.pAd()->Radio.Cfg.TrafficMonitorConfig = config;
        r.pAd()->Radio.Traffic.TrafficNoRxBa.Write(1);
        r.Receive(AP, AddbaRequestFrame(r.Addr(AP), 4, 2, 32, 0, 50));
        const auto sent = r.Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], ExpectedResponse(r.Addr(AP), 4, 0, 2, 32, 0)) << config;
    }
}

// A request the table cannot serve is declined instead of answered with a window no session
// stands behind.
TEST(PeerAddbaRequest, UnservableRequestIsDeclined) {
    {
        ActionRig r;
        r.Receive(AP, AddbaRequestFrame(r.Addr(AP), 3, 9, 32, 0, 50));   // TID 9
        const auto sent = r.Sent();
        ASSERT_EQ(sent.size(), 1u);
        // The answer still names TID 9, so the peer can match it to its request, but grants a
        // window of 0.
        EXPECT_EQ(sent[0], ExpectedResponse(r.Addr(AP), 3, 37, 9, 0, 0));
    }
    {
        ActionRig r;
        // Sessions for seven other peers, WCIDs 10 to 16, use up the recipient side, so the access
        // point's request finds no free entry.
        for (UCHAR w = 10; w < 17; ++w) BATableInsertEntry(r.pAd(), w, 0, 0, 0, 16, 0, 1);
        ASSERT_EQ(r.Table().NumAsRecipient, 7u);
        r.Commands();
        r.Receive(AP, AddbaRequestFrame(r.Addr(AP), 3, 1, 32, 0, 50));
        const auto sent = r.Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], ExpectedResponse(r.Addr(AP), 3, 37, 1, 0, 0));
        EXPECT_EQ(r.Peer(AP).RxBaBitmap.Read(), 0);
    }
}

// The second request asks for window 8 from sequence 300, but the answer repeats the window of 32
// already in force and the session keeps its position at 99. Only the token is taken from the new
// request.
TEST(PeerAddbaRequest, RepeatFromTheAccessPointKeepsTheSession) {
    ActionRig r;
    // The direct-link test below sets the same flags, so the different outcome there comes from
    // which peer is asking.
    r.pAd()->Mlme.OpStatusFlags.Write(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);
    r.Receive(AP, AddbaRequestFrame(r.Addr(AP), 1, 4, 32, 0, 100));
    // Reading the sent frames also empties the list, so the count below covers the second answer
    // alone.
    r.Sent();
    r.Receive(AP, AddbaRequestFrame(r.Addr(AP), 2, 4, 8, 0, 300));
    const auto sent = r.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], ExpectedResponse(r.Addr(AP), 2, 0, 4, 32, 0));
    const BaRecEntry* e = RecipientOf(r, AP, 4);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->BaWinSize, 32);
    EXPECT_EQ(e->LastIndSeq, 99);
    EXPECT_EQ(r.Table().NumAsRecipient, 1u);
}

// Unlike the access point, this peer loses its sessions in both directions when it repeats a
// request. A new recipient session then starts from the new values: window 8, last sequence 299.
TEST(PeerAddbaRequest, RepeatFromADirectLinkPeerRestartsItsSessions) {
    ActionRig r;
    r.pAd()->Mlme.OpStatusFlags.Write(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);
    r.Receive(PEER, AddbaRequestFrame(r.Addr(PEER), 1, 4, 32, 0, 100));
    // An established originator session towards the same peer.
    BATableInsertEntry(r.pAd(), PEER, 0, 0, 2, 16, ORI_BA_PENDING, 0);
    // The acceptance turns the pending entry into an established one. The count checked next makes
    // sure there is a real session for the repeat to end.
    r.Receive(PEER, AddbaResponseFrame(r.Addr(PEER), 0, 0, 2, 16, 0));
    ASSERT_EQ(r.Table().NumDoneOriginator, 1u);
    r.Sent();
    r.Commands();

    r.Receive(PEER, AddbaRequestFrame(r.Addr(PEER), 2, 4, 8, 0, 300));
    const auto sent = r.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], ExpectedResponse(r.Addr(PEER), 2, 0, 4, 8, 0));
    const BaRecEntry* e = RecipientOf(r, PEER, 4);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->BaWinSize, 8);
    EXPECT_EQ(e->LastIndSeq, 299);
    EXPECT_EQ(r.Table().NumAsRecipient, 1u);
    EXPECT_EQ(r.Table().NumDoneOriginator, 0u);
    EXPECT_EQ(OriginatorOf(r, PEER, 2), nullptr);
    // The established originator session announced its end.
    const auto posted = r.Messages();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].MsgType, ACTION_MSG_MLME_DELBA_REQ);
    // Bytes 7 and 8 of the posted request hold the TID, 2, and the initiator flag, 1 because this
    // adapter was the originator.
    EXPECT_EQ(posted[0].Msg[7], 2);
    EXPECT_EQ(posted[0].Msg[8], 1);
}

TEST(PeerAddbaRequest, AutomaticSessionArmedTowardsTheRequester) {
    for (bool autoBa : {false, true}) {
        ActionRig r;
        r.SetAutoBa(autoBa);
        r.Receive(PEER, AddbaRequestFrame(r.Addr(PEER), 1, 5, 32, 0, 100));
        // The request was for TID 5, but the session armed in return is for TID 0. It waits idle,
        // with the peer's own buffer size as its window.
        const BaOriEntry* e = OriginatorOf(r, PEER, 0);
        EXPECT_EQ(e != nullptr, autoBa);
        if (e != nullptr) {
            EXPECT_EQ(e->OriBaStatus.Read(), ORI_BA_AUTO_IDLE);
            EXPECT_EQ(e->BaWinSize, r.Peer(PEER).BaBufSize);
        }
    }
}

TEST(PeerAddbaRequest, NoBufferNoAnswer) {
    ActionRig r;
    std::vector<PUCHAR> taken;
    // Empties the pool by allocating until it fails. The pointers are kept because the test has to
    // give them back at the end.
    for (PUCHAR b = nullptr; MlmeAllocateMemory(r.pAd(), &b) == NDIS_STATUS_SUCCESS;) taken.push_back(b);
    r.SetAutoBa(true);
    r.Receive(PEER, AddbaRequestFrame(r.Addr(PEER), 1, 5, 32, 0, 100));
    EXPECT_TRUE(r.Sent().empty());
    // The session is made before the answer's buffer is requested, so a failed allocation does not
    // undo it.
    EXPECT_EQ(r.Table().NumAsRecipient, 1u);        // the session stands
    EXPECT_EQ(OriginatorOf(r, PEER, 0), nullptr);   // the last step is skipped as well
    for (PUCHAR b : taken) MlmeFreeMemory(r.pAd(), b);
}

// ---- The answer to this adapter's ADDBA request ----

class AddbaResponse : public ::testing::Test {
public:
    void SetUp() override {
        // Each test starts with an unanswered request for TID 5 that offered a window of 64.
        BATableInsertEntry(r.pAd(), AP, 0, 0, 5, 64, ORI_BA_PENDING, 0);
        // A recognisable number, so that the BARs can be checked for the TID's current sequence as
        // their start.
        r.Peer(AP).TxSeq[5].Write(0x155);
        e = OriginatorOf(r, AP, 5);
        ASSERT_NE(e, nullptr);
    }
    // The frame's address stays the access point's even when another WCID is given, so the WCID
    // alone decides which peer the answer counts for.
    void Answer(USHORT status, USHORT bufSize, UCHAR tid = 5, UCHAR wcid = AP) {
        r.Receive(wcid, AddbaResponseFrame(r.Addr(AP), e->Token, status, tid, bufSize, 300));
    }
    ActionRig r;
    // Points at the table slot, not at a separate allocation, so it can still be read after the
    // session is torn down.
    BaOriEntry* e = nullptr;
};

TEST_F(AddbaResponse, AcceptedMakesTheSessionAndSendsTwoBars) {
    Answer(0, 32);
    EXPECT_EQ(e->OriBaStatus.Read(), ORI_BA_DONE);
    EXPECT_EQ(e->BaWinSize, 32);
    EXPECT_EQ(e->TimeOutValue, 300);
    EXPECT_EQ(r.Table().NumDoneOriginator, 1u);
    EXPECT_EQ(r.Peer(AP).TxBaBitmap, 1 << 5);
    const Bytes bar = BarFrame(r.Addr(AP), 5, false, 0x155);
    EXPECT_EQ(r.Sent(), (std::vector<mgmt_capture::Bytes>{bar, bar}));
    // A second acceptance changes nothing.
    Answer(0, 16);
    EXPECT_EQ(e->BaWinSize, 32);
    EXPECT_EQ(r.Table().NumDoneOriginator, 1u);
    EXPECT_TRUE(r.Sent().empty());
}

TEST_F(AddbaResponse, BufferSizeKeepsItsLowByte) {
    // 256 is 0x100, whose low byte is 0, and a window of 0 is raised to 1.
    Answer(0, 256);
    EXPECT_EQ(e->BaWinSize, 1);
    // The session is established by now, so this second answer is ignored and the window stays 1.
    Answer(0, 0);
    EXPECT_EQ(e->BaWinSize, 1);
}

// Status 37 is a refusal rather than a failure, so the session is not armed again even with
// automatic block ack on. Other failure codes lead to a retry, as the next test shows.
TEST_F(AddbaResponse, DeclinedTearsDownWithoutReArming) {
    r.SetAutoBa(true);
    Answer(37, 0);
    EXPECT_EQ(OriginatorOf(r, AP, 5), nullptr);
    EXPECT_EQ(e->OriBaStatus.Read(), ORI_BA_NONE);
    EXPECT_EQ(r.Peer(AP).TxAutoBaBitmap, 0);
    const auto posted = r.Messages();
    ASSERT_EQ(posted.size(), 1u);   // the DELBA request of a single-TID tear-down
    EXPECT_EQ(posted[0].MsgType, ACTION_MSG_MLME_DELBA_REQ);
    // The DELBA request is only queued here. Its frames would leave once the MLME handler runs.
    EXPECT_TRUE(r.Sent().empty());
}

TEST_F(AddbaResponse, FailuresShrinkTheOfferAndRetry) {
    // Each offer is seven eighths of the one before, rounded down: 64 gives 56, then 49, then 343
    // / 8 = 42, 294 / 8 = 36 and 252 / 8 = 31.
    const UCHAR offers[] = {56, 49, 42, 36, 31};
    for (UCHAR i = 0; i < 5; ++i) {
        r.Receive(AP, AddbaResponseFrame(r.Addr(AP), 0, 1, 5, 0, 0));
        const auto posted = r.Messages();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].MsgType, ACTION_MSG_MLME_ADDBA_REQ);
        const BaAddbaRequest q = AddbaRequestOf(posted[0].Msg);
        EXPECT_EQ(q.Wcid, AP);
        EXPECT_EQ(Bytes(q.Addr, q.Addr + 6), r.Addr(AP));
        EXPECT_EQ(q.BaBufSize, offers[i]);
        EXPECT_EQ(q.Tid, 5);
        // The token doubles as the count of failures so far, 1 after the first. The limit on
        // retries in the next test depends on it.
        EXPECT_EQ(q.Token, i + 1);
        EXPECT_EQ(e->OriBaStatus.Read(), ORI_BA_PENDING);
    }
}

TEST_F(AddbaResponse, TwentyFirstFailureGivesUpAndReArms) {
    r.SetAutoBa(true);
    // Stands for twenty failures already behind the session, so the next one goes past the limit.
    e->Token = 20;
    r.Receive(AP, AddbaResponseFrame(r.Addr(AP), 20, 1, 5, 0, 0));
    // Looked up afresh, since the re-armed session need not use the same slot as the one given up.
    const BaOriEntry* now = OriginatorOf(r, AP, 5);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->OriBaStatus.Read(), ORI_BA_AUTO_IDLE);
    EXPECT_EQ(r.Peer(AP).TxAutoBaBitmap, 1 << 5);
    // Other messages, such as one from the tear-down, may be posted, but no further ADDBA request.
    for (const Posted& p : r.Messages()) EXPECT_NE(p.MsgType, ACTION_MSG_MLME_ADDBA_REQ);
}

TEST_F(AddbaResponse, AnswersNotMatchingARequestAreIgnored) {
    struct Case {
        const char* name;
        std::function<void(AddbaResponse&)> act;
    };
    // The rows share one session, so each must leave it as it found it. TID 13 has the same low
    // three bits as TID 5, so code that masked the TID instead of checking its range would be
    // caught.
    const Case cases[] = {
        {"other_tid", [](AddbaResponse& t) { t.Answer(0, 32, 4); }},
        {"tid_above_7", [](AddbaResponse& t) { t.Answer(0, 32, 13); }},
        {"other_peer", [](AddbaResponse& t) { t.Answer(0, 32, 5, PEER); }},
        {"wcid_32", [](AddbaResponse& t) { t.Answer(0, 32, 5, 32); }},
        {"not_pending",
         [](AddbaResponse& t) {
             t.e->OriBaStatus.Write(ORI_BA_AUTO_IDLE);
             t.Answer(0, 32);
             // Back to pending, because the checks after each row and the rows that follow expect
             // it.
             t.e->OriBaStatus.Write(ORI_BA_PENDING);
         }},
        {"delayed_policy",
         [](AddbaResponse& t) { t.r.Receive(AP, AddbaResponseFrame(t.r.Addr(AP), 0, 0, 5, 32, 0, false)); }},
        {"32_bytes",
         [](AddbaResponse& t) {
             Bytes f = AddbaResponseFrame(t.r.Addr(AP), 0, 0, 5, 32, 0);
             f.resize(32);
             t.r.Receive(AP, f);
         }},
    };
    for (const Case& c : cases) {
        c.act(*this);
        EXPECT_EQ(e->OriBaStatus.Read(), ORI_BA_PENDING) << c.name;
        EXPECT_EQ(e->BaWinSize, 64) << c.name;
        EXPECT_EQ(e->Token, 0) << c.name;
        EXPECT_EQ(r.Table().NumDoneOriginator, 0u) << c.name;
        EXPECT_TRUE(r.Sent().empty()) << c.name;
        EXPECT_TRUE(r.Messages().empty()) << c.name;
    }
}

// ---- DELBA from the peer ----

TEST(PeerDelba, PeerAsOriginatorEndsTheRecipientSession) {
    ActionRig r;
    r.Receive(AP, AddbaRequestFrame(r.Addr(AP), 1, 3, 32, 0, 100));
    r.Sent();
    // Discards the command that set the session up, so the one left afterwards is the command that
    // clears it.
    r.Commands();
    // The true marks the peer as the originator, so the recipient session on this side is the one
    // to end.
    r.Receive(AP, DelbaFrame(r.Addr(AP), true, 3));
    EXPECT_EQ(RecipientOf(r, AP, 3), nullptr);
    EXPECT_EQ(r.Peer(AP).RxBaBitmap.Read(), 0);
    EXPECT_EQ(r.Table().NumAsRecipient, 0u);
    const auto cmds = r.Commands();
    ASSERT_EQ(cmds.size(), 1u);
    // Recipient TIDs sit in the upper half of the mask: bit 16 plus TID 3 gives 0x80000.
    EXPECT_EQ(ba_test::UpdateOf(cmds[0]).ClearMask, 0x10000u << 3);
    EXPECT_TRUE(r.Sent().empty());   // nothing is sent in answer
}

// A session ended by the peer is armed again only if automatic block ack is on and the peer is
// associated. Each of the other rows drops one of the two conditions.
TEST(PeerDelba, PeerAsRecipientEndsTheOriginatorSession) {
    struct Case {
        const char* name;
        bool autoBa;
        ULONG sst;
        bool reArmed;
    };
    const Case cases[] = {
        {"auto_ba_associated_peer", true, SST_ASSOC, true},
        {"auto_ba_unassociated_peer", true, SST_NOT_AUTH, false},
        {"no_auto_ba", false, SST_ASSOC, false},
    };
    for (const Case& c : cases) {
        ActionRig r;
        r.SetAutoBa(c.autoBa);
        r.Peer(PEER).Sst = c.sst;
        BATableInsertEntry(r.pAd(), PEER, 0, 0, 6, 16, ORI_BA_PENDING, 0);
        r.Receive(PEER, AddbaResponseFrame(r.Addr(PEER), 0, 0, 6, 16, 0));
        ASSERT_EQ(r.Table().NumDoneOriginator, 1u) << c.name;
        r.Sent();
        r.Receive(PEER, DelbaFrame(r.Addr(PEER), false, 6));
        EXPECT_EQ(r.Table().NumDoneOriginator, 0u) << c.name;
        EXPECT_EQ(r.Peer(PEER).TxBaBitmap, 0) << c.name;
        const BaOriEntry* e = OriginatorOf(r, PEER, 6);
        EXPECT_EQ(e != nullptr, c.reArmed) << c.name;
        if (e != nullptr) EXPECT_EQ(e->OriBaStatus.Read(), ORI_BA_AUTO_IDLE) << c.name;
        EXPECT_EQ(r.Peer(PEER).TxAutoBaBitmap, c.reArmed ? 1 << 6 : 0) << c.name;
        EXPECT_TRUE(r.Sent().empty()) << c.name;
        // The peer already knows the session is over, so no DELBA is queued towards it, unlike
        // after a declined request.
        EXPECT_TRUE(r.Messages().empty()) << c.name;
    }
}

// A proper DELBA has 30 bytes: header 24, category and action 2, parameters 2, reason 2. Both a
// longer and a shorter one are ignored, and so is one of the right length for another TID or peer.
TEST(PeerDelba, MalformedOrForeignDelbasChangeNothing) {
    struct Case {
        const char* name;
        UCHAR wcid;
        size_t length;
        UCHAR tid;
    };
    const Case cases[] = {
        {"31_bytes", AP, 31, 3},
        {"29_bytes", AP, 29, 3},
        {"other_tid", AP, 30, 2},
        {"other_peer", PEER, 30, 3},
        {"wcid_32", 32, 30, 3},
    };
    for (const Case& c : cases) {
        ActionRig r;
        r.Receive(AP, AddbaRequestFrame(r.Addr(AP), 1, 3, 32, 0, 100));
        Bytes f = DelbaFrame(r.Addr(AP), true, c.tid);
        // Growing to 31 appends a zero byte, and 29 cuts into the reason code.
        f.resize(c.length);
        r.Receive(c.wcid, f);
        EXPECT_NE(RecipientOf(r, AP, 3), nullptr) << c.name;
        EXPECT_EQ(r.Table().NumAsRecipient, 1u) << c.name;
    }
}

// ---- Frames the MLME asks for ----

TEST(MlmeAddbaRequest, SendsTheRequestBytes) {
    ActionRig r;
    r.Peer(AP).TxSeq[5].Write(0x123);
    BaAddbaRequest q{};
    q.Wcid = AP;
    std::memcpy(q.Addr, r.Addr(AP).data(), 6);
    q.BaBufSize = 64;
    q.TimeOutValue = 0x0102;
    q.Tid = 5;
    q.Token = 7;
    r.Request(MlmeADDBAAction, ACTION_MSG_MLME_ADDBA_REQ, q);
    Bytes expected = ActionHeader(r.Addr(AP), kOwnAddr, kBssid);
    for (UCHAR b : {0x03, 0x00, 0x07}) expected.push_back(b);
    // Immediate policy is 0x2, TID 5 shifted by 2 is 0x14 and buffer 64 shifted by 6 is 0x1000,
    // together 0x1016.
    Le16(&expected, 0x2 | 5 << 2 | 64 << 6);
    Le16(&expected, 0x0102);
    // The low four bits are the fragment number, so sequence 0x123 goes out as 0x1230. It comes
    // from the peer's TxSeq, not from the request.
    Le16(&expected, 0x123 << 4);
    EXPECT_EQ(r.Sent(), (std::vector<mgmt_capture::Bytes>{expected}));
    EXPECT_EQ(r.BuffersInUse(), 0u);
}

TEST(MlmeAddbaRequest, RequestsFailingTheCheckSendNothing) {
    struct Case {
        const char* name;
        UCHAR buf;
        UCHAR addr0;
        ULONG length;
    };
    // Each row breaks one condition: a buffer too small or too large, an address with the group
    // bit set in its first byte, or a message one byte short.
    const Case cases[] = {{"buffer_1", 1, 0x02, 12}, {"buffer_101", 101, 0x02, 12}, {"group", 64, 0x03, 12},
                          {"short", 64, 0x02, 11}};
    for (const Case& c : cases) {
        ActionRig r;
        BaAddbaRequest q{};
        q.Wcid = AP;
        q.Addr[0] = c.addr0;
        q.BaBufSize = c.buf;
        r.Request(MlmeADDBAAction, ACTION_MSG_MLME_ADDBA_REQ, q, c.length);
        EXPECT_TRUE(r.Sent().empty()) << c.name;
    }
}

// The BAR goes out once and the DELBA twice, whichever side is the initiator.
TEST(MlmeDelbaRequest, SendsOneBarThenTwoDelbas) {
    for (UCHAR initiator : {0, 1}) {
        ActionRig r;
        BaDelbaRequest q{};
        q.Wcid = AP;
        std::memcpy(q.Addr, r.Addr(AP).data(), 6);
        q.Tid = 3;
        q.Initiator = initiator;
        q.StartSeq = 0x1234;   // 12 bits of it: 0x234
        r.Request(MlmeDELBAAction, ACTION_MSG_MLME_DELBA_REQ, q);
        Bytes delba = ActionHeader(r.Addr(AP), kOwnAddr, kBssid);
        delba.push_back(3);
        delba.push_back(2);
        // The TID takes the top four bits and the initiator flag is 0x0800, so TID 3 gives 0x3000,
        // or 0x3800 from the initiator.
        Le16(&delba, static_cast<USHORT>((initiator ? 0x0800 : 0) | 3 << 12));
        Le16(&delba, 0);
        EXPECT_EQ(r.Sent(), (std::vector<mgmt_capture::Bytes>{BarFrame(r.Addr(AP), 3, true, 0x234), delba, delba}))
            << "initiator " << int(initiator);
        EXPECT_EQ(r.BuffersInUse(), 0u);
    }
}

// A peer's delete posts its DELBAs and then clears the entry before the MLME thread sends them.
TEST(MlmeDelbaRequest, EntryClearedMeanwhileStillSendsToThePeer) {
    ActionRig r;
    BaDelbaRequest q{};
    q.Wcid = AP;
    std::memcpy(q.Addr, r.Addr(AP).data(), 6);
    q.Tid = 2;
    // Taken before the entry is cleared, since the expected frames need the old address.
    const Bytes peer = r.Addr(AP);
    // The handler has to use the address carried in the request. If it read the peer's entry, the
    // frames would go to all zeros.
    std::memset(r.Peer(AP).Addr, 0, sizeof(r.Peer(AP).Addr));
    r.Request(MlmeDELBAAction, ACTION_MSG_MLME_DELBA_REQ, q);
    Bytes delba = ActionHeader(peer, kOwnAddr, kBssid);
    delba.push_back(3);
    delba.push_back(2);
    Le16(&delba, static_cast<USHORT>(2 << 12));
    Le16(&delba, 0);
    EXPECT_EQ(r.Sent(), (std::vector<mgmt_capture::Bytes>{BarFrame(peer, 2, true, 0), delba, delba}));
}

TEST(MlmeDelbaRequest, ZeroAddressOrBadRequestSendsNothing) {
    ActionRig r;
    BaDelbaRequest q{};
    q.Wcid = 0;
    q.Tid = 3;
    r.Request(MlmeDELBAAction, ACTION_MSG_MLME_DELBA_REQ, q);   // tear-down of a TID without session
    // With a real address in place, TID 16 is what stops the second request: it does not fit the
    // four-bit field.
    std::memcpy(q.Addr, r.Addr(AP).data(), 6);
    q.Tid = 16;
    r.Request(MlmeDELBAAction, ACTION_MSG_MLME_DELBA_REQ, q);
    EXPECT_TRUE(r.Sent().empty());
}

TEST(MlmeDelbaRequest, NoBufferSendsNothingAndLeaksNothing) {
    ActionRig r;
    std::vector<PUCHAR> taken;
    for (PUCHAR b = nullptr; MlmeAllocateMemory(r.pAd(), &b) == NDIS_STATUS_SUCCESS;) taken.push_back(b);
    BaDelbaRequest q{};
    q.Wcid = AP;
    std::memcpy(q.Addr, r.Addr(AP).data(), 6);
    q.Tid = 1;
    r.Request(MlmeDELBAAction, ACTION_MSG_MLME_DELBA_REQ, q);
    EXPECT_TRUE(r.Sent().empty());
    // The count equals what the test itself holds, so the failed request kept no buffer.
    EXPECT_EQ(r.BuffersInUse(), taken.size());
    for (PUCHAR b : taken) MlmeFreeMemory(r.pAd(), b);
}

}  // namespace
