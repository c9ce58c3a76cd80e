// The 100 ms tick: its counts, the order of its work within a tick, its schedule over many
// ticks, the states that stop it, the receive watchdog, the power-save hold-off, the
// decryption report and the beamforming sounding; and, on the virtual clock, the armed timer.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/core/qxmp_timer.h"
#include "driver/core/role_ops.h"
#include "driver/include/ieee80211.h"
#include "driver/mlme/mlme_tick.h"
#include "platform/kernel/clock.h"
#include "tests/support/mlme_tick_support.h"

using namespace mlme_tick_test;

namespace {

ULONG Ticks(QXMPAdapter* pAd) { return pAd->Cmd.Periodic.PeriodicTickCount.Read(); }
ULONG Seconds(QXMPAdapter* pAd) { return pAd->Cmd.Periodic.PeriodicSecondCount.Read(); }

}  // namespace

// Within one tick the work comes in the design's order: the once-a-second work, the bulk-in
// stall check (every third tick), rate adaptation, Wi-Fi Direct upkeep.
TEST(MlmeTick, WorkOfOneTickInOrder) {
    struct Case {
        ULONG tickBefore;
        Codes posted;
    };
    const Case cases[] = {
        {0, {INTCMD_RATE_ADAPT, INTCMD_P2P_PERIODIC}},                                   // tick 1
        {2, {INTCMD_RX_STALL_CHECK, INTCMD_RATE_ADAPT, INTCMD_P2P_PERIODIC}},            // tick 3
        {9, {INTCMD_PERIODIC_EXEC, INTCMD_RATE_ADAPT, INTCMD_P2P_PERIODIC}},             // tick 10
        {29, {INTCMD_PERIODIC_EXEC, INTCMD_RX_STALL_CHECK, INTCMD_RATE_ADAPT, INTCMD_P2P_PERIODIC}},  // tick 30
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tick " << c.tickBefore + 1);
        TickRig rig;
        rig.pAd()->Cmd.Periodic.PeriodicTickCount.Write(c.tickBefore);
        rig.pAd()->Cmd.Periodic.PeriodicSecondCount.Write(c.tickBefore / 10);
        EXPECT_EQ(c.posted, rig.Tick());
        EXPECT_EQ(c.tickBefore + 1, Ticks(rig.pAd()));
    }
}

// A minute of ticks of an idle station: the counts, the once-a-second work every tenth tick,
// the stall check every third, rate adaptation and Wi-Fi Direct upkeep every tick, the
// seconds without beacon, the up-time sample.
TEST(MlmeTick, ScheduleOverSixtyTicks) {
    TickRig rig;
    QXMPAdapter* pAd = rig.pAd();
    Codes all;
    for (ULONG t = 1; t <= 60; ++t) {
        const Codes posted = rig.Tick();
        EXPECT_EQ(t % 10 == 0 ? 1u : 0u, Count(posted, INTCMD_PERIODIC_EXEC)) << "tick " << t;
        all.insert(all.end(), posted.begin(), posted.end());
    }
    EXPECT_EQ(60u, Ticks(pAd));
    EXPECT_EQ(6u, Seconds(pAd));
    EXPECT_EQ(6u, pAd->Mlme.OneSecondCycleCount.Read());
    EXPECT_EQ(6u, pAd->Mlme.Tick.SecondsWithoutBeacon.Read());
    EXPECT_EQ(6u, Count(all, INTCMD_PERIODIC_EXEC));
    EXPECT_EQ(20u, Count(all, INTCMD_RX_STALL_CHECK));
    EXPECT_EQ(60u, Count(all, INTCMD_RATE_ADAPT));
    EXPECT_EQ(60u, Count(all, INTCMD_P2P_PERIODIC));
    EXPECT_EQ(0u, Count(all, INTCMD_CHECK_HW_RADIO)) << "no switch or button wired";
    EXPECT_EQ(0u, Count(all, INTCMD_TXBF_SOUNDING));
    EXPECT_EQ(0u, Count(all, INTCMD_CHANNEL_FIXUP));
    ULONG now = 0;
    NdisGetSystemUpTime(&now);
    EXPECT_EQ(now, pAd->Mlme.Tick.MlmeUpTime.Read());
}

