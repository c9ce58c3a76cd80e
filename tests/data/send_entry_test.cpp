// The send entry: which packets are refused and completed at once, which send queue the rest
// join with what user priority and fragment count, and when the handler starts dequeuing.
#include <gtest/gtest.h>

#include "driver/core/role_ops.h"
#include "driver/peer/mac_table.h"
#include "driver/security/security_settings.h"
#include "tests/support/tx_send_support.h"

using namespace tx_send_test;

namespace {

// Nothing leaves the queues: the room test finds no room.
struct Held {
    // A packet the handler accepts stays where the send entry put it, because the dequeuing that
    // follows is refused room. A test can then read the packet's queue, priority and fragment
    // count after Send returns.
    Held() { seams.SetRoom(false); }
    TxSeamDouble seams;
};

// The batch comes by value because the handler takes a mutable array of packet pointers. The array
// ends with this call, while accepted packets stay in the adapter's queues.
void Send(TxAdapter& a, std::vector<PNDIS_PACKET> batch) {
    QXMPSendPackets(a.pAd(), batch.data(), static_cast<UINT>(batch.size()));
}

// Tests that put a packet in a queue with QXMPSendPacket directly either set this counter by hand
// or compare differences; the absolute values checked elsewhere come from packets passed through
// Send.
LONG Pending(TxAdapter& a) { return a.pAd()->Data.PendingSendCount.Read(); }

}  // namespace

// The top three bits of the type of service byte are the user priority, and the priority picks the
// send queue. The loop sends one packet of each priority on a link with WMM in use and reads back
// both, along with the marks left in the packet.
TEST(SendEntry, TypeOfServiceChoosesPriorityAndClass) {
    TxAdapter a;
    Held held;
    a.SetOpStatus(OP_STATUS_INFRA_ON | OP_STATUS_WMM_IN_USE);
    // Indexed by user priority. The mapping is not monotonic: priorities 1 and 2 go to background,
    // below 0 and 3 in best effort.
    const ULONG classOf[8] = {AC_BE, AC_BK, AC_BK, AC_BE, AC_VI, AC_VI, AC_VO, AC_VO};
    for (UCHAR up = 0; up < 8; ++up) {
        SCOPED_TRACE(testing::Message() << "priority " << int(up));
        // 0x1C sets bits below the priority, which must not change the result. Priority 5 gives
        // 0xA0 | 0x1C = 0xBC, and 0xBC >> 5 is 5 again, so the packet belongs in AC_VI.
        PNDIS_PACKET p = a.Packet(EthFrame(kUnicast, 0x0800, Ipv4(static_cast<UCHAR>(up << 5 | 0x1C))));
        Send(a, {p});
        // Two priorities share each class, so the queue may already hold an earlier packet and the
        // new one must be last. Priority 3, for instance, joins AC_BE behind priority 0.
        const auto queue = a.Queue(classOf[up]);
        ASSERT_FALSE(queue.empty());
        EXPECT_EQ(p, queue.back());
        EXPECT_EQ(up, TxUserPriority(p));
        EXPECT_EQ(1, TxFragmentCount(p));
        EXPECT_EQ(PKT_SRC_NDIS, TxReserved(p)->SourceMark);
        EXPECT_EQ(NDIS_STATUS_PENDING, NDIS_GET_PACKET_STATUS(p));
    }
    // Nothing was sent, so none of the eight packets may be completed yet and all of them count as
    // pending, in line with the pending status each one carries.
    EXPECT_EQ(0u, a.CompletionCount());
    EXPECT_EQ(8, Pending(a));
}

