// The originator upkeep: its budget, the retries of unanswered ADDBA requests and their
// give-up, sessions triggered by traffic under each cipher, BARs after a rate change on the
// access class of the TID, and the switch of automatic set-up for every peer.
#include "driver/data/ba/ba_ori_upkeep.h"

#include <gtest/gtest.h>

#include <cstring>

#include "driver/data/tx_wait_queue.h"
#include "driver/include/packet_queue.h"
#include "driver/include/shared_field.h"
#include "driver/security/security_settings.h"
#include "tests/support/ba_action_support.h"

using namespace ba_action_test;

namespace {

constexpr UCHAR AP = 1;
constexpr UCHAR PEER = 5;

// Tests place sessions in the originator table, run an upkeep pass, then read what it posted
// through Addbas and what it queued through Queued. Station mode and AES are the defaults because
// neither holds back a request or a BAR; a test about either one overwrites it.
class UpkeepRig : public ActionRig {
public:
    UpkeepRig() {
        EXPECT_NE(pAd()->Lifecycle.PacketPool, nullptr);
        // BARs stay in their class's queue, where the test reads them.
        QXMPSetFlag(pAd(), ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
        pAd()->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
        pAd()->Ap.OpMode.Write(OP_MODE_STA);
    }
    // The scan flag leaves BARs in their queues, so packets can still be held here. This body runs
    // before the ActionRig destructor, while the adapter still exists.
    ~UpkeepRig() { QXMPCleanUpTxQueues(pAd()); }

    // Puts a session straight into originator slot i.
    BaOriEntry& Place(ULONG i, UCHAR wcid, UCHAR tid, ULONG state, UCHAR token) {
        // Slot 0 must not be used: a BaOriIndex of 0 means that the TID has no session.
        BaOriEntry& e = Table().OriEntry[i];
        e.Wcid = wcid;
        e.Tid = tid;
        e.OriBaStatus.Write(state);
        e.Token = token;
        e.BaWinSize = 64;
        // Links the peer back to the slot, whose number has to fit in a byte. TxAutoBaBitmap is
        // left alone, so a test that needs a waiting TID sets that bit itself.
        Peer(wcid).BaOriIndex[tid] = static_cast<UCHAR>(i);
        // An established session is also counted in the table and marked in the peer's bitmap, for
        // example TID 3 as 0x08. The other states get neither mark.
        if (state == ORI_BA_DONE) {
            ++Table().NumDoneOriginator;
            Peer(wcid).TxBaBitmap |= static_cast<USHORT>(1 << tid);
        }
        return e;
    }

    // Relies on Messages handing over just what was posted since the last call: the retry test
    // expects one request after each of its 13 passes, not a growing list.
    std::vector<BaAddbaRequest> Addbas() {
        std::vector<BaAddbaRequest> out;
        for (const Posted& p : Messages()) {
            EXPECT_EQ(p.Machine, MACHINE_ACTION);
            EXPECT_EQ(p.MsgType, ACTION_MSG_MLME_ADDBA_REQ);
            BaAddbaRequest r{};
            EXPECT_EQ(p.Msg.size(), sizeof(r));
            // A message of the wrong size has failed the check above; it leaves a zeroed request,
            // so the result still has one element per message.
            if (p.Msg.size() == sizeof(r)) std::memcpy(&r, p.Msg.data(), sizeof(r));
            out.push_back(r);
        }
        return out;
    }

    // The driver-built packets queued in a class: their bodies (each piece after its length).
    std::vector<Bytes> Queued(ULONG ac) {
        std::vector<Bytes> out;
        // Walks the links without taking packets off, so the same BARs can be read again, as
        // QueuedTotal does after a test has looked at single classes.
        for (QueueEntry* q = pAd()->Data.AcQueue[ac].Queue.Head; q != nullptr; q = q->Next) {
            PNDIS_PACKET p = PacketOfQueueEntry(q);
            EXPECT_EQ(TxReserved(p)->SourceMark, PKT_SRC_BAR);
            PVOID va = nullptr;
            UINT length = 0;
            // Reads the first buffer of the packet, so a body spread over several buffers would
            // come out short in the comparison.
            NdisQueryBuffer(p->Private.Head, &va, &length);
            out.emplace_back(static_cast<UCHAR*>(va), static_cast<UCHAR*>(va) + length);
        }
        return out;
    }
    size_t QueuedTotal() {
        size_t n = 0;
        for (ULONG ac = 0; ac < NUM_ACCESS_CLASSES; ++ac) n += Queued(ac).size();
        return n;
    }
};

// A queued BAR body: the 20 bytes after their length, then the WCID after its length.
Bytes BarPacket(const Bytes& bar, UCHAR wcid) {
    // The lengths are four bytes, low byte first. The whole body is 4 + 20 + 4 + 1 = 29 bytes.
    Bytes b = {20, 0, 0, 0};
    Append(&b, bar);
    for (UCHAR x : {1, 0, 0, 0}) b.push_back(x);
    b.push_back(wcid);
    return b;
}

TEST(BaUpkeep, RefusedBlockAckChangesNothing) {
    UpkeepRig r;
    // Policy 2 is the refusal. The slots hold work for three paths of a pass: a request to repost,
    // a trigger to answer and, with the BAR request set below, an established session to send on.
    r.SetPolicy(2);
    r.Place(1, AP, 0, ORI_BA_PENDING, 0);
    r.Place(2, AP, 1, ORI_BA_TRIGGERED, 0);
    r.Place(3, AP, 2, ORI_BA_DONE, 0);
    r.pAd()->Mlme.BaSendBarRequest.Write(1);
    BAOriSessionSetupMaintain(r.pAd());
    EXPECT_EQ(r.Table().OriEntry[1].OriBaStatus.Read(), ORI_BA_PENDING);
    EXPECT_EQ(r.Table().OriEntry[1].Token, 0);
    EXPECT_EQ(r.Table().OriEntry[2].OriBaStatus.Read(), ORI_BA_TRIGGERED);
    EXPECT_TRUE(r.Messages().empty());
    EXPECT_EQ(r.QueuedTotal(), 0u);
}

TEST(BaUpkeep, BudgetIsEightEntriesPerPeer) {
    UpkeepRig r;
    // A size of 1 gives a budget of eight entries. The empty slots 1 to 7 use it up too, so slot 8
    // is the last one handled and slot 9 is not reached.
    r.pAd()->Ap.MacTab.Size.Write(1);
    r.Place(8, AP, 0, ORI_BA_PENDING, 0);
    r.Place(9, AP, 1, ORI_BA_PENDING, 0);
    BAOriSessionSetupMaintain(r.pAd());
    const auto posted = r.Addbas();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].Tid, 0);
    EXPECT_EQ(r.Table().OriEntry[9].Token, 0);
}

