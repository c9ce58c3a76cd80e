// The LED command of the E1xx chips: what reaches the MCU, the wait after it, and the holds
// that keep an indication visible.
#include <gtest/gtest.h>

#include <vector>

#include "driver/core/qxmp_timer.h"
#include "driver/newgen/led_cmd.h"
#include "driver/pending/wps.h"
#include "platform/kernel/clock.h"
#include "sim/device/led_panel.h"
#include "tests/support/usb_periodic_support.h"

using periodic_test::Rig;
using qx::sim::LedEvent;
using qx::sim::LedPath;

namespace {

LedEvent Mcu(uint32_t index, uint32_t mode) { return {LedPath::MCU_LED, index, mode}; }

struct LedCmdRig {
    explicit LedCmdRig(const char* chip) : rig(chip), panel(qx::sim::SimLedPanel::Attach(rig.device())) {
        QXMPInitTimer(pAd(), &pAd()->Wps.Ctl.WscSkipTurnOffLedTimer, WscSkipTurnOffLEDTimer, 0, pAd());
    }
    ~LedCmdRig() {
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&pAd()->Wps.Ctl.WscSkipTurnOffLedTimer, &cancelled);
    }
    QXMPAdapter* pAd() { return rig.pAd(); }
    Rig rig;
    qx::sim::SimLedPanel& panel;
};

}  // namespace

// Each call: whether it reaches the MCU with {index, mode}, and the hold it starts.
TEST(LedCmd, CommandsAndHolds) {
    struct Case {
        const char* name;
        const char* chip;
        bool heldBefore;
        UCHAR status;
        ULONG index;
        ULONG mode;
        bool sent;
        ULONG holdMs;   // 0: no hold (the flag stays as it was)
    };
    const Case cases[] = {
        {"mode 0xFF sends nothing and holds nothing", "E1B3", false, 18, 0, 0xFF, false, 0},
        {"status 18 with mode 1 holds 1 s", "E1B3", false, 18, 0, 1, true, 1000},
        {"status 17 with mode 1 holds nothing", "E1B3", false, 17, 0, 1, true, 0},
        {"status 17 with mode 5 holds 120 s", "E1A4", false, 17, 1, 5, true, 120000},
        {"status 16 with mode 5 holds nothing", "E1A4", false, 16, 1, 5, true, 0},
        {"mode 18 holds 6 s whatever the status", "E1F6", false, 0, 2, 18, true, 6000},
        {"mode 18 with status 16", "E1F6", false, 16, 3, 18, true, 6000},
        {"an ordinary mode", "E100", false, 1, 2, 8, true, 0},
        {"while held nothing is sent: mode 1", "E1B3", true, 18, 0, 1, false, 0},
        {"while held nothing is sent: mode 18", "E1F6", true, 0, 2, 18, false, 0},
        {"while held nothing is sent: mode 3", "E1D9", true, 1, 0, 3, false, 0},
        {"an older chip sends nothing", "D4BC", false, 18, 0, 1, false, 0},
        {"an older chip starts no hold", "C5A1", false, 0, 0, 18, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LedCmdRig led(c.chip);
        QXMPAdapter* pAd = led.pAd();
        pAd->Wps.Ctl.WscLedCmdHold.Write(c.heldBefore ? 1 : 0);
        pAd->Chip.Cfg.LastLedPattern.Write(7);

        SendLEDCmd(pAd, c.status, c.index, c.mode);

        EXPECT_EQ(c.sent ? std::vector<LedEvent>{Mcu(c.index, c.mode)} : std::vector<LedEvent>{}, led.panel.Events());
        EXPECT_EQ(c.heldBefore || c.holdMs != 0 ? 1 : 0, pAd->Wps.Ctl.WscLedCmdHold.Read());
        EXPECT_EQ(c.holdMs, pAd->Wps.Ctl.WscSkipTurnOffLedTimer.Period.Read());
        // A change the hold drops never reached the LEDs: the LED logic must not take the
        // status shown again after the hold for a repeat of it.
        EXPECT_EQ(c.heldBefore && IS_E1XX_CHIP(pAd) ? 0xFFu : 7u, pAd->Chip.Cfg.LastLedPattern.Read());
    }
}

// A command costs its 500 microseconds and little more: five of them at a state change cannot
// hold link up for seconds.
TEST(LedCmd, WaitsFiveHundredMicroseconds) {
    for (const char* chip : {"E1B3", "E1A4", "E1F6"}) {
        SCOPED_TRACE(chip);
        LedCmdRig led(chip);
        const qx::platform::Ticks start = qx::platform::ClockNow();
        for (ULONG i = 0; i < 5; ++i) SendLEDCmd(led.pAd(), 1, i % 4, 3);
        const qx::platform::Ticks elapsed = qx::platform::ClockNow() - start;
        EXPECT_EQ(5u, led.panel.Events().size());
        EXPECT_GE(elapsed, 5 * 500 * qx::platform::kTicksPerUs);
        EXPECT_LT(elapsed, 5 * 1000 * qx::platform::kTicksPerUs);
    }
}

// The hold drops every LED change until its timer fires; then the LEDs change again.
TEST(LedCmd, HoldEndsWhenItsTimerFires) {
    struct Case {
        UCHAR status;
        ULONG mode;
        ULONG holdMs;
    };
    for (const Case& c : {Case{18, 1, 1000}, Case{0, 18, 6000}, Case{17, 5, 120000}}) {
        SCOPED_TRACE(c.holdMs);
        LedCmdRig led("E1B3");
        QXMPAdapter* pAd = led.pAd();
        SendLEDCmd(pAd, c.status, 0, c.mode);
        NdisMSleep((c.holdMs - 10) * 1000);
        SendLEDCmd(pAd, 1, 0, 3);
        EXPECT_EQ(std::vector<LedEvent>{Mcu(0, c.mode)}, led.panel.Events()) << "dropped inside the hold";
        NdisMSleep(20 * 1000);
        EXPECT_EQ(0, pAd->Wps.Ctl.WscLedCmdHold.Read());
        led.panel.Clear();
        SendLEDCmd(pAd, 1, 0, 3);
        EXPECT_EQ(std::vector<LedEvent>{Mcu(0, 3)}, led.panel.Events()) << "sent after the hold";
    }
}
