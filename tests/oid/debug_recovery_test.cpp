// The pipe recoveries of the debug-command address end to end over the simulated device: a
// bulk-in transfer fails (0x99) or a bulk-out transfer is never answered (0x97), and after the
// recovery frames flow again.
#include <gtest/gtest.h>

#include "driver/include/byte_order.h"
#include "driver/include/hw_register_access.h"
#include "driver/oid/hw_register_oids.h"
#include "tests/oid/debug_poke.h"
#include "tests/support/usb_bulk_support.h"

using bulk_test::BulkRig;
using bulk_test::FrameSpec;

namespace {

using debug_test::Poke;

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
    const ULONG completedBefore = pAd->Usb.BulkIn.BulkInCompleted.Read();

    EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(pAd, 0x77F0, 0x99));
    rig.Settle();
    EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_BULKIN_RESET));
    EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST));
    EXPECT_EQ(1u, rig.Device().PendingBulkInTransfers()) << "one transfer per configured bulk-in";

    std::vector<uint8_t> data(64, 0);
    data[0] = 0x5A;
    rig.Device().QueueBulkIn(data);
    rig.Settle();
    EXPECT_EQ(completedBefore + 1, pAd->Usb.BulkIn.BulkInCompleted.Read()) << "reception flows again";
}

// A stalled bulk-out is cancelled, its ring emptied and the pipes reset; the next frame goes
// out in a transfer of its own. The stalled transfer is the ring's first one, or follows one
// that was answered.
TEST(DebugRecovery, BulkOutRecoverySendsTheNextFrameAfterAStall) {
    for (int answeredBefore : {0, 1}) {
        SCOPED_TRACE(testing::Message() << answeredBefore << " transfer(s) answered before the stall");
        BulkRig rig("C3E4");
        QXMPAdapter* pAd = rig.Ad();
        const uint8_t endpoint = rig.EndpointOfPipe(1);
        for (int i = 0; i < answeredBefore; ++i) {
            ASSERT_TRUE(rig.Writer(1).Append(FrameSpec{}));
            QXUSBKickBulkOut(pAd);
            rig.Settle();
        }
        ASSERT_EQ(size_t(answeredBefore), rig.Parser().Take(endpoint).size());

        rig.Device().InjectFault(qx::sim::UsbFault::Endpoint(endpoint).Stall());
        ASSERT_TRUE(rig.Writer(1).Append(FrameSpec{}));
        QXUSBKickBulkOut(pAd);
        rig.Settle();
        ASSERT_EQ(1u, rig.Device().HeldRequestCount()) << "the transfer hangs";

        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(pAd, 0x77F0, 0x97));
        rig.Settle();
        EXPECT_EQ(0u, rig.Device().HeldRequestCount());
        EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_BULKOUT_RESET));
        EXPECT_TRUE(rig.Parser().Take(endpoint).empty()) << "the stalled frame is dropped";

        ASSERT_TRUE(rig.Writer(1).Append(FrameSpec{})) << "the ring takes frames again";
        QXUSBKickBulkOut(pAd);
        rig.Settle();
        const auto transfers = rig.Parser().Take(endpoint);
        ASSERT_EQ(1u, transfers.size()) << "traffic flows again";
        EXPECT_EQ(1u, transfers[0].records.size());
    }
}

}  // namespace