TEST(MlmeTick, MonitorModeStopsEverything) {
    TickRig rig;
    rig.pAd()->Data.MonitorMode.Write(1);
    rig.pAd()->Lifecycle.Cfg.HwRadioSwitchPresent = 1;
    EXPECT_TRUE(rig.Tick(30).empty());
    EXPECT_EQ(0u, Ticks(rig.pAd()));
    EXPECT_EQ(0u, Seconds(rig.pAd()));
}

// In the idle states only the counts move (and the radio-switch poll where allowed, and
// Wi-Fi Direct events with the radio off); the once-a-second work never comes.
TEST(MlmeTick, IdleStatesOnlyCount) {
    struct Case {
        ULONG flag;
        size_t radioPolls;   // over 60 ticks, switch wired, 3-second period: ticks 1 and 31
    };
    const Case cases[] = {
        {ADAPTER_FLAG_HALT_IN_PROGRESS, 0}, {ADAPTER_FLAG_ASLEEP, 0},      {ADAPTER_FLAG_RADIO_OFF, 2},
        {ADAPTER_FLAG_RADIO_MEASUREMENT, 2}, {ADAPTER_FLAG_PORT_RESET, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "flag 0x" << c.flag);
        TickRig rig;
        QXMPAdapter* pAd = rig.pAd();
        pAd->Lifecycle.Cfg.HwRadioSwitchPresent = 1;
        pAd->Usb.Mcu.McuCmdTimedOut.Write(0);
        pAd->Mlme.PsmHoldOffTicks.Write(5);
        QXMPSetFlag(pAd, c.flag);
        const Codes posted = rig.Tick(60);
        EXPECT_EQ(c.radioPolls, posted.size());
        EXPECT_EQ(c.radioPolls, Count(posted, INTCMD_CHECK_HW_RADIO));
        EXPECT_EQ(60u, Ticks(pAd));
        EXPECT_EQ(6u, Seconds(pAd));
        EXPECT_EQ(0u, pAd->Mlme.Tick.SecondsWithoutBeacon.Read());
        EXPECT_EQ(5u, pAd->Mlme.PsmHoldOffTicks.Read());
        QXMPClearFlag(pAd, c.flag);
    }
}

// The radio switch (or push button) is polled on the tick after every second second on
// E1B5, every third second otherwise, and only when one is wired.
TEST(MlmeTick, RadioSwitchPollPeriodByChip) {
    struct Case {
        const char* chip;
        bool switchWired;
        bool buttonWired;
        std::vector<ULONG> pollTicks;   // over 60 ticks
    };
    const Case cases[] = {
        {"E1B5", true, false, {1, 21, 41}},
        {"C3D1", true, false, {1, 31}},
        {"C3D1", false, true, {1, 31}},
        {"C3D1", false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " switch " << c.switchWired << " button " << c.buttonWired);
        TickRig rig(c.chip);
        QXMPAdapter* pAd = rig.pAd();
        pAd->Lifecycle.Cfg.HwRadioSwitchPresent = c.switchWired ? 1 : 0;
        pAd->Chip.EepromSettings.NicConfig1Clean = c.buttonWired ? 0x0080 : 0;
        std::vector<ULONG> polls;
        for (ULONG t = 1; t <= 60; ++t)
            if (Count(rig.Tick(), INTCMD_CHECK_HW_RADIO) == 1) polls.push_back(t);
        EXPECT_EQ(c.pollTicks, polls);
    }
}

// A timed-out MCU command wakes the reset thread on the next tick whose count (before it
// advances) is not a multiple of 10, once.
TEST(MlmeTick, McuTimeoutWakesTheResetThread) {
    TickRig rig;
    QXMPAdapter* pAd = rig.pAd();
    pAd->Cmd.Periodic.PeriodicTickCount.Write(10);
    pAd->Cmd.Periodic.PeriodicSecondCount.Write(1);
    pAd->Usb.Mcu.McuCmdTimedOut.Write(1);
    rig.Tick();   // count 10 before the tick: not yet
    EXPECT_EQ(1, pAd->Usb.Mcu.McuCmdTimedOut.Read());
    EXPECT_EQ(0, KeReadStateEvent(&pAd->Lifecycle.Threads.ResetEvent));
    rig.Tick();
    EXPECT_EQ(0, pAd->Usb.Mcu.McuCmdTimedOut.Read());
    EXPECT_EQ(1, KeReadStateEvent(&pAd->Lifecycle.Threads.ResetEvent));
    EXPECT_EQ(1, pAd->Lifecycle.State.ResetRecoveryRequested.Read());
}

