// The MLME core's own timer routines, run as the timer service runs them (dispatch level):
// the sleep cycle, the deferred media indications, the end of a link-up, of a USB speed
// switch and of the USB 1.1 connect period.
#include <gtest/gtest.h>

#include "driver/core/qxmp_timer.h"
#include "driver/usb/bulk_in.h"
#include "tests/support/mlme_tick_support.h"

using namespace mlme_tick_test;

// The chip's sleep is retried through the command thread until it sleeps again, at most
// ten times.
TEST(MlmeTimerCallbacks, ForceSleepRetriesThroughTheCommandThread) {
    struct Case {
        bool asleep;
        USHORT retries;
        size_t posts;
        USHORT retriesAfter;
    };
    const Case cases[] = {
        {false, 0, 1, 1},
        {false, 9, 1, 10},
        {false, 10, 0, 10},   // given up
        {true, 3, 0, 3},      // asleep already
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "asleep " << c.asleep << ", retries " << c.retries);
        TickRig rig;
        if (c.asleep) QXMPSetFlag(rig.pAd(), ADAPTER_FLAG_ASLEEP);
        rig.pAd()->Mlme.Core.ForceSleepRetryCount.Write(c.retries);
        rig.Fire(ForceSleepTimeOut);
        const Codes posted = rig.Take();
        EXPECT_EQ(c.posts, posted.size());
        EXPECT_EQ(c.posts, Count(posted, INTCMD_SLEEP_AUTO_WAKEUP));
        EXPECT_EQ(c.retriesAfter, rig.pAd()->Mlme.Core.ForceSleepRetryCount.Read());
    }
}

// Wake-up: the bulk-in transfers are refilled to the configured depth, the adapter is awake,
// and 20 ms later (virtual clock) the force-sleep routine posts the next sleep.
TEST(MlmeTimerCallbacks, AutoWakeupRefillsReceiveAndSchedulesTheNextSleep) {
    TickRig rig;
    QXMPAdapter* pAd = rig.pAd();
    pAd->Usb.BulkIn.BulkInQueueDepth = 3;
    QXMPInitTimer(pAd, &pAd->Mlme.Core.ForceSleepTimer, ForceSleepTimeOut, 0, pAd);
    QXMPSetFlag(pAd, ADAPTER_FLAG_ASLEEP);
    rig.Fire(AutoWakeupTimeout);
    EXPECT_EQ(3u, QXUSBPendingBulkIns(pAd));
    EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_ASLEEP));
    EXPECT_EQ(20u, pAd->Mlme.Core.ForceSleepTimer.Period.Read());
    EXPECT_TRUE(rig.Take().empty());
    cmdq::SleepMs(19);
    EXPECT_TRUE(rig.Queued().empty());
    cmdq::SleepMs(2);
    EXPECT_EQ(Codes{INTCMD_SLEEP_AUTO_WAKEUP}, rig.Take());
}

TEST(MlmeTimerCallbacks, MediaDisconnectIsIndicatedOnce) {
    TickRig rig;
    rig.pAd()->Sta.Cfg.MediaState.Write(MEDIA_STATE_CONNECTED);
    rig.Fire(MediaDisconnectExec);
    EXPECT_EQ(MEDIA_STATE_DISCONNECTED, rig.pAd()->Sta.Cfg.MediaState.Read());
    const auto statuses = rig.Statuses();
    ASSERT_EQ(1u, statuses.size());
    EXPECT_EQ(NDIS_STATUS_MEDIA_DISCONNECT, statuses[0].status);
    EXPECT_TRUE(statuses[0].data.empty());
    EXPECT_EQ(1u, rig.StatusCompletes());
}

// Link-up end: the calibration command only on E1F6-class chips, the media connect only in
// soft-access-point mode.
TEST(MlmeTimerCallbacks, LinkUpExecByChipAndMode) {
    struct Case {
        const char* chip;
        UCHAR opMode;
        bool calibration;
        bool connect;
    };
    const Case cases[] = {
        {"E1F6", OP_MODE_STA, true, false},
        {"E1F6", OP_MODE_SOFT_AP, true, true},
        {"C3D1", OP_MODE_STA, false, false},
        {"C3D1", OP_MODE_SOFT_AP, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << ", mode " << int{c.opMode});
        TickRig rig(c.chip);
        rig.pAd()->Ap.OpMode.Write(c.opMode);
        rig.pAd()->Sta.Cfg.MediaState.Write(MEDIA_STATE_DISCONNECTED);
        rig.Fire(LinkUpExec);
        EXPECT_EQ(c.calibration ? Codes{INTCMD_LINK_UP_CALIBRATION} : Codes{}, rig.Take());
        const auto statuses = rig.Statuses();
        ASSERT_EQ(c.connect ? 1u : 0u, statuses.size());
        if (c.connect) {
            EXPECT_EQ(NDIS_STATUS_MEDIA_CONNECT, statuses[0].status);
            EXPECT_EQ(MEDIA_STATE_CONNECTED, rig.pAd()->Sta.Cfg.MediaState.Read());
            EXPECT_EQ(1u, rig.StatusCompletes());
        } else {
            EXPECT_EQ(MEDIA_STATE_DISCONNECTED, rig.pAd()->Sta.Cfg.MediaState.Read());
        }
    }
}

// The end of a USB speed switch brings the device back and has the command thread turn the
// radio on when it is meant to be on; once halting, the device stays gone.
TEST(MlmeTimerCallbacks, UsbSwitchEndBringsTheDeviceBack) {
    struct Case {
        UCHAR radioOn;
        bool halting;
        bool deviceBack;
        Codes posted;
    };
    const Case cases[] = {
        {1, false, true, {INTCMD_RADIO_ON_OFF}},
        {0, false, true, {}},
        {1, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "radio " << int{c.radioOn} << ", halting " << c.halting);
        TickRig rig;
        QXMPAdapter* pAd = rig.pAd();
        pAd->Lifecycle.Cfg.RadioOn = c.radioOn;
        QXMPSetFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST);
        if (c.halting) QXMPSetFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS);
        rig.Fire(CancelUSBSwitchExec);
        EXPECT_EQ(!c.deviceBack, QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST) != 0);
        EXPECT_EQ(c.posted, rig.Take());
        QXMPClearFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS);
    }
}

TEST(MlmeTimerCallbacks, UsbV1ConnectPeriodEnds) {
    TickRig rig;
    rig.pAd()->Mlme.UsbV1ConnectFlag.Write(1);
    rig.Fire(USBv1ConnectionTimeout);
    EXPECT_EQ(0, rig.pAd()->Mlme.UsbV1ConnectFlag.Read());
    EXPECT_TRUE(rig.Take().empty());
}

TEST(MlmeTimerCallbacks, NotSupportedAlwaysFails) {
    TickRig rig;
    for (ULONG value : {0u, 1u, 0xFFFFFFFFu}) EXPECT_EQ(STATUS_UNSUCCESSFUL, MlmeNotSupported(rig.pAd(), value));
}