TEST(BaUpkeep, PendingRequestIsRepostedUntilItsTriesAreUsed) {
    for (bool autoBa : {false, true}) {
        UpkeepRig r;
        r.SetAutoBa(autoBa);
        // Differs from the window of 64 that Place puts in the entry, so the check below shows
        // that the request takes its buffer size from the peer.
        r.Peer(AP).BaBufSize = 48;
        BaOriEntry& e = r.Place(1, AP, 6, ORI_BA_PENDING, 0);
        // A repost adds 2 to the token before sending it: from 0 the requests carry 2, 4 and so on
        // up to 26, which makes 13 tries.
        for (UCHAR token = 2; token <= 26; token += 2) {
            BAOriSessionSetupMaintain(r.pAd());
            const auto posted = r.Addbas();
            ASSERT_EQ(posted.size(), 1u) << token;
            EXPECT_EQ(posted[0].Token, token);
            EXPECT_EQ(posted[0].Wcid, AP);
            EXPECT_EQ(Bytes(posted[0].Addr, posted[0].Addr + 6), r.Addr(AP));
            EXPECT_EQ(posted[0].BaBufSize, 48);
            EXPECT_EQ(posted[0].TimeOutValue, 0);
            EXPECT_EQ(posted[0].Tid, 6);
            EXPECT_EQ(e.OriBaStatus.Read(), ORI_BA_PENDING);
        }
        BAOriSessionSetupMaintain(r.pAd());   // finds 26: gives up
        EXPECT_TRUE(r.Messages().empty());
        // With automatic set-up the TID goes back to waiting for traffic, so its bit 6 (0x40) is
        // set as well; without it the entry ends in ORI_BA_NONE.
        EXPECT_EQ(e.OriBaStatus.Read(), autoBa ? ORI_BA_AUTO_IDLE : ORI_BA_NONE);
        EXPECT_EQ(e.Token, 1);
        EXPECT_EQ(r.Peer(AP).TxAutoBaBitmap, autoBa ? 1 << 6 : 0);
        EXPECT_EQ(r.Peer(AP).BaOriIndex[6], 1);
    }
}

