// LED control: LED states turned into GPIO register writes, legacy mailbox commands or Vorn
// MCU LED commands by chip family and LED mode, as the simulated device's LED panel sees them.
#include <gtest/gtest.h>

#include <vector>

#include "driver/chip/led.h"
#include "driver/include/mac_regs.h"
#include "driver/pending/wps.h"
#include "platform/kernel/clock.h"
#include "sim/device/led_panel.h"
#include "tests/support/lifecycle_support.h"
#include "tests/support/usb_periodic_support.h"

namespace qx::sim {
// How a failed comparison prints an LED event.
void PrintTo(const LedEvent& e, std::ostream* os) {
    static const char* names[] = {"cfg", "pin", "status", "wps", "signal", "mcu"};
    *os << "{" << names[static_cast<int>(e.path)] << " " << e.a << " " << e.b << "}";
}
}  // namespace qx::sim

using periodic_test::Rig;
using qx::sim::LedEvent;
using qx::sim::LedPath;

namespace {

LedEvent Cfg(uint32_t mode) { return {LedPath::GPIO_CFG, mode, 0}; }
LedEvent Pin(uint32_t on) { return {LedPath::GPIO_PIN, on, 0}; }
LedEvent Status(uint32_t mode, uint32_t status) { return {LedPath::MAILBOX_STATUS, mode, status}; }
LedEvent Wps(uint32_t mode, uint32_t pattern) { return {LedPath::MAILBOX_WPS, mode, pattern}; }
LedEvent Signal(uint32_t level, uint32_t flag) { return {LedPath::MAILBOX_SIGNAL, level, flag}; }
LedEvent Mcu(uint32_t index, uint32_t pattern) { return {LedPath::MCU_LED, index, pattern}; }

// An adapter of a chip with the LED panel attached and an LED mode.
struct LedRig {
    LedRig(const char* chip, UCHAR ledMode) : rig(chip), panel(qx::sim::SimLedPanel::Attach(rig.device())) {
        rig.pAd()->Chip.EepromSettings.LedMode = ledMode;
        rig.pAd()->Chip.Cfg.LastLedPattern.Write(LED_PATTERN_NONE);
        rig.pAd()->Chip.Cfg.LastSignalLevel = 0xFF;
    }
    QXMPAdapter* pAd() { return rig.pAd(); }
    std::vector<LedEvent> Apply(UCHAR state) {
        panel.Clear();
        QXMPSetLED(pAd(), state);
        return panel.Events();
    }
    Rig rig;
    qx::sim::SimLedPanel& panel;
};

// The events of an E1xx state change: all four LEDs off, then the pattern on the chip's LED.
std::vector<LedEvent> McuChange(ULONG index, ULONG pattern) {
    std::vector<LedEvent> e;
    for (ULONG i = 0; i < LED_COUNT_E1XX; ++i) e.push_back(Mcu(i, LED_PATTERN_OFF));
    e.push_back(Mcu(index, pattern));
    return e;
}

// The pattern each LED mode shows for each state, written out here from what the states
// report and what the firmware's patterns look like (not read from the driver's table):
// 1 off, 2 on, 3 slow blink, 4 fast blink, 5 WPS in progress, 6 WPS error, 7 WPS overlap,
// 8 on with activity blinks, 18 WPS success; none leaves the LEDs alone.
ULONG ExpectedLedPattern(UCHAR mode, UCHAR state) {
    constexpr ULONG NONE = 0xFF, OFF = 1, ON = 2, SLOW = 3, FAST = 4, WPS_BUSY = 5, WPS_ERROR = 6,
                    WPS_OVERLAP = 7, ACTIVITY = 8, WPS_DONE = 18;
    // By state, in the modes without a rule of their own.
    constexpr ULONG byState[LED_STATE_VALUES] = {
        SLOW,      ACTIVITY,   OFF,      SLOW,     OFF,      WPS_BUSY, NONE,     SLOW, WPS_BUSY, WPS_ERROR, WPS_OVERLAP,
        WPS_DONE,  SLOW,       WPS_DONE, ACTIVITY, ACTIVITY, NONE,     NONE,     NONE, FAST,     ACTIVITY};
    const bool linked = state == LED_LINK_UP || state == LED_CONNECTED_OPEN || state == LED_CONNECTED_SECURED ||
                        state == LED_CONNECTED_OPEN_WEP;
    const bool idle = state == LED_NO_LINK || state == LED_RADIO_ON || state == LED_STARTED || state == LED_NORMAL;
    switch (mode) {
        case 0: return NONE;                                                  // no LED control
        case 2: return state == LED_CONNECTED_OPEN_WEP ? ON : byState[state]; // the attempt's result steady
        case 3: return linked ? ON : byState[state];                          // steady link
        case 4: return linked ? ON : idle ? OFF : byState[state];             // dark while idle
        case 6: return state == LED_SCANNING ? FAST : byState[state];         // scanning blinks
        case 9:                                                               // open / secured link
            if (state == LED_WPS_PROGRESS) return FAST;
            if (state == LED_CONNECTED_OPEN) return ON;
            return byState[state];
        default: return byState[state];
    }
}

}  // namespace

