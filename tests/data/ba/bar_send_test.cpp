// The Block Ack Request sender: the record it leaves in the data ring of its class (position,
// descriptors, rate, bookkeeping bits), the release of its packet, its refusals, and the
// scheduler's refresh of the starting sequence number when the record leaves. The BAR frame
// is written from 802.11: Frame Control 0x0084, RA, TA, BAR Control with the TID in bits
// 12-15, Starting Sequence Control.
#include "driver/data/ba/bar_send.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/data/tx_ring.h"
#include "driver/data/tx_wait_queue.h"
#include "tests/support/hard_tx_support.h"

namespace {

using namespace hard_tx_test;

constexpr UCHAR PEER_WCID = 2;
constexpr UCHAR TID = 5;
constexpr UCHAR AC = 2;   // the video class of TID 5

// Builds the 20-byte frame: 4 + 6 + 6 + 2 + 2. For TID 5 and sequence 77 the control field is
// 0x5004 and the sequence field is 77 << 4 = 0x04D0. The sequence must stay below 4096 and the
// fragment bits below 16, or the field cannot hold both.
Bytes BarFrame(UCHAR tid, uint16_t startSequence, uint8_t fragmentBits = 0) {
    const uint16_t control = static_cast<uint16_t>(tid << 12 | 0x0004);   // compressed bitmap
    return Cat({{0x84, 0x00, 0x3C, 0x00}, PEER, OWN, Le16(control),
                Le16(static_cast<uint16_t>(startSequence << 4 | fragmentBits))});
}

// The body the block-ack upkeep builds: L1, the frame, L2, the WCID.
Bytes BarBody(const Bytes& frame, UCHAR wcid) {
    // One byte is enough for the frame length here, since the frame has 20 bytes; a test that
    // needs a larger value patches L1 in the finished body.
    return Cat({{static_cast<uint8_t>(frame.size()), 0, 0, 0}, frame, {1, 0, 0, 0}, {wcid}});
}

// Driver-built packets over tagged allocations, as the transmit path releases them.
class BarPackets {
public:
    BarPackets() {
        NDIS_STATUS status;
        NdisAllocatePacketPool(&status, &packets_, 8, 32);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
        NdisAllocateBufferPool(&status, &buffers_, 8);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
    }
    // Frees what the tests still own, such as refused or completed packets. It has to happen
    // before the pools that the descriptors came from are freed.
    ~BarPackets() {
        for (PNDIS_PACKET p : live_) {
            if (p->Private.Head != nullptr) p->Private.Head->MapFails = 0;   // so that its memory is found
            QXMPFreeNdisPacket(nullptr, p);
        }
        NdisFreeBufferPool(buffers_);
        NdisFreePacketPool(packets_);
    }
    // A copy would free the same packets and pools a second time.
    BarPackets(const BarPackets&) = delete;
    BarPackets& operator=(const BarPackets&) = delete;

