// Bulk-out transfers: aggregated data transfers and their sequence numbers as the simulated
// chip decodes them, the ring geometry (segments, wrap, saved tail, limits), the scheduler's
// order and refusals, the completion rules and the recovery requests.
#include <gtest/gtest.h>

#include "tests/support/usb_bulk_support.h"

using namespace bulk_test;

namespace {

FrameSpec Qos(uint8_t wcid, uint8_t tid, uint8_t fragment = 0, bool more = false) {
    FrameSpec f;
    f.kind = FrameKind::QOS_DATA;
    f.wcid = wcid;
    f.tid = tid;
    f.fragment = fragment;
    f.moreFragments = more;
    return f;
}
FrameSpec Data(uint8_t wcid, uint8_t fragment = 0, bool more = false, size_t body = 61) {
    FrameSpec f;
    f.kind = FrameKind::DATA;
    f.wcid = wcid;
    f.fragment = fragment;
    f.moreFragments = more;
    f.body = body;
    return f;
}
FrameSpec Bar(uint8_t wcid, uint8_t tid, uint8_t fragmentBits = 0) {
    FrameSpec f;
    f.kind = FrameKind::BAR;
    f.wcid = wcid;
    f.tid = tid;
    f.barFragmentBits = fragmentBits;
    return f;
}
FrameSpec Sized(size_t body) {
    FrameSpec f = Qos(1, 0);
    f.body = body;
    return f;
}

size_t RecordCount(const std::vector<SimTxTransfer>& transfers) {
    size_t n = 0;
    for (const auto& t : transfers) n += t.records.size();
    return n;
}

// Every transfer well formed: records intact, driver marks cleared, zero tail of 4 bytes,
// next-valid cleared exactly in the last record (the writer set it in all of them).
void ExpectWellFormed(const std::vector<SimTxTransfer>& transfers) {
    for (const SimTxTransfer& t : transfers) {
        EXPECT_EQ("", t.error);
        EXPECT_EQ(4u, t.tailLength);
        EXPECT_TRUE(t.tailZero);
        for (size_t i = 0; i < t.records.size(); ++i) {
            const SimTxRecord& r = t.records[i];
            EXPECT_EQ("", r.error);
            EXPECT_EQ(0u, r.driverMarks) << "record " << i;
            EXPECT_EQ(0u, r.txwiSegmentIndex) << "record " << i;
            EXPECT_EQ(i + 1 != t.records.size(), r.nextValid) << "record " << i;
        }
    }
}

class BulkOutSequence : public ::testing::TestWithParam<const char*> {};

}  // namespace

// A mix of QoS data (with fragments), non-QoS data and BARs leaves as one aggregated transfer:
// per-TID counters of the peer, the adapter's counter for non-QoS frames (wrapping at 4096),
// fragments keeping the number of their first fragment, BARs one behind their TID's counter.
TEST_P(BulkOutSequence, MixedRecordsAreNumberedAtBulkOutAndLeaveAsOneTransfer) {
    BulkRig rig(GetParam());
    QXMPAdapter* pAd = rig.Ad();
    MacTableEntry* mac = pAd->Ap.MacTab.Content;
    mac[5].TxSeq[6].Write(4095);
    mac[5].TxSeq[0].Write(100);
    mac[7].TxSeq[2].Write(0);
    pAd->Usb.BulkOut.TxSeqGlobal.Write(4094);

    const std::vector<std::pair<FrameSpec, uint16_t>> frames = {
        {Qos(5, 6, 0, true), 4095},  // first fragment: TID 6 counter, which wraps to 0
        {Qos(5, 6, 1), 4095},        // its second fragment keeps the number
        {Data(1, 0, true), 4094},    // non-QoS: adapter counter
        {Data(1, 1), 4094},
        {Data(1, 0), 4095},          // adapter counter wraps to 0 after this
        {Qos(5, 6), 0},
        {Bar(5, 6, 0x5), 0},         // TID 6 counter is 1: start 0, fragment bits kept
        {Bar(7, 2), 4095},           // counter 0: start 4095
        {Qos(5, 0), 100},            // another TID of the same peer
        {Data(2, 0), 0},
    };
    RingWriter writer = rig.Writer(2);
    for (const auto& [frame, sequence] : frames) ASSERT_TRUE(writer.Append(frame));
    QXUSBKickBulkOut(pAd);
    rig.Settle();

    const std::vector<SimTxTransfer> transfers = rig.Parser().Take(rig.EndpointOfPipe(2));
    ASSERT_EQ(1u, transfers.size());
    ExpectWellFormed(transfers);
    ASSERT_EQ(frames.size(), transfers[0].records.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const SimTxRecord& r = transfers[0].records[i];
        EXPECT_EQ(WithSequence(BuildMpdu(frames[i].first), frames[i].second), r.frame) << "record " << i;
        EXPECT_EQ(frames[i].first.wcid, r.wcid);
        EXPECT_EQ(frames[i].first.moreFragments, r.burst);
    }
    EXPECT_EQ(1, mac[5].TxSeq[6].Read());
    EXPECT_EQ(0, mac[7].TxSeq[2].Read()) << "a BAR does not advance the counter";
    EXPECT_EQ(101, mac[5].TxSeq[0].Read());
    EXPECT_EQ(1, pAd->Usb.BulkOut.TxSeqGlobal.Read());
    EXPECT_FALSE(QXUSBTestBulkOutFlag(pAd, BULKOUT_FLAG_DATA(2)));
    EXPECT_EQ(pAd->Usb.HtTx[2].WritePosition, pAd->Usb.HtTx[2].NextBulkOutPosition);
}

