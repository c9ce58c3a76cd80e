// Bulk-in transfers: the rotation through the receive contexts, failed and refused posts,
// buffers still waiting for the parser, and cancellation at halt (with bulk-outs outstanding).
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/core/role_ops.h"
#include "tests/support/usb_bulk_support.h"

using namespace bulk_test;

namespace {

std::vector<uint8_t> Marked(size_t length, uint8_t mark) {
    std::vector<uint8_t> bytes(length, 0);
    bytes[0] = mark;
    bytes[1] = static_cast<uint8_t>(~mark);
    return bytes;
}

// The posted context whose buffer holds the mark (each delivery marks its first bytes).
int ContextHolding(QXMPAdapter* pAd, uint8_t mark) {
    int found = -1;
    for (int i = 0; i < static_cast<int>(RX_CONTEXT_COUNT); ++i) {
        const PUCHAR b = pAd->Usb.Rx[i].TransferBuffer;
        if (b[0] == mark && b[1] == static_cast<uint8_t>(~mark)) found = i;
    }
    return found;
}

}  // namespace

// Start-up posts contexts 0 to 7; each completion posts the next one; the rotation wraps
// after context 30 and never posts context 31.
TEST(BulkIn, RotationStartsAtZeroWrapsAfterThirtyAndNeverPostsTheJoinContext) {
    BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    rig.FillBulkIn();
    EXPECT_EQ(8u, QXUSBPendingBulkIns(pAd));
    EXPECT_EQ(8u, rig.Device().PendingBulkInTransfers());
    for (int i = 0; i < 32; ++i) EXPECT_EQ(i < 8 ? 1 : 0, pAd->Usb.Rx[i].TransferPending.Read()) << "context " << i;

    std::vector<int> order;
    for (int n = 0; n < 70; ++n) {
        const uint8_t mark = static_cast<uint8_t>(0x40 + n);
        rig.Device().QueueBulkIn(Marked(100 + n, mark));
        rig.Settle();
        order.push_back(ContextHolding(pAd, mark));
        ASSERT_EQ(8u, QXUSBPendingBulkIns(pAd)) << "delivery " << n;
        ASSERT_EQ(0, pAd->Usb.Rx[RX_JOIN_CONTEXT_INDEX].TransferPending.Read());
    }
    for (int n = 0; n < 70; ++n) EXPECT_EQ(n % 31, order[n]) << "delivery " << n;
    EXPECT_EQ(70u, pAd->Usb.BulkIn.BulkInCompleted.Read());
    EXPECT_EQ(78u, pAd->Usb.BulkIn.BulkInSubmitCount.Read());
    for (int i = 0; i < 32; ++i) EXPECT_EQ(0, pAd->Usb.Rx[i].HoldsData.Read()) << "every buffer was handed to the parser";
    // The join context's buffer was never a transfer target.
    const PUCHAR join = pAd->Usb.Rx[RX_JOIN_CONTEXT_INDEX].TransferBuffer;
    EXPECT_TRUE(std::all_of(join, join + 256, [](UCHAR b) { return b == 0; }));
}

// A full-speed device gets 4,096-byte transfers; a faster one 24,576-byte transfers. At full
// speed the first 4,096 bytes end on a packet boundary, so the parser gathers them and the
// 904 bytes after them into the large context (and releases both transfers' lengths).
TEST(BulkIn, TransferSizeFollowsTheBusSpeed) {
    for (auto speed : {qx::sim::UsbSpeed::FULL, qx::sim::UsbSpeed::HIGH}) {
        qx::sim::SimUsbDeviceOptions options;
        options.speed = speed;
        BulkRig rig("E1B3", options);
        QXMPAdapter* pAd = rig.Ad();
        pAd->Usb.BulkIn.BulkInQueueDepth = 1;
        rig.FillBulkIn();
        rig.Device().QueueBulkIn(std::vector<uint8_t>(5000, 0x11));
        rig.Settle();
        const PUCHAR gathered = pAd->Usb.Rx[RX_JOIN_CONTEXT_INDEX].TransferBuffer;
        if (speed == qx::sim::UsbSpeed::FULL) {
            EXPECT_EQ(2u, pAd->Usb.BulkIn.BulkInCompleted.Read());
            EXPECT_EQ(0u, QXUSBRxTransferLength(&pAd->Usb.Rx[0]));
            EXPECT_EQ(0u, QXUSBRxTransferLength(&pAd->Usb.Rx[1]));
            EXPECT_TRUE(std::all_of(gathered, gathered + 5000, [](UCHAR b) { return b == 0x11; }));
        } else {
            EXPECT_EQ(1u, pAd->Usb.BulkIn.BulkInCompleted.Read());
            EXPECT_EQ(5000u, QXUSBRxTransferLength(&pAd->Usb.Rx[0]));
            EXPECT_EQ(0, gathered[0]);
        }
    }
}