    PNDIS_PACKET Make(const Bytes& body, UCHAR mark = PKT_SRC_BAR, bool unmapped = false) {
        NDIS_STATUS status;
        PNDIS_PACKET p = nullptr;
        NdisAllocatePacket(&status, &p, packets_);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
        PVOID memory = nullptr;
        const UINT size = static_cast<UINT>(body.size());
        // An empty body still gets one byte of memory, so the buffer points at a real allocation
        // while its length is 0.
        EXPECT_EQ(NDIS_STATUS_SUCCESS, NdisAllocateMemoryWithTag(&memory, size == 0 ? 1 : size, QX_TAG_TX_WAIT_FRAME));
        if (size != 0) std::memcpy(memory, body.data(), size);
        PNDIS_BUFFER buffer = nullptr;
        NdisAllocateBuffer(&status, &buffer, buffers_, memory, size);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
        buffer->MapFails = unmapped ? 1 : 0;
        NdisChainBufferAtFront(p, buffer);
        TxReserved(p)->SourceMark = mark;
        // The destructor frees what is on this list, so a test must call Released after the sender
        // has freed a packet. Released compares the pointer without reading the packet, so it may
        // come after the release.
        live_.push_back(p);
        return p;
    }
    // The sender released the packet: the test no longer owns it.
    void Released(PNDIS_PACKET p) { std::erase(live_, p); }
    // Counts the packet descriptors still out of the pool: 1 while the packet exists, 0 once the
    // sender has freed it.
    UINT InUse() const { return NdisPacketPoolUsage(packets_); }

private:
    NDIS_HANDLE packets_ = nullptr;
    NDIS_HANDLE buffers_ = nullptr;
    std::vector<PNDIS_PACKET> live_;
};

// Positions count from the end of the ring's head area, so that size is added to reach the memory.
PUCHAR RingAt(QXMPAdapter* pAd, UCHAR ring, ULONG position) {
    return pAd->Usb.HtTx[ring].TransferRing + DATA_RING_HEAD_SIZE + position;
}

// Places the writer, the start of the current bulk-out and the next position to send, in that
// order. Equal values stand for an empty batch.
void SetPositions(QXMPAdapter* pAd, UCHAR ring, ULONG w, ULONG r, ULONG c) {
    HtTxContext& ctx = pAd->Usb.HtTx[ring];
    ctx.WritePosition = w;
    ctx.BulkOutStart = r;
    ctx.NextBulkOutPosition = c;
}

// The field is passed as a member pointer and the layout comes from the chip, so the same check
// works for chips that place a field elsewhere.
ULONG TxInfoField(QXMPAdapter* pAd, PUCHAR txInfo, TxDescField TxInfoLayout::*field) {
    return TxDescGet(txInfo, TxInfoFields(TxInfoLayoutOf(pAd)).*field);
}
ULONG TxWIAt(QXMPAdapter* pAd, PUCHAR txwi, TxDescField TxWILayout::*field) {
    return TxDescGet(txwi, TxWIFields(TxWILayoutOf(pAd)).*field);
}

// Gives management frames CCK code 2, the rate a BAR keeps when the peer is not fast.
void PrepareBar(QXMPAdapter* pAd) {
    Prepare(pAd, Mode::INFRA, true);
    WRITE_PHY_CFG_MODE(pAd, &pAd->Rate.MgmtPhyCfg, PHYCFG_MODE_CCK);
    WRITE_PHY_CFG_MCS(pAd, &pAd->Rate.MgmtPhyCfg, 2);   // 5.5 Mb/s
}

TEST(BarSend, RecordInAnEmptyRing) {
    struct Case {
        const char* chip;
        ULONG txwiSize;
        ULONG txInfoLength;
        ULONG endPosition;
    };
    // The record starts after an 8-byte gap. Length counts the TxWI and the frame, 20 + 20 = 40 on
    // E1F6; with the 4 bytes of TxInfo the record ends at 8 + 4 + 40 = 52. The 16-byte TxWI of
    // C8D3 gives 36 and 48.
    for (const Case& c : {Case{"E1F6", 20, 40, 52}, Case{"C8D3", 16, 36, 48}}) {
        SCOPED_TRACE(c.chip);
        BulkRig rig(c.chip);
        QXMPAdapter* pAd = rig.Ad();
        ASSERT_EQ(c.txwiSize, pAd->Chip.TxWISize);
        PrepareBar(pAd);
        SetPositions(pAd, AC, 0, 0, 0);
        // Cleared first, so the check after the send proves that the sender raised the flag.
        QXUSBClearBulkOutFlag(pAd, BULKOUT_FLAG_DATA(AC));
        BarPackets packets;
        const Bytes frame = BarFrame(TID, 77);
        PNDIS_PACKET p = packets.Make(BarBody(frame, PEER_WCID));

        ASSERT_EQ(NDIS_STATUS_SUCCESS, QXMPSendBAR(pAd, p, AC));
        packets.Released(p);
        EXPECT_EQ(0u, packets.InUse()) << "a PKT_SRC_BAR packet is freed by the sender";
        EXPECT_TRUE(Completions(rig).empty()) << "and never completed to NDIS";

        const HtTxContext& ctx = pAd->Usb.HtTx[AC];
        EXPECT_EQ(8u, ctx.NextBulkOutPosition) << "the gap before the batch";
        EXPECT_EQ(c.endPosition, ctx.WritePosition);
        EXPECT_EQ(0u, ctx.RingWriteBusy.Read());
        EXPECT_TRUE(QXUSBTestBulkOutFlag(pAd, BULKOUT_FLAG_DATA(AC)));

        PUCHAR record = RingAt(pAd, AC, 8);
        PUCHAR txwi = record + TXINFO_SIZE;
        EXPECT_EQ(c.txInfoLength, TxInfoField(pAd, record, &TxInfoLayout::Length));
        // This mark is for the scheduler, which clears it before the record goes out.
        EXPECT_EQ(1u, TxInfoField(pAd, record, &TxInfoLayout::NonQos));
        EXPECT_EQ(0u, TxInfoField(pAd, record, &TxInfoLayout::OddPad));
        EXPECT_EQ(0u, TxInfoField(pAd, record, &TxInfoLayout::SegmentEnd));
        EXPECT_EQ(0u, TxInfoField(pAd, record, &TxInfoLayout::NextValid));
        EXPECT_EQ(0u, TxInfoField(pAd, record, &TxInfoLayout::Burst));
        EXPECT_EQ(1u, TxInfoField(pAd, record, &TxInfoLayout::Wiv));
        EXPECT_EQ(2u, TxInfoField(pAd, record, &TxInfoLayout::QueueSelect));
        EXPECT_EQ(PEER_WCID, TxWIAt(pAd, txwi, &TxWILayout::Wcid));
        EXPECT_EQ(20u, TxWIAt(pAd, txwi, &TxWILayout::MpduLength));
        EXPECT_EQ(0u, TxWIAt(pAd, txwi, &TxWILayout::Ack));
        EXPECT_EQ(PHYCFG_MODE_CCK, TxWIAt(pAd, txwi, &TxWILayout::PhyMode));
        EXPECT_EQ(2u, TxWIAt(pAd, txwi, &TxWILayout::Mcs));
        EXPECT_EQ(frame, Bytes(txwi + c.txwiSize, txwi + c.txwiSize + frame.size())) << "the frame as built";
    }
}

TEST(BarSend, FastPeersGetTheBarAt24MbpsOfdm) {
    struct Case {
        const char* name;
        ULONG peerMode, peerMcs;
        ULONG sentMode, sentMcs;
    };
    // The peer's own rate decides: HT MCS 7 and OFDM code 4 move the BAR to OFDM at 24 Mb/s, while
    // HT MCS 3 and CCK keep the management rate, CCK code 2.
    const Case cases[] = {
        {"HT MCS 7", PHYCFG_MODE_HTMIX, 7, PHYCFG_MODE_OFDM, LegacyRateMcs[LEGACY_RATE_24M]},
        {"OFDM code 4", PHYCFG_MODE_OFDM, 4, PHYCFG_MODE_OFDM, LegacyRateMcs[LEGACY_RATE_24M]},
        {"HT MCS 3", PHYCFG_MODE_HTMIX, 3, PHYCFG_MODE_CCK, 2},
        {"CCK code 3", PHYCFG_MODE_CCK, 3, PHYCFG_MODE_CCK, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        PrepareBar(pAd);
        MacTableEntry& peer = pAd->Ap.MacTab.Content[PEER_WCID];
        WRITE_PHY_CFG_MODE(pAd, &peer.HTPhyMode, c.peerMode);
        WRITE_PHY_CFG_MCS(pAd, &peer.HTPhyMode, c.peerMcs);
        // Kept to show that the faster rate goes into this one record; changing the shared setting
        // would alter later management frames.
        const ULONG mgmtWord = pAd->Rate.MgmtPhyCfg.Word;
        BarPackets packets;
        PNDIS_PACKET p = packets.Make(BarBody(BarFrame(TID, 1), PEER_WCID));

        ASSERT_EQ(NDIS_STATUS_SUCCESS, QXMPSendBAR(pAd, p, AC));
        packets.Released(p);
        PUCHAR txwi = RingAt(pAd, AC, 8) + TXINFO_SIZE;
        EXPECT_EQ(c.sentMode, TxWIAt(pAd, txwi, &TxWILayout::PhyMode));
        EXPECT_EQ(c.sentMcs, TxWIAt(pAd, txwi, &TxWILayout::Mcs));
        EXPECT_EQ(mgmtWord, pAd->Rate.MgmtPhyCfg.Word) << "the management setting itself is unchanged";
    }
}

TEST(BarSend, NextValidWhenMorePacketsWaitBehind) {
    for (ULONG queued : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << queued << " packets queued");
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        PrepareBar(pAd);
        // Sets the count without linking packets. It includes the BAR, so NextValid needs a count
        // of at least 2.
        pAd->Data.AcQueue[AC].Queue.Number.Write(queued);   // the BAR at the head, the rest behind it
        BarPackets packets;
        PNDIS_PACKET p = packets.Make(BarBody(BarFrame(TID, 1), PEER_WCID));
        ASSERT_EQ(NDIS_STATUS_SUCCESS, QXMPSendBAR(pAd, p, AC));
        packets.Released(p);
        EXPECT_EQ(queued > 1 ? 1u : 0u, TxInfoField(pAd, RingAt(pAd, AC, 8), &TxInfoLayout::NextValid));
        pAd->Data.AcQueue[AC].Queue.Number.Write(0);
    }
}

TEST(BarSend, AProtocolPacketIsCompletedOnce) {
    BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    PrepareBar(pAd);
    // Read before the send, since completing the packet lowers the count by one.
    const LONG pending = pAd->Data.PendingSendCount.Read();
    BarPackets packets;
    PNDIS_PACKET p = packets.Make(BarBody(BarFrame(TID, 1), PEER_WCID), PKT_SRC_NDIS);
    // Released is not called after this: the packet returns to its owner, here the fixture, which
    // frees it in its destructor.
    ASSERT_EQ(NDIS_STATUS_SUCCESS, QXMPSendBAR(pAd, p, AC));
    const auto completions = Completions(rig);
    ASSERT_EQ(1u, completions.size());
    EXPECT_EQ(p, completions[0].packet);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, completions[0].status);
    EXPECT_EQ(pending - 1, pAd->Data.PendingSendCount.Read());
    EXPECT_EQ(1u, packets.InUse()) << "a protocol packet goes back to its owner, not to a pool";
}