// Older chips in LED mode 0 drive the LEDs through the LED configuration and GPIO registers.
TEST(ChipLed, GpioPathByState) {
    struct Case {
        UCHAR state;
        bool htLink;
        std::vector<LedEvent> events;
        bool saved;
    };
    const Case cases[] = {
        {LED_NO_LINK, false, {Cfg(2), Pin(1)}, true},
        {LED_LINK_UP, true, {Cfg(0), Pin(0)}, true},
        {LED_LINK_UP, false, {Pin(1), Cfg(3)}, true},
        {LED_RADIO_OFF, false, {Cfg(0), Pin(1)}, true},
        {LED_HALT, false, {Cfg(0), Pin(1)}, true},
        {LED_RADIO_ON, false, {Pin(1), Cfg(2)}, true},
        {LED_STARTED, false, {Pin(1), Cfg(2)}, false},
        {LED_SCANNING, false, {Cfg(2)}, false},
        {LED_WPS_START, false, {}, false},
        {LED_WPS_SUCCESS, false, {}, false},
        {21, false, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << int(c.state) << (c.htLink ? " HT" : ""));
        LedRig led("C3D1", 0);
        led.pAd()->Chip.Led.GpioLedEnable = 1;
        led.pAd()->Sta.StaHtLink = c.htLink ? 1 : 0;
        led.pAd()->Chip.Led.LedSavedState.Write(99);
        led.rig.device().WriteMac32(MAC_REG_LED_CFG, 0xFFFFFFFF);
        led.rig.device().WriteMac32(MAC_REG_GPIO_CTRL, 0xFFFFFFFF);
        EXPECT_EQ(c.events, led.Apply(c.state));
        EXPECT_EQ(c.saved ? c.state : 99, led.pAd()->Chip.Led.LedSavedState.Read());
        if (!c.events.empty()) {
            // Configuration: bit 30 and bits 24-27 clear, bits 16-21 = 1; GPIO: bit 12 and the
            // upper half clear.
            const ULONG cfg = led.rig.device().ReadMac32(MAC_REG_LED_CFG);
            if (led.rig.Wrote(MAC_REG_LED_CFG)) EXPECT_EQ(0x80010000u, cfg & 0xCF3F0000u);
            if (led.rig.Wrote(MAC_REG_GPIO_CTRL)) EXPECT_EQ(0u, led.rig.device().ReadMac32(MAC_REG_GPIO_CTRL) & 0xFFFF1000u);
        }
    }
    // Without the GPIO LEDs enabled nothing is touched.
    LedRig led("C3D1", 0);
    led.pAd()->Chip.Led.LedSavedState.Write(99);
    EXPECT_TRUE(led.Apply(LED_NO_LINK).empty());
    EXPECT_EQ(99, led.pAd()->Chip.Led.LedSavedState.Read());
}