// While roaming, the tick stops before the once-a-second work: no second counted, no rate
// adaptation, no Wi-Fi Direct upkeep; it all comes back afterwards.
TEST(MlmeTick, RoamingPausesThePeriodicWork) {
    TickRig rig;
    QXMPAdapter* pAd = rig.pAd();
    RoamingInProgressWrite(pAd->Usb.Regs, 1);
    EXPECT_TRUE(rig.Tick(20).empty());
    EXPECT_EQ(20u, Ticks(pAd));
    EXPECT_EQ(0u, Seconds(pAd));
    RoamingInProgressWrite(pAd->Usb.Regs, 0);
    const Codes posted = rig.Tick(10);
    EXPECT_EQ(1u, Count(posted, INTCMD_PERIODIC_EXEC));
    EXPECT_EQ(10u, Count(posted, INTCMD_RATE_ADAPT));
    EXPECT_EQ(1u, Seconds(pAd));
}

// A deferred media disconnect is indicated by the next tick, once.
TEST(MlmeTick, DeferredMediaDisconnect) {
    TickRig rig;
    QXMPAdapter* pAd = rig.pAd();
    pAd->Sta.Cfg.MediaState.Write(MEDIA_STATE_CONNECTED);
    QXMPSetFlag(pAd, ADAPTER_FLAG_MEDIA_STATE_CHANGE);
    rig.Tick(3);
    EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_MEDIA_STATE_CHANGE));
    EXPECT_EQ(MEDIA_STATE_DISCONNECTED, pAd->Sta.Cfg.MediaState.Read());
    const auto statuses = rig.Statuses();
    ASSERT_EQ(1u, statuses.size());
    EXPECT_EQ(NDIS_STATUS_MEDIA_DISCONNECT, statuses[0].status);
    EXPECT_EQ(1u, rig.StatusCompletes());
}

TEST(MlmeTick, PsmHoldOffCountsDownUnlessHeld) {
    struct Case {
        USHORT start;
        ULONG config;
        ULONG ticks;
        USHORT after;
    };
    const Case cases[] = {
        {5, 0, 3, 2},
        {2, 0, 5, 0},
        {5, IDLE_RADIO_OFF_HOLD_PSM, 3, 5},
        {5, IDLE_RADIO_OFF_ENABLE, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " config " << c.config);
        TickRig rig;
        rig.pAd()->Mlme.PsmHoldOffTicks.Write(c.start);
        rig.pAd()->Mlme.Cfg.IdleRadioOffConfig = c.config;
        rig.Tick(c.ticks);
        EXPECT_EQ(c.after, rig.pAd()->Mlme.PsmHoldOffTicks.Read());
    }
}