TEST(BarSend, RefusalsConsumeNothing) {
    struct Case {
        const char* name;
        NDIS_STATUS status;
        bool pendingBit;
        ULONG w, r, c;
        UCHAR busy;
        Bytes body;
        bool unmapped;
    };
    const Bytes good = BarBody(BarFrame(TID, 1), PEER_WCID);
    Bytes cutShort = good;
    cutShort.pop_back();                      // no WCID byte after the frame
    Bytes overlong = good;
    overlong[0] = 0xF0;
    overlong[1] = 0x0F;                       // L1 = 4080: more than the buffer and a record hold
    // In the two full-ring rows the flag must end up raised although nothing was written, so the
    // scheduler is still asked to drain the ring. The other refusals leave it clear. The last row
    // uses the first WCID past the table's end.
    const Case cases[] = {
        {"ring full behind the scheduler", NDIS_STATUS_RESOURCES, true, 1000, 20000, 20000, 0, good, false},
        {"ring at its start, scheduler within reach", NDIS_STATUS_RESOURCES, true, 8, 1000, 1000, 0, good, false},
        {"another writer composing", NDIS_STATUS_RESOURCES, false, 0, 0, 0, 1, good, false},
        {"buffer cannot be mapped", NDIS_STATUS_FAILURE, false, 0, 0, 0, 0, good, true},
        {"empty buffer", NDIS_STATUS_FAILURE, false, 0, 0, 0, 0, {}, false},
        {"body without its WCID", NDIS_STATUS_FAILURE, false, 0, 0, 0, 0, cutShort, false},
        {"frame length past the buffer", NDIS_STATUS_FAILURE, false, 0, 0, 0, 0, overlong, false},
        {"WCID outside the MAC table", NDIS_STATUS_FAILURE, false, 0, 0, 0, 0,
         BarBody(BarFrame(TID, 1), MAX_MAC_TABLE_ENTRIES), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        PrepareBar(pAd);
        SetPositions(pAd, AC, c.w, c.r, c.c);
        pAd->Usb.HtTx[AC].RingWriteBusy.Write(c.busy);
        QXUSBClearBulkOutFlag(pAd, BULKOUT_FLAG_DATA(AC));
        // With the positions at 0 a record would take bytes 8 to 51, so these 64 bytes show
        // whether anything was written there.
        const Bytes ringBefore(RingAt(pAd, AC, 0), RingAt(pAd, AC, 64));
        BarPackets packets;
        PNDIS_PACKET p = packets.Make(c.body, PKT_SRC_BAR, c.unmapped);

        EXPECT_EQ(c.status, QXMPSendBAR(pAd, p, AC));
        EXPECT_EQ(1u, packets.InUse()) << "the packet is the caller's again";
        PNDIS_BUFFER first = nullptr;
        // The dequeuer puts a packet refused for lack of room back at the head of its queue, so it
        // has to return with its buffer.
        NdisQueryPacket(p, nullptr, nullptr, &first, nullptr);
        EXPECT_NE(nullptr, first) << "its buffer still chained";
        const HtTxContext& ctx = pAd->Usb.HtTx[AC];
        EXPECT_EQ(c.w, ctx.WritePosition);
        EXPECT_EQ(c.r, ctx.BulkOutStart);
        EXPECT_EQ(c.c, ctx.NextBulkOutPosition);
        // In the busy row this shows that a refused sender does not drop the claim of the writer
        // that holds the ring.
        EXPECT_EQ(c.busy, ctx.RingWriteBusy.Read());
        EXPECT_EQ(ringBefore, Bytes(RingAt(pAd, AC, 0), RingAt(pAd, AC, 64)));
        EXPECT_EQ(c.pendingBit, QXUSBTestBulkOutFlag(pAd, BULKOUT_FLAG_DATA(AC)) != 0);
        EXPECT_TRUE(Completions(rig).empty());
        pAd->Usb.HtTx[AC].RingWriteBusy.Write(0);
        SetPositions(pAd, AC, 0, 0, 0);
        QXUSBClearBulkOutFlag(pAd, BULKOUT_FLAG_DATA(AC));
    }
}

TEST(BarSend, ARecordEndingInAClosingZoneEndsTheSegment) {
    BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    PrepareBar(pAd);
    // The batch is empty at 26,600: the record goes to 26,608 and ends at 26,652, inside the
    // closing zone of segment 1 (26,625 to 30,719).
    SetPositions(pAd, AC, 26600, 26600, 26600);
    BarPackets packets;
    PNDIS_PACKET p = packets.Make(BarBody(BarFrame(TID, 1), PEER_WCID));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, QXMPSendBAR(pAd, p, AC));
    packets.Released(p);
    // The writer moves on from 26,652 to 30,720 and leaves 4,068 bytes unused, so the next record
    // does not begin inside the closing zone.
    EXPECT_EQ(30720u, pAd->Usb.HtTx[AC].WritePosition) << "the next record starts segment 2";
    PUCHAR record = RingAt(pAd, AC, 26608);
    EXPECT_EQ(1u, TxInfoField(pAd, record, &TxInfoLayout::SegmentEnd));
    EXPECT_EQ(1u, TxDescGet(record + TXINFO_SIZE, TXWI_SEGMENT_INDEX));
}