// Older chips in the other LED modes post the state to their firmware's mailbox.
TEST(ChipLed, MailboxPathByState) {
    struct Case {
        const char* name;
        UCHAR mode;
        UCHAR state;
        std::vector<LedEvent> events;
        bool saved;
    };
    const Case cases[] = {
        {"no link", 1, LED_NO_LINK, {Status(1, 0x20)}, true},
        {"link up", 1, LED_LINK_UP, {Status(1, 0x60)}, true},
        {"radio off", 1, LED_RADIO_OFF, {Status(1, 0x00)}, true},
        {"radio on", 1, LED_RADIO_ON, {Status(1, 0x20)}, true},
        {"halted", 3, LED_HALT, {Status(3, 0x00)}, true},
        {"WPS start", 1, LED_WPS_START, {Status(1, 0x10)}, true},
        {"started", 1, LED_STARTED, {Status(1, 0x04)}, false},
        {"scan, mode 6", 6, LED_SCANNING, {Status(6, 0x08)}, false},
        {"scan, mode 15", 15, LED_SCANNING, {Status(15, 0x20)}, false},
        {"scan, mode 1", 1, LED_SCANNING, {}, false},
        {"WPS progress", 7, LED_WPS_PROGRESS, {Wps(7, 0)}, true},
        {"WPS error", 8, LED_WPS_ERROR, {Wps(8, 2)}, true},
        {"WPS overlap", 12, LED_WPS_OVERLAP, {Wps(12, 3)}, true},
        {"WPS success, mode 7", 7, LED_WPS_SUCCESS, {Wps(7, 1)}, true},
        {"WPS success, mode 8, open credential", 8, LED_WPS_SUCCESS, {Wps(8, 5)}, true},
        {"WPS success, mode 15", 15, LED_WPS_SUCCESS, {Wps(15, 14)}, true},
        {"back to normal", 9, LED_NORMAL, {Wps(9, 4)}, true},
        {"secured success", 7, LED_WPS_SUCCESS_SECURED, {Wps(7, 1)}, true},
        {"connected open", 9, LED_CONNECTED_OPEN, {Wps(9, 6)}, true},
        {"connected secured", 9, LED_CONNECTED_SECURED, {Wps(9, 14)}, true},
        {"WPS state outside a WPS mode", 1, LED_WPS_PROGRESS, {}, false},
        {"OID 0 in mode 10", 10, LED_OID_0, {Wps(10, 0)}, true},
        {"OID 2 in mode 10", 10, LED_OID_2, {Wps(10, 2)}, true},
        {"OID state in mode 1", 1, LED_OID_1, {}, false},
        {"success state 13 in mode 10", 10, LED_WPS_SUCCESS_SECURED, {}, false},
        {"connecting", 2, LED_CONNECTING, {}, true},
        {"state 21", 1, 21, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LedRig led("C3D1", c.mode);
        led.pAd()->Sta.Cfg.Channel.Write(6);
        led.pAd()->Chip.Led.LedSavedState.Write(99);
        EXPECT_EQ(c.events, led.Apply(c.state));
        EXPECT_EQ(c.saved ? c.state : 99, led.pAd()->Chip.Led.LedSavedState.Read());
    }
}

// The link LED tells the band; no link also resets the signal level.
TEST(ChipLed, MailboxLinkBandAndSignalReset) {
    LedRig led("C5A1", 1);
    led.pAd()->Sta.Cfg.Channel.Write(36);
    EXPECT_EQ(std::vector<LedEvent>{Status(1, 0xA0)}, led.Apply(LED_LINK_UP));
    led.pAd()->Chip.Cfg.LastSignalLevel = 15;
    led.Apply(LED_NO_LINK);
    EXPECT_EQ(0, led.pAd()->Chip.Cfg.LastSignalLevel);
}

// The WPS LED phases and their timers on the mailbox path.
TEST(ChipLed, MailboxWpsPhasesAndTimers) {
    auto arm = [](QXMPAdapter* pAd) {
        QXMPInitTimer(pAd, &pAd->Wps.Ctl.WscLedTimer, WscLEDTimer, 0, pAd);
        QXMPInitTimer(pAd, &pAd->Wps.Ctl.WscSkipTurnOffLedTimer, WscSkipTurnOffLEDTimer, 0, pAd);
    };
    auto cancel = [](QXMPAdapter* pAd) {
        BOOLEAN c = FALSE;
        QXMPCancelTimer(&pAd->Wps.Ctl.WscLedTimer, &c);
        QXMPCancelTimer(&pAd->Wps.Ctl.WscSkipTurnOffLedTimer, &c);
    };
    struct Case {
        const char* name;
        UCHAR mode;
        UCHAR state;
        UCHAR walkExpired;
        bool sends;
        ULONG ledMode;
        ULONG timeoutMode;
        ULONG ledTimerMs;
        ULONG skipTimerMs;
    };
    const Case cases[] = {
        {"error, mode 15", 15, LED_WPS_ERROR, 0, true, 9, 9, 120000, 0},
        {"error, mode 9 before the walk time ends", 9, LED_WPS_ERROR, 0, false, 9, 9, 0, 0},
        {"error, mode 9 after the walk time", 9, LED_WPS_ERROR, 1, true, 9, 9, 0, 0},
        {"overlap, mode 15", 15, LED_WPS_OVERLAP, 0, true, 10, 10, 10000, 0},
        {"overlap, mode 7", 7, LED_WPS_OVERLAP, 0, true, 10, 10, 0, 0},
        {"success, mode 7", 7, LED_WPS_SUCCESS, 0, true, 11, 0, 300000, 2500},
        {"success, mode 9", 9, LED_WPS_SUCCESS, 0, true, 11, 0, 300000, 0},
        {"progress", 8, LED_WPS_PROGRESS, 0, true, 8, 0, 0, 0},
        {"secured success", 12, LED_WPS_SUCCESS_SECURED, 0, true, 11, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LedRig led("C3D1", c.mode);
        QXMPAdapter* pAd = led.pAd();
        arm(pAd);
        pAd->Wps.Ctl.WscWalkTimeExpired = c.walkExpired;
        EXPECT_EQ(c.sends, !led.Apply(c.state).empty());
        EXPECT_EQ(c.ledMode, pAd->Wps.Ctl.WscLedMode.Read());
        EXPECT_EQ(c.timeoutMode, pAd->Wps.Ctl.WscLedTimeoutMode.Read());
        EXPECT_EQ(c.ledTimerMs, pAd->Wps.Ctl.WscLedTimer.Period.Read());
        EXPECT_EQ(c.skipTimerMs, pAd->Wps.Ctl.WscSkipTurnOffLedTimer.Period.Read());
        EXPECT_EQ(c.skipTimerMs != 0 ? 1 : 0, pAd->Wps.Ctl.WscSkipTurnOffPending);
        cancel(pAd);
    }
}

// E1xx chips send the pattern of their LED mode and state to their LED: all four LEDs off
// first, then the pattern on the chip's LED; the same pattern twice in a row is sent once.
TEST(ChipLed, McuPathByChip) {
    struct Case {
        const char* chip;
        ULONG index;
    };
    for (const Case& c : {Case{"E1B3", 0}, Case{"E1A4", 1}, Case{"E1F6", 2}, Case{"E100", 2}}) {
        SCOPED_TRACE(c.chip);
        LedRig led(c.chip, 1);
        QXMPAdapter* pAd = led.pAd();
        EXPECT_EQ(McuChange(c.index, ExpectedLedPattern(1, LED_LINK_UP)), led.Apply(LED_LINK_UP));
        EXPECT_EQ(LED_LINK_UP, pAd->Chip.Led.LedSavedState.Read());
        EXPECT_TRUE(led.Apply(LED_LINK_UP).empty()) << "same pattern: nothing sent";
        EXPECT_EQ(McuChange(c.index, ExpectedLedPattern(1, LED_RADIO_OFF)), led.Apply(LED_RADIO_OFF));
        EXPECT_TRUE(led.Apply(LED_SCANNING).empty()) << "no pattern for scanning in mode 1";
        EXPECT_EQ(LED_RADIO_OFF, pAd->Chip.Led.LedSavedState.Read());
        led.Apply(LED_NORMAL);
        EXPECT_EQ(LED_NO_LINK, pAd->Chip.Led.LedSavedState.Read()) << "back to normal is saved as no link";
        EXPECT_TRUE(led.Apply(21).empty());
        EXPECT_EQ(LED_NO_LINK, pAd->Chip.Led.LedSavedState.Read());
    }
}

// Every state of every LED mode: a state without a pattern sends nothing, any other sends
// its pattern (states 16-18 through the states 11, 5 and 2 they stand for).
TEST(ChipLed, McuPatternTableDrivesEveryState) {
    LedRig led("E1B3", 0);
    QXMPAdapter* pAd = led.pAd();
    const UCHAR lookup[LED_STATE_VALUES] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 11, 5, 2, 19, 20};
    for (UCHAR mode = 0; mode < 17; ++mode) {
        for (UCHAR state = 0; state < 21; ++state) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " state " << int(state));
            pAd->Chip.EepromSettings.LedMode = mode;
            pAd->Chip.Cfg.LastLedPattern.Write(LED_PATTERN_NONE);
            pAd->Wps.Ctl.WscLedCmdHold.Write(0);
            const std::vector<LedEvent> events = led.Apply(state);
            const ULONG pattern = ExpectedLedPattern(mode, lookup[state]);
            if (pattern == 0xFF) {
                EXPECT_TRUE(events.empty());
            } else {
                ASSERT_FALSE(events.empty());
                EXPECT_EQ(Mcu(0, pattern), events.back()) << "or the LED was held by the WPS hold";
            }
            BOOLEAN cancelled = FALSE;
            QXMPCancelTimer(&pAd->Wps.Ctl.WscSkipTurnOffLedTimer, &cancelled);
        }
    }
}

