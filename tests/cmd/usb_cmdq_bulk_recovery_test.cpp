// The command thread's repair of failed bulk transfers.
#include <gtest/gtest.h>

#include <atomic>

#include "driver/usb/bulk_in.h"
#include "driver/usb/bulk_out.h"
#include "driver/usb/bulk_recovery.h"
#include "driver/usb/usb_config.h"
#include "tests/support/usb_cmdq_support.h"

using cmdq::CmdqAdapter;

namespace {

// Runs one recovery command as the command thread does (in the calling thread).
void RunRecovery(QXMPAdapter* pAd, InternalCmdCode code, ULONG argument, bool withArgument = true) {
    ASSERT_EQ(NDIS_STATUS_SUCCESS,
              QXUSBEnqueueInternalCmd(pAd, code, withArgument ? &argument : nullptr, withArgument ? 4 : 0));
    InternalCmdElem* elem = QXUSBTakeCmd(pAd);
    ASSERT_NE(nullptr, elem);
    QXUSBProcessCmd(pAd, elem);
}

UCHAR FailedPipes(QXMPAdapter* pAd) { return pAd->Usb.BulkOut.FailedPipeMask.Read(); }

std::vector<USHORT> WrittenValues(qx::sim::SimUsbDevice& device, USHORT offset) {
    std::vector<USHORT> values;
    for (const usbdev::Request& r : usbdev::Requests(device))
        if (r.type == 0x40 && r.request == 0x02 && r.index == offset) values.push_back(r.value);
    return values;
}

bool SawDeviceReset(qx::sim::SimUsbDevice& device) {
    for (const usbdev::Request& r : usbdev::Requests(device))
        if (r.type == 0x40 && r.request == 0x01 && r.value == 1 && r.index == 0) return true;
    return false;
}

class ConfiguredAdapter : public CmdqAdapter {
public:
    explicit ConfiguredAdapter(const char* model, bool threads = false) : CmdqAdapter(model, threads) {
        EXPECT_TRUE(QXUSB_InitDevice(pAd()));
        device().ClearControlLog();
    }
    // Nothing may still be with the device when the transfer contexts are released.
    ~ConfiguredAdapter() {
        QXUSBCancelPendingIRPs(pAd());
        cmdq::WaitFor([&] { return QXUSBPendingBulkIns(pAd()) == 0; });
        cmdq::SleepMs(10);  // the host controller hands the last completions back
    }
};

}  // namespace

// A failed Null frame repairs bulk-out pipe 0 and flushes the chip's transmit queue, leaving
// the queue registers as they were; the failure flag stays while another pipe still waits.
TEST(UsbCmdqBulkRecovery, NullFrameFailureRepairsPipeZeroOnly) {
    ConfiguredAdapter a("C3D1");
    QXMPAdapter* pAd = a.pAd();
    a.device().WriteMac32(0x134C, 0x11223344);
    a.device().WriteMac32(0x1344, 0x55667788);
    pAd->Usb.BulkOut.FailedPipeMask.Write(0x5);
    QXMPSetFlag(pAd, ADAPTER_FLAG_BULKOUT_RESET);

    RunRecovery(pAd, INTCMD_RESET_BULK_OUT, BulkOutResetArgument(0, BULKOUT_RESET_KIND_NULL));
    EXPECT_EQ(0x4, FailedPipes(pAd));
    EXPECT_TRUE(QXMPTestFlag(pAd, ADAPTER_FLAG_BULKOUT_RESET));
    EXPECT_EQ(0x11223344u, a.device().ReadMac32(0x134C));
    EXPECT_EQ(0x55667788u, a.device().ReadMac32(0x1344));
    const std::vector<USHORT> flush = WrittenValues(a.device(), 0x134C);
    ASSERT_FALSE(flush.empty());
    EXPECT_EQ(0x0407, flush.front());

    RunRecovery(pAd, INTCMD_RESET_BULK_OUT, BulkOutResetArgument(2, BULKOUT_RESET_KIND_DATA));
    EXPECT_EQ(0, FailedPipes(pAd));
    EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_BULKOUT_RESET));
}