// The BAR on the wire names the last number given for its TID when it leaves, not when it
// was written; the fragment bits of the field stay as built.
TEST(BarSend, SchedulerRefreshesTheStartingSequenceWhenTheRecordLeaves) {
    struct Case {
        USHORT atBuild;
        USHORT atSend;
        uint16_t onAir;
    };
    // The sequence sent is atSend - 1 modulo 4096: 1500 gives 1499, 0 wraps to 4095 and 1 gives 0.
    // The value at build time has no effect.
    for (const Case& c : {Case{1000, 1500, 1499}, Case{1000, 0, 4095}, Case{4000, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << "TxSeq " << c.atBuild << " then " << c.atSend);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        PrepareBar(pAd);
        MacTableEntry& peer = pAd->Ap.MacTab.Content[PEER_WCID];
        peer.TxSeq[TID].Write(c.atBuild);
        // Sampled to show that sending a BAR draws nothing from the global counter either.
        const USHORT globalBefore = pAd->Usb.BulkOut.TxSeqGlobal.Read();
        BarPackets packets;
        // The frame is built with the number before atBuild, 999 or 3999, so a skipped refresh
        // would show. The fragment bits 0x3 would be lost if the whole field were overwritten.
        PNDIS_PACKET p = packets.Make(BarBody(BarFrame(TID, c.atBuild == 0 ? 4095 : c.atBuild - 1, 0x3), PEER_WCID));
        ASSERT_EQ(NDIS_STATUS_SUCCESS, QXMPSendBAR(pAd, p, AC));
        packets.Released(p);

        peer.TxSeq[TID].Write(c.atSend);   // data frames of the session went out meanwhile
        // The record stays in the ring until this call, so the change to TxSeq above comes before
        // the refresh.
        const auto records = Sent(rig, AC);
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(BarFrame(TID, c.onAir, 0x3), records[0].frame);
        EXPECT_EQ(0u, records[0].driverMarks) << "the non-QoS mark is cleared before sending";
        EXPECT_EQ(c.atSend, peer.TxSeq[TID].Read()) << "a BAR takes no sequence number";
        EXPECT_EQ(globalBefore, pAd->Usb.BulkOut.TxSeqGlobal.Read());
    }
}

}  // namespace