// While a Wi-Fi Direct client is forming, the WPS-like states leave the LEDs alone.
TEST(ChipLed, McuQuietWhileAWifiDirectClientForms) {
    LedRig led("E1F6", 1);
    QXMPAdapter* pAd = led.pAd();
    pAd->P2p.Ctl.ConnectState = P2P_ANY_IN_FORMATION_AS_CLIENT;
    for (UCHAR state : {LED_WPS_START, LED_WPS_PROGRESS, LED_WPS_ERROR, LED_NORMAL, LED_CONNECTED_OPEN})
        EXPECT_TRUE(led.Apply(state).empty()) << int(state);
    EXPECT_FALSE(led.Apply(LED_CONNECTED_SECURED).empty());
    EXPECT_FALSE(led.Apply(LED_NO_LINK).empty());
    pAd->P2p.Ctl.ConnectState = P2P_I_AM_CLIENT_OP;
    EXPECT_FALSE(led.Apply(LED_WPS_START).empty());
}

// OID_QX_LED 2 in LED mode 10 switches the LEDs off and holds them for a second: the hold
// starts with the first command, so the LED commands after it are not sent.
TEST(ChipLed, OidLedHoldsTheLeds) {
    Rig rig("E1B3");
    QXMPAdapter* pAd = rig.pAd();
    auto& panel = qx::sim::SimLedPanel::Attach(rig.device());
    pAd->Chip.EepromSettings.LedMode = LED_MODE_OID;
    pAd->Chip.Cfg.LastLedPattern.Write(LED_PATTERN_NONE);
    QXMPInitTimer(pAd, &pAd->Wps.Ctl.WscSkipTurnOffLedTimer, WscSkipTurnOffLEDTimer, 0, pAd);
    rig.Exec(OID_QX_LED, cmdq::U32(2));
    EXPECT_EQ(std::vector<LedEvent>{Mcu(0, LED_PATTERN_OFF)}, panel.Events());
    EXPECT_EQ(1, pAd->Wps.Ctl.WscLedCmdHold.Read());
    EXPECT_EQ(1000u, pAd->Wps.Ctl.WscSkipTurnOffLedTimer.Period.Read());
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&pAd->Wps.Ctl.WscSkipTurnOffLedTimer, &cancelled);
}