INSTANTIATE_TEST_SUITE_P(Layouts, BulkOutSequence, ::testing::Values("E1F6", "C8D3", "E1A4"));

// Which counter numbers a frame in the special cases.
TEST(BulkOutSequenceRules, DirectLinksAdHocGroupsAndWcidsOutsideTheTable) {
    struct Case {
        const char* name;
        bool adhoc;
        bool directLink;
        FrameSpec frame;
        uint16_t expected;
    };
    auto noDs = [](FrameSpec f) {
        f.toDs = false;
        return f;
    };
    auto group = [](FrameSpec f) {
        f.groupAddress = true;
        return f;
    };
    const Case cases[] = {
        {"direct link, no DS bits: kept", false, true, noDs(Qos(5, 3)), 0x123},
        {"direct link, ToDS: numbered", false, true, Qos(5, 3), 40},
        {"direct link in ad hoc: numbered", true, true, noDs(Qos(5, 3)), 40},
        {"ad hoc group frame: entry 0", true, false, group(noDs(Qos(5, 3))), 900},
        {"ad hoc unicast: its entry", true, false, noDs(Qos(5, 3)), 40},
        {"WCID outside the table: entry 0", false, false, Qos(255, 3), 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        pAd->Ap.MacTab.Content[5].TxSeq[3].Write(40);
        pAd->Ap.MacTab.Content[0].TxSeq[3].Write(900);
        if (c.adhoc) pAd->Mlme.OpStatusFlags.Or(OP_STATUS_ADHOC_ON);
        pAd->Ext.DirectLinkEnable = c.directLink ? 1 : 0;
        pAd->Ext.DirectLinkMode = DIRECT_LINK_MODE_TDLS;
        ASSERT_TRUE(rig.Writer(1).Append(c.frame));
        QXUSBKickBulkOut(pAd);
        rig.Settle();
        const auto transfers = rig.Parser().Take(rig.EndpointOfPipe(1));
        ASSERT_EQ(1u, transfers.size());
        ASSERT_EQ(1u, transfers[0].records.size());
        EXPECT_EQ(c.expected, transfers[0].records[0].SequenceNumber());
        const uint16_t used = c.expected == 900 ? pAd->Ap.MacTab.Content[0].TxSeq[3].Read()
                                                : pAd->Ap.MacTab.Content[5].TxSeq[3].Read();
        if (c.expected != 0x123) EXPECT_EQ(c.expected + 1, used) << "the counter used advances";
    }
}

// Ring geometry: where transfers end and where the next one starts.
TEST(BulkOutRing, TransfersFollowSegmentsWrapLimitsAndTheSavedTail) {
    struct Case {
        const char* name;
        const char* model;
        qx::sim::UsbSpeed speed;
        uint32_t start;                   // W = R = C before the first record
        ULONG limit;
        std::vector<size_t> bodies;       // payload of each record
        std::vector<size_t> perTransfer;  // records in each transfer, in order
        uint32_t firstNext;               // NextBulkOutPosition after the first transfer (0: not checked)
    };
    const std::vector<size_t> five(5, 340), three(3, 100);
    const Case cases[] = {
        {"one record", "E1F6", qx::sim::UsbSpeed::HIGH, 0, BULK_AGGREGATION_LIMIT_DEFAULT, {100}, {1}, 0},
        {"limit 0: one record each", "E1F6", qx::sim::UsbSpeed::HIGH, 0, 0, three, {1, 1, 1}, 0},
        {"limit 0, older layout", "C8D3", qx::sim::UsbSpeed::HIGH, 0, 0, three, {1, 1, 1}, 0},
        {"limit passed by one record", "E1F6", qx::sim::UsbSpeed::HIGH, 0, 1000, std::vector<size_t>(10, 240),
         {4, 4, 2}, 0},
        {"full speed stops at 2048", "E1F6", qx::sim::UsbSpeed::FULL, 0, BULK_AGGREGATION_LIMIT_DEFAULT,
         std::vector<size_t>(7, 440), {5, 2}, 0},
        {"closing zone of segment 1", "E1F6", qx::sim::UsbSpeed::HIGH, 26000, BULK_AGGREGATION_LIMIT_DEFAULT, five,
         {2, 3}, 30720},
        {"closing zone of segment 3", "C8D3", qx::sim::UsbSpeed::HIGH, 87400, BULK_AGGREGATION_LIMIT_DEFAULT, five,
         {2, 3}, 92160},
        {"last segment wraps to 8", "E1F6", qx::sim::UsbSpeed::HIGH, 456000, BULK_AGGREGATION_LIMIT_DEFAULT, five,
         {2, 3}, 8},
        {"last segment wraps, older layout", "C8D3", qx::sim::UsbSpeed::HIGH, 456000, BULK_AGGREGATION_LIMIT_DEFAULT,
         five, {2, 3}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qx::sim::SimUsbDeviceOptions options;
        options.speed = c.speed;
        BulkRig rig(c.model, options);
        QXMPAdapter* pAd = rig.Ad();
        pAd->Usb.BulkOut.BulkAggregationLimit.Write(c.limit);
        HtTxContext& ctx = pAd->Usb.HtTx[0];
        ctx.WritePosition = ctx.BulkOutStart = ctx.NextBulkOutPosition = c.start;
        RingWriter writer = rig.Writer(0);
        std::vector<std::vector<uint8_t>> written;
        for (size_t body : c.bodies) {
            FrameSpec f = Sized(body);
            ASSERT_TRUE(writer.Append(f));
            written.push_back(BuildMpdu(f));
        }
        // Hold the first transfer to look at the positions it left.
        rig.Device().InjectFault(qx::sim::UsbFault::Endpoint(rig.EndpointOfPipe(0)).Delay(qx::platform::kTicksPerMs));
        QXUSBKickBulkOut(pAd);
        if (c.firstNext != 0) EXPECT_EQ(c.firstNext, AtomicLoad(ctx.NextBulkOutPosition));
        rig.Settle();

        const auto transfers = rig.Parser().Take(rig.EndpointOfPipe(0));
        ExpectWellFormed(transfers);
        std::vector<size_t> counts;
        for (const auto& t : transfers) counts.push_back(t.records.size());
        EXPECT_EQ(c.perTransfer, counts);
        ASSERT_EQ(c.bodies.size(), RecordCount(transfers));
        size_t i = 0;
        for (const auto& t : transfers)
            for (const auto& r : t.records) {
                EXPECT_EQ(written[i].size(), r.frame.size()) << "record " << i;
                ++i;
            }
        EXPECT_EQ(ctx.WritePosition, ctx.NextBulkOutPosition);
        EXPECT_EQ(0, ctx.DataRingSavedTailValid.Read());
    }
}

TEST(BulkOutRing, AnEmptyRingOrACorruptRecordSendsNothing) {
    BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    HtTxContext& ctx = pAd->Usb.HtTx[1];

    // A writer took the gap and is still composing: C = W + 8.
    ctx.WritePosition = 1000;
    ctx.BulkOutStart = ctx.NextBulkOutPosition = 1008;
    QXUSBSetBulkOutFlag(pAd, BULKOUT_FLAG_DATA(1));
    QXUSBKickBulkOut(pAd);
    rig.Settle();
    EXPECT_EQ(0u, rig.Parser().Count());
    EXPECT_EQ(0, ctx.IrpInFlight[0].Read());
    EXPECT_EQ(0, pAd->Usb.BulkOut.TxDescDumpOn.Read()) << "no record was read";
    EXPECT_TRUE(QXUSBTestBulkOutFlag(pAd, BULKOUT_FLAG_DATA(1))) << "the work stays marked";
    EXPECT_EQ(1008u, ctx.NextBulkOutPosition);

    // A record whose length is 0: nothing goes, the descriptor dump is switched on, and the
    // next attempt stops at the same place.
    ctx.WritePosition = ctx.BulkOutStart = ctx.NextBulkOutPosition = 0;
    RingWriter writer = rig.Writer(1);
    ASSERT_TRUE(writer.Append(Qos(1, 0)));
    PUCHAR record = ctx.TransferRing + DATA_RING_HEAD_SIZE + writer.positions[0];
    PutLe32(record, GetLe32(record) & ~0x3FFFu);
    const ULONG next = ctx.NextBulkOutPosition;
    QXUSBKickBulkOut(pAd);
    QXUSBSetBulkOutFlag(pAd, BULKOUT_FLAG_DATA(1));
    QXUSBKickBulkOut(pAd);
    rig.Settle();
    EXPECT_EQ(0u, rig.Parser().Count());
    EXPECT_EQ(1, pAd->Usb.BulkOut.TxDescDumpOn.Read());
    EXPECT_EQ(next, ctx.NextBulkOutPosition);
    EXPECT_EQ(0, ctx.IrpInFlight[0].Read());
    EXPECT_EQ(0, pAd->Usb.BulkOut.DataBulkOutBusy.Read());
}

// With both requests allowed, the second one goes only when no saved tail is outstanding.
TEST(BulkOutRing, SecondRequestWaitsForTheSavedTail) {
    InlineRig rig;
    QXMPAdapter* pAd = rig.Ad();
    rig.device.outMode = InlineUsbDevice::OutMode::HOLD;
    pAd->Usb.BulkOut.DualBulkOutMode.Write(1);
    pAd->Usb.BulkOut.BulkAggregationLimit.Write(0);
    RingWriter writer = rig.Writer(0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer.Append(Qos(1, 0)));

    QXUSBKickBulkOut(pAd);
    QXUSBKickBulkOut(pAd);
    EXPECT_EQ(1u, rig.device.HeldOut()) << "the first transfer saved the next record's bytes";
    EXPECT_EQ(1, pAd->Usb.HtTx[0].DataRingSavedTailValid.Read());

    rig.device.CompleteHeldOut(STATUS_SUCCESS);  // its completion starts the next one
    EXPECT_EQ(1u, rig.device.HeldOut());
    rig.device.CompleteHeldOut(STATUS_SUCCESS);
    rig.device.CompleteHeldOut(STATUS_SUCCESS);
    ASSERT_EQ(3u, rig.device.bulkOuts.size());
    for (const auto& [pipe, bytes] : rig.device.bulkOuts) {
        SimTxTransfer t = BulkOutRecordParser::Decode(rig.Format(), 0, bytes.data(), bytes.size());
        EXPECT_EQ("", t.error);
        EXPECT_EQ(1u, t.records.size());
        EXPECT_EQ(1, pipe);  // handle index 1 = bulk-out pipe 0
    }

    // Without a saved tail both requests may be in flight.
    pAd->Usb.BulkOut.BulkAggregationLimit.Write(BULK_AGGREGATION_LIMIT_DEFAULT);
    ASSERT_TRUE(writer.Append(Qos(1, 0)));
    QXUSBKickBulkOut(pAd);
    ASSERT_TRUE(writer.Append(Qos(1, 0)));
    QXUSBKickBulkOut(pAd);
    EXPECT_EQ(2u, rig.device.HeldOut());
    EXPECT_EQ(1, pAd->Usb.HtTx[0].IrpInFlight[0].Read());
    EXPECT_EQ(1, pAd->Usb.HtTx[0].IrpInFlight[1].Read());
    rig.device.CompleteHeldOut(STATUS_SUCCESS);
}

// A completion that runs inside the submission (the stack finished the request at once)
// kicks while the data transfer is still being submitted; that kick is not lost.
TEST(BulkOutScheduler, AKickDuringASubmissionIsNotLost) {
    InlineRig rig;
    QXMPAdapter* pAd = rig.Ad();
    pAd->Usb.BulkOut.BulkAggregationLimit.Write(0);
    RingWriter writer = rig.Writer(0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer.Append(Qos(1, 0)));
    QXUSBKickBulkOut(pAd);
    EXPECT_EQ(3u, rig.device.bulkOuts.size());
    EXPECT_EQ(pAd->Usb.HtTx[0].WritePosition, pAd->Usb.HtTx[0].NextBulkOutPosition);
    EXPECT_EQ(0u, pAd->Usb.PendingDataBulkOuts[0].Read());
}

// One kick: MCU command, then PS-Poll (management waits), then data of pipes 0 to 3; the
// Null frame waits while pipe 3 has data. Later kicks send what waited.
TEST(BulkOutScheduler, StartsPendingWorkInTheFixedPipeOrder) {
    InlineRig rig;
    QXMPAdapter* pAd = rig.Ad();
    rig.device.outMode = InlineUsbDevice::OutMode::HOLD;
    const Layout layout{true, true, 20};
    for (UCHAR ac = 4; ac-- > 0;) ASSERT_TRUE(rig.Writer(ac).Append(Qos(1, ac)));
    FillSingleFrame(layout, &pAd->Usb.NullTx, NullFrame(), 1);
    FillSingleFrame(layout, &pAd->Usb.PsPollTx, PsPollFrame(), 1);
    FillSingleFrame(layout, &pAd->Usb.MgmtTx[0], ActionFrame(), 0xFF);
    pAd->Usb.MgmtTx[0].Ready.Write(1);
    pAd->Usb.MgmtFillIndex.Write(1);
    pAd->Usb.MgmtPendingCount.Write(1);
    pAd->Usb.McuCmdTx.InUse.Write(1);
    PutLe32(pAd->Usb.McuCmdTx.TransferBuffer + SINGLE_FRAME_OFFSET, 0x5 << 20 | 2u << 27 | 1u << 30);  // id 5, no payload
    std::memset(pAd->Usb.McuCmdTx.TransferBuffer + 8, 0, 8);
    pAd->Usb.McuCmdTx.TransferLength = 4;
    pAd->Usb.BulkOut.McuCmdPending.Write(1);
    QXUSBSetBulkOutFlag(pAd, BULKOUT_FLAG_NULL_FRAME | BULKOUT_FLAG_PSPOLL | BULKOUT_FLAG_MGMT);

    QXUSBKickBulkOut(pAd);
    std::vector<int> pipes;
    for (const auto& [handle, bytes] : rig.device.bulkOuts) pipes.push_back(handle - 1);
    EXPECT_EQ((std::vector<int>{4, 0, 0, 1, 2, 3}), pipes);
    EXPECT_EQ(8u, rig.device.bulkOuts[0].second.size()) << "the MCU packet goes out with 4 more bytes";
    SimTxTransfer psPoll = BulkOutRecordParser::Decode(rig.Format(), 0, rig.device.bulkOuts[1].second.data(),
                                                       rig.device.bulkOuts[1].second.size());
    ASSERT_EQ(1u, psPoll.records.size());
    EXPECT_EQ(PsPollFrame(), psPoll.records[0].frame);
    EXPECT_TRUE(QXUSBTestBulkOutFlag(pAd, BULKOUT_FLAG_MGMT));
    EXPECT_TRUE(QXUSBTestBulkOutFlag(pAd, BULKOUT_FLAG_NULL_FRAME));
    EXPECT_EQ(0, pAd->Usb.BulkOut.McuCmdPending.Read());

    // The completions free the pipes: management and then the Null frame follow.
    rig.device.CompleteHeldOut(STATUS_SUCCESS);
    rig.device.CompleteHeldOut(STATUS_SUCCESS);
    rig.device.CompleteHeldOut(STATUS_SUCCESS);
    pipes.clear();
    for (size_t i = 6; i < rig.device.bulkOuts.size(); ++i) pipes.push_back(rig.device.bulkOuts[i].first - 1);
    EXPECT_EQ((std::vector<int>{4, 0}), pipes);
    EXPECT_FALSE(QXUSBTestBulkOutFlag(pAd, BULKOUT_FLAG_NULL_FRAME | BULKOUT_FLAG_MGMT | BULKOUT_FLAG_PSPOLL));
    EXPECT_EQ(0u, pAd->Usb.MgmtPendingCount.Read());
    EXPECT_EQ(1, pAd->Usb.MgmtBulkOutIndex.Read());
    EXPECT_EQ(0, pAd->Usb.McuCmdTx.InUse.Read());
}

TEST(BulkOutScheduler, AScanHoldsBackAConnectedStationsDataAndTheNullFrame) {
    InlineRig rig;
    QXMPAdapter* pAd = rig.Ad();
    rig.device.outMode = InlineUsbDevice::OutMode::HOLD;
    const Layout layout{true, true, 20};
    ASSERT_TRUE(rig.Writer(1).Append(Qos(1, 0)));
    FillSingleFrame(layout, &pAd->Usb.NullTx, NullFrame(), 1);
    QXUSBSetBulkOutFlag(pAd, BULKOUT_FLAG_NULL_FRAME);
    QXMPSetFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
    QXUSBKickBulkOut(pAd);
    EXPECT_TRUE(rig.device.bulkOuts.empty());

    // Data of pipe 3 waiting (even held back) keeps the Null frame back too.
    QXMPClearFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
    ASSERT_TRUE(rig.Writer(3).Append(Qos(1, 0)));
    pAd->Mlme.OpStatusFlags.And(~OP_STATUS_MEDIA_CONNECTED);  // data needs a link: pipe 3 stays marked
    QXUSBKickBulkOut(pAd);
    EXPECT_TRUE(rig.device.bulkOuts.empty());

    pAd->Mlme.OpStatusFlags.Or(OP_STATUS_MEDIA_CONNECTED);
    QXUSBKickBulkOut(pAd);
    QXUSBKickBulkOut(pAd);
    std::vector<int> pipes;
    for (const auto& [handle, bytes] : rig.device.bulkOuts) pipes.push_back(handle - 1);
    EXPECT_EQ((std::vector<int>{1, 3, 0}), pipes);
    rig.device.CompleteHeldOut(STATUS_SUCCESS);
}

// The MCU command still goes out while halting; to a gone device it is dropped and its
// context freed.
TEST(BulkOutScheduler, McuCommandWhileHaltingAndWhileTheDeviceIsGone) {
    for (bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "device gone" : "halting");
        InlineRig rig;
        QXMPAdapter* pAd = rig.Ad();
        QXMPSetFlag(pAd, gone ? ADAPTER_FLAG_NIC_NOT_EXIST : ADAPTER_FLAG_HALT_IN_PROGRESS);
        pAd->Usb.McuCmdTx.InUse.Write(1);
        PutLe32(pAd->Usb.McuCmdTx.TransferBuffer + SINGLE_FRAME_OFFSET, 1u << 20 | 2u << 27 | 1u << 30);
        pAd->Usb.McuCmdTx.TransferLength = 4;
        pAd->Usb.BulkOut.McuCmdPending.Write(1);
        QXUSBKickBulkOut(pAd);
        EXPECT_EQ(gone ? 0u : 1u, rig.device.bulkOuts.size());
        EXPECT_EQ(0, pAd->Usb.BulkOut.McuCmdPending.Read());
        EXPECT_EQ(0, pAd->Usb.McuCmdTx.InUse.Read());
        EXPECT_EQ(gone ? 1u : 0u, pAd->Usb.Mcu.McuCmdDropCount.Read());
    }
}

// Two kickers can both see the command pending; the one that comes second, after the first
// sent it and its transfer completed, must neither send it again nor grow its length.
TEST(BulkOutScheduler, AnMcuCommandAlreadySentIsNotSentAgainByALateKicker) {
    InlineRig rig;
    QXMPAdapter* pAd = rig.Ad();
    pAd->Usb.McuCmdTx.InUse.Write(1);
    PutLe32(pAd->Usb.McuCmdTx.TransferBuffer + SINGLE_FRAME_OFFSET, 1u << 20 | 2u << 27 | 1u << 30);
    pAd->Usb.McuCmdTx.TransferLength = 4;
    pAd->Usb.BulkOut.McuCmdPending.Write(1);
    QXUSBKickBulkOut(pAd);
    ASSERT_EQ(1u, rig.device.bulkOuts.size());
    ASSERT_EQ(0, pAd->Usb.BulkOut.McuCmdPending.Read());

    QXUSBBulkOutPktCmd(pAd);  // the late kicker
    EXPECT_EQ(1u, rig.device.bulkOuts.size()) << "the command went out twice";
    EXPECT_EQ(8u, pAd->Usb.McuCmdTx.TransferLength);
    EXPECT_EQ(0u, pAd->Usb.Mcu.McuCmdDropCount.Read());

    // The pipe was given back: the next command goes out.
    pAd->Usb.McuCmdTx.InUse.Write(1);
    pAd->Usb.McuCmdTx.TransferLength = 4;
    pAd->Usb.BulkOut.McuCmdPending.Write(1);
    QXUSBKickBulkOut(pAd);
    EXPECT_EQ(2u, rig.device.bulkOuts.size());
}

// Which class a successful completion dequeues.
TEST(BulkOutCompletion, OnlyTheRightCompletionsDequeue) {
    enum class Kind { DATA, NULL_FRAME, PSPOLL, MGMT, MCU };
    struct Case {
        const char* name;
        Kind kind;
        bool queued;  // the class's software queue holds a packet
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"data with packets queued: its class", Kind::DATA, true, {"class 2"}},
        {"data with an empty queue: none", Kind::DATA, false, {}},
        {"Null frame: class 0", Kind::NULL_FRAME, false, {"class 0"}},
        {"PS-Poll: class 0", Kind::PSPOLL, false, {"class 0"}},
        {"management: the management ring", Kind::MGMT, false, {"mgmt"}},
        {"MCU command: nothing", Kind::MCU, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        QueueEntry packet{};
        if (c.queued) {
            pAd->Data.AcQueue[2].Queue.Head = pAd->Data.AcQueue[2].Queue.Tail = &packet;
            pAd->Data.AcQueue[2].Queue.Number.Write(1);
            // The class's runner counts as busy: the call is seen, the stand-in entry never read.
            pAd->Data.AcQueue[2].DequeueRunning = 1;
        }
        DequeueTrace trace;
        switch (c.kind) {
            case Kind::DATA: ASSERT_TRUE(rig.Writer(2).Append(Qos(1, 5))); break;
            case Kind::NULL_FRAME:
                FillSingleFrame(rig.Lay(), &pAd->Usb.NullTx, NullFrame(), 1);
                QXUSBSetBulkOutFlag(pAd, BULKOUT_FLAG_NULL_FRAME);
                break;
            case Kind::PSPOLL:
                FillSingleFrame(rig.Lay(), &pAd->Usb.PsPollTx, PsPollFrame(), 1);
                QXUSBSetBulkOutFlag(pAd, BULKOUT_FLAG_PSPOLL);
                break;
            case Kind::MGMT:
                FillSingleFrame(rig.Lay(), &pAd->Usb.MgmtTx[0], ActionFrame(), 0xFF);
                pAd->Usb.MgmtTx[0].Ready.Write(1);
                pAd->Usb.MgmtPendingCount.Write(1);
                QXUSBSetBulkOutFlag(pAd, BULKOUT_FLAG_MGMT);
                break;
            case Kind::MCU:
                pAd->Usb.McuCmdTx.InUse.Write(1);
                PutLe32(pAd->Usb.McuCmdTx.TransferBuffer + SINGLE_FRAME_OFFSET, 1u << 20 | 2u << 27 | 1u << 30);
                PutLe32(pAd->Usb.McuCmdTx.TransferBuffer + 8, 0);
                pAd->Usb.McuCmdTx.TransferLength = 4;
                pAd->Usb.BulkOut.McuCmdPending.Write(1);
                break;
        }
        QXUSBKickBulkOut(pAd);
        rig.Settle();
        EXPECT_EQ(c.calls, trace.Calls());
        EXPECT_EQ(c.kind == Kind::MCU ? 0u : 1u, rig.Parser().Count());
        EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_BULKOUT_RESET));
        EXPECT_TRUE(rig.Commands().empty());
        EXPECT_EQ(0, pAd->Usb.NullTx.InUse.Read());
        EXPECT_EQ(0, pAd->Usb.PsPollTx.InUse.Read());
        EXPECT_EQ(0, pAd->Usb.MgmtTx[0].InUse.Read());
        EXPECT_EQ(0, pAd->Usb.McuCmdTx.InUse.Read());
        if (c.kind == Kind::MCU) {
            EXPECT_EQ(1u, rig.Device().BulkOutTransferCount(rig.EndpointOfPipe(4))) << "on the command pipe";
            EXPECT_EQ(1u, pAd->Usb.BulkOut.CmdBulkOutCompleted.Read());
        }
        InitPacketQueue(&pAd->Data.AcQueue[2].Queue);
        pAd->Data.AcQueue[2].DequeueRunning = 0;
    }
}

