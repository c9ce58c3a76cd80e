// The ad hoc beacon has one builder at a time: the command thread's rebuild (a rate update
// while the ad hoc link is up) waits while another builder or the loader holds the beacon.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/radio/mac_setters.h"
#include "tests/support/scan_join_rig.h"

namespace {

constexpr UCHAR HELD_PATTERN = 0xEE;
constexpr ULONG PATTERN_BYTES = 24;   // the management header
constexpr int WAIT_MS = 500;

}  // namespace

TEST(AdhocBeaconLock, TheCommandThreadsRebuildWaitsForTheHolder) {
    scan_join::Rig rig({.chip = "D4BC"});
    QXMPAdapter* pAd = rig.Ad();
    pAd->Mlme.OpStatusFlags.Or(OP_STATUS_ADHOC_ON);
    const UCHAR* frame = pAd->Radio.Mac.BeaconBuffer + BEACON_BUFFER_TXWI_AREA;
    const auto held = [&] {
        return std::all_of(frame, frame + PATTERN_BYTES, [](UCHAR b) { return b == HELD_PATTERN; });
    };
    const UCHAR rates[8] = {0x82, 0x84, 0x8B, 0x96};
    {
        // Another builder is halfway through the beacon.
        const BeaconLockGuard builder(pAd);
        std::memset(pAd->Radio.Mac.BeaconBuffer + BEACON_BUFFER_TXWI_AREA, HELD_PATTERN, PATTERN_BYTES);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, QXUSBEnqueueInternalCmd(pAd, INTCMD_UPDATE_TX_RATES, rates, sizeof(rates)));
        rig.Sleep(WAIT_MS);
        EXPECT_TRUE(held()) << "the command thread wrote the beacon while another builder held it";
    }
    // Once free, the rebuild runs: a beacon to everyone from the station.
    ASSERT_TRUE(rig.WaitUntil(
        [&] {
            const BeaconLockGuard reader(pAd);   // the rebuild writes under the lock
            return !held();
        },
        WAIT_MS));
    BeaconLockGuard reader(pAd);
    EXPECT_EQ(FrameControlOf(FC_TYPE_MGMT, SUBTYPE_BEACON), frame[0] | frame[1] << 8);
    EXPECT_TRUE(std::all_of(frame + HDR_ADDR1, frame + HDR_ADDR1 + MAC_ADDR_LEN, [](UCHAR b) { return b == 0xFF; }));
    EXPECT_EQ(0, std::memcmp(frame + HDR_ADDR2, pAd->Chip.Cfg.CurrentAddress, MAC_ADDR_LEN));
    pAd->Mlme.OpStatusFlags.And(~OP_STATUS_ADHOC_ON);
}