TEST(BaUpkeep, TriggeredSessionFollowsTheCipher) {
    struct Case {
        const char* name;
        ULONG encryption;
        UCHAR wapi;
        bool sameVendor;
        UCHAR peerType;
        USHORT rxBitmap;
        ULONG state;       // after the pass
        int postedToken;   // -1: nothing posted
        bool amsdu;
    };
    // Three outcomes are covered: the request goes out and the session is pending, the session is
    // dropped, or it stays triggered. Under WEP, a recipient session or peer type 1 drops the
    // session and sets the A-MSDU flag.
    const Case cases[] = {
        {"open", ENCRYPTION_DISABLED, 0, false, 0, 0, ORI_BA_PENDING, 1, false},
        {"aes", ENCRYPTION_AES_ENABLED, 0, false, 0, 0, ORI_BA_PENDING, 1, false},
        {"wapi", ENCRYPTION_SMS4_ENABLED, WAPI_ENABLE_ON, false, 0, 0, ORI_BA_PENDING, 1, false},
        {"sms4_without_wapi_waits", ENCRYPTION_SMS4_ENABLED, 0, false, 0, 0, ORI_BA_TRIGGERED, -1, false},
        {"tkip", ENCRYPTION_TKIP_ENABLED, 0, false, 0, 0, ORI_BA_NONE, -1, false},
        {"tkip_same_vendor", ENCRYPTION_TKIP_ENABLED, 0, true, 0, 0, ORI_BA_PENDING, 4, false},
        {"wep_with_recipient_session", ENCRYPTION_WEP_ENABLED, 0, false, 0, 0x1, ORI_BA_NONE, -1, true},
        {"wep_amsdu_peer", ENCRYPTION_WEP_ENABLED, 0, false, 1, 0, ORI_BA_NONE, -1, true},
        {"wep_plain_waits", ENCRYPTION_WEP_ENABLED, 0, false, 0, 0, ORI_BA_TRIGGERED, -1, false},
    };
    for (const Case& c : cases) {
        UpkeepRig r;
        r.pAd()->Security.Cfg.EncryptionStatus.Write(c.encryption);
        r.pAd()->Security.Cfg.WapiEnable = c.wapi;
        MacTableEntry& m = r.Peer(PEER);
        if (c.sameVendor) m.ClientFlags.Or(CLIENT_FLAG_SAME_VENDOR);
        m.PeerTypeFlag = c.peerType;
        m.RxBaBitmap.Write(c.rxBitmap);
        // The starting token of 3 tells two paths apart: the open, AES and WAPI rows post a fresh
        // 1, while TKIP with a peer of the same vendor posts 3 + 1 = 4.
        BaOriEntry& e = r.Place(1, PEER, 2, ORI_BA_TRIGGERED, 3);
        BAOriSessionSetupMaintain(r.pAd());
        EXPECT_EQ(e.OriBaStatus.Read(), c.state) << c.name;
        const auto posted = r.Addbas();
        ASSERT_EQ(posted.size(), c.postedToken < 0 ? 0u : 1u) << c.name;
        if (!posted.empty()) {
            EXPECT_EQ(posted[0].Token, c.postedToken) << c.name;
            EXPECT_EQ(posted[0].Tid, 2) << c.name;
            EXPECT_EQ(posted[0].Wcid, PEER) << c.name;
        }
        EXPECT_EQ((m.ClientFlags.Read() & CLIENT_FLAG_AMSDU) != 0, c.amsdu) << c.name;
    }
}

