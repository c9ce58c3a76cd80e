// Sleep between beacons and the immediate wake-up, seen from the device: what each chip group
// is sent, in which order and when on the virtual clock, and what the adapter keeps (the doze
// bit, the asleep flag, the wake-up timer). Expected words are built from the register layout
// of the auto wake-up (bits 0-7 lead 5, bits 8-14 beacon intervals less one, bit 15 on), the
// mailbox word (owner, token, second and first argument) and the power command payloads.
#include <gtest/gtest.h>
#include <algorithm>

#include <string>
#include <vector>

#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/newgen/radio_power_e1f6.h"
#include "driver/radio/sleep_wakeup.h"
#include "platform/kernel/irql.h"
#include "sim/device/synth_decoders.h"
#include "tests/newgen/switch_channel_e1f6_rig.h"

using namespace e1f6_switch_test;

namespace {

constexpr ULONG OP_DOZE = 0x400;
constexpr ULONG FLAG_ASLEEP = 0x80000000;

const std::vector<uint8_t> POWER_OFF_4 = {0x30, 0, 0, 0};
const std::vector<uint8_t> POWER_ON_4 = {0x31, 0, 0, 0};
const std::vector<uint8_t> POWER_OFF_16 = {0x30, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const std::vector<uint8_t> POWER_ON_16 = {0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The sleep and wake-up traffic of the log: the wake-up register, system control, the mailbox
// and the MCU packets, each with its time from `start`.
struct Step {
    std::string text;
    Ticks at;
};

std::vector<Step> SleepTraffic(SwitchRig& rig, Ticks start) {
    std::vector<Step> out;
    for (const Event& e : rig.Log().All()) {
        const std::string& t = e.text;
        if (t.rfind("W 1208=", 0) == 0 || t.rfind("W 1004=", 0) == 0 || t.rfind("W 7010=", 0) == 0 ||
            t.rfind("W 0404=", 0) == 0 || t.rfind("MCU ", 0) == 0)
            out.push_back({t, e.time - start});
    }
    return out;
}

std::vector<std::string> Texts(const std::vector<Step>& steps) {
    std::vector<std::string> out;
    for (const Step& s : steps) out.push_back(s.text);
    return out;
}

// A station in power save on a BSS with the given beacon period, timed sleep allowed or not;
// the wake-up timer initialised (its routine is not run by these tests).
void PowerSaveStation(SwitchRig& rig, USHORT beaconPeriod, bool timedSleep) {
    QXMPAdapter* pAd = rig.Ad();
    pAd->Sta.Cfg.BeaconPeriod = beaconPeriod;
    pAd->Sta.Cfg.PsConfigWord = timedSleep ? 1 : 0;
    pAd->Sta.Cfg.ForcedConnectMode = 0;
    pAd->Mlme.PsmHoldOffTicks.Write(0);
    QXMPInitTimer(pAd, &pAd->Mlme.Core.AutoWakeupTimer, [](PVOID, PVOID, PVOID, PVOID) {}, 0, pAd);
    rig.MacRunning(0x0C);
    rig.Log().Clear();
}

// Cancels the wake-up timer before the adapter goes.
class TimerCancel {
public:
    explicit TimerCancel(QXMPAdapter* pAd) : pAd_(pAd) {}
    ~TimerCancel() {
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&pAd_->Mlme.Core.AutoWakeupTimer, &cancelled);
    }

private:
    QXMPAdapter* pAd_;
};

ULONG ArmedTimerMs(QXMPAdapter* pAd) { return pAd->Mlme.Core.AutoWakeupTimer.Period.Read(); }
bool TimerArmed(QXMPAdapter* pAd) { return ArmedTimerMs(pAd) != 0; }

}  // namespace

// ---- The E1F6-class radio power and control-register load ----

TEST(RadioPowerE1F6, PowerCommandCarriesOnOnlyForOneAndWaitsTenMilliseconds) {
    struct Case {
        UCHAR on;
        std::vector<uint8_t> payload;
    };
    const Case cases[] = {{1, POWER_ON_4}, {0, POWER_OFF_4}, {2, POWER_OFF_4}, {0xFF, POWER_OFF_4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.on));
        SwitchRig rig("E1F6");
        const Ticks start = qx::platform::ClockNow();
        SetRadioOnOffE1F6(rig.Ad(), c.on);
        const Ticks took = qx::platform::ClockNow() - start;
        EXPECT_EQ(std::vector<std::string>{Mcu(20, 0, c.payload)}, Texts(SleepTraffic(rig, start)));
        EXPECT_GE(took, 10 * kTicksPerMs);
        EXPECT_LT(took, 11 * kTicksPerMs);
    }
}