// Classification needs WMM in use and a readable IPv4 header, found either behind Ethernet type
// 0x0800 or behind an LLC/SNAP header. Where one of these is missing, the packet is still
// accepted, but with priority 0 in best effort.
TEST(SendEntry, FramesThatAreNotClassifiedGoToBestEffort) {
    TxAdapter a;
    Held held;
    // The LLC/SNAP header is eight bytes and ends in the protocol type, here 0x0800. The IPv4
    // header behind it has type of service 0xC0, which is priority 6 (0xC0 >> 5) and so AC_VO.
    Bytes llcIpv4 = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
    const Bytes ip = Ipv4(0xC0);
    llcIpv4.insert(llcIpv4.end(), ip.begin(), ip.end());
    Bytes llcArp = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x06};
    llcArp.resize(40, 0);
    Bytes ipv6 = Ipv4(0xC0);
    // Only the version nibble changes; the byte after it is still 0xC0. If the version were not
    // checked, this frame would land in AC_VO.
    ipv6[0] = 0x65;   // version 6 behind type 0x0800
    struct Case {
        const char* name;
        ULONG op;
        Bytes frame;
        // Byte offsets at which the frame is split into separate NDIS buffers; an empty list asks
        // for no split.
        std::vector<size_t> cuts;
        ULONG ac;
        UCHAR up;
    };
    // The cuts aim at single fields. The IPv4 header of an LLC/SNAP frame starts at 14 + 8 = 22,
    // so its type occupies bytes 20 and 21 and its type of service is byte 23. A cut at 21 parts
    // the two type bytes, and cuts at 23 and 24 leave the type of service alone in a buffer. The
    // last two cases end before that byte, at lengths 14 and 15.
    const Case cases[] = {
        {"IPv4, WMM in use", OP_STATUS_INFRA_ON | OP_STATUS_WMM_IN_USE, EthFrame(kUnicast, 0x0800, Ipv4(0xC0)), {}, AC_VO, 6},
        {"IPv4, WMM off", OP_STATUS_INFRA_ON, EthFrame(kUnicast, 0x0800, Ipv4(0xC0)), {}, AC_BE, 0},
        {"ARP", OP_STATUS_INFRA_ON | OP_STATUS_WMM_IN_USE, EthFrame(kUnicast, 0x0806, Bytes(28, 0xFF)), {}, AC_BE, 0},
        {"LLC/SNAP IPv4", OP_STATUS_INFRA_ON | OP_STATUS_WMM_IN_USE, EthFrame(kUnicast, 0x0030, llcIpv4), {}, AC_VO, 6},
        {"LLC/SNAP IPv4, type across buffers", OP_STATUS_INFRA_ON | OP_STATUS_WMM_IN_USE,
         EthFrame(kUnicast, 0x0030, llcIpv4), {21}, AC_VO, 6},
        {"LLC/SNAP IPv4, ToS in its own buffer", OP_STATUS_INFRA_ON | OP_STATUS_WMM_IN_USE,
         EthFrame(kUnicast, 0x0030, llcIpv4), {23, 24}, AC_VO, 6},
        {"LLC/SNAP ARP", OP_STATUS_INFRA_ON | OP_STATUS_WMM_IN_USE, EthFrame(kUnicast, 0x0030, llcArp), {}, AC_BE, 0},
        {"not version 4", OP_STATUS_INFRA_ON | OP_STATUS_WMM_IN_USE, EthFrame(kUnicast, 0x0800, ipv6), {}, AC_BE, 0},
        {"header only: the read fails", OP_STATUS_INFRA_ON | OP_STATUS_WMM_IN_USE, EthFrame(kUnicast, 0x0800, {}), {}, AC_BE, 0},
        {"ToS past the frame", OP_STATUS_INFRA_ON | OP_STATUS_WMM_IN_USE, EthFrame(kUnicast, 0x0800, {0x45}), {}, AC_BE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a.SetOpStatus(c.op);
        PNDIS_PACKET p = a.Packet(c.frame, c.cuts);
        // A value no case expects is put in first, so a priority of 0 can only be read back if the
        // send entry wrote it.
        TxReserved(p)->PriorityFragByte = 0xFF;
        Send(a, {p});
        // The queues keep the packets of earlier cases, since the adapter is shared by the whole
        // table; only the last entry belongs to this case.
        const auto queue = a.Queue(c.ac);
        ASSERT_FALSE(queue.empty());
        EXPECT_EQ(p, queue.back());
        EXPECT_EQ(c.up, TxUserPriority(p));
    }
    EXPECT_EQ(0u, a.CompletionCount());
}