// The Jx4x chips also reset their packet buffer with the MAC stopped, and switch it on again.
TEST(UsbCmdqBulkRecovery, DataPipeFailureOnJx4xResetsThePacketBuffer) {
    ConfiguredAdapter a("E1B3");
    QXMPAdapter* pAd = a.pAd();
    pAd->Usb.BulkOut.FailedPipeMask.Write(0x2);
    QXMPSetFlag(pAd, ADAPTER_FLAG_BULKOUT_RESET);
    RunRecovery(pAd, INTCMD_RESET_BULK_OUT, BulkOutResetArgument(1, BULKOUT_RESET_KIND_DATA));
    EXPECT_EQ(0, FailedPipes(pAd));
    EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_BULKOUT_RESET));
    EXPECT_EQ(0x10u, a.device().ReadMac32(0x0410));
    EXPECT_EQ(0x0Cu, a.device().ReadMac32(0x1004));
}

// An argument naming no data pipe changes nothing.
TEST(UsbCmdqBulkRecovery, UnknownPipeIsIgnored) {
    ConfiguredAdapter a("C3D1");
    a.pAd()->Usb.BulkOut.FailedPipeMask.Write(0x1);
    RunRecovery(a.pAd(), INTCMD_RESET_BULK_OUT, BulkOutResetArgument(9, BULKOUT_RESET_KIND_DATA));
    EXPECT_EQ(0x1, FailedPipes(a.pAd()));
    EXPECT_TRUE(usbdev::Requests(a.device()).empty());
}

// On the E1F6 class the command thread only wakes the reset thread, which recovers the whole
// device and clears the failure marks.
TEST(UsbCmdqBulkRecovery, E1F6ClassHandsTheRecoveryToTheResetThread) {
    ConfiguredAdapter a("E1F6", true);
    QXMPAdapter* pAd = a.pAd();
    pAd->Usb.BulkOut.FailedPipeMask.Write(0x2);
    QXMPSetFlag(pAd, ADAPTER_FLAG_BULKOUT_RESET);
    const ULONG argument = BulkOutResetArgument(1, BULKOUT_RESET_KIND_DATA);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, QXUSBEnqueueInternalCmd(pAd, INTCMD_RESET_BULK_OUT, &argument, 4));
    ASSERT_TRUE(cmdq::WaitFor([&] {
        return SawDeviceReset(a.device()) && !QXMPTestFlag(pAd, ADAPTER_FLAG_RESET_IN_PROGRESS);
    }));
    EXPECT_TRUE(WrittenValues(a.device(), 0x134C).empty());  // no flush by the command thread
    EXPECT_EQ(0, FailedPipes(pAd));
    EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_BULKOUT_RESET));
}

TEST(UsbCmdqBulkRecovery, BulkInRecoveryPostsTheTransfersAgain) {
    ConfiguredAdapter a("C3D1");
    QXMPAdapter* pAd = a.pAd();
    pAd->Usb.BulkIn.BulkInQueueDepth = 2;
    QXMPSetFlag(pAd, ADAPTER_FLAG_BULKIN_RESET);
    RunRecovery(pAd, INTCMD_RESET_BULK_IN, 0, false);
    EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_BULKIN_RESET));
    EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST));
    EXPECT_EQ(2u, QXUSBPendingBulkIns(pAd));
}

// Without an answer from the chip the port decides: a port without a device marks it gone.
TEST(UsbCmdqBulkRecovery, BulkInRecoveryWithoutTheChipChecksThePort) {
    struct Case {
        bool radioOff;
        bool gone;
    };
    for (const Case& c : {Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(testing::Message() << "radio off " << c.radioOff << " gone " << c.gone);
        ConfiguredAdapter a("C3D1");
        QXMPAdapter* pAd = a.pAd();
        pAd->Usb.BulkIn.BulkInQueueDepth = 2;
        if (c.radioOff) QXMPSetFlag(pAd, ADAPTER_FLAG_RADIO_OFF);
        if (c.gone) a.device().LeaveBus();
        QXMPSetFlag(pAd, ADAPTER_FLAG_BULKIN_RESET);
        RunRecovery(pAd, INTCMD_RESET_BULK_IN, 0, false);
        EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_BULKIN_RESET));
        EXPECT_EQ(c.gone, QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST) != 0);
        EXPECT_EQ(0u, QXUSBPendingBulkIns(pAd));
        if (c.radioOff) {
            EXPECT_TRUE(usbdev::Requests(a.device()).empty());  // no probe
        }
    }
}