TEST(BaUpkeep, RateChangeSendsABarOnEachEstablishedSession) {
    UpkeepRig r;
    r.Place(1, AP, 5, ORI_BA_DONE, 0);
    // A BAR starts at the number before TxSeq, modulo 4096: 0 wraps to 4095, and 0x200 gives
    // 0x1FF.
    r.Peer(AP).TxSeq[5].Write(0);
    r.Place(2, AP, 0, ORI_BA_DONE, 0);
    r.Peer(AP).TxSeq[0].Write(0x200);
    r.pAd()->Mlme.BaSendBarRequest.Write(1);
    BAOriSessionSetupMaintain(r.pAd());
    // TID 5 is a video priority, TID 0 best effort.
    EXPECT_EQ(r.Queued(AC_VI), (std::vector<Bytes>{BarPacket(BarFrame(r.Addr(AP), 5, false, 4095), AP)}));
    EXPECT_EQ(r.Queued(AC_BE), (std::vector<Bytes>{BarPacket(BarFrame(r.Addr(AP), 0, false, 0x1FF), AP)}));
    EXPECT_EQ(r.pAd()->Mlme.BaSendBarRequest.Read(), 0);
    // Each BAR pass moves the hold count (4 from 0, then down by one); a pass without a
    // request clears it.
    EXPECT_EQ(r.Peer(AP).BarHoldCount.Read(), 3u);   // two sessions of the peer: 0 -> 4 -> 3
    r.pAd()->Mlme.BaSendBarRequest.Write(1);
    BAOriSessionSetupMaintain(r.pAd());
    EXPECT_EQ(r.Peer(AP).BarHoldCount.Read(), 1u);
    BAOriSessionSetupMaintain(r.pAd());
    EXPECT_EQ(r.Peer(AP).BarHoldCount.Read(), 0u);
    EXPECT_EQ(r.QueuedTotal(), 4u);
}

TEST(BaUpkeep, SoftAccessPointSkipsPeersThatPreferOtherAggregation) {
    struct Case {
        const char* name;
        UCHAR opMode;
        bool sameVendor;
        UCHAR peerType;
        bool sent;
    };
    // Vendor and peer type suppress the BAR in the soft access point rows. The station row sets
    // both and still gets its BAR.
    const Case cases[] = {
        {"ap_plain_peer", OP_MODE_SOFT_AP, false, 0, true},
        {"ap_same_vendor", OP_MODE_SOFT_AP, true, 0, false},
        {"ap_amsdu_peer", OP_MODE_SOFT_AP, false, 1, false},
        {"station_same_vendor", OP_MODE_STA, true, 1, true},
    };
    for (const Case& c : cases) {
        UpkeepRig r;
        r.pAd()->Ap.OpMode.Write(c.opMode);
        if (c.sameVendor) r.Peer(PEER).ClientFlags.Or(CLIENT_FLAG_SAME_VENDOR);
        r.Peer(PEER).PeerTypeFlag = c.peerType;
        r.Place(1, PEER, 3, ORI_BA_DONE, 0);
        r.pAd()->Mlme.BaSendBarRequest.Write(1);
        BAOriSessionSetupMaintain(r.pAd());
        EXPECT_EQ(r.QueuedTotal(), c.sent ? 1u : 0u) << c.name;
        EXPECT_EQ(r.Peer(PEER).BarHoldCount.Read(), c.sent ? 4u : 0u) << c.name;
        EXPECT_EQ(r.pAd()->Mlme.BaSendBarRequest.Read(), 0) << c.name;
    }
}

