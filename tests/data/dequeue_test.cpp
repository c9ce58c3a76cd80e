// Access-class dequeuing: the budget, pairing, and what each result of the frame senders does
// to the queue and to the packets.
#include <gtest/gtest.h>

#include "driver/ap/ap_send.h"
#include "driver/core/role_ops.h"
#include "driver/data/dequeue.h"
#include "driver/peer/mac_table.h"
#include "tests/support/tx_send_support.h"

using namespace tx_send_test;

namespace {

// Packets P0..Pn-1 queued in best effort (protocol packets, counted as pending).
std::vector<PNDIS_PACKET> Fill(TxAdapter& a, size_t n, UCHAR fragments = 1, ULONG ac = AC_BE) {
    std::vector<PNDIS_PACKET> out;
    for (size_t i = 0; i < n; ++i) {
        PNDIS_PACKET p = a.Marked(PKT_SRC_NDIS, fragments);
        PacketQueueAppend(&a.pAd()->Data.AcQueue[ac].Queue, p);
        // A protocol packet counts as pending until it is completed, so a test can read from this
        // count how many are still open.
        a.pAd()->Data.PendingSendCount.Add(1);
        out.push_back(p);
    }
    return out;
}

// A busy infrastructure link that pairs frames (two-frame aggregation with the access point).
void EnablePairing(TxAdapter& a) {
    QXMPAdapter* pAd = a.pAd();
    // The tests that expect pairs rely on these settings together: the link state, the switch, the
    // traffic of the last second and the transmit mode of WCID 1, the access point.
    a.SetOpStatus(OP_STATUS_INFRA_ON | OP_STATUS_PIGGYBACK_IN_USE);
    pAd->Data.PiggyBackSwitch.Write(1);
    pAd->Data.OneSecTrafficCount.Write(1000);
    WRITE_PHY_CFG_MODE(pAd, &pAd->Ap.MacTab.Content[1].HTPhyMode, PHYCFG_MODE_OFDM);
}

// Gives the statuses a packet was completed with, or an empty list if there were none. A packet
// completed twice gives two entries and so fails against kSuccess or kFailure, which hold one.
std::vector<NDIS_STATUS> Done(TxAdapter& a, PNDIS_PACKET p) {
    const auto all = a.Completions();
    const auto it = all.find(p);
    return it == all.end() ? std::vector<NDIS_STATUS>{} : it->second;
}

const std::vector<NDIS_STATUS> kSuccess = {NDIS_STATUS_SUCCESS};
const std::vector<NDIS_STATUS> kFailure = {NDIS_STATUS_FAILURE};
const std::vector<NDIS_STATUS> kNone = {};

}  // namespace

TEST(Dequeue, OneCallSendsAtMostTheBudget) {
    TxAdapter a;
    TxSeamDouble seams;
    // 100 packets exceed the budget of 64, so the budget ends the call and 36 stay queued,
    // beginning with packet 64.
    const auto packets = Fill(a, 100);
    QXMPDeQueuePacket(a.pAd(), AC_BE);
    const auto calls = seams.Calls();
    ASSERT_EQ(64u, calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(packets[i], calls[i].first);
        EXPECT_EQ(nullptr, calls[i].second);
        EXPECT_EQ(AC_BE, calls[i].ac);
    }
    EXPECT_EQ(36u, a.Queue(AC_BE).size());
    EXPECT_EQ(packets[64], a.Queue(AC_BE).front());
    EXPECT_EQ(36, a.pAd()->Data.PendingSendCount.Read());
    // The running mark has to be dropped when the budget ends the loop, or the next call for this
    // class would leave the queue alone.
    EXPECT_EQ(0, a.pAd()->Data.AcQueue[AC_BE].DequeueRunning);
}

TEST(Dequeue, OpportunisticPowerSaveBudgetIsTheClientWindowOverTen) {
    struct Case {
        UCHAR ctWindow;
        size_t sent;
    };
    // The budget is the low seven bits divided by 10, rounded down: 25 gives 2, 9 gives 0 and
    // sends nothing, and 0x80 | 30 gives 3 because the top bit is ignored.
    const Case cases[] = {{25, 2}, {9, 0}, {10, 1}, {0x80 | 30, 3}, {127, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "CTWindow byte " << int(c.ctWindow));
        TxAdapter a;
        TxSeamDouble seams;
        a.pAd()->P2p.Ctl.OppPs.Write(1);
        a.pAd()->P2p.Ctl.CtWindow.Write(c.ctWindow);
        // More packets than the largest budget in the table, 12, so the queue does not run out
        // first.
        Fill(a, 20);
        QXMPDeQueuePacket(a.pAd(), AC_BE);
        EXPECT_EQ(c.sent, seams.CallCount());
        EXPECT_EQ(20 - c.sent, a.Queue(AC_BE).size());
    }
}