// The fragment count is settled when the packet is queued, from its length, the threshold, the
// cipher, the destination and the station's own PHY mode. Each case calls QXMPSendPacket directly
// and reads the count stored in the packet.
TEST(SendEntry, FragmentCountOfTheQueuedPacket) {
    TxAdapter a;
    Held held;
    struct Case {
        const char* name;
        size_t length;
        USHORT threshold;
        ULONG cipher;
        const Bytes* destination;
        ULONG ownMode;
        UCHAR fragments;
    };
    // The counts at threshold 256 fit 228 bytes per fragment, that is 256 less a 24-byte 802.11
    // header and a 4-byte FCS. A 462-byte frame carries 448 bytes after its Ethernet header, and 8
    // bytes of LLC/SNAP make 456 = 2 * 228. The 8-byte TKIP MIC raises that to 464 and needs a
    // third fragment. For 1514 bytes it is 1508 / 228, rounded up to 7.
    const Case cases[] = {
        {"full frame, threshold 2346", 1514, 2346, ENCRYPTION_DISABLED, &kUnicast, PHYCFG_MODE_OFDM, 1},
        {"full frame, threshold 256", 1514, 256, ENCRYPTION_DISABLED, &kUnicast, PHYCFG_MODE_OFDM, 7},
        {"two fragments exactly", 462, 256, ENCRYPTION_DISABLED, &kUnicast, PHYCFG_MODE_OFDM, 2},
        {"the TKIP MIC tips it over", 462, 256, ENCRYPTION_TKIP_ENABLED, &kUnicast, PHYCFG_MODE_OFDM, 3},
        {"AES adds nothing", 462, 256, ENCRYPTION_AES_ENABLED, &kUnicast, PHYCFG_MODE_OFDM, 2},
        {"group destination", 1514, 256, ENCRYPTION_DISABLED, &kGroup, PHYCFG_MODE_OFDM, 1},
        {"own HT mixed mode", 1514, 256, ENCRYPTION_DISABLED, &kUnicast, PHYCFG_MODE_HTMIX, 1},
        {"own greenfield mode", 1514, 256, ENCRYPTION_DISABLED, &kUnicast, PHYCFG_MODE_HTGF, 1},
        {"own CCK mode", 1514, 256, ENCRYPTION_DISABLED, &kUnicast, PHYCFG_MODE_CCK, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a.pAd()->Data.Cfg.FragThreshold = c.threshold;
        a.pAd()->Security.Cfg.EncryptionStatus.Write(c.cipher);
        WRITE_PHY_CFG_MODE(a.pAd(), &a.pAd()->Rate.Cfg.HtTxPhy, c.ownMode);
        Bytes frame = EthFrame(*c.destination, 0x0800, Ipv4(0));
        frame.resize(c.length, 0);
        // The split at byte 100 makes the total length matter: a count based on the first buffer
        // alone would be 1 in every case.
        PNDIS_PACKET p = a.Protocol(frame, {100});
        ASSERT_EQ(NDIS_STATUS_SUCCESS, QXMPSendPacket(a.pAd(), p, 1, 0));
        EXPECT_EQ(c.fragments, TxFragmentCount(p));
    }
}

// The frame and threshold are those that give seven fragments in the test above, so a count of 1
// can only come from the A-MSDU flag or from CKIP with its MIC.
TEST(SendEntry, AccessPointAmsduAndCkipMicSendOneFragment) {
    TxAdapter a;
    Held held;
    a.pAd()->Data.Cfg.FragThreshold = 256;
    Bytes frame = EthFrame(kUnicast, 0x0800, Ipv4(0));
    frame.resize(1514, 0);
    MacTableEntry& ap = a.pAd()->Ap.MacTab.Content[1];

    ap.ClientFlags.Write(CLIENT_FLAG_AMSDU);
    PNDIS_PACKET amsdu = a.Protocol(frame);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, QXMPSendPacket(a.pAd(), amsdu, 1, 0));
    EXPECT_EQ(1, TxFragmentCount(amsdu));
    // Cleared so that the next packet's single fragment is due to CKIP alone.
    ap.ClientFlags.Write(0);

    // Both fields are needed for the exception; the last part of the test keeps the flags, clears
    // only CkipActive and gets seven fragments again.
    a.pAd()->Ext.CkipFlags = 0x08;
    a.pAd()->Ext.CkipActive = 1;
    PNDIS_PACKET ckip = a.Protocol(frame);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, QXMPSendPacket(a.pAd(), ckip, 1, 0));
    EXPECT_EQ(1, TxFragmentCount(ckip));

    a.pAd()->Ext.CkipActive = 0;   // MIC configured but CKIP not negotiated
    PNDIS_PACKET plain = a.Protocol(frame);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, QXMPSendPacket(a.pAd(), plain, 1, 0));
    EXPECT_EQ(7, TxFragmentCount(plain));
}