// E1C7 in LED mode 14 has a second LED by band; WPS states light it too, after 600 ms.
TEST(ChipLed, DualLedByBand) {
    struct Case {
        UCHAR channel;
        UCHAR state;
        ULONG index;
        ULONG second;
        bool secondLit;
    };
    const Case cases[] = {
        {6, LED_LINK_UP, 3, 2, false},
        {36, LED_LINK_UP, 2, 3, false},
        {6, LED_WPS_START, 3, 2, true},
        {149, LED_WPS_PROGRESS, 2, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << int(c.channel) << " state " << int(c.state));
        LedRig led("E1C7", LED_MODE_DUAL_14);
        led.pAd()->Sta.MlmeAux.Channel.Write(c.channel);
        const ULONG pattern = ExpectedLedPattern(LED_MODE_DUAL_14, c.state);
        std::vector<LedEvent> expected = McuChange(c.index, pattern);
        expected.push_back(Mcu(c.second, c.secondLit ? pattern : LED_PATTERN_OFF));
        const auto before = qx::platform::ClockNow();
        EXPECT_EQ(expected, led.Apply(c.state));
        const auto took = qx::platform::ClockNow() - before;
        const auto commands = 6 * 500 * qx::platform::kTicksPerUs;
        EXPECT_EQ(c.secondLit, took >= commands + 600 * qx::platform::kTicksPerMs);
    }
}