TEST(Dequeue, EachResultOfASingleFrame) {
    struct Case {
        const char* name;
        NDIS_STATUS status;
        size_t calls;                    // iterations before the loop stops
        std::vector<int> queueAfter;     // indexes of P0..P2, head first
        std::vector<NDIS_STATUS> p0Done;
        LONG pending;
    };
    // No room keeps P0 first, for a later call to try again. A key being installed moves it behind
    // P1 and P2, so it does not hold them up. Pending falls with completions: 3 - 1 = 2 after a
    // failure, 0 when the three succeed.
    const Case cases[] = {
        {"success: the loop goes on", NDIS_STATUS_SUCCESS, 3, {}, kSuccess, 0},
        {"no room: back at the head", NDIS_STATUS_RESOURCES, 1, {0, 1, 2}, kNone, 3},
        {"key being installed: to the tail", NDIS_STATUS_ADAPTER_NOT_READY, 1, {1, 2, 0}, kNone, 3},
        {"not built: completed with failure, the call ends", NDIS_STATUS_FAILURE, 1, {1, 2}, kFailure, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TxAdapter a;
        TxSeamDouble seams;
        // The script covers the first call; the calls after it succeed.
        seams.Script({c.status});
        const auto p = Fill(a, 3);
        QXMPDeQueuePacket(a.pAd(), AC_BE);
        EXPECT_EQ(c.calls, seams.CallCount());
        std::vector<PNDIS_PACKET> expected;
        for (int i : c.queueAfter) expected.push_back(p[i]);
        EXPECT_EQ(expected, a.Queue(AC_BE));
        EXPECT_EQ(c.p0Done, Done(a, p[0]));
        EXPECT_EQ(c.pending, a.pAd()->Data.PendingSendCount.Read());
        EXPECT_EQ(0, a.pAd()->Data.AcQueue[AC_BE].DequeueRunning);
    }
}

TEST(Dequeue, EachResultOfAPair) {
    struct Case {
        const char* name;
        NDIS_STATUS status;
        std::vector<std::pair<int, int>> calls;   // (first, second) per call; -1: none
        std::vector<int> queueAfter;
        std::vector<NDIS_STATUS> p0Done, p1Done;
    };
    // With three packets, success leaves P2 without a partner. If the partner is not carried, P0
    // is complete but P1 was not sent, so P1 leads the next pair, (1, 2). In the last three rows
    // the loop ends with the first call.
    const Case cases[] = {
        {"success", NDIS_STATUS_SUCCESS, {{0, 1}, {2, -1}}, {}, kSuccess, kSuccess},
        {"partner not carried: it leads the next iteration", NDIS_STATUS_NOT_COPIED, {{0, 1}, {1, 2}}, {}, kSuccess,
         kSuccess},
        {"no room: both back, first leading", NDIS_STATUS_RESOURCES, {{0, 1}}, {0, 1, 2}, kNone, kNone},
        {"key being installed: both to the tail in order", NDIS_STATUS_ADAPTER_NOT_READY, {{0, 1}}, {2, 0, 1}, kNone,
         kNone},
        {"not built: both completed with failure", NDIS_STATUS_FAILURE, {{0, 1}}, {2}, kFailure, kFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TxAdapter a;
        TxSeamDouble seams;
        EnablePairing(a);
        seams.Script({c.status});
        const auto p = Fill(a, 3);
        QXMPDeQueuePacket(a.pAd(), AC_BE);
        const auto calls = seams.Calls();
        ASSERT_EQ(c.calls.size(), calls.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(p[c.calls[i].first], calls[i].first) << "call " << i;
            EXPECT_EQ(c.calls[i].second < 0 ? nullptr : p[c.calls[i].second], calls[i].second) << "call " << i;
        }
        std::vector<PNDIS_PACKET> expected;
        for (int i : c.queueAfter) expected.push_back(p[i]);
        EXPECT_EQ(expected, a.Queue(AC_BE));
        EXPECT_EQ(c.p0Done, Done(a, p[0]));
        EXPECT_EQ(c.p1Done, Done(a, p[1]));
    }
}

TEST(Dequeue, APairThatFindsNoRoomGoesBackInOrder) {
    TxAdapter a;
    TxSeamDouble seams;
    EnablePairing(a);
    seams.SetRoomTests(1);   // the test before the loop passes, the one for the pair fails
    const auto p = Fill(a, 3);
    // The pair goes back when room runs out. P1 has to return to the head before P0, as the other
    // order would leave 1, 0, 2.
    QXMPDeQueuePacket(a.pAd(), AC_BE);
    EXPECT_EQ(0u, seams.CallCount());
    EXPECT_EQ(p, a.Queue(AC_BE));
    EXPECT_EQ(0u, a.CompletionCount());
}

TEST(Dequeue, OnlySingleFragmentLeadersArePaired) {
    TxAdapter a;
    TxSeamDouble seams;
    EnablePairing(a);
    // Fill is called three times because the fragment count applies to a whole batch. P0 cannot
    // lead a pair with three fragments and goes alone; P1 leads with one and takes P2, whose four
    // fragments are not looked at.
    std::vector<PNDIS_PACKET> p = Fill(a, 1, 3);        // P0: three fragments
    for (PNDIS_PACKET q : Fill(a, 1, 1)) p.push_back(q);  // P1: one
    for (PNDIS_PACKET q : Fill(a, 1, 4)) p.push_back(q);  // P2: taken as partner unexamined
    QXMPDeQueuePacket(a.pAd(), AC_BE);
    const auto calls = seams.Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(p[0], calls[0].first);
    EXPECT_EQ(3, calls[0].fragments);
    EXPECT_EQ(nullptr, calls[0].second);
    EXPECT_EQ(p[1], calls[1].first);
    EXPECT_EQ(p[2], calls[1].second);
}

TEST(Dequeue, ABlockAckRequestIsOneFragmentAndNeverPaired) {
    TxAdapter a;
    TxSeamDouble seams;
    EnablePairing(a);
    // Whatever its reserved byte says (here: one fragment, which would make it a pair's
    // leader), the request goes alone: its sender carries one packet only.
    PNDIS_PACKET bar = a.Marked(PKT_SRC_BAR, 1);
    // Queued by hand and not through Fill, since a driver-built packet is not counted in
    // PendingSendCount.
    PacketQueueAppend(&a.pAd()->Data.AcQueue[AC_BE].Queue, bar);
    const auto p = Fill(a, 2);
    QXMPDeQueuePacket(a.pAd(), AC_BE);
    const auto calls = seams.Calls();
    // Two calls for three packets: the request alone, then P0 with P1, so the request does not
    // stop later pairing in the same run.
    ASSERT_EQ(2u, calls.size());
    EXPECT_TRUE(calls[0].bar);
    EXPECT_EQ(bar, calls[0].first);
    EXPECT_EQ(nullptr, calls[0].second);
    EXPECT_FALSE(calls[1].bar);
    EXPECT_EQ(p[0], calls[1].first);
    EXPECT_EQ(p[1], calls[1].second);
    EXPECT_EQ(kNone, Done(a, bar));   // a driver-built packet is freed, never completed
}

// The role's hard transmit sends the data frames: the station's senders, or in the soft access
// point's and the group owner's roles the access point's own, which sends and completes the
// frame without the station's senders. A Block Ack Request goes to its own sender in every role.
TEST(Dequeue, TheRolesHardTransmitSendsTheDataFrames) {
    // The group owner row keeps the station mode, which shows that either the mode or the Wi-Fi
    // Direct role is enough to select the access point's transmit.
    const struct {
        const char* name;
        UCHAR opMode;
        ULONG p2pRole;
        bool stationSends;
    } cases[] = {
        {"station", OP_MODE_STA, 0, true},
        {"soft access point", OP_MODE_SOFT_AP, 0, false},
        {"group owner", OP_MODE_STA, P2P_ROLE_GO, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TxAdapter a;
        TxSeamDouble seams;
        a.pAd()->P2p.P2pRole = c.p2pRole;
        // Comes after the role is written, so that the choice made here can take the role into
        // account.
        QXMPChangeOpMode(a.pAd(), c.opMode);
        PNDIS_PACKET bar = a.Marked(PKT_SRC_BAR, 1);
        PacketQueueAppend(&a.pAd()->Data.AcQueue[AC_BE].Queue, bar);
        const auto p = Fill(a, 1);
        if (!c.stationSends) {
            // The access point sends to an associated station only.
            MacTableEntry* station = MacTableInsertEntry(a.pAd(), tx_send_test::kUnicast.data(), TRUE);
            ASSERT_NE(nullptr, station);
            station->Sst = SST_ASSOC;
            // The packet must carry the WCID of the entry just added, which ties it to the
            // associated station it is sent to.
            ApTxSetWcid(p[0], static_cast<UCHAR>(station->Aid));
        }
        QXMPDeQueuePacket(a.pAd(), AC_BE);
        const auto calls = seams.Calls();
        // The seams record the station's senders and the BAR sender, so in the access point roles
        // they see the BAR alone; the data frame shows up through its completion.
        ASSERT_EQ(c.stationSends ? 2u : 1u, calls.size());
        EXPECT_TRUE(calls[0].bar);
        EXPECT_EQ(bar, calls[0].first);
        if (c.stationSends) {
            EXPECT_FALSE(calls[1].bar);
            EXPECT_EQ(p[0], calls[1].first);
            EXPECT_EQ(kSuccess, Done(a, p[0]));
        } else {
            EXPECT_EQ(kSuccess, Done(a, p[0])) << "the access point's own hard transmit sent it";
        }
        EXPECT_TRUE(a.Queue(AC_BE).empty());
        // The data packet was counted by Fill and completed once; the request was not counted, so
        // the result is 0 in the three roles.
        EXPECT_EQ(0, a.pAd()->Data.PendingSendCount.Read());
    }
}

TEST(Dequeue, ABlockAckRequestIsNeverTakenAsAPartner) {
    TxAdapter a;
    TxSeamDouble seams;
    EnablePairing(a);
    // A single-fragment packet would take the next one as its partner unexamined; a request
    // behind it is sent on its own instead, and the packet after it can lead a pair again.
    const auto p = Fill(a, 1);
    PNDIS_PACKET bar = a.Marked(PKT_SRC_BAR, 1);
    PacketQueueAppend(&a.pAd()->Data.AcQueue[AC_BE].Queue, bar);
    const auto q = Fill(a, 2);
    QXMPDeQueuePacket(a.pAd(), AC_BE);
    const auto calls = seams.Calls();
    // P0 goes without a partner although pairing is on, because the request behind it must go to
    // its own sender, which takes one packet. The last two packets then leave as a pair.
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(p[0], calls[0].first);
    EXPECT_EQ(nullptr, calls[0].second);
    EXPECT_FALSE(calls[0].bar);
    EXPECT_TRUE(calls[1].bar);
    EXPECT_EQ(bar, calls[1].first);
    EXPECT_EQ(nullptr, calls[1].second);
    EXPECT_EQ(q[0], calls[2].first);
    EXPECT_EQ(q[1], calls[2].second);
    EXPECT_TRUE(a.Queue(AC_BE).empty());
    EXPECT_EQ(kSuccess, Done(a, p[0]));
}

TEST(Dequeue, ARunningClassIsLeftAlone) {
    TxAdapter a;
    TxSeamDouble seams;
    const auto p = Fill(a, 3);
    // Stands for another call that is already serving this class.
    a.pAd()->Data.AcQueue[AC_BE].DequeueRunning = 1;
    QXMPDeQueuePacket(a.pAd(), AC_BE);
    EXPECT_EQ(0u, seams.CallCount());
    EXPECT_EQ(p, a.Queue(AC_BE));
    // The refused call must not clear a mark it did not set, or a third call could run beside the
    // first.
    EXPECT_EQ(1, a.pAd()->Data.AcQueue[AC_BE].DequeueRunning);
    a.pAd()->Data.AcQueue[AC_BE].DequeueRunning = 0;
}

TEST(Dequeue, RefusalsLeaveTheQueueUntouched) {
    struct Case {
        const char* name;
        ULONG flag;
        ULONG p2pState;
        UCHAR goAbsent;
        UCHAR present;
        bool room;
        bool sends;
        UCHAR lastCommand = 0;       // last Wi-Fi Direct command code
        UCHAR channel = 6;           // the configured centre channel is 6
        ULONG goAbsenceState = 0;
        UCHAR bypass = 0;            // hardware-bypass byte
        UCHAR hold = 0;              // transmit-hold byte
    };
    // A Wi-Fi Direct link changes what the flags do. Without one, a scan refuses and radio off
    // does not; for a client it is the other way round. Commands 32 and 40 are bound to the
    // channel, so 32 on channel 11 refuses while the centre is 6, and 31 does not. Bypass and hold
    // refuse together, not singly.
    const Case cases[] = {
        {"ready", 0, 0, 0, 0, true, true},
        {"no room in the ring", 0, 0, 0, 0, false, false},
        {"scan in progress", ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS, 0, 0, 0, true, false},
        {"port reset", ADAPTER_FLAG_PORT_RESET, 0, 0, 0, true, false},
        {"halt in progress", ADAPTER_FLAG_HALT_IN_PROGRESS, 0, 0, 0, true, false},
        {"radio off, no Wi-Fi Direct link", ADAPTER_FLAG_RADIO_OFF, 0, 0, 0, true, true},
        {"radio off, Wi-Fi Direct client", ADAPTER_FLAG_RADIO_OFF, P2P_I_AM_CLIENT_OP, 0, 0, true, false},
        {"scan, Wi-Fi Direct client", ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS, P2P_I_AM_CLIENT_OP, 0, 0, true, true},
        {"group owner absent", 0, 0, 1, 0, true, false},
        {"both presence bytes", 0, 0, 0, 1, true, false},
        {"device gone, no Wi-Fi Direct link", ADAPTER_FLAG_NIC_NOT_EXIST, 0, 0, 0, true, true},
        {"device gone, group owner", ADAPTER_FLAG_NIC_NOT_EXIST, P2P_I_AM_GO_OP, 0, 0, true, false},
        {"port reset, group owner", ADAPTER_FLAG_PORT_RESET, P2P_I_AM_GO_OP, 0, 0, true, false},
        {"client, channel-bound command off channel", 0, P2P_I_AM_CLIENT_OP, 0, 0, true, false, 32, 11},
        {"client, channel-bound command on channel", 0, P2P_I_AM_CLIENT_OP, 0, 0, true, true, 40, 6},
        {"client, other command off channel", 0, P2P_I_AM_CLIENT_OP, 0, 0, true, true, 31, 11},
        {"no Wi-Fi Direct link, command off channel", 0, 0, 0, 0, true, true, 32, 11},
        {"group owner absent for a scan", 0, P2P_I_AM_GO_OP, 0, 0, true, false, 0, 6, P2P_GO_ABSENCE_FOR_SCAN},
        {"absence for a scan outside Wi-Fi Direct", 0, 0, 0, 0, true, true, 0, 6, P2P_GO_ABSENCE_FOR_SCAN},
        {"hardware bypass and transmit hold", 0, 0, 0, 0, true, false, 0, 6, 0, 1, 1},
        {"hardware bypass alone", 0, 0, 0, 0, true, true, 0, 6, 0, 1, 0},
        {"transmit hold alone", 0, 0, 0, 0, true, true, 0, 6, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TxAdapter a;
        TxSeamDouble seams;
        seams.SetRoom(c.room);
        QXMPAdapter* pAd = a.pAd();
        pAd->P2p.Ctl.ConnectState = c.p2pState;
        pAd->P2p.Ctl.GoAbsent.Write(c.goAbsent);
        pAd->P2p.Ctl.Present[0].Write(c.present);
        pAd->P2p.Ctl.Present[1].Write(c.present);
        pAd->P2p.Ctl.LastUserCommand = c.lastCommand;
        pAd->P2p.GoAbsence.State.Write(c.goAbsenceState);
        pAd->Sta.Cfg.Channel.Write(c.channel);
        pAd->Sta.Cfg.CentralChannel = 6;
        pAd->Usb.Regs.HwBypassFlag.Write(c.bypass);
        pAd->Data.TxHold.Write(c.hold);
        if (c.flag) QXMPSetFlag(pAd, c.flag);
        const auto p = Fill(a, 2);
        QXMPDeQueuePacket(pAd, AC_BE);
        EXPECT_EQ(c.sends ? 2u : 0u, seams.CallCount());
        // A refusal comes before the first packet is taken, so the queue must still hold both in
        // their old order.
        if (!c.sends) EXPECT_EQ(p, a.Queue(AC_BE));
        // The flag and the bypass byte are taken back before the adapter is destroyed, so teardown
        // does not run under them.
        if (c.flag) QXMPClearFlag(pAd, c.flag);
        pAd->Usb.Regs.HwBypassFlag.Write(0);
    }
}

TEST(Dequeue, TheDpcServesEveryNonEmptyClassUnlessRefused) {
    TxAdapter a;
    TxSeamDouble seams;
    Fill(a, 1, 1, AC_BK);
    Fill(a, 2, 1, AC_VO);
    // The refusal is tested with the queues filled; the same packets are then sent by the second
    // call.
    QXMPSetFlag(a.pAd(), ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
    QXMPDeQueueDpc(nullptr, a.pAd(), nullptr, nullptr);
    EXPECT_EQ(0u, seams.CallCount());
    QXMPClearFlag(a.pAd(), ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
    QXMPDeQueueDpc(nullptr, a.pAd(), nullptr, nullptr);
    const auto calls = seams.Calls();
    ASSERT_EQ(3u, calls.size());
    // Best effort and video are empty and are skipped. Background comes before voice, and both
    // voice packets leave within the same run.
    EXPECT_EQ(AC_BK, calls[0].ac);
    EXPECT_EQ(AC_VO, calls[1].ac);
    EXPECT_EQ(AC_VO, calls[2].ac);
}
