// Driver-built packets: their body, their queueing and release, and the clean-up of every
// transmit queue.
#include <gtest/gtest.h>

#include "driver/data/tx_suspend.h"
#include "driver/data/tx_wait_queue.h"
#include "driver/peer/mac_table.h"
#include "tests/support/tx_send_support.h"

using namespace tx_send_test;

namespace {

// Copies the contents of the packet's first buffer and reports that buffer's length through the
// pointer. Later buffers in the chain are not looked at, so it fits only packets whose body lies
// in a single buffer.
Bytes BodyOf(PNDIS_PACKET p, UINT* length) {
    PVOID va = nullptr;
    NdisQueryBuffer(p->Private.Head, &va, length);
    return Bytes(static_cast<UCHAR*>(va), static_cast<UCHAR*>(va) + *length);
}

// Counts the packets taken from the driver's own pool and not yet given back. Zero at the end of a
// test means that none has leaked.
UINT DriverPacketsInUse(TxAdapter& a) { return NdisPacketPoolUsage(a.pAd()->Lifecycle.PacketPool); }

}  // namespace

// Each piece is preceded by its length as four bytes, lowest first. The buffer length is computed
// from the lengths passed in, even for a null piece: 4 + 20 + 4 + 1 = 29. An empty second piece
// still counts its length field, which gives 28.
TEST(TxWaitQueue, BodyHoldsEachPieceAfterItsLength) {
    const Bytes bar = {0x84, 0x00, 0x3A, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x05, 0x00, 0x10, 0x20};
    const Bytes wcid = {0x07};
    struct Case {
        const char* name;
        const Bytes* piece1;
        ULONG length1;
        const Bytes* piece2;
        ULONG length2;
        Bytes expectedStart;   // the written bytes; the rest of the allocation is not examined
        UINT bufferLength;
    };
    // Length 20, the 20 request bytes, then length 1 and the WCID 7: 29 bytes in all.
    Bytes both = {20, 0, 0, 0};
    both.insert(both.end(), bar.begin(), bar.end());
    for (UCHAR b : {1, 0, 0, 0, 7}) both.push_back(b);
    Bytes firstOnly = {20, 0, 0, 0};
    firstOnly.insert(firstOnly.end(), bar.begin(), bar.end());
    const Case cases[] = {
        {"request and WCID", &bar, 20, &wcid, 1, both, 29},
        {"second piece empty", &bar, 20, &wcid, 0, firstOnly, 28},
        {"second piece null", &bar, 20, nullptr, 1, firstOnly, 29},
        {"first piece null: the second comes first", nullptr, 20, &wcid, 1, {1, 0, 0, 0, 7}, 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TxAdapter a;
        TxSeamDouble seams;
        // With no room reported the packet stays in its queue, where the body can be read after
        // the call.
        seams.SetRoom(false);
        ASSERT_EQ(NDIS_STATUS_SUCCESS,
                  QXMPSendTxWaitQueue(a.pAd(), 5, AC_VI, PKT_SRC_BAR, c.length1, c.piece1 ? c.piece1->data() : nullptr,
                                      c.length2, c.piece2 ? c.piece2->data() : nullptr));
        const auto queue = a.Queue(AC_VI);
        ASSERT_EQ(1u, queue.size());
        EXPECT_EQ(PKT_SRC_BAR, TxReserved(queue[0])->SourceMark);
        EXPECT_EQ(1, TxFragmentCount(queue[0]));
        UINT length = 0;
        const Bytes body = BodyOf(queue[0], &length);
        EXPECT_EQ(c.bufferLength, length);
        // Must hold before the next line, which would otherwise build a range past the end of the
        // body.
        ASSERT_GE(body.size(), c.expectedStart.size());
        EXPECT_EQ(c.expectedStart, Bytes(body.begin(), body.begin() + static_cast<long>(c.expectedStart.size())));
    }
}

// The call succeeds although nothing can leave yet: success means queued, not sent. Resume then
// hands the request to the sender. Being driver-built, the packet goes back to the pool and is not
// reported as a completion to the protocol.
TEST(TxWaitQueue, ARequestQueuedDuringAScanWaitsForTheResume) {
    TxAdapter a;
    TxSeamDouble seams;
    const Bytes frame(20, 0xB0);
    const UCHAR wcid = 1;
    QXMPSetFlag(a.pAd(), ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, QXMPSendTxWaitQueue(a.pAd(), 0, AC_BK, PKT_SRC_BAR, 20, frame.data(), 1, &wcid));
    EXPECT_EQ(0u, seams.CallCount());
    EXPECT_EQ(1u, a.Queue(AC_BK).size());

    QXUSBResumeMsduTransmission(a.pAd());
    const auto calls = seams.Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_TRUE(calls[0].bar);
    EXPECT_EQ(AC_BK, calls[0].ac);
    EXPECT_TRUE(a.Queue(AC_BK).empty());
    EXPECT_EQ(0u, DriverPacketsInUse(a));   // the sender freed it
    EXPECT_EQ(0u, a.CompletionCount());
}

TEST(TxWaitQueue, AnEmptyPoolQueuesNothing) {
    TxAdapter a;
    TxSeamDouble seams;
    std::vector<PNDIS_PACKET> taken;
    // Takes packets until the first refusal, so the pool is empty whatever its size.
    for (;;) {
        NDIS_STATUS status;
        PNDIS_PACKET p = nullptr;
        NdisAllocatePacket(&status, &p, a.pAd()->Lifecycle.PacketPool);
        if (status != NDIS_STATUS_SUCCESS) break;
        taken.push_back(p);
    }
    // Guards against a pool that never gave out a packet, with which the test would pass without
    // having drained anything.
    ASSERT_FALSE(taken.empty());
    const Bytes frame(20, 0);
    EXPECT_EQ(NDIS_STATUS_RESOURCES, QXMPSendTxWaitQueue(a.pAd(), 0, AC_BE, PKT_SRC_BAR, 20, frame.data(), 0, nullptr));
    for (ULONG ac = 0; ac < NUM_ACCESS_CLASSES; ++ac) EXPECT_TRUE(a.Queue(ac).empty());
    for (PNDIS_PACKET p : taken) NdisFreePacket(p);
    // The drained packets are back, so a count above zero would mean that the refused call had
    // kept one.
    EXPECT_EQ(0u, DriverPacketsInUse(a));
}

// Protocol packets must be completed with a failure status exactly once, while driver-built ones
// are freed without a completion. Each class queue gets one of both kinds, so the clean-up has to
// tell them apart within a single queue.
TEST(TxWaitQueue, CleanUpCompletesProtocolPacketsOnceAndFreesTheRest) {
    TxAdapter a;
    TxSeamDouble seams;
    seams.SetRoom(false);
    QXMPAdapter* pAd = a.pAd();
    std::vector<PNDIS_PACKET> protocol;
    for (ULONG ac = 0; ac < NUM_ACCESS_CLASSES; ++ac) {
        PNDIS_PACKET p = a.Protocol(EthFrame(kUnicast, 0x0800, Ipv4(0)));
        PacketQueueAppend(&pAd->Data.AcQueue[ac].Queue, p);
        protocol.push_back(p);
        PacketQueueAppend(&pAd->Data.AcQueue[ac].Queue, a.Marked(PKT_SRC_DRIVER, 1));
    }
    const Bytes frame(20, 0);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, QXMPSendTxWaitQueue(pAd, 0, AC_VO, PKT_SRC_BAR, 20, frame.data(), 0, nullptr));

    MacTable& table = pAd->Ap.MacTab;
    MacTableEntry& client = table.Content[5];
    // This mark decides whether the power-save queue is emptied. The U-APSD queues are emptied
    // even without it, as the packet queued on entry 6 shows.
    client.ValidAsClient = 1;
    PNDIS_PACKET dozing = a.Protocol(EthFrame(kUnicast, 0x0800, Ipv4(0)));
    PacketQueueAppend(&client.PsQueue, dozing);
    MacTableEntry& stale = table.Content[6];   // not valid as a client: power-save queue kept
    PNDIS_PACKET kept = a.Protocol(EthFrame(kUnicast, 0x0800, Ipv4(0)));
    PacketQueueAppend(&stale.PsQueue, kept);
    PNDIS_PACKET uapsd = a.Protocol(EthFrame(kUnicast, 0x0800, Ipv4(0)));
    PacketQueueAppend(&stale.UapsdQueue[AC_VI], uapsd);
    PNDIS_PACKET group = a.Protocol(EthFrame(kGroup, 0x0800, Ipv4(0)));
    PacketQueueAppend(&table.McastPsQueue, group);
    pAd->Data.PendingSendCount.Write(17);   // inconsistent on purpose

    QXMPCleanUpTxQueues(pAd);

    const auto done = a.Completions();
    // A one-element list means one completion: a second would lengthen it, and a packet never
    // completed makes at() throw.
    for (PNDIS_PACKET p : protocol) EXPECT_EQ((std::vector<NDIS_STATUS>{NDIS_STATUS_FAILURE}), done.at(p));
    for (PNDIS_PACKET p : {dozing, uapsd, group}) EXPECT_EQ((std::vector<NDIS_STATUS>{NDIS_STATUS_FAILURE}), done.at(p));
    EXPECT_EQ(0u, done.count(kept));
    // One protocol packet per access class plus the dozing, U-APSD and group ones. The
    // driver-built packets add nothing here.
    EXPECT_EQ(protocol.size() + 3, a.CompletionCount());
    EXPECT_EQ(0u, DriverPacketsInUse(a));
    for (ULONG ac = 0; ac < NUM_ACCESS_CLASSES; ++ac) EXPECT_TRUE(a.Queue(ac).empty());
    // The counter is set to zero outright. Counting down from 17 by the packets removed would
    // leave a remainder.
    EXPECT_EQ(0, pAd->Data.PendingSendCount.Read());
    EXPECT_EQ(1u, stale.PsQueue.Number.Read());
    PacketQueueRemoveHead(&stale.PsQueue);   // the test's own packet
}
