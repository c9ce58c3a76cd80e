// Recovery of stalled and failed bulk transfers end to end: a fault injected into the
// simulated device fails a transfer, its completion asks for the repair, and the command
// thread (or, on the E1F6 class, the reset thread) repairs the pipe so that traffic flows again.
// Also the receive-stall watchdog, which asks for the same repair when bulk-ins stop.
#include <gtest/gtest.h>

#include "sim/device/bulk_out_records.h"
#include "sim/device/rx_queue_level.h"
#include "tests/support/lifecycle_support.h"
#include "tests/support/usb_bulk_support.h"
#include "tests/support/usb_periodic_support.h"

using periodic_test::Rig;

namespace {

ULONG Submitted(QXMPAdapter* pAd) { return pAd->Usb.BulkIn.BulkInSubmitCount.Read(); }

// Fills the Null-frame context with a Null frame and kicks the bulk-out scheduler.
void SendNullFrame(Rig& rig) {
    QXMPAdapter* pAd = rig.pAd();
    const qx::sim::TxDescriptorFormat f = qx::sim::TxDescriptorFormatOf(rig.device().Model(), rig.device().ProductId());
    pAd->Chip.TxWISize = f.txwiSize;
    bulk_test::FillSingleFrame({f.newerTxInfo, f.newerTxWi, f.txwiSize}, &pAd->Usb.NullTx, bulk_test::NullFrame(), 1);
    QXUSBSetBulkOutFlag(pAd, BULKOUT_FLAG_NULL_FRAME);
    QXUSBKickBulkOut(pAd);
}

// The device endpoint of bulk-out pipe 0 (the E1xx table is rotated: its pipe 4 is the
// device's first bulk-out endpoint).
uint8_t NullFrameEndpoint(qx::sim::SimUsbDevice& device) {
    const std::vector<uint8_t> eps = device.BulkOutEndpointAddresses();
    return device.Model().group == qx::sim::ChipGroup::LEGACY ? eps.at(0) : eps.at(1);
}

bool SawDeviceReset(qx::sim::SimUsbDevice& device) {
    for (const usbdev::Request& r : usbdev::Requests(device))
        if (r.type == 0x40 && r.request == 0x01 && r.value == 1 && r.index == 0) return true;
    return false;
}

}  // namespace

// The watchdog: the first check without a new bulk-in notes the chip's receive-queue level,
// the second declares the stall while frames still wait; one stall asks for one repair.
TEST(UsbPeriodicRxStall, SecondUnchangedCheckDeclaresTheStall) {
    Rig rig("C3D1");
    QXMPAdapter* pAd = rig.pAd();
    auto& queue = qx::sim::SimRxQueueLevel::Attach(rig.device());
    queue.SetFramesWaiting(5);

    rig.Run(INTCMD_RX_STALL_CHECK);
    EXPECT_EQ(0x05000000u, pAd->Cmd.Periodic.RxStallQueueMark);
    EXPECT_TRUE(rig.Queued().empty());
    EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_BULKIN_RESET));

    rig.Run(INTCMD_RX_STALL_CHECK);
    EXPECT_TRUE(QXMPTestFlag(pAd, ADAPTER_FLAG_BULKIN_RESET));
    EXPECT_EQ(std::vector<InternalCmdCode>{INTCMD_RESET_BULK_IN}, rig.Queued());

    // The repair is pending: the watchdog stands still and reads nothing.
    const uint64_t reads = queue.ReadCount();
    rig.Exec(INTCMD_RX_STALL_CHECK);
    rig.Exec(INTCMD_RX_STALL_CHECK);
    EXPECT_EQ(reads, queue.ReadCount());
    EXPECT_EQ(std::vector<InternalCmdCode>{INTCMD_RESET_BULK_IN}, rig.Queued());
}

// No stall while bulk-ins are posted, while the queue is empty, or while it drains.
TEST(UsbPeriodicRxStall, NoStallWhileReceptionMoves) {
    struct Case {
        const char* name;
        uint8_t firstLevel;
        uint8_t secondLevel;
        bool newSubmission;
    };
    const Case cases[] = {
        {"a bulk-in was posted between the checks", 5, 5, true},
        {"the queue is empty", 0, 0, false},
        {"the queue drained meanwhile", 5, 3, false},
        {"the queue emptied meanwhile", 5, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig("C3D1");
        QXMPAdapter* pAd = rig.pAd();
        auto& queue = qx::sim::SimRxQueueLevel::Attach(rig.device());
        queue.SetFramesWaiting(c.firstLevel);
        rig.Run(INTCMD_RX_STALL_CHECK);
        queue.SetFramesWaiting(c.secondLevel);
        if (c.newSubmission) pAd->Usb.BulkIn.BulkInSubmitCount.Add(1);
        rig.Run(INTCMD_RX_STALL_CHECK);
        EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_BULKIN_RESET));
        EXPECT_TRUE(rig.Queued().empty());
    }
}