// Receive watchdog: ticks in which no byte arrives are counted; past the limit of the
// station's state the receiver is recovered (with the radio meant on) and the count restarts.
TEST(MlmeTick, ReceiveWatchdogRecoversASilentReceiver) {
    struct Case {
        const char* name;
        ULONG opStatus;
        UCHAR bssCount;
        bool groupOwner;
        UCHAR radioOn;
        ULONG ticks;
        std::vector<ULONG> fixups;   // ticks that post INTCMD_CHANNEL_FIXUP
    };
    const Case cases[] = {
        {"associated, empty scan table", OP_STATUS_INFRA_ON, 0, false, 1, 45, {21, 42}},
        {"associated, BSSs in the scan table", OP_STATUS_INFRA_ON, 1, false, 1, 100, {}},
        {"not associated", 0, 3, false, 1, 1300, {601, 1202}},
        {"not associated, radio off", 0, 0, false, 0, 800, {}},
        {"ad hoc", OP_STATUS_ADHOC_ON, 0, false, 1, 800, {}},
        {"group owner, empty scan table", OP_STATUS_INFRA_ON, 0, true, 1, 23, {11, 22}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TickRig rig;
        QXMPAdapter* pAd = rig.pAd();
        pAd->Mlme.OpStatusFlags.Write(c.opStatus);
        pAd->Mlme.ScanTab.BssNr.Write(c.bssCount);
        pAd->P2p.P2pRole = c.groupOwner ? P2P_ROLE_GO : 0;
        QXMPSelectRole(pAd);
        pAd->Lifecycle.Cfg.RadioOn = c.radioOn;
        std::vector<ULONG> fixups;
        for (ULONG t = 1; t <= c.ticks; ++t)
            if (Count(rig.Tick(), INTCMD_CHANNEL_FIXUP) == 1) fixups.push_back(t);
        EXPECT_EQ(c.fixups, fixups);
        if (c.radioOn == 0) EXPECT_EQ(c.ticks, pAd->Mlme.Tick.RxStallTicks) << "the count runs on";
    }
}

// Received bytes restart the watchdog's count.
TEST(MlmeTick, ReceivedBytesRestartTheWatchdog) {
    TickRig rig;
    QXMPAdapter* pAd = rig.pAd();
    pAd->Mlme.OpStatusFlags.Write(OP_STATUS_INFRA_ON);
    pAd->Lifecycle.Cfg.RadioOn = 1;
    rig.Tick(20);
    EXPECT_EQ(20u, pAd->Mlme.Tick.RxStallTicks);
    pAd->Data.RxStats.RxTrafficBytes.Add(1500);
    EXPECT_EQ(0u, Count(rig.Tick(), INTCMD_CHANNEL_FIXUP));
    EXPECT_EQ(0u, pAd->Mlme.Tick.RxStallTicks);
    EXPECT_EQ(0u, Count(rig.Tick(20), INTCMD_CHANNEL_FIXUP));
    EXPECT_EQ(1u, Count(rig.Tick(), INTCMD_CHANNEL_FIXUP));
}

// A pending decryption report is indicated (private status, 68 bytes, type 3) unless it
// reports an error while the keys are not in place or nothing is encrypted.
TEST(MlmeTick, DecryptionStateReport) {
    struct Case {
        const char* name;
        ULONG authMode;
        UCHAR portSecured;
        ULONG encryption;
        ULONG errorState;
        bool indicated;
        ULONG errorStateAfter;
    };
    const Case cases[] = {
        {"WPA-PSK, port not secured", AUTH_MODE_WPA_PSK, PORT_NOT_SECURED, ENCRYPTION_TKIP_ENABLED, 1, false, 0},
        {"WPA2, port not secured", AUTH_MODE_WPA2, PORT_NOT_SECURED, ENCRYPTION_AES_ENABLED, 1, false, 0},
        {"encryption disabled", AUTH_MODE_OPEN, PORT_SECURED, ENCRYPTION_DISABLED, 1, false, 0},
        {"WPA2-PSK, secured", AUTH_MODE_WPA2_PSK, PORT_SECURED, ENCRYPTION_AES_ENABLED, 1, true, 1},
        {"WEP", AUTH_MODE_OPEN, PORT_SECURED, ENCRYPTION_WEP_ENABLED, 1, true, 1},
        {"error cleared, port not secured", AUTH_MODE_WPA_PSK, PORT_NOT_SECURED, ENCRYPTION_TKIP_ENABLED, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TickRig rig;
        QXMPAdapter* pAd = rig.pAd();
        pAd->Security.Cfg.AuthMode = c.authMode;
        pAd->Security.Cfg.PortSecured.Write(c.portSecured);
        pAd->Security.Cfg.EncryptionStatus.Write(c.encryption);
        pAd->Data.RxStats.DecryptErrorState.Write(c.errorState);
        pAd->Data.RxStats.DecryptEventPending.Write(1);
        rig.Tick(2);
        EXPECT_EQ(0, pAd->Data.RxStats.DecryptEventPending.Read());
        EXPECT_EQ(c.errorStateAfter, pAd->Data.RxStats.DecryptErrorState.Read());
        const auto statuses = rig.Statuses();
        ASSERT_EQ(c.indicated ? 1u : 0u, statuses.size());
        if (c.indicated) {
            EXPECT_EQ(static_cast<NDIS_STATUS>(0x60010002), statuses[0].status);
            std::vector<uint8_t> expected(68, 0);
            expected[0] = 3;
            EXPECT_EQ(expected, statuses[0].data);
        }
        EXPECT_EQ(0u, rig.StatusCompletes());
    }
}

// Sounding every fifth tick on C8F1 and the E1F6 class with explicit beamforming on and a
// beamformee peer; never otherwise.
TEST(MlmeTick, BeamformingSounding) {
    struct Case {
        const char* chip;
        ULONG mode;
        ULONG vhtCapInfo;
        size_t soundings;   // over 20 ticks
    };
    const Case cases[] = {
        {"E1F6", 1, VHT_CAP_SU_BEAMFORMEE, 4}, {"E1B5", 3, VHT_CAP_SU_BEAMFORMEE, 4},
        {"C8F1", 1, VHT_CAP_SU_BEAMFORMEE, 4}, {"E1F6", 2, VHT_CAP_SU_BEAMFORMEE, 0},
        {"E1F6", 0, VHT_CAP_SU_BEAMFORMEE, 0}, {"E1F6", 1, 0, 0},
        {"C3D1", 1, VHT_CAP_SU_BEAMFORMEE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " mode " << c.mode << " cap " << c.vhtCapInfo);
        TickRig rig(c.chip);
        rig.pAd()->Radio.Cfg.TxBf.ETxBfEn.Write(c.mode);
        rig.pAd()->Mlme.Cfg.NegotiatedVhtCapInfo.Write(c.vhtCapInfo);
        EXPECT_EQ(c.soundings, Count(rig.Tick(20), INTCMD_TXBF_SOUNDING));
    }
}

// The high-traffic thread is woken every third tick of a connected station that has one.
TEST(MlmeTick, HighTrafficThreadWake) {
    struct Case {
        UCHAR opMode;
        ULONG spinCount;
        ULONG opStatus;
        bool woken;
    };
    const Case cases[] = {
        {OP_MODE_STA, 4, OP_STATUS_MEDIA_CONNECTED, true},
        {OP_MODE_STA, 0, OP_STATUS_MEDIA_CONNECTED, false},
        {OP_MODE_STA, 4, 0, false},
        {OP_MODE_SOFT_AP, 4, OP_STATUS_MEDIA_CONNECTED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.opMode} << " " << c.spinCount << " " << c.opStatus);
        TickRig rig;
        QXMPAdapter* pAd = rig.pAd();
        pAd->Ap.OpMode.Write(c.opMode);
        pAd->Lifecycle.Threads.SpinCount = c.spinCount;
        pAd->Mlme.OpStatusFlags.Write(c.opStatus);
        rig.Tick(2);
        EXPECT_EQ(0, KeReadStateEvent(&pAd->Lifecycle.Threads.HighTrafficEvent));
        rig.Tick();
        EXPECT_EQ(c.woken ? 1 : 0, KeReadStateEvent(&pAd->Lifecycle.Threads.HighTrafficEvent));
    }
}

// The armed timer on the virtual clock: ten ticks a second, the up-time sampled each tick,
// the once-a-second work posted every tenth tick.
TEST(MlmeTick, ArmedTickRunsOnTheVirtualClock) {
    TickRig rig;
    QXMPAdapter* pAd = rig.pAd();
    const qx::platform::Ticks start = qx::platform::ClockNow();
    rig.StartTick();
    cmdq::SleepMs(2050);
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&pAd->Mlme.Core.PeriodicTimer, &cancelled);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(20u, Ticks(pAd));
    EXPECT_EQ(2u, Seconds(pAd));
    const Codes posted = rig.Take();
    EXPECT_EQ(2u, Count(posted, INTCMD_PERIODIC_EXEC));
    EXPECT_EQ(20u, Count(posted, INTCMD_RATE_ADAPT));
    const ULONG startMs = static_cast<ULONG>(start / qx::platform::kTicksPerMs);
    EXPECT_GE(pAd->Mlme.Tick.MlmeUpTime.Read(), startMs + 2000);
    EXPECT_LE(pAd->Mlme.Tick.MlmeUpTime.Read(), startMs + 2050);
}