// A failing transfer sets the reset flag and posts the repair command with the pipe and
// kind of transfer; nothing is dequeued and a failed data pipe is not restarted.
TEST(BulkOutCompletion, ErrorsAskForOneRecovery) {
    enum class Kind { DATA, NULL_FRAME, PSPOLL, MGMT, MCU };
    struct Case {
        const char* name;
        Kind kind;
        UCHAR pipe;
        std::vector<uint8_t> argument;  // empty: no command
        UCHAR failedMask;
    };
    const Case cases[] = {
        {"data pipe 2", Kind::DATA, 2, {0x20, 0, 0, 0}, 0x4},
        {"Null frame", Kind::NULL_FRAME, 0, {0x02, 0, 0, 0}, 0x1},
        {"PS-Poll", Kind::PSPOLL, 0, {0x01, 0, 0, 0}, 0x1},
        {"management", Kind::MGMT, 4, {0x01, 0, 0, 0}, 0x1},
        {"MCU command: counted only", Kind::MCU, 4, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        QueueEntry packet{};
        pAd->Data.AcQueue[c.pipe % 4].Queue.Head = pAd->Data.AcQueue[c.pipe % 4].Queue.Tail = &packet;
        pAd->Data.AcQueue[c.pipe % 4].Queue.Number.Write(1);
        pAd->Usb.BulkOut.VornFwDownloadActive.Write(1);
        rig.Device().InjectFault(qx::sim::UsbFault::Endpoint(rig.EndpointOfPipe(c.pipe)).Fail(STATUS_UNSUCCESSFUL));
        DequeueTrace trace;
        switch (c.kind) {
            case Kind::DATA: ASSERT_TRUE(rig.Writer(2).Append(Qos(1, 5))); break;
            case Kind::NULL_FRAME:
                FillSingleFrame(rig.Lay(), &pAd->Usb.NullTx, NullFrame(), 1);
                QXUSBSetBulkOutFlag(pAd, BULKOUT_FLAG_NULL_FRAME);
                break;
            case Kind::PSPOLL:
                FillSingleFrame(rig.Lay(), &pAd->Usb.PsPollTx, PsPollFrame(), 1);
                QXUSBSetBulkOutFlag(pAd, BULKOUT_FLAG_PSPOLL);
                break;
            case Kind::MGMT:
                FillSingleFrame(rig.Lay(), &pAd->Usb.MgmtTx[0], ActionFrame(), 0xFF);
                pAd->Usb.MgmtTx[0].Ready.Write(1);
                pAd->Usb.MgmtPendingCount.Write(1);
                QXUSBSetBulkOutFlag(pAd, BULKOUT_FLAG_MGMT);
                break;
            case Kind::MCU:
                pAd->Usb.McuCmdTx.InUse.Write(1);
                PutLe32(pAd->Usb.McuCmdTx.TransferBuffer + SINGLE_FRAME_OFFSET, 1u << 20 | 2u << 27 | 1u << 30);
                pAd->Usb.McuCmdTx.TransferLength = 4;
                pAd->Usb.BulkOut.McuCmdPending.Write(1);
                break;
        }
        QXUSBKickBulkOut(pAd);
        rig.Settle();

        const auto commands = rig.Commands();
        if (c.argument.empty()) {
            EXPECT_TRUE(commands.empty());
            EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_BULKOUT_RESET));
            EXPECT_EQ(1u, pAd->Usb.BulkOut.CmdBulkOutFailed.Read());
            EXPECT_EQ(0, pAd->Usb.BulkOut.VornFwDownloadActive.Read()) << "a waiting firmware loader is released";
            EXPECT_EQ(0, pAd->Usb.McuCmdTx.InUse.Read());
        } else {
            ASSERT_EQ(1u, commands.size());
            EXPECT_EQ(INTCMD_RESET_BULK_OUT, commands[0].code);
            EXPECT_EQ(c.argument, commands[0].argument);
            EXPECT_TRUE(QXMPTestFlag(pAd, ADAPTER_FLAG_BULKOUT_RESET));
        }
        EXPECT_EQ(c.failedMask, pAd->Usb.BulkOut.FailedPipeMask.Read());
        EXPECT_TRUE(trace.Calls().empty());
        if (c.kind == Kind::DATA) {
            EXPECT_EQ(0, pAd->Usb.BulkOut.FailedIrpIndex[2]);
            EXPECT_EQ(0, pAd->Usb.HtTx[2].IrpInFlight[0].Read());
            EXPECT_EQ(0u, pAd->Usb.PendingDataBulkOuts[2].Read());
            // Restarted by the recovery from the recorded request.
            EXPECT_EQ(8u, pAd->Usb.HtTx[2].IrpStart[0]);
            EXPECT_EQ(pAd->Usb.HtTx[2].LastTransferLength, pAd->Usb.HtTx[2].IrpLength[0]);
            // While the recovery is pending nothing but MCU commands is started.
            ASSERT_TRUE(rig.Writer(1).Append(Qos(1, 5)));
            QXUSBKickBulkOut(pAd);
            rig.Settle();
            EXPECT_EQ(0u, rig.Parser().Count());
        }
    }
}