TEST(BaAutoSetup, SwitchOnArmsEveryTidOfEveryValidPeer) {
    UpkeepRig r;
    r.SetAutoBa(true);
    r.Place(1, PEER, 4, ORI_BA_DONE, 0);
    ApSetBaSessionByOid(r.pAd());
    for (UCHAR w : {AP, PEER}) {
        for (UCHAR tid = 0; tid < 8; ++tid) {
            const UCHAR i = r.Peer(w).BaOriIndex[tid];
            // Index 0 would lead to the unused slot 0, so the test stops here instead of reading
            // it.
            ASSERT_NE(i, 0) << int(w) << "/" << int(tid);
            const ULONG expected = (w == PEER && tid == 4) ? ORI_BA_DONE : ORI_BA_AUTO_IDLE;
            EXPECT_EQ(r.Table().OriEntry[i].OriBaStatus.Read(), expected);
        }
    }
    EXPECT_EQ(r.Peer(AP).TxAutoBaBitmap, 0xFF);
    // 0xFF without bit 4, because the established TID does not wait for traffic.
    EXPECT_EQ(r.Peer(PEER).TxAutoBaBitmap, 0xEF);
    EXPECT_EQ(r.Peer(3).BaOriIndex[0], 0);   // not a valid peer
}

TEST(BaAutoSetup, SwitchOffFreesAllButEstablishedSessions) {
    UpkeepRig r;
    r.Place(1, AP, 0, ORI_BA_PENDING, 2);
    r.Place(2, AP, 1, ORI_BA_AUTO_IDLE, 0);
    r.Place(3, AP, 2, ORI_BA_TRIGGERED, 0);
    r.Place(4, AP, 3, ORI_BA_DONE, 0);
    r.Peer(AP).TxAutoBaBitmap = 0x06;   // TIDs 1 and 2 wait for traffic
    ApSetBaSessionByOid(r.pAd());
    EXPECT_EQ(r.Table().OriEntry[1].OriBaStatus.Read(), ORI_BA_NONE);
    EXPECT_EQ(r.Table().OriEntry[2].OriBaStatus.Read(), ORI_BA_NONE);
    EXPECT_EQ(r.Table().OriEntry[3].OriBaStatus.Read(), ORI_BA_NONE);
    EXPECT_EQ(r.Table().OriEntry[4].OriBaStatus.Read(), ORI_BA_DONE);
    // Freeing the three others must not lower the count, since they were not counted as
    // established.
    EXPECT_EQ(r.Table().NumDoneOriginator, 1u);
    // The peer names no freed entry and waits on no TID; its established session stays.
    const UCHAR expectedIndex[4] = {0, 0, 0, 4};
    for (UCHAR tid = 0; tid < 4; ++tid) EXPECT_EQ(r.Peer(AP).BaOriIndex[tid], expectedIndex[tid]) << int(tid);
    EXPECT_EQ(r.Peer(AP).TxAutoBaBitmap, 0);
    EXPECT_EQ(r.Peer(AP).TxBaBitmap, 1u << 3);
}

// After the switch goes off, turning it on again arms every TID the freed entries held: no
// index byte left behind keeps a TID from its new session.
TEST(BaAutoSetup, SwitchOffThenOnArmsTheFreedTidsAgain) {
    UpkeepRig r;
    r.Place(1, AP, 0, ORI_BA_PENDING, 2);
    r.Place(2, AP, 1, ORI_BA_AUTO_IDLE, 0);
    // Frees both entries; the second call then has to find TIDs 0 and 1 without an index before it
    // can give them new ones.
    ApSetBaSessionByOid(r.pAd());
    r.SetAutoBa(true);
    ApSetBaSessionByOid(r.pAd());
    for (UCHAR tid = 0; tid < 8; ++tid) {
        const UCHAR i = r.Peer(AP).BaOriIndex[tid];
        ASSERT_NE(i, 0) << int(tid);
        EXPECT_EQ(r.Table().OriEntry[i].OriBaStatus.Read(), ORI_BA_AUTO_IDLE) << int(tid);
        // An index that led to a slot shared with another TID would pass the state check but fail
        // here.
        EXPECT_EQ(r.Table().OriEntry[i].Tid, tid);
    }
    EXPECT_EQ(r.Peer(AP).TxAutoBaBitmap, 0xFF);
}

TEST(BaAutoSetup, EmptyMacTableChangesNothing) {
    UpkeepRig r;
    r.pAd()->Ap.MacTab.Size.Write(0);
    r.SetAutoBa(true);
    ApSetBaSessionByOid(r.pAd());
    EXPECT_EQ(r.Peer(AP).BaOriIndex[0], 0);
}

}  // namespace