// A refused packet gets exactly one completion, with failure, before the handler returns. The
// cases differ in what happens to a packet that was already waiting: without a link the handler
// goes on to dequeue it, while a port reset, a halt or monitor mode leaves it in the queue.
TEST(SendEntry, RefusedPacketsAreCompletedWithFailureAtOnce) {
    struct Case {
        const char* name;
        ULONG op;
        ULONG flag;
        UCHAR monitor;
        bool dequeues;   // the rest of the handler still runs
    };
    const Case cases[] = {
        {"no link", 0, 0, 0, true},
        {"media connected but no link", OP_STATUS_MEDIA_CONNECTED, 0, 0, true},
        {"port reset", OP_STATUS_INFRA_ON, ADAPTER_FLAG_PORT_RESET, 0, false},
        {"halt in progress", OP_STATUS_INFRA_ON, ADAPTER_FLAG_HALT_IN_PROGRESS, 0, false},
        {"monitor mode", OP_STATUS_INFRA_ON, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TxAdapter a;
        // Room is left available here, unlike in the tests that use Held, so that a dequeue shows
        // up as a hard transmit call.
        TxSeamDouble seams;
        PNDIS_PACKET queued = a.Protocol(EthFrame(kUnicast, 0x0800, Ipv4(0)));
        ASSERT_EQ(NDIS_STATUS_SUCCESS, QXMPSendPacket(a.pAd(), queued, 0, 0));   // waits in best effort
        // The waiting packet did not pass through the handler, so it is counted by hand; the
        // transmit that takes it brings the counter back to 0.
        a.pAd()->Data.PendingSendCount.Write(1);
        a.SetOpStatus(c.op);
        if (c.flag) QXMPSetFlag(a.pAd(), c.flag);
        a.pAd()->Cmd.CmdThread.MonitorModeOn.Write(c.monitor);
        PNDIS_PACKET p1 = a.Packet(EthFrame(kUnicast, 0x0800, Ipv4(0)));
        // A group frame of another protocol is refused as well, so the refusal depends on neither
        // destination nor type.
        PNDIS_PACKET p2 = a.Packet(EthFrame(kGroup, 0x0806, Bytes(28, 0)));
        Send(a, {p1, p2});
        const auto done = a.Completions();
        // Comparing the whole list checks the status and that there was just one completion; at()
        // throws if there was none.
        EXPECT_EQ((std::vector<NDIS_STATUS>{NDIS_STATUS_FAILURE}), done.at(p1));
        EXPECT_EQ((std::vector<NDIS_STATUS>{NDIS_STATUS_FAILURE}), done.at(p2));
        EXPECT_EQ(NDIS_STATUS_FAILURE, NDIS_GET_PACKET_STATUS(p1));
        // The waiting packet counts as pending until the dequeuing (if it runs) sends it.
        EXPECT_EQ(c.dequeues ? 0 : 1, Pending(a));
        // Dequeuing runs after a refused batch unless the flags or monitor mode stop it.
        EXPECT_EQ(c.dequeues ? 1u : 0u, seams.CallCount());
        if (c.flag) QXMPClearFlag(a.pAd(), c.flag);
        a.pAd()->Cmd.CmdThread.MonitorModeOn.Write(0);
    }
}

// The TKIP countermeasures stop sending: the handler completes every packet but EAPOL with
// failure at once (none waits in a queue nothing drains); EAPOL, the supplicant's MIC failure
// report among them, is still taken. One failure alone stops nothing.
TEST(SendEntry, CountermeasuresTakeNothingButEapol) {
    // With one failure both packets are queued and pending. With two, the data packet is completed
    // with failure and only the EAPOL packet is queued and pending.
    for (ULONG failures : {1u, 2u}) {
        SCOPED_TRACE(failures);
        Held held;
        TxAdapter a;
        a.SetOpStatus(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);
        a.pAd()->Data.MicFailureCount.Write(failures);
        PNDIS_PACKET data = a.Packet(EthFrame(kUnicast, 0x0800, Ipv4(0)));
        // 0x888E is the Ethernet type of EAPOL, and it is what sets this packet apart from the
        // data packet sent to the same address.
        PNDIS_PACKET eapol = a.Packet(EthFrame(kUnicast, 0x888E, Bytes(99, 0x03)));
        Send(a, {data, eapol});
        const auto done = a.Completions();
        const bool stopped = failures >= 2;
        EXPECT_EQ(stopped ? 1u : 0u, done.count(data));
        // Looked up only when the packet was completed, because at() throws for a packet that is
        // not in the map.
        if (stopped) EXPECT_EQ((std::vector<NDIS_STATUS>{NDIS_STATUS_FAILURE}), done.at(data));
        EXPECT_EQ(0u, done.count(eapol));
        EXPECT_EQ(stopped ? 1u : 2u, a.Queue(AC_BE).size());
        EXPECT_EQ(stopped ? 1 : 2, Pending(a));
    }
}

// An ad hoc unicast goes to a peer the table holds and whose WCID the command thread has
// programmed: before that the device would not encrypt a frame marked protected.
TEST(SendEntry, AdHocUnicastNeedsAMacTableEntryWithItsWcidProgrammed) {
    TxAdapter a;
    Held held;
    a.SetOpStatus(OP_STATUS_ADHOC_ON);
    // No peer is in the table yet: the unicast is refused, while the group frame of the same batch
    // needs no entry and is queued.
    PNDIS_PACKET unknown = a.Packet(EthFrame(kUnicast, 0x0800, Ipv4(0)));
    PNDIS_PACKET group = a.Packet(EthFrame(kGroup, 0x0800, Ipv4(0)));
    Send(a, {unknown, group});
    // The new entry alone is not enough. The unicast sent next is still refused, until
    // MacTableWcidProgrammed has been called for the same Aid and address.
    MacTableEntry* peer = MacTableInsertEntry(a.pAd(), kUnicast.data(), FALSE);
    ASSERT_NE(nullptr, peer);
    PNDIS_PACKET unprogrammed = a.Packet(EthFrame(kUnicast, 0x0800, Ipv4(0)));
    Send(a, {unprogrammed});
    MacTableWcidProgrammed(a.pAd(), peer->Aid, kUnicast.data());
    PNDIS_PACKET ready = a.Packet(EthFrame(kUnicast, 0x0800, Ipv4(0)));
    Send(a, {ready});

    const auto done = a.Completions();
    EXPECT_EQ((std::vector<NDIS_STATUS>{NDIS_STATUS_FAILURE}), done.at(unknown));
    EXPECT_EQ((std::vector<NDIS_STATUS>{NDIS_STATUS_FAILURE}), done.at(unprogrammed));
    EXPECT_EQ(0u, done.count(group));
    EXPECT_EQ(0u, done.count(ready));
    // The two accepted packets keep the order in which they were sent; the refused ones leave no
    // gap and are not pending.
    EXPECT_EQ((std::vector<PNDIS_PACKET>{group, ready}), a.Queue(AC_BE));
    EXPECT_EQ(2, Pending(a));
    MacTableDeleteEntry(a.pAd(), peer->Aid, kUnicast.data());
}

// The last argument of QXMPSendPacket asks for the head of the queue. On an infrastructure link
// the urgent packet passes the first one; on an ad hoc link the same request is ignored and the
// packet joins the tail.
TEST(SendEntry, AtHeadOnlyOnAnInfrastructureLink) {
    TxAdapter a;
    Held held;
    PNDIS_PACKET first = a.Protocol(EthFrame(kUnicast, 0x0800, Ipv4(0)));
    PNDIS_PACKET urgent = a.Protocol(EthFrame(kUnicast, 0x0800, Ipv4(0)));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, QXMPSendPacket(a.pAd(), first, 0, 0));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, QXMPSendPacket(a.pAd(), urgent, 0, 1));
    EXPECT_EQ((std::vector<PNDIS_PACKET>{urgent, first}), a.Queue(AC_BE));

    a.SetOpStatus(OP_STATUS_ADHOC_ON);
    // A group destination, because an ad hoc unicast would need a programmed peer entry.
    PNDIS_PACKET adhoc = a.Protocol(EthFrame(kGroup, 0x0800, Ipv4(0)));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, QXMPSendPacket(a.pAd(), adhoc, 0, 1));
    EXPECT_EQ((std::vector<PNDIS_PACKET>{urgent, first, adhoc}), a.Queue(AC_BE));
}