// With the radio-state option the LED follows the radio: every state shows as radio off while
// the radio is off (unless told to ignore it), and radio off and halt show as no link otherwise.
TEST(ChipLed, RadioStateOption) {
    struct Case {
        bool radioOff;
        ULONG ignore;
        UCHAR state;
        UCHAR shown;
        UCHAR requested;
    };
    const Case cases[] = {
        {true, 0, LED_LINK_UP, LED_RADIO_OFF, LED_LINK_UP},
        {true, 0, LED_WPS_PROGRESS, LED_RADIO_OFF, 0xEE},
        {true, 1, LED_HALT, LED_NO_LINK, LED_HALT},
        {false, 0, LED_RADIO_OFF, LED_NO_LINK, LED_RADIO_OFF},
        {false, 0, LED_LINK_UP, LED_LINK_UP, LED_LINK_UP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << int(c.state) << " radio off " << c.radioOff);
        LedRig led("C3D1", 1);
        QXMPAdapter* pAd = led.pAd();
        pAd->Chip.Led.LedRadioStateOption = 1;
        pAd->Chip.Led.LedRequestedState.Write(0xEE);
        pAd->Chip.Cfg.LedIgnoreRadioOff = c.ignore;
        if (c.radioOff) QXMPSetFlag(pAd, ADAPTER_FLAG_RADIO_OFF);
        pAd->Sta.Cfg.Channel.Write(1);
        LedRig reference("C3D1", 1);
        reference.pAd()->Sta.Cfg.Channel.Write(1);
        EXPECT_EQ(reference.Apply(c.shown), led.Apply(c.state));
        EXPECT_EQ(c.requested, pAd->Chip.Led.LedRequestedState.Read());
    }
}

// The signal LED: levels by RSSI, only in LED mode 0x40, only on a change, not while the RF is
// powered down; the flag bit of the LED mode travels with it.
TEST(ChipLed, SignalLed) {
    struct Case {
        LONG rssi;
        UCHAR level;
    };
    const Case levels[] = {{-100, 0}, {-90, 0}, {-89, 1}, {-81, 1}, {-80, 3}, {-71, 3}, {-70, 7},
                           {-67, 7},  {-66, 15}, {-57, 15}, {-56, 31}, {-20, 31}};
    LedRig led("C3D1", LED_MODE_SIGNAL | LED_MODE_SIGNAL_FLAG);
    QXMPAdapter* pAd = led.pAd();
    for (const Case& c : levels) {
        SCOPED_TRACE(c.rssi);
        pAd->Chip.Cfg.LastSignalLevel = 0xF0;
        led.panel.Clear();
        QXMPSetSignalLED(pAd, c.rssi);
        EXPECT_EQ(std::vector<LedEvent>{Signal(c.level, 1)}, led.panel.Events());
        EXPECT_EQ(c.level, pAd->Chip.Cfg.LastSignalLevel);
        led.panel.Clear();
        QXMPSetSignalLED(pAd, c.rssi);
        EXPECT_TRUE(led.panel.Events().empty()) << "same level again";
    }
    QXMPSetFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF);
    led.panel.Clear();
    QXMPSetSignalLED(pAd, -95);
    EXPECT_TRUE(led.panel.Events().empty());

    LedRig other("C3D1", 1);
    QXMPSetSignalLED(other.pAd(), -95);
    EXPECT_TRUE(other.panel.Events().empty());
    EXPECT_EQ(0xFF, other.pAd()->Chip.Cfg.LastSignalLevel) << "nothing stored when nothing is sent";
}