// A failed transfer asks for one recovery (no argument), is still handed to the parser and
// is not reposted; asleep, no recovery is asked for.
TEST(BulkIn, AFailedTransferAsksForRecoveryUnlessAsleep) {
    for (bool asleep : {false, true}) {
        SCOPED_TRACE(asleep ? "asleep" : "awake");
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        pAd->Usb.BulkIn.BulkInQueueDepth = 1;
        if (asleep) QXMPSetFlag(pAd, ADAPTER_FLAG_ASLEEP);
        rig.Device().InjectFault(qx::sim::UsbFault::Endpoint(rig.Device().BulkInEndpoint()).Fail(STATUS_UNSUCCESSFUL));
        rig.FillBulkIn();
        rig.Settle();

        const auto commands = rig.Commands();
        if (asleep) {
            EXPECT_TRUE(commands.empty());
            EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_BULKIN_RESET));
        } else {
            ASSERT_EQ(1u, commands.size());
            EXPECT_EQ(INTCMD_RESET_BULK_IN, commands[0].code);
            EXPECT_TRUE(commands[0].argument.empty());
            EXPECT_TRUE(QXMPTestFlag(pAd, ADAPTER_FLAG_BULKIN_RESET));
        }
        EXPECT_EQ(1u, pAd->Usb.BulkIn.BulkInFailed.Read());
        EXPECT_EQ(0, pAd->Usb.Rx[0].HoldsData.Read()) << "handed to the parser";
        EXPECT_EQ(0u, QXUSBPendingBulkIns(pAd));
        EXPECT_EQ(0u, rig.Device().PendingBulkInTransfers()) << "nothing reposted";

        // A second failure while the recovery is pending asks for nothing more.
        if (!asleep) {
            rig.Device().InjectFault(
                qx::sim::UsbFault::Endpoint(rig.Device().BulkInEndpoint()).Fail(STATUS_UNSUCCESSFUL));
            QXUSBBulkReceive(pAd);
            rig.Settle();
            EXPECT_EQ(1u, rig.Commands().size());
        }
    }
}

// Posts that the USB stack refuses at once complete inside the submission; the in-flight
// count stays exact, so the recovery's refill brings reception back.
TEST(BulkIn, RefusedPostsKeepTheInFlightCountExact) {
    InlineRig rig;
    QXMPAdapter* pAd = rig.Ad();
    rig.device.inMode = InlineUsbDevice::InMode::REFUSE;
    for (int i = 0; i < 3; ++i) QXUSBBulkReceive(pAd);
    EXPECT_EQ(3, rig.device.bulkInRequests);
    EXPECT_EQ(0u, QXUSBPendingBulkIns(pAd));
    EXPECT_EQ(0u, pAd->Usb.BulkIn.BulkInSubmitCount.Read());
    EXPECT_EQ(3u, pAd->Usb.BulkIn.BulkInFailed.Read());
    EXPECT_TRUE(QXMPTestFlag(pAd, ADAPTER_FLAG_BULKIN_RESET));

    // The recovery clears the flag and refills the pipe up to the queue depth.
    rig.device.inMode = InlineUsbDevice::InMode::HOLD;
    QXMPClearFlag(pAd, ADAPTER_FLAG_BULKIN_RESET);
    for (UCHAR i = 0; i < pAd->Usb.BulkIn.BulkInQueueDepth && QXUSBPendingBulkIns(pAd) < pAd->Usb.BulkIn.BulkInQueueDepth;
         ++i)
        QXUSBBulkReceive(pAd);
    EXPECT_EQ(8u, QXUSBPendingBulkIns(pAd));
    EXPECT_EQ(11, rig.device.bulkInRequests);
    EXPECT_EQ(8u, pAd->Usb.BulkIn.BulkInSubmitCount.Read());
}

