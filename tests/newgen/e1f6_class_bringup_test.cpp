// Every E1F6-class model initialises whole on the test rig, and a channel switch of the
// initialised adapter reaches the device through the driver's own command and receive paths:
// the radio ends on the channel and the initial-gain answer comes back.
#include <gtest/gtest.h>

#include "driver/newgen/switch_channel_e1f6.h"
#include "driver/usb/mcu.h"
#include "sim/device/radio_tuning.h"
#include "tests/support/adapter_rig.h"

TEST(E1F6ClassBringup, EveryModelInitialisesAndSwitchesThroughTheDriversOwnPaths) {
    for (const char* model : {"E1F6", "E1B5", "E1A8", "E1C7", "E100"}) {
        SCOPED_TRACE(model);
        adapter_rig::AdapterRig rig(model, adapter_rig::Stage::FULLY_INITIALISED);
        ASSERT_TRUE(rig.Initialized());
        ASSERT_EQ(0u, rig.FailureStage());

        QXMPAdapter* pAd = rig.Ad();
        for (UCHAR channel : {UCHAR(11), UCHAR(36)}) {
            SCOPED_TRACE(int(channel));
            SwitchChannelE1F6(pAd, channel, 0);
            EXPECT_EQ(channel, qx::sim::SimRadioTuning::Of(rig.Device()).Current().centreChannel);
            EXPECT_EQ(channel, pAd->Radio.TunedChannel.Read());
            EXPECT_TRUE(McuCmdDoneTestBit(pAd, E1F6_INIT_GAIN_DONE_BIT)) << "the initial-gain answer came back";
        }
    }
}
