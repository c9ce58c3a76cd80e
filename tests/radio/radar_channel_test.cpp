// Radar channels: 52-64, 100-140 in steps of 4, 169 and 173 are radar channels while DFS
// handling is on; the 2.4 GHz channels never are, whatever DfsEnable holds. The hooks around
// radar silence do nothing, and the end hook always answers TRUE.
#include <gtest/gtest.h>

#include "driver/radio/radar_channel.h"
#include "tests/support/chip_asic_support.h"

using asic_test::AsicRig;

TEST(RadarChannel, ListedChannelsAbove14WhileDfsIsOn) {
    struct Case {
        UCHAR channel;
        UCHAR dfs;
        BOOLEAN radar;
    };
    const Case cases[] = {
        {36, 1, FALSE}, {48, 1, FALSE}, {144, 1, FALSE}, {149, 1, FALSE}, {165, 1, FALSE},
        {52, 1, TRUE},  {56, 1, TRUE},  {64, 1, TRUE},   {100, 1, TRUE},  {128, 1, TRUE},
        {140, 1, TRUE}, {169, 1, TRUE}, {173, 1, TRUE},  {68, 1, FALSE},  {177, 1, FALSE},
        {52, 0, FALSE}, {140, 0, FALSE}, {173, 0, FALSE},
        // Any value but 0 turns the check on.
        {100, 2, TRUE},
        // 2.4 GHz: never, DFS on or off.
        {14, 1, FALSE}, {14, 0, FALSE}, {1, 1, FALSE},
    };
    AsicRig rig("C8F1");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << int(c.channel) << ", DfsEnable " << int(c.dfs));
        rig->Radio.Cfg.DfsEnable = c.dfs;
        EXPECT_EQ(c.radar, RadarChannelCheck(rig.Ad(), c.channel));
    }
}

TEST(RadarChannel, SilenceHooksChangeNothing) {
    AsicRig rig("C8F1");
    rig->Radio.Cfg.DfsEnable = 1;
    rig->Radio.RadarDetectMode.Write(RADAR_MODE_SILENCE);
    rig.Device().ClearControlLog();
    ApCntlTraceOnly(rig.Ad());
    EXPECT_EQ(TRUE, QXMPAlwaysTrue(rig.Ad()));
    EXPECT_EQ(RADAR_MODE_SILENCE, rig->Radio.RadarDetectMode.Read());
    EXPECT_TRUE(rig.Device().ControlLog().empty());
}