// For an admitted voice stream the send entry may drop a packet by returning NDIS_STATUS_RESOURCES
// without completing it; the handler then does the completion. The table calls QXMPSendPacket
// directly to see that result, and the end of the test goes through the handler.
TEST(SendEntry, AdmittedStreamThrottleDropsOnlyFirstOfBatchSilently) {
    TxAdapter a;
    Held held;
    QXMPAdapter* pAd = a.pAd();
    a.SetOpStatus(OP_STATUS_INFRA_ON | OP_STATUS_WMM_IN_USE | OP_STATUS_MEDIA_CONNECTED);
    pAd->Ext.Cfg.CacDropCriteria = 3;
    pAd->Ext.Cfg.CacDropPeriod = 0;
    pAd->Ext.Cfg.CcxControlWord.Write(CCX_CONTROL_ENABLE | 0x10000000);
    pAd->Ext.AdmissionState = ADMISSION_ADMITTED;
    pAd->Cmd.Periodic.PeriodicTickCount.Write(4);   // not a multiple of 3
    const Bytes voice = EthFrame(kUnicast, 0x0800, Ipv4(0xC0));

    struct Case {
        const char* name;
        ULONG period;
        ULONG counterBefore;
        UCHAR first;
        UCHAR atHead;
        NDIS_STATUS result;
    };
    // The number in a case name is the counter after this packet, one more than counterBefore. The
    // last two cases would be dropped at counter 1 like the first case, but are kept because the
    // packet is not first of its batch or is queued at the head.
    const Case cases[] = {
        {"counter 1: dropped", 0, 0, 1, 0, NDIS_STATUS_RESOURCES},
        {"counter 2: kept", 0, 1, 1, 0, NDIS_STATUS_SUCCESS},
        {"counter 3: dropped", 0, 2, 1, 0, NDIS_STATUS_RESOURCES},
        {"counter 4: dropped", 0, 3, 1, 0, NDIS_STATUS_RESOURCES},
        {"counter 4, period 4: kept", 4, 3, 1, 0, NDIS_STATUS_SUCCESS},
        {"counter 6, period 5: dropped", 5, 5, 1, 0, NDIS_STATUS_RESOURCES},
        {"not first of batch", 0, 0, 0, 0, NDIS_STATUS_SUCCESS},
        {"queued at head", 0, 0, 1, 1, NDIS_STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pAd->Ext.Cfg.CacDropPeriod = c.period;
        pAd->Ext.AdmittedFrameCount = c.counterBefore;
        EXPECT_EQ(c.result, QXMPSendPacket(pAd, a.Protocol(voice), c.first, c.atHead));
        // The frame is counted whether it is dropped or kept, even when its place in the batch or
        // the queue exempts it.
        EXPECT_EQ(c.counterBefore + 1, pAd->Ext.AdmittedFrameCount);
    }
    pAd->Ext.Cfg.CacDropPeriod = 0;
    pAd->Ext.AdmittedFrameCount = 0;
    pAd->Cmd.Periodic.PeriodicTickCount.Write(6);   // a multiple of the criterion: kept
    EXPECT_EQ(NDIS_STATUS_SUCCESS, QXMPSendPacket(pAd, a.Protocol(voice), 1, 0));
    pAd->Cmd.Periodic.PeriodicTickCount.Write(4);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, QXMPSendPacket(pAd, a.Protocol(EthFrame(kUnicast, 0x0800, Ipv4(0))), 1, 0));

    // Through the handler the drop is completed with success and not counted as pending.
    pAd->Ext.AdmittedFrameCount = 0;
    // The direct calls above have left packets in the queues, so the check is on the difference:
    // of the two packets sent next only the second adds to it.
    const LONG before = Pending(a);
    PNDIS_PACKET dropped = a.Packet(voice);
    PNDIS_PACKET kept = a.Packet(voice);
    Send(a, {dropped, kept});
    const auto done = a.Completions();
    EXPECT_EQ((std::vector<NDIS_STATUS>{NDIS_STATUS_SUCCESS}), done.at(dropped));
    EXPECT_EQ(0u, done.count(kept));
    EXPECT_EQ(before + 1, Pending(a));
}