TEST(RadioPowerE1F6, RadioOnSequenceIsPowerTenMillisecondsLoadOneMillisecond) {
    for (const char* chip : {"E1F6", "E1B5", "E1A8", "E1C7", "E100"}) {
        SCOPED_TRACE(chip);
        SwitchRig rig(chip);
        const Ticks start = qx::platform::ClockNow();
        SetRadioOnOffE1F6(rig.Ad(), 1);
        LoadCROperationE1F6(rig.Ad(), 2);
        const Ticks took = qx::platform::ClockNow() - start;
        const std::vector<Step> steps = SleepTraffic(rig, start);
        ASSERT_EQ(2u, steps.size());
        EXPECT_EQ(Mcu(20, 0, POWER_ON_4), steps[0].text);
        EXPECT_EQ(Mcu(2, 0, {2, 0, 0, 0}), steps[1].text);
        EXPECT_LT(steps[0].at, kTicksPerMs) << "the power command goes at once";
        EXPECT_GE(steps[1].at - steps[0].at, 10 * kTicksPerMs) << "the load follows the 10 ms wait";
        EXPECT_LT(steps[1].at - steps[0].at, 11 * kTicksPerMs);
        EXPECT_GE(took - steps[1].at, kTicksPerMs) << "and is itself followed by 1 ms";
        EXPECT_LT(took - steps[1].at, 2 * kTicksPerMs);
    }
}

TEST(RadioPowerE1F6, OtherChipsAreSentNothingAndDoNotWait) {
    for (const char* chip : {"E1B3", "E1D9", "E1A4", "C3E4"}) {
        SCOPED_TRACE(chip);
        SwitchRig rig(chip);
        const Ticks start = qx::platform::ClockNow();
        SetRadioOnOffE1F6(rig.Ad(), 1);
        SetRadioOnOffE1F6(rig.Ad(), 0);
        LoadCROperationE1F6(rig.Ad(), 2);
        EXPECT_EQ(start, qx::platform::ClockNow());
        EXPECT_TRUE(SleepTraffic(rig, start).empty());
    }
}

// ---- Sleep ----