// The LED of a connection attempt and its outcome: LED mode 9 posts the state to the command
// thread, LED mode 2 sets it at once.
TEST(ChipLed, ConnectionLeds) {
    struct Case {
        const char* name;
        UCHAR mode;
        ULONG auth;
        ULONG encryption;
        int call;  // -1 start, else completion with this success value
        std::vector<InternalCmdCode> posted;
        UCHAR postedState;
        UCHAR saved;
    };
    const Case cases[] = {
        {"mode 9 start, open", 9, AUTH_MODE_OPEN, ENCRYPTION_DISABLED, -1, {INTCMD_SET_LED}, LED_NORMAL, 99},
        {"mode 9 start, secured", 9, AUTH_MODE_WPA_PSK, ENCRYPTION_AES_ENABLED, -1, {INTCMD_SET_LED}, LED_WPS_PROGRESS, 99},
        {"mode 9 success, open", 9, AUTH_MODE_OPEN, ENCRYPTION_DISABLED, 1, {INTCMD_SET_LED}, LED_CONNECTED_OPEN, 99},
        {"mode 9 success, secured", 9, AUTH_MODE_OPEN, ENCRYPTION_WEP_ENABLED, 1, {INTCMD_SET_LED}, LED_CONNECTED_SECURED, 99},
        {"mode 9 failure", 9, AUTH_MODE_OPEN, ENCRYPTION_DISABLED, 0, {INTCMD_SET_LED}, LED_NORMAL, 99},
        {"mode 2 start", 2, AUTH_MODE_OPEN, ENCRYPTION_DISABLED, -1, {}, 0, LED_CONNECTING},
        {"mode 2 success, WEP", 2, AUTH_MODE_OPEN, ENCRYPTION_WEP_ENABLED, 1, {}, 0, LED_CONNECTED_OPEN_WEP},
        {"mode 2 success, WPA", 2, AUTH_MODE_WPA_PSK, ENCRYPTION_AES_ENABLED, 1, {}, 0, 99},
        {"mode 2 failure", 2, AUTH_MODE_OPEN, ENCRYPTION_DISABLED, 0, {}, 0, LED_NO_LINK},
        {"mode 1", 1, AUTH_MODE_OPEN, ENCRYPTION_DISABLED, 1, {}, 0, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LedRig led("C3D1", c.mode);
        QXMPAdapter* pAd = led.pAd();
        pAd->Security.Cfg.AuthMode = c.auth;
        pAd->Security.Cfg.EncryptionStatus.Write(c.encryption);
        pAd->Sta.Cfg.InfrastructureMode = 1;
        pAd->Chip.Led.LedSavedState.Write(99);
        if (c.call < 0)
            LEDConnectionStart(pAd);
        else
            LEDConnectionCompletion(pAd, static_cast<UCHAR>(c.call));
        EXPECT_EQ(c.posted, led.rig.Queued());
        if (!c.posted.empty()) {
            InternalCmdElem* e = QXUSBTakeCmd(pAd);
            ASSERT_NE(nullptr, e);
            ASSERT_EQ(1u, e->BufferLength);
            EXPECT_EQ(c.postedState, *static_cast<UCHAR*>(e->Buffer));
            QXUSBFreeCmdElem(pAd, e);
        }
        EXPECT_EQ(c.saved, pAd->Chip.Led.LedSavedState.Read());
    }
    // During a WPS LED indication nothing happens.
    LedRig led("C3D1", 2);
    led.pAd()->Wps.Ctl.WscLedIndicationActive.Write(1);
    led.pAd()->Sta.Cfg.InfrastructureMode = 1;
    LEDConnectionStart(led.pAd());
    EXPECT_TRUE(led.panel.Events().empty());
}

// INTCMD_SET_LED through the running command thread.
TEST(ChipLed, SetLedCommandThroughTheThread) {
    Rig rig("C3D1", true);
    auto& panel = qx::sim::SimLedPanel::Attach(rig.device());
    rig.pAd()->Chip.EepromSettings.LedMode = 1;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Post(INTCMD_SET_LED, {LED_WPS_START}));
    ASSERT_TRUE(cmdq::WaitFor([&] { return !panel.Events().empty(); }));
    // The panel sees the mailbox write before the thread records the saved state: let it finish.
    rig.Settle();
    EXPECT_EQ(std::vector<LedEvent>{Status(1, 0x10)}, panel.Events());
    EXPECT_EQ(LED_WPS_START, rig.pAd()->Chip.Led.LedSavedState.Read());
}

// End to end: an adapter brought up and halted shows the start-up LED (radio on) and, at
// halt, the halted LED on its firmware's mailbox.
TEST(ChipLed, StartUpAndHaltLeds) {
    lifecycle_test::Sandbox sandbox;
    lifecycle_test::Rig rig("C3D1");
    auto& panel = qx::sim::SimLedPanel::Attach(rig.Device());
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
    const std::vector<LedEvent> started = panel.Events();
    ASSERT_FALSE(started.empty());
    EXPECT_EQ(Status(1, 0x04), started.back()) << "LED mode 1 (blank EEPROM), started with the radio on";
    panel.Clear();
    rig.Halt();
    const std::vector<LedEvent> halted = panel.Events();
    ASSERT_FALSE(halted.empty());
    EXPECT_EQ(Status(1, 0x00), halted.front()) << "state 12 is not a mode 1 state; the halted LED follows";
}