// Data pipes 1 and 2 failing one after the other post one recovery (for pipe 1) and mark
// both; a Null-frame failure that follows posts its own (pipe 0 was not marked yet), a
// PS-Poll failure after it none.
TEST(BulkOutCompletion, SeveralFailingPipesShareOneDataRecovery) {
    BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    for (UCHAR pipe : {1, 2})
        rig.Device().InjectFault(qx::sim::UsbFault::Endpoint(rig.EndpointOfPipe(pipe)).Fail(STATUS_UNSUCCESSFUL));
    rig.Device().InjectFault(qx::sim::UsbFault::Endpoint(rig.EndpointOfPipe(0)).Fail(STATUS_UNSUCCESSFUL));
    ASSERT_TRUE(rig.Writer(1).Append(Qos(1, 0)));
    QXUSBKickBulkOut(pAd);
    rig.Settle();
    ASSERT_TRUE(rig.Writer(2).Append(Qos(1, 0)));
    QXUSBBulkOutDataPacket(pAd, 2);  // the kick refuses now; the submitter itself does not
    rig.Settle();
    FillSingleFrame(rig.Lay(), &pAd->Usb.NullTx, NullFrame(), 1);
    QXUSBBulkOutNullFrame(pAd);
    rig.Settle();

    // Pipe 0 is now marked failed: a PS-Poll failing too asks for nothing more.
    rig.Device().InjectFault(qx::sim::UsbFault::Endpoint(rig.EndpointOfPipe(0)).Fail(STATUS_UNSUCCESSFUL));
    FillSingleFrame(rig.Lay(), &pAd->Usb.PsPollTx, PsPollFrame(), 1);
    QXUSBBulkOutPsPoll(pAd);
    rig.Settle();

    const auto commands = rig.Commands();
    ASSERT_EQ(2u, commands.size());
    EXPECT_EQ((std::vector<uint8_t>{0x10, 0, 0, 0}), commands[0].argument);
    EXPECT_EQ((std::vector<uint8_t>{0x02, 0, 0, 0}), commands[1].argument);
    EXPECT_EQ(0x7, pAd->Usb.BulkOut.FailedPipeMask.Read());
}

// A failure while the adapter halts or the port is reset asks for nothing.
TEST(BulkOutCompletion, NoRecoveryWhileHaltingOrResettingThePort) {
    for (ULONG flag : {ADAPTER_FLAG_HALT_IN_PROGRESS, ADAPTER_FLAG_PORT_RESET, ADAPTER_FLAG_NIC_NOT_EXIST}) {
        BulkRig rig("C8D3");
        QXMPAdapter* pAd = rig.Ad();
        rig.Device().InjectFault(qx::sim::UsbFault::Endpoint(rig.EndpointOfPipe(3)).Fail(STATUS_UNSUCCESSFUL));
        ASSERT_TRUE(rig.Writer(3).Append(Qos(1, 0)));
        QXMPSetFlag(pAd, flag);
        QXUSBBulkOutDataPacket(pAd, 3);  // the submitter itself does not look at these flags
        rig.Settle();
        EXPECT_TRUE(rig.Commands().empty());
        EXPECT_EQ(0, pAd->Usb.BulkOut.FailedPipeMask.Read());
        EXPECT_EQ(0, pAd->Usb.HtTx[3].IrpInFlight[0].Read());
    }
}