// End to end on the virtual clock: frames wait in the chip while no bulk-in is posted; the
// tick's watchdog declares the stall and the command thread posts the bulk-ins again.
TEST(UsbPeriodicRxStall, TickRepairsAStalledReceivePath) {
    Rig rig("C3D1", true);
    QXMPAdapter* pAd = rig.pAd();
    pAd->Usb.BulkIn.BulkInQueueDepth = 2;
    auto& queue = qx::sim::SimRxQueueLevel::Attach(rig.device());
    queue.SetFramesWaiting(7);
    rig.StartTick();
    ASSERT_TRUE(cmdq::WaitFor([&] { return QXUSBPendingBulkIns(pAd) == 2; }, 2000));
    EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_BULKIN_RESET));
    queue.SetFramesWaiting(0);  // the posted transfers carry the waiting frames
    const ULONG submitted = Submitted(pAd);
    cmdq::SleepMs(1000);
    EXPECT_EQ(submitted, Submitted(pAd)) << "reception moves again: no second repair";
}

// A bulk-in that fails is repaired by the command thread: the pipe is reset and the
// transfers are posted again, and received data reaches the driver afterwards.
TEST(UsbPeriodicRecovery, FailedBulkInIsRepaired) {
    Rig rig("C3D1", true);
    QXMPAdapter* pAd = rig.pAd();
    pAd->Usb.BulkIn.BulkInQueueDepth = 2;
    rig.device().InjectFault(qx::sim::UsbFault::Endpoint(rig.device().BulkInEndpoint()).Fail(STATUS_UNSUCCESSFUL).Once());
    QXUSBBulkReceive(pAd);
    ASSERT_TRUE(cmdq::WaitFor([&] {
        return !QXMPTestFlag(pAd, ADAPTER_FLAG_BULKIN_RESET) && QXUSBPendingBulkIns(pAd) == 2;
    }));
    EXPECT_EQ(1u, pAd->Usb.BulkIn.BulkInFailed.Read());
    EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST));

    const ULONG completed = pAd->Usb.BulkIn.BulkInCompleted.Read();
    rig.device().QueueBulkIn(std::vector<uint8_t>(64, 0));
    EXPECT_TRUE(cmdq::WaitFor([&] { return pAd->Usb.BulkIn.BulkInCompleted.Read() > completed; }));
}

// A bulk-in that fails because the device left the bus: no repair, the device counts as gone.
TEST(UsbPeriodicRecovery, BulkInOfADeviceThatLeftMarksItGone) {
    Rig rig("C3D1", true);
    QXMPAdapter* pAd = rig.pAd();
    pAd->Usb.BulkIn.BulkInQueueDepth = 2;
    QXUSBBulkReceive(pAd);
    cmdq::SleepMs(10);
    rig.device().LeaveBus();
    ASSERT_TRUE(cmdq::WaitFor([&] { return QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST) != 0; }));
    EXPECT_TRUE(cmdq::WaitFor([&] { return !QXMPTestFlag(pAd, ADAPTER_FLAG_BULKIN_RESET); }));
    EXPECT_EQ(0u, QXUSBPendingBulkIns(pAd));
}

// A failed Null frame on an older chip: the command thread repairs bulk-out pipe 0 and the
// next Null frame goes out.
TEST(UsbPeriodicRecovery, FailedNullFrameIsRepairedByTheCommandThread) {
    Rig rig("C3D1", true);
    QXMPAdapter* pAd = rig.pAd();
    const uint8_t endpoint = NullFrameEndpoint(rig.device());
    rig.device().InjectFault(qx::sim::UsbFault::Endpoint(endpoint).Fail(STATUS_UNSUCCESSFUL).Once());
    SendNullFrame(rig);
    ASSERT_TRUE(cmdq::WaitFor([&] {
        return rig.Writes16(0x134C).size() >= 2 && !QXMPTestFlag(pAd, ADAPTER_FLAG_BULKOUT_RESET);
    })) << "the transmit queue is flushed and the failure mark cleared";
    EXPECT_EQ(0, pAd->Usb.BulkOut.FailedPipeMask.Read());
    EXPECT_FALSE(SawDeviceReset(rig.device()));
    EXPECT_TRUE(rig.device().TakeBulkOut(endpoint).empty());

    SendNullFrame(rig);
    EXPECT_TRUE(cmdq::WaitFor([&] { return rig.device().BulkOutTransferCount(endpoint) == 1; }));
}

// On the E1F6 class the same failure is recovered by the reset thread (device reset, MAC
// reset, firmware reload); afterwards Null frames go out again.
TEST(UsbPeriodicRecovery, FailedNullFrameOnE1F6IsRepairedByTheResetThread) {
    lifecycle_test::Sandbox sandbox;
    Rig rig("E1F6", true);
    QXMPAdapter* pAd = rig.pAd();
    const uint8_t endpoint = NullFrameEndpoint(rig.device());
    rig.device().InjectFault(qx::sim::UsbFault::Endpoint(endpoint).Fail(STATUS_UNSUCCESSFUL).Once());
    SendNullFrame(rig);
    ASSERT_TRUE(cmdq::WaitFor([&] {
        return SawDeviceReset(rig.device()) && !QXMPTestFlag(pAd, ADAPTER_FLAG_RESET_IN_PROGRESS) &&
               !QXMPTestFlag(pAd, ADAPTER_FLAG_BULKOUT_RESET);
    }, 20000));
    EXPECT_EQ(0, pAd->Usb.BulkOut.FailedPipeMask.Read());
    EXPECT_TRUE(rig.Writes16(0x134C).empty()) << "the command thread flushed nothing itself";

    SendNullFrame(rig);
    EXPECT_TRUE(cmdq::WaitFor([&] { return rig.device().BulkOutTransferCount(endpoint) >= 1; }));
}