// When the access point demands admission for a class the station has not been admitted to, its
// packets move to best effort and their priority becomes 0. Type of service 0xE0 is priority 7,
// voice, and is moved; 0xA0 is priority 5, video, whose class has no such demand, and stays.
TEST(SendEntry, MandatoryAdmissionFallsBackToBestEffort) {
    TxAdapter a;
    Held held;
    a.SetOpStatus(OP_STATUS_INFRA_ON | OP_STATUS_WMM_IN_USE);
    a.pAd()->Ext.EdcaAcm[AC_VO] = 1;
    PNDIS_PACKET voice = a.Packet(EthFrame(kUnicast, 0x0800, Ipv4(0xE0)));
    PNDIS_PACKET video = a.Packet(EthFrame(kUnicast, 0x0800, Ipv4(0xA0)));
    Send(a, {voice, video});
    EXPECT_EQ((std::vector<PNDIS_PACKET>{voice}), a.Queue(AC_BE));
    EXPECT_EQ(0, TxUserPriority(voice));
    EXPECT_EQ((std::vector<PNDIS_PACKET>{video}), a.Queue(AC_VI));

    a.pAd()->Ext.Cfg.CcxControlWord.Write(CCX_CONTROL_ENABLE);   // client extensions keep the class
    PNDIS_PACKET kept = a.Packet(EthFrame(kUnicast, 0x0800, Ipv4(0xE0)));
    Send(a, {kept});
    EXPECT_EQ((std::vector<PNDIS_PACKET>{kept}), a.Queue(AC_VO));
}

