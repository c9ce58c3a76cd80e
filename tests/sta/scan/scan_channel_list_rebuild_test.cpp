// The scan channel list rebuilt by the command thread while the MLME thread's scan walks it:
// the walk goes on to its end over whole lists, never over one half rebuilt. Under
// ThreadSanitizer with the free schedule (QX_SCHED_MODE=free) an unguarded rebuild shows as a
// race between the rebuild and the walk.
#include <gtest/gtest.h>

#include <set>

#include "driver/core/cmd_queue.h"
#include "driver/include/oid_codes.h"
#include "driver/sta/connect/cntl_state.h"
#include "driver/sta/scan/scan_channel_list.h"
#include "tests/support/scan_join_rig.h"
#include "tools/qxsim/station_link.h"

namespace {

constexpr int REBUILD_EVERY_MS = 5;
constexpr int SCAN_TIMEOUT_MS = 60000;

std::set<UCHAR> ListedChannels(QXMPAdapter* pAd) {
    ChannelListAccess access(pAd);
    std::set<UCHAR> channels;
    for (ULONG i = 0; i < access.Count(); ++i) channels.insert(access.List().Entry[i].Channel);
    return channels;
}

}  // namespace

TEST(ScanChannelListRebuild, AScanWalksOnWhileTheCommandThreadAppliesTheModeAgain) {
    scan_join::Rig rig;
    QXMPAdapter* pAd = rig.Ad();
    const std::set<UCHAR> channels = ListedChannels(pAd);
    ASSERT_GT(channels.size(), 1u);
    ASSERT_EQ(0u, channels.count(0));
    const ULONG mode = pAd->Sta.Cfg.PhyMode;

    ASSERT_EQ(NDIS_STATUS_SUCCESS, qxsim::RequestListScan(rig.Adapter().Ndis()));
    ASSERT_TRUE(rig.WaitUntil([&] { return rig.CntlState() == CNTL_WAIT_OID_LIST_SCAN; }, 1000));
    std::set<UCHAR> scanned;
    int rebuilds = 0;
    const bool ended = rig.WaitUntil(
        [&] {
            if (rig.CntlState() != CNTL_WAIT_OID_LIST_SCAN) return true;
            scanned.insert(pAd->Sta.MlmeAux.Channel.Read());
            if (QXUSBEnqueueInternalCmd(pAd, OID_QX_PHY_MODE_SET, &mode, sizeof(mode)) == NDIS_STATUS_SUCCESS)
                ++rebuilds;
            return false;
        },
        SCAN_TIMEOUT_MS, REBUILD_EVERY_MS);

    ASSERT_TRUE(ended) << "the scan never ended";
    EXPECT_EQ(CNTL_IDLE, rig.CntlState());
    EXPECT_GT(rebuilds, 10) << "the list was hardly rebuilt during the scan";
    scanned.erase(0);
    // The walk visited channels of the list and came through to its last one (the list of
    // this chip runs upward).
    for (UCHAR c : scanned) EXPECT_EQ(1u, channels.count(c)) << "channel " << int(c) << " is not in the list";
    EXPECT_EQ(1u, scanned.count(*channels.rbegin())) << "the walk did not reach the end of the list";
    EXPECT_EQ(channels, ListedChannels(pAd));
}
