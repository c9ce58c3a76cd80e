// The bulk-in recovery of the debug-command address (0x99) end to end over the simulated
// device: a bulk-in transfer fails with a stall, reception stops, and after the recovery the
// transfers are posted again and frames arrive.
#include <gtest/gtest.h>

#include "driver/include/byte_order.h"
#include "driver/include/hw_register_access.h"
#include "driver/oid/hw_register_oids.h"
#include "tests/support/usb_bulk_support.h"

using bulk_test::BulkRig;

namespace {

NDIS_STATUS Poke(QXMPAdapter* pAd, ULONG address, ULONG value) {
    UCHAR bytes[12];
    PutLe32(bytes, HW_REG_MAC);
    PutLe32(bytes + 4, address);
    PutLe32(bytes + 8, value);
    return QXUSBSetHardWareRegister(pAd, bytes);
}

TEST(DebugRecovery, BulkInRecoveryPostsTheTransfersAgainAfterAStall) {
    BulkRig rig("C3E4");
    QXMPAdapter* pAd = rig.Ad();
    pAd->Usb.BulkIn.BulkInQueueDepth = 1;
    rig.Device().InjectFault(
        qx::sim::UsbFault::Endpoint(rig.Device().BulkInEndpoint()).Fail(STATUS_UNSUCCESSFUL).Once());
    rig.FillBulkIn();
    rig.Settle();
    ASSERT_TRUE(QXMPTestFlag(pAd, ADAPTER_FLAG_BULKIN_RESET)) << "the failed transfer asked for recovery";
    ASSERT_EQ(0u, rig.Device().PendingBulkInTransfers()) << "reception stopped";
    const ULONG completedBefore = pAd->Usb.BulkIn.BulkInCompleted;

    EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(pAd, 0x77F0, 0x99));
    rig.Settle();
    EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_BULKIN_RESET));
    EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST));
    EXPECT_EQ(1u, rig.Device().PendingBulkInTransfers()) << "one transfer per configured bulk-in";

    std::vector<uint8_t> data(64, 0);
    data[0] = 0x5A;
    rig.Device().QueueBulkIn(data);
    rig.Settle();
    EXPECT_EQ(completedBefore + 1, pAd->Usb.BulkIn.BulkInCompleted) << "reception flows again";
}

}  // namespace