// While packets are to be sent in pairs, a lone packet stays queued until a second one arrives,
// and both then leave in a single hard transmit call.
TEST(SendEntry, UnderThePairingRuleASinglePacketWaits) {
    TxAdapter a;
    TxSeamDouble seams;
    QXMPAdapter* pAd = a.pAd();
    a.SetOpStatus(OP_STATUS_INFRA_ON | OP_STATUS_PIGGYBACK_IN_USE);
    pAd->Data.PiggyBackSwitch.Write(1);
    // The exact limit: the rule holds at 1000, and the same setup with 999 further down sends a
    // single packet at once.
    pAd->Data.OneSecTrafficCount.Write(1000);
    pAd->Ap.MacTab.Content[1].ClientFlags.Write(CLIENT_FLAG_AGGREGATION);
    WRITE_PHY_CFG_MODE(pAd, &pAd->Ap.MacTab.Content[1].HTPhyMode, PHYCFG_MODE_OFDM);

    PNDIS_PACKET one = a.Packet(EthFrame(kUnicast, 0x0800, Ipv4(0)));
    Send(a, {one});
    EXPECT_EQ(0u, seams.CallCount());
    EXPECT_EQ((std::vector<PNDIS_PACKET>{one}), a.Queue(AC_BE));

    PNDIS_PACKET two = a.Packet(EthFrame(kUnicast, 0x0800, Ipv4(0)));
    Send(a, {two});
    const auto calls = seams.Calls();
    ASSERT_EQ(1u, calls.size());
    // The older packet must be the first of the pair, so pairing keeps the queue's order.
    EXPECT_EQ(one, calls[0].first);
    EXPECT_EQ(two, calls[0].second);
    EXPECT_TRUE(a.Queue(AC_BE).empty());

    // Below 1000 frames a second the rule does not hold: a single packet goes at once.
    pAd->Data.OneSecTrafficCount.Write(999);
    PNDIS_PACKET three = a.Packet(EthFrame(kUnicast, 0x0800, Ipv4(0)));
    Send(a, {three});
    ASSERT_EQ(2u, seams.CallCount());
    EXPECT_EQ(three, seams.Calls()[1].first);
    EXPECT_EQ(nullptr, seams.Calls()[1].second);
    EXPECT_EQ(0, Pending(a));
}

// In this mode the batch bypasses the station's queues, hard transmit and pending counter, and the
// packet is still completed exactly once.
TEST(SendEntry, AccessPointLikeOperationHandsTheBatchOver) {
    TxAdapter a;
    TxSeamDouble seams;
    QXMPChangeOpMode(a.pAd(), OP_MODE_SOFT_AP);
    PNDIS_PACKET p = a.Packet(EthFrame(kUnicast, 0x0800, Ipv4(0)));
    Send(a, {p});
    EXPECT_TRUE(a.Queue(AC_BE).empty());
    EXPECT_EQ(1u, a.Completions().at(p).size());   // the access point's send path finished it
    EXPECT_EQ(0u, seams.CallCount());
    EXPECT_EQ(0, Pending(a));
    // The station role is restored before the adapter is destroyed.
    QXMPChangeOpMode(a.pAd(), OP_MODE_STA);
}