TEST(SleepThenAutoWakeup, EachChipGroupSleepsItsOwnWay) {
    // Beacon period 100 TU, three intervals, timed sleep allowed: the wake-up register is
    // cleared and armed with 2 << 8, then the group's sleep; the timer ends 15 ms before the
    // third TBTT counted from the call.
    const std::string off = W(0x1208, 0), armed = W(0x1208, 0x8000 | 2 << 8 | 5);
    struct Case {
        const char* chip;
        std::vector<std::string> traffic;
        bool asleepFlag;
    };
    const Case cases[] = {
        {"C3E4", {off, armed, W(0x7010, 0x01FF02FF), W(0x0404, 0x30)}, false},
        {"E1B3", {off, armed, Mcu(20, 0, POWER_OFF_16)}, false},
        {"E1D9", {off, armed, Mcu(20, 0, POWER_OFF_16)}, false},
        {"E1A4", {off, armed, Mcu(20, 0, POWER_OFF_16)}, false},
        {"E1F6", {off, armed, W(0x1004, 0x00), Mcu(20, 0, POWER_OFF_4)}, true},
        {"E1C7", {off, armed, W(0x1004, 0x00), Mcu(20, 0, POWER_OFF_4)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        SwitchRig rig(c.chip);
        TimerCancel cancel(rig.Ad());
        PowerSaveStation(rig, 100, true);
        const Ticks start = qx::platform::ClockNow();
        AsicSleepThenAutoWakeup(rig.Ad(), 3);
        const Ticks took = qx::platform::ClockNow() - start;
        EXPECT_EQ(c.traffic, Texts(SleepTraffic(rig, start)));
        EXPECT_NE(0u, rig.Ad()->Mlme.OpStatusFlags.Read() & OP_DOZE);
        EXPECT_EQ(c.asleepFlag, QXMPTestFlag(rig.Ad(), FLAG_ASLEEP) != 0);
        EXPECT_TRUE(TimerArmed(rig.Ad()));
        // The timer ends 285 ms after the call, the routine's own waits included (to the
        // millisecond clock's resolution).
        EXPECT_NEAR(285.0, ArmedTimerMs(rig.Ad()) + double(took) / kTicksPerMs, 1.0);
        if (c.asleepFlag) {
            // Radio off waits 10 ms, then the sleep itself another 10 ms.
            EXPECT_GE(took, 20 * kTicksPerMs);
            EXPECT_LT(took, 22 * kTicksPerMs);
        }
    }
}

TEST(SleepThenAutoWakeup, TrafficMonitorBitsGoWithTheMacOff) {
    struct Case {
        UCHAR active;
        ULONG config;
        ULONG sysCtrl;   // written with transmit and receive off
    };
    const Case cases[] = {{0, 0x400, 0x00}, {1, 0x400, 0x240}, {1, 0x000, 0x1240}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sysCtrl);
        SwitchRig rig("E1F6");
        TimerCancel cancel(rig.Ad());
        PowerSaveStation(rig, 100, true);
        rig.Ad()->Chip.Asic.TrafficMonitorEnabled = c.active;
        rig.Ad()->Radio.Cfg.TrafficMonitorConfig = c.config;
        const Ticks start = qx::platform::ClockNow();
        AsicSleepThenAutoWakeup(rig.Ad(), 1);
        const std::vector<std::string> t = Texts(SleepTraffic(rig, start));
        ASSERT_EQ(4u, t.size());
        EXPECT_EQ(W(0x1004, c.sysCtrl), t[2]);
    }
}

TEST(SleepThenAutoWakeup, BeaconCountField) {
    struct Case {
        USHORT count;
        ULONG word;
        ULONG timerMs;   // beacon period 100
    };
    const Case cases[] = {
        {0, 0x8005, 85}, {1, 0x8005, 85}, {2, 0x8105, 185}, {128, 0xFF05, 12785}, {200, 0x8000 | 71 << 8 | 5, 19985},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        SwitchRig rig("E1B3");
        TimerCancel cancel(rig.Ad());
        PowerSaveStation(rig, 100, true);
        const Ticks start = qx::platform::ClockNow();
        AsicSleepThenAutoWakeup(rig.Ad(), c.count);
        const std::vector<std::string> t = Texts(SleepTraffic(rig, start));
        ASSERT_GE(t.size(), 2u);
        EXPECT_EQ(W(0x1208, c.word), t[1]);
        EXPECT_EQ(c.timerMs, ArmedTimerMs(rig.Ad()));
    }
}

TEST(SleepThenAutoWakeup, StayAwakeTicksLeaveEverythingAsItWas) {
    for (ULONG doze : {ULONG{0}, OP_DOZE}) {
        SwitchRig rig("E1F6");
        TimerCancel cancel(rig.Ad());
        PowerSaveStation(rig, 100, true);
        rig.Ad()->Mlme.PsmHoldOffTicks.Write(3);
        rig.Ad()->Mlme.OpStatusFlags.Write(doze);
        const Ticks start = qx::platform::ClockNow();
        AsicSleepThenAutoWakeup(rig.Ad(), 2);
        EXPECT_TRUE(SleepTraffic(rig, start).empty());
        EXPECT_EQ(doze, rig.Ad()->Mlme.OpStatusFlags.Read() & OP_DOZE);
        EXPECT_FALSE(QXMPTestFlag(rig.Ad(), FLAG_ASLEEP));
        EXPECT_FALSE(TimerArmed(rig.Ad()));
    }
}

TEST(SleepThenAutoWakeup, WithoutTheTimedSleepOnlyTheWakeupRegisterAndTheOlderChipsCommand) {
    // Short beacon period, timed sleep not allowed, or a forced connection: no radio off, no
    // power command, no timer; the wake-up register and the doze bit all the same, and the
    // older chips' mailbox sleep regardless.
    struct Case {
        const char* name;
        const char* chip;
        USHORT period;
        bool allowed;
        UCHAR forced;
    };
    const Case cases[] = {
        {"50 TU", "E1F6", 50, true, 0},         {"50 TU", "E1A4", 50, true, 0},
        {"not allowed", "E1F6", 100, false, 0}, {"not allowed", "E1B3", 100, false, 0},
        {"forced connect", "E1F6", 100, true, 1}, {"older chip, not allowed", "C3E4", 100, false, 0},
        {"older chip, 50 TU", "C3E4", 50, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + c.name);
        SwitchRig rig(c.chip);
        TimerCancel cancel(rig.Ad());
        PowerSaveStation(rig, c.period, c.allowed);
        rig.Ad()->Sta.Cfg.ForcedConnectMode = c.forced;
        const Ticks start = qx::platform::ClockNow();
        AsicSleepThenAutoWakeup(rig.Ad(), 3);
        std::vector<std::string> expected = {W(0x1208, 0), W(0x1208, 0x8205)};
        if (std::string(c.chip) == "C3E4") {
            expected.push_back(W(0x7010, 0x01FF02FF));
            expected.push_back(W(0x0404, 0x30));
        }
        EXPECT_EQ(expected, Texts(SleepTraffic(rig, start)));
        EXPECT_NE(0u, rig.Ad()->Mlme.OpStatusFlags.Read() & OP_DOZE);
        EXPECT_FALSE(QXMPTestFlag(rig.Ad(), FLAG_ASLEEP));
        EXPECT_FALSE(TimerArmed(rig.Ad()));
    }
}

// ---- Wake-up ----

TEST(ForceWakeup, EachChipGroupWakesItsOwnWay) {
    struct Case {
        const char* chip;
        std::vector<std::string> traffic;
        int vcoCalibrations;
        // The power command of the Jx4x and E1A4 groups goes out on the bulk pipe unawaited, so
        // the device may see the register write of the control pipe first: only the set counts.
        bool ordered;
    };
    const Case cases[] = {
        {"C3E4", {W(0x1208, 0), W(0x7010, 0x01FF0200), W(0x0404, 0x31)}, 0, true},
        {"E1B3", {Mcu(20, 0, POWER_ON_16), W(0x1208, 0)}, 0, false},
        {"E1D9", {Mcu(20, 0, POWER_ON_16), W(0x1208, 0)}, 0, false},
        {"E1A4", {Mcu(20, 0, POWER_ON_16), W(0x1208, 0)}, 1, false},
        // Dozing after a timed sleep: the MAC's transmit and receive come back with the radio.
        {"E1F6", {Mcu(20, 0, POWER_ON_4), W(0x1004, 0x0C), W(0x1208, 0)}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        SwitchRig rig(c.chip);
        TimerCancel cancel(rig.Ad());
        PowerSaveStation(rig, 100, true);
        AsicSleepThenAutoWakeup(rig.Ad(), 1);
        ASSERT_EQ(std::string(c.chip) == "E1F6", QXMPTestFlag(rig.Ad(), FLAG_ASLEEP) != 0) << "held by the timed sleep";
        const qx::sim::SimE1A4Synth* synth = rig.Device().FindBehaviour<qx::sim::SimE1A4Synth>();
        const uint64_t vcoBefore = synth != nullptr ? synth->VcoCalibrations() : 0;
        rig.Log().Clear();
        const Ticks start = qx::platform::ClockNow();
        AsicForceWakeup(rig.Ad());
        std::vector<std::string> expected = c.traffic;
        std::vector<std::string> seen = Texts(SleepTraffic(rig, start));
        if (!c.ordered) {
            std::sort(expected.begin(), expected.end());
            std::sort(seen.begin(), seen.end());
        }
        EXPECT_EQ(expected, seen);
        EXPECT_EQ(0u, rig.Ad()->Mlme.OpStatusFlags.Read() & OP_DOZE);
        // Awake for the host too: the E1F6 class's asleep flag would hold the bulk-out scheduler.
        EXPECT_FALSE(QXMPTestFlag(rig.Ad(), FLAG_ASLEEP));
        const uint64_t vcoAfter = synth != nullptr ? synth->VcoCalibrations() : 0;
        EXPECT_EQ(uint64_t(c.vcoCalibrations), vcoAfter - vcoBefore) << "VCO calibrations the device saw";
    }
}

TEST(ForceWakeup, E1F6WaitsForItsRadioBeforeTheWakeupRegister) {
    SwitchRig rig("E1F6");
    TimerCancel cancel(rig.Ad());
    PowerSaveStation(rig, 100, true);
    const Ticks start = qx::platform::ClockNow();
    AsicForceWakeup(rig.Ad());
    const std::vector<Step> steps = SleepTraffic(rig, start);
    ASSERT_EQ(2u, steps.size()) << "not dozing: the MAC is left as it is";
    EXPECT_EQ(Mcu(20, 0, POWER_ON_4), steps[0].text);
    EXPECT_EQ(W(0x1208, 0), steps[1].text);
    EXPECT_GE(steps[1].at - steps[0].at, 20 * kTicksPerMs) << "10 ms in the power command, 10 ms after it";
}

TEST(ForceWakeup, AbovePassiveLevelNothingHappens) {
    SwitchRig rig("C3E4");
    TimerCancel cancel(rig.Ad());
    PowerSaveStation(rig, 100, true);
    rig.Ad()->Mlme.OpStatusFlags.Write(OP_DOZE);
    const Ticks start = qx::platform::ClockNow();
    KIRQL old = PASSIVE_LEVEL;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    AsicForceWakeup(rig.Ad());
    KeLowerIrql(old);
    EXPECT_TRUE(SleepTraffic(rig, start).empty());
    EXPECT_EQ(OP_DOZE, rig.Ad()->Mlme.OpStatusFlags.Read() & OP_DOZE);
}