// A context that still holds data when the rotation comes back to it is parsed first; the
// parser then moves the rotation on to the next context.
TEST(BulkIn, AContextStillHoldingDataIsParsedBeforeTheRotationMovesOn) {
    BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    TraceCapture trace(FLAG_RX, TRACE_LEVEL_VERBOSE);
    pAd->Usb.BulkIn.BulkInQueueDepth = 1;
    pAd->Usb.Rx[0].HoldsData.Write(1);
    QXUSBBulkReceive(pAd);
    EXPECT_EQ(1, trace.Count("QXUSBRxPacket", "context 0:"));
    EXPECT_EQ(0, pAd->Usb.Rx[0].HoldsData.Read());
    EXPECT_EQ(0, pAd->Usb.Rx[0].TransferPending.Read());
    EXPECT_EQ(1, pAd->Usb.Rx[1].TransferPending.Read());
    EXPECT_EQ(1, pAd->Usb.NextRxIndex);

    // In access-point-like operation the access point's parser takes it, with the same contract.
    pAd->P2p.P2pRole = P2P_ROLE_GO;
    QXMPSelectRole(pAd);
    pAd->Usb.Rx[2].HoldsData.Write(1);
    QXUSBBulkReceive(pAd);  // context 2
    EXPECT_EQ(1, trace.Count("QXUSBAPHandleRxPacket", "context 2:"));
    EXPECT_EQ(0, pAd->Usb.Rx[2].HoldsData.Read());
    EXPECT_EQ(1, pAd->Usb.Rx[3].TransferPending.Read());
    EXPECT_EQ(2u, QXUSBPendingBulkIns(pAd));

    // A completed transfer goes to the access point's parser only in soft access point
    // mode, not for a group owner.
    rig.Device().QueueBulkIn(Marked(60, 1));
    rig.Settle();
    EXPECT_EQ(1, trace.Count("QXUSBRxPacket", "context 1:"));
    QXMPChangeOpMode(pAd, OP_MODE_SOFT_AP);
    rig.Device().QueueBulkIn(Marked(60, 2));
    rig.Settle();
    EXPECT_EQ(1, trace.Count("QXUSBAPHandleRxPacket", "context 3:"));

    // With the idle radio off nothing is posted.
    const UCHAR index = pAd->Usb.NextRxIndex;
    QXMPSetFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF);
    QXUSBBulkReceive(pAd);
    EXPECT_EQ(index, pAd->Usb.NextRxIndex);
    QXMPClearFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF);
}

// Halt cancels every posted bulk-in and every outstanding bulk-out; the cancelled
// completions drop their buffers, post nothing, repost nothing and ask for no recovery.
TEST(BulkCancel, HaltCancelsEverythingOutstanding) {
    BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    rig.FillBulkIn();
    rig.Device().InjectFault(qx::sim::UsbFault::Endpoint(rig.EndpointOfPipe(1)).Stall());
    rig.Device().InjectFault(qx::sim::UsbFault::Endpoint(rig.EndpointOfPipe(4)).Stall());
    ASSERT_TRUE(rig.Writer(1).Append(FrameSpec{}));
    FillSingleFrame(rig.Lay(), &pAd->Usb.MgmtTx[0], ActionFrame(), 0xFF);
    pAd->Usb.MgmtTx[0].Ready.Write(1);
    pAd->Usb.MgmtPendingCount.Write(1);
    QXUSBSetBulkOutFlag(pAd, BULKOUT_FLAG_MGMT);
    QXUSBKickBulkOut(pAd);
    rig.Settle();
    ASSERT_EQ(10u, rig.Device().HeldRequestCount());
    EXPECT_EQ(1u, pAd->Usb.PendingDataBulkOuts[1].Read());

    QXMPSetFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS);
    QXUSBCleanUpMLMEBulkOutQueue(pAd);
    QXUSBCancelPendingIRPs(pAd);
    rig.Settle();

    EXPECT_EQ(0u, rig.Device().HeldRequestCount());
    EXPECT_EQ(0u, QXUSBPendingBulkIns(pAd));
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(0, pAd->Usb.Rx[i].TransferPending.Read()) << "context " << i;
        EXPECT_EQ(0, pAd->Usb.Rx[i].HoldsData.Read()) << "context " << i;
    }
    EXPECT_EQ(0u, pAd->Usb.BulkIn.BulkInCompleted.Read() + pAd->Usb.BulkIn.BulkInFailed.Read()) << "cancelled buffers are dropped";
    EXPECT_EQ(0, pAd->Usb.HtTx[1].IrpInFlight[0].Read());
    EXPECT_EQ(CANCEL_RECORD_FIRST, pAd->Usb.HtTx[1].CancelRecord) << "request 0, first cancellation";
    EXPECT_EQ(1u, pAd->Usb.BulkOut.DataBulkOutCancelled.Read());
    EXPECT_EQ(0u, pAd->Usb.PendingDataBulkOuts[1].Read());
    EXPECT_EQ(0, pAd->Usb.MgmtTx[0].TransferPending.Read());
    EXPECT_EQ(0u, pAd->Usb.MgmtPendingCount.Read());
    EXPECT_EQ(0, pAd->Usb.PipeBulkOutPending[0].Read());
    EXPECT_TRUE(rig.Commands().empty());
    EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_BULKOUT_RESET | ADAPTER_FLAG_BULKIN_RESET));
    EXPECT_EQ(0u, rig.Parser().Count());
}
