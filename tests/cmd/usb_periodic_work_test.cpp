// The command thread's periodic work: the 100 ms tick on the virtual clock, the
// once-a-second upkeep, thermal throttling, rate-adaptation sampling and the per-second
// traffic work, the channel fix-up and the radio-switch and push-button poll.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/chip/asic_init.h"
#include "driver/chip/chip_id.h"
#include "platform/kernel/clock.h"
#include "sim/device/radio_switch.h"
#include "tests/support/usb_periodic_support.h"

using periodic_test::Rig;

namespace {

constexpr USHORT EXT1_TEMP_SENSOR = 0xD000;

size_t Ext1Reads(Rig& rig, USHORT offset) {
    size_t n = 0;
    for (const usbdev::Request& r : usbdev::Requests(rig.device()))
        if (r.request == 0x47 && r.index == offset) ++n;
    return n;
}

// E1F6 thermal protection on, with the threshold word in force.
void EnableThermal(QXMPAdapter* pAd, UCHAR high, UCHAR low) {
    pAd->Chip.EepromSettings.E1F6ThermalEnable = 1;
    pAd->Cmd.Periodic.ThermalThresholdWord = static_cast<ULONG>(high) << 16 | low;
}

void RunPeriodicAtSecond(Rig& rig, ULONG second) {
    rig.pAd()->Cmd.Periodic.PeriodicSecondCount.Write(second);
    rig.pAd()->Cmd.Periodic.PeriodicTickCount.Write(second * 10);
    rig.Run(INTCMD_PERIODIC_EXEC);
}

}  // namespace

// The tick posts the work on its stated ticks and the command thread runs it, all on the
// virtual clock: rate adaptation every tick, the stall watchdog every third, the
// once-a-second work every tenth (here seen through the thermal check of every second second).
TEST(UsbPeriodicTick, WorkRunsOnItsTicks) {
    Rig rig("E1F6", true);
    QXMPAdapter* pAd = rig.pAd();
    EnableThermal(pAd, 100, 90);
    rig.StartTick();

    cmdq::SleepMs(3050);
    const PeriodicWorkBlock& p = pAd->Cmd.Periodic;
    EXPECT_EQ(30u, p.PeriodicTickCount.Read());
    EXPECT_EQ(3u, p.PeriodicSecondCount.Read());
    EXPECT_EQ(30u, p.RateAdaptCount);
    // One stall check every third tick, and the station's transmit-drain check once a second.
    EXPECT_EQ(10u + 3u, rig.MacReads(0x0438)) << "one stall check every third tick";
    EXPECT_EQ(1u, Ext1Reads(rig, EXT1_TEMP_SENSOR)) << "thermal check on second 2 only";

    cmdq::SleepMs(1000);
    EXPECT_EQ(40u, p.PeriodicTickCount.Read());
    EXPECT_EQ(2u, Ext1Reads(rig, EXT1_TEMP_SENSOR)) << "and on second 4";
}

// While the radio is off the tick only counts: no rate adaptation, no watchdog.
TEST(UsbPeriodicTick, RadioOffOnlyCounts) {
    Rig rig("C3D1", true);
    QXMPSetFlag(rig.pAd(), ADAPTER_FLAG_RADIO_OFF);
    rig.StartTick();
    cmdq::SleepMs(1050);
    EXPECT_EQ(10u, rig.pAd()->Cmd.Periodic.PeriodicTickCount.Read());
    EXPECT_EQ(1u, rig.pAd()->Cmd.Periodic.PeriodicSecondCount.Read());
    EXPECT_EQ(0u, rig.pAd()->Cmd.Periodic.RateAdaptCount);
    EXPECT_EQ(0u, rig.MacReads(0x0438));
}

// A VCO cycle starts on seconds 1, 6, 11, ... unless the RF is powered down; the countdown is
// set even while the calibration itself is held, and counts down once per second.
TEST(UsbPeriodicWork, VcoCycleCountdown) {
    struct Case {
        ULONG second;
        UCHAR countdownBefore;
        UCHAR hold;
        bool idleRadioOff;
        UCHAR countdownAfter;
    };
    const Case cases[] = {
        {1, 0, 0, false, 2}, {6, 0, 0, false, 2}, {11, 0, 1, false, 2}, {2, 0, 0, false, 0},
        {2, 2, 0, false, 1}, {5, 0, 0, false, 0}, {6, 0, 0, true, 0},   {6, 3, 0, true, 2},
    };
    Rig rig("C3D1");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "second " << c.second << " idle off " << c.idleRadioOff);
        PeriodicWorkBlock& p = rig.pAd()->Cmd.Periodic;
        p.VcoCalCountdown.Write(c.countdownBefore);
        p.VcoCalHold = c.hold;
        if (c.idleRadioOff) QXMPSetFlag(rig.pAd(), ADAPTER_FLAG_IDLE_RADIO_OFF);
        RunPeriodicAtSecond(rig, c.second);
        QXMPClearFlag(rig.pAd(), ADAPTER_FLAG_IDLE_RADIO_OFF);
        EXPECT_EQ(c.countdownAfter, p.VcoCalCountdown.Read());
    }
}

// Temperature from the sensor: 26 at the reference, 1.789 degrees per step, truncated towards
// zero. Each reading is checked from a smoothed value one above and one at the expectation,
// so that a result off by any amount in either direction shows.
TEST(UsbPeriodicThermal, TemperatureFromTheSensorReading) {
    struct Case {
        int offset;
        LONG celsius;
    };
    const Case cases[] = {{0, 26}, {-1, 25}, {-2, 23}, {1, 27}, {10, 43}, {-10, 9}, {40, 97}};
    constexpr LONG REFERENCE = 60;
    Rig rig("E1F6");
    QXMPAdapter* pAd = rig.pAd();
    EnableThermal(pAd, 120, 0);
    pAd->Cmd.Periodic.TempReferenceReading = REFERENCE;
    for (const Case& c : cases) {
        for (LONG above : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "reading offset " << c.offset << " smoothed +" << above);
            rig.device().WriteExt1_32(EXT1_TEMP_SENSOR, 0xFFFFFF00u | static_cast<ULONG>(REFERENCE + c.offset));
            pAd->Cmd.Periodic.ThermalSmoothedTemp = c.celsius + above;
            QXUSBThermalCheck(pAd);
            EXPECT_EQ(c.celsius, pAd->Cmd.Periodic.ThermalSmoothedTemp);
        }
    }
}

// Throttling has hysteresis: on above the high threshold, off below the low one; each change
// raises the changed mark and flips bit 3 of MAC 0x1608.
TEST(UsbPeriodicThermal, ThrottleHysteresis) {
    struct Case {
        const char* name;
        UCHAR active;
        UCHAR high;
        UCHAR low;
        UCHAR activeAfter;
        UCHAR changed;
    };
    // The smoothed temperature is 26 in every case.
    const Case cases[] = {
        {"at the high threshold: nothing", 0, 26, 10, 0, 0},
        {"above the high threshold: on", 0, 25, 10, 1, 1},
        {"already on above: nothing", 1, 25, 10, 1, 0},
        {"at the low threshold: stays on", 1, 40, 26, 1, 0},
        {"below the low threshold: off", 1, 40, 27, 0, 1},
        {"off below: nothing", 0, 40, 27, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig("E1F6");
        QXMPAdapter* pAd = rig.pAd();
        PeriodicWorkBlock& p = pAd->Cmd.Periodic;
        EnableThermal(pAd, c.high, c.low);
        p.TempReferenceReading = 50;
        rig.device().WriteExt1_32(EXT1_TEMP_SENSOR, 50);
        p.ThermalSmoothedTemp = 26;
        p.ThermalThrottleActive = c.active;
        rig.device().WriteMac32(0x1608, c.active ? 0x0F : 0x07);
        QXUSBThermalCheck(pAd);
        EXPECT_EQ(c.activeAfter, p.ThermalThrottleActive);
        EXPECT_EQ(c.changed, p.ThermalThrottleChanged);
        EXPECT_EQ(c.activeAfter ? 0x0Fu : 0x07u, rig.device().ReadMac32(0x1608));
        EXPECT_EQ(c.changed != 0, rig.Wrote(0x1608));
    }
}

// A zero threshold word switches thermal protection off: this check still runs with the
// EEPROM thresholds, the next second-second one reads no sensor.
TEST(UsbPeriodicThermal, ZeroThresholdWordSwitchesProtectionOff) {
    Rig rig("E1F6");
    QXMPAdapter* pAd = rig.pAd();
    pAd->Chip.EepromSettings.E1F6ThermalEnable = 1;
    pAd->Chip.EepromSettings.E1F6ThermalHigh = 20;
    pAd->Chip.EepromSettings.E1F6ThermalLow = 10;
    pAd->Cmd.Periodic.ThermalThresholdWord = 0;
    pAd->Cmd.Periodic.TempReferenceReading = 50;
    pAd->Cmd.Periodic.ThermalSmoothedTemp = 26;
    rig.device().WriteExt1_32(EXT1_TEMP_SENSOR, 50);
    RunPeriodicAtSecond(rig, 2);
    EXPECT_EQ(1, pAd->Cmd.Periodic.ThermalThrottleActive) << "26 is above the EEPROM's 20";
    EXPECT_EQ(0, pAd->Chip.EepromSettings.E1F6ThermalEnable);
    RunPeriodicAtSecond(rig, 4);
    EXPECT_EQ(1u, Ext1Reads(rig, EXT1_TEMP_SENSOR));
}

// The saved transmit-gain fields come back after five TSSI cycles of five seconds.
TEST(UsbPeriodicWork, TransmitGainRestoreAfterFiveCycles) {
    Rig rig("E1F6");
    QXMPAdapter* pAd = rig.pAd();
    PeriodicWorkBlock& p = pAd->Cmd.Periodic;
    pAd->Lifecycle.E1F6Cal->TssiEnableE1F6 = 1;
    p.TxGainRestorePending.Write(1);
    p.TxGainSaved0.Write(0x2A);
    p.TxGainSaved1.Write(static_cast<CHAR>(0x55));  // only the low 6 bits count
    rig.device().WriteMac32(0x13B0, 0xFFFFFFFF);
    for (ULONG cycle = 1; cycle <= 5; ++cycle) {
        RunPeriodicAtSecond(rig, 5 * cycle + 2);  // not a TSSI second: nothing counts
        RunPeriodicAtSecond(rig, 5 * cycle);
        if (cycle < 5) EXPECT_EQ(0xFFFFFFFFu, rig.device().ReadMac32(0x13B0)) << "cycle " << cycle;
    }
    EXPECT_EQ(0, p.TxGainRestorePending.Read());
    EXPECT_EQ(0xFFFFD5EAu, rig.device().ReadMac32(0x13B0));
}

// On the Jx4x chips the temperature update reads MAC 0x2004 on ticks 20, 120, 220, ... only,
// and nothing of the TSSI and temperature rhythm runs while a scan is in progress.
TEST(UsbPeriodicWork, Jx4xTemperatureUpdateTicks) {
    Rig rig("E1B3");
    QXMPAdapter* pAd = rig.pAd();
    pAd->NewGen.Cfg.TempSensorEnable = 1;
    std::vector<ULONG> readAt;
    for (ULONG tick = 100; tick <= 230; tick += 10) {
        rig.device().ClearControlLog();
        pAd->Cmd.Periodic.PeriodicTickCount.Write(tick);
        pAd->Cmd.Periodic.PeriodicSecondCount.Write(tick / 10);
        rig.Run(INTCMD_PERIODIC_EXEC);
        if (rig.MacReads(0x2004) != 0) readAt.push_back(tick);
    }
    EXPECT_EQ((std::vector<ULONG>{120, 220}), readAt);

    rig.device().ClearControlLog();
    QXMPSetFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
    pAd->Cmd.Periodic.PeriodicTickCount.Write(120);
    rig.Run(INTCMD_PERIODIC_EXEC);
    EXPECT_EQ(0u, rig.MacReads(0x2004));
}

// Two samples in the same millisecond read the statistic registers once and hand the same
// values on; a later sample records the interval between them.
TEST(UsbPeriodicRate, StatisticsSampledOncePerMillisecond) {
    // The sampler keeps one sample per millisecond of up-time; a fresh clock stands at 0, the
    // "never sampled" mark, which a running system is long past.
    cmdq::SleepMs(1);
    Rig rig("C3D1");
    QXMPAdapter* pAd = rig.pAd();
    PeriodicWorkBlock& p = pAd->Cmd.Periodic;
    pAd->Ap.OpMode.Write(OP_MODE_STA);
    pAd->Mlme.OpStatusFlags.Write(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);
    p.StaQuickCheckRequest = 1;
    p.PeriodicTickCount.Write(5);  // the quick check and the fifth-tick adaptation both sample
    rig.device().WriteMac32(0x170C, 0x00110022);
    rig.device().WriteMac32(0x1710, 0x00330044);
    rig.Run(INTCMD_RATE_ADAPT);
    EXPECT_EQ(1u, rig.MacReads(0x170C));
    EXPECT_EQ(1u, rig.MacReads(0x1710));
    EXPECT_EQ(0x00110022u, p.TxStatFirst);
    EXPECT_EQ(0x00330044u, p.TxStatSecond);
    EXPECT_EQ(1u, p.TxStatInterval);

    cmdq::SleepMs(7);
    rig.device().WriteMac32(0x170C, 0x99);
    rig.Run(INTCMD_RATE_ADAPT);
    EXPECT_EQ(2u, rig.MacReads(0x170C));
    EXPECT_EQ(0x99u, p.TxStatFirst);
    EXPECT_EQ(7u, p.TxStatInterval);
    EXPECT_EQ(1u, p.TxStatPrevInterval);
}

// Without a link nothing samples; the per-second counters roll over every tenth command.
TEST(UsbPeriodicRate, SecondCountersRollOverEveryTenthCommand) {
    Rig rig("C3D1");
    QXMPAdapter* pAd = rig.pAd();
    PeriodicWorkBlock& p = pAd->Cmd.Periodic;
    p.RateTxSecondCount[0] = 5;
    p.RateTxSecondCount[2] = 7;
    p.RateOtherSecondCount[4] = 9;
    p.AcTxCount[AC_VI].Write(11);
    pAd->Lifecycle.Threads.OneSecTxCount.Write(13);
    for (int n = 1; n <= 9; ++n) rig.Run(INTCMD_RATE_ADAPT);
    EXPECT_EQ(5u, p.RateTxSecondCount[0]);
    EXPECT_EQ(11u, p.AcTxCount[AC_VI].Read());
    rig.Run(INTCMD_RATE_ADAPT);
    EXPECT_EQ(0u, rig.MacReads(0x170C));
    EXPECT_EQ(5u, p.RateTxLastSecondCount[0]);
    EXPECT_EQ(7u, p.RateTxLastSecondCount[2]);
    EXPECT_EQ(0u, p.RateTxSecondCount[0]);
    EXPECT_EQ(0u, p.RateOtherSecondCount[4]);
    EXPECT_EQ(0u, p.AcTxCount[AC_VI].Read());
    EXPECT_EQ(0u, pAd->Lifecycle.Threads.OneSecTxCount.Read());
}

// Ad hoc beacon contention: with n peers the chip competes (mode 3) on ticks whose count mod
// n + 4 is at most n + 2, and leaves the beacon (mode 2) on the others; a register already in
// the wanted mode is not written.
TEST(UsbPeriodicRate, AdhocBeaconContention) {
    Rig rig("C3D1");
    QXMPAdapter* pAd = rig.pAd();
    PeriodicWorkBlock& p = pAd->Cmd.Periodic;
    pAd->Mlme.OpStatusFlags.Write(OP_STATUS_ADHOC_ON);
    pAd->Ap.MacTab.Size.Write(2);
    p.IbssBeaconSync = 1;
    const ULONG beaconing = 1u << 20 | 2u << 17 | 0x640;
    p.Mac1114Shadow = beaconing;
    rig.device().WriteMac32(0x1114, beaconing);

    struct Step {
        ULONG tick;
        ULONG mode;
        bool written;
    };
    for (const Step& s : {Step{6, 3, true}, Step{7, 3, false}, Step{11, 2, true}, Step{12, 3, true}}) {
        SCOPED_TRACE(testing::Message() << "tick " << s.tick);
        rig.device().ClearControlLog();
        p.PeriodicTickCount.Write(s.tick);
        rig.Run(INTCMD_RATE_ADAPT);
        EXPECT_EQ(s.written, rig.Wrote(0x1114));
        EXPECT_EQ(s.mode, rig.device().ReadMac32(0x1114) >> 17 & 3);
        EXPECT_EQ(rig.device().ReadMac32(0x1114), p.Mac1114Shadow);
    }

    p.Mac1114Shadow = 0;  // beacon generation off: no contention
    p.PeriodicTickCount.Write(11);
    rig.device().ClearControlLog();
    rig.Run(INTCMD_RATE_ADAPT);
    EXPECT_FALSE(rig.Wrote(0x1114));
}

// While a Jx4x or E1F6-class link mostly sends, the USB DMA aggregation timeout is cleared,
// and restored once traffic is balanced again; other chips keep it.
TEST(UsbPeriodicRate, UsbDmaTrafficToggle) {
    struct Case {
        const char* chip;
        bool toggles;
    };
    for (const Case& c : {Case{"E1B3", true}, Case{"E1F6", true}, Case{"E1A4", false}, Case{"C3D1", false}}) {
        SCOPED_TRACE(c.chip);
        Rig rig(c.chip);
        QXMPAdapter* pAd = rig.pAd();
        pAd->Cmd.Periodic.UsbDmaTrafficToggle = 1;
        auto read = [&] {
            return IS_E1F6_CLASS_CHIP(pAd) ? rig.device().ReadExt1_32(0x9018)
                                           : rig.device().ReadMac32(MacRegisterMapOf(pAd).UsbDmaCfg);
        };
        auto write = [&](ULONG v) {
            if (IS_E1F6_CLASS_CHIP(pAd))
                rig.device().WriteExt1_32(0x9018, v);
            else
                rig.device().WriteMac32(MacRegisterMapOf(pAd).UsbDmaCfg, v);
        };
        write(0x00C01418);
        auto second = [&](ULONG tx, ULONG rx) {
            pAd->Lifecycle.Threads.OneSecTxCount.Write(tx);
            pAd->Lifecycle.Threads.OneSecRxCount.Write(rx);
            for (int n = 0; n < 10; ++n) rig.Run(INTCMD_RATE_ADAPT);
        };
        second(601, 120);
        EXPECT_EQ(c.toggles ? 0x00C01400u : 0x00C01418u, read());
        second(600, 120);  // not above five times: back to the timeout
        EXPECT_EQ(0x00C01418u, read());
        write(0x00C01455);
        second(600, 120);  // nothing to restore: the register is left alone
        EXPECT_EQ(0x00C01455u, read());
    }
}

// The dynamic EDCA adjustment of a one-stream station, by traffic mix.
TEST(UsbPeriodicRate, DynamicEdcaByTrafficMix) {
    struct Case {
        const char* name;
        const char* chip;
        ULONG be, bk, vi, vo;
        ULONG ac0After, ac2After;
    };
    constexpr ULONG AC0 = 0x0000A5FF, AC2 = 0x0000A5FF;  // fields not yet in any rule's shape
    const Case cases[] = {
        {"video heavy", "C3D1", 40, 0, 1000, 0, AC0, 0x0000ACFF},
        {"best effort burst on C5A1", "C5A1", 800, 0, 0, 0, 0x0000AC07, AC2},
        {"best effort burst elsewhere", "C3D1", 800, 0, 0, 0, AC0, AC2},
        {"idle", "C3D1", 9, 0, 0, 0, 0x0000A300, 0x0000A3FF},
        {"voice present", "C3D1", 5, 0, 0, 1, AC0, AC2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.chip);
        QXMPAdapter* pAd = rig.pAd();
        PeriodicWorkBlock& p = pAd->Cmd.Periodic;
        pAd->Chip.EepromSettings.NicConfig2 = 0x0011;  // one transmit stream
        pAd->Mlme.OpStatusFlags.Write(OP_STATUS_INFRA_ON);
        p.StaEdcaAdjustByte = 1;
        p.ProtectionSettingWord = 2u << 17;
        p.LinkUpBssValue = 1;
        p.AcTxCount[AC_BE].Write(c.be);
        p.AcTxCount[AC_BK].Write(c.bk);
        p.AcTxCount[AC_VI].Write(c.vi);
        p.AcTxCount[AC_VO].Write(c.vo);
        rig.device().WriteMac32(0x1300, AC0);
        rig.device().WriteMac32(0x1308, AC2);
        p.RateAdaptCount = 9;
        rig.Run(INTCMD_RATE_ADAPT);
        EXPECT_EQ(c.ac0After, rig.device().ReadMac32(0x1300));
        EXPECT_EQ(c.ac2After, rig.device().ReadMac32(0x1308));
    }
}

// The adjustment waits for its conditions: without them, the idle rule changes nothing.
TEST(UsbPeriodicRate, DynamicEdcaNeedsItsConditions) {
    struct Case {
        const char* name;
        USHORT nicConfig2;
        ULONG op;
        UCHAR edcaByte;
        ULONG protection;
        USHORT linkValue;
        bool adjusts;
    };
    const Case cases[] = {
        {"all met", 0x0011, OP_STATUS_INFRA_ON, 1, 2u << 17, 1, true},
        {"no protection, link value 0", 0x0011, OP_STATUS_INFRA_ON, 1, 0, 0, true},
        {"two streams", 0x0022, OP_STATUS_INFRA_ON, 1, 2u << 17, 1, false},
        {"ad hoc", 0x0011, OP_STATUS_ADHOC_ON, 1, 2u << 17, 1, false},
        {"station byte clear", 0x0011, OP_STATUS_INFRA_ON, 0, 2u << 17, 1, false},
        {"protection 1 and a link value", 0x0011, OP_STATUS_INFRA_ON, 1, 1u << 17, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig("C3D1");
        QXMPAdapter* pAd = rig.pAd();
        PeriodicWorkBlock& p = pAd->Cmd.Periodic;
        pAd->Chip.EepromSettings.NicConfig2 = c.nicConfig2;
        pAd->Mlme.OpStatusFlags.Write(c.op);
        p.StaEdcaAdjustByte = c.edcaByte;
        p.ProtectionSettingWord = c.protection;
        p.LinkUpBssValue = c.linkValue;
        rig.device().WriteMac32(0x1300, 0xFFFF);
        p.RateAdaptCount = 9;
        rig.Run(INTCMD_RATE_ADAPT);
        EXPECT_EQ(c.adjusts ? 0xF300u : 0xFFFFu, rig.device().ReadMac32(0x1300));
    }
}

// The channel fix-up: RF fix-ups of C8D3 and the D4 family, the MAC restart sequence, and the
// extra MAC writes of the E1xx chips.
TEST(UsbPeriodicWork, ChannelFixup) {
    Rig c8d3("C8D3");
    c8d3.Run(INTCMD_CHANNEL_FIXUP);
    const std::vector<USHORT> sys = c8d3.Writes16(0x1004);
    ASSERT_GE(sys.size(), 3u);
    EXPECT_EQ(0, sys[0]);
    EXPECT_EQ(2, sys[1]);
    EXPECT_EQ(0x0C, sys.back());
    EXPECT_FALSE(c8d3.Wrote(0x1204));

    Rig e1b3("E1B3");
    e1b3.Run(INTCMD_CHANNEL_FIXUP);
    EXPECT_TRUE(e1b3.Wrote(0x1204));
    EXPECT_EQ(0x0Cu, e1b3.device().ReadMac32(0x1004));
}

// The hardware radio switch: the radio follows it together with the software switch, and the
// status code tells why it is off; a switch shared with the WPS button is not followed.
TEST(UsbPeriodicRadio, RadioFollowsTheHardwareSwitch) {
    struct Case {
        const char* chip;
        bool present;
        ULONG sharedWithButton;
        bool follows;        // the hardware switch is read and followed
        bool followsSoftware;
    };
    const Case cases[] = {
        {"C3D1", true, 0, true, true},    {"E1F6", true, 0, true, true},   {"C3D1", false, 0, false, false},
        {"C3D1", true, 1, false, false},
        {"E1B3", true, 0, false, true},  // the E1xx chips outside the E1F6 class read no switch here
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " present " << c.present << " shared " << c.sharedWithButton);
        Rig rig(c.chip);
        QXMPAdapter* pAd = rig.pAd();
        LifecycleSettings& radio = pAd->Lifecycle.Cfg;
        radio.HwRadioSwitchPresent = c.present ? 1 : 0;
        // A board with a switch says so in its EEPROM: radio on re-reads it from there.
        if (c.present) {
            ChipEepromSettings& ee = pAd->Chip.EepromSettings;
            ee.NicConfig1Clean |= NIC_CFG1_HW_RADIO_SWITCH;
            ee.NicConfig1 = ee.NicConfig1Clean;
        }
        radio.SwRadioOn = radio.HwRadioOn = radio.RadioOn = 1;
        pAd->Cmd.Periodic.WpsButtonOnRadioGpio = c.sharedWithButton;
        auto* hwSwitch = rig.device().FindBehaviour<qx::sim::SimRadioSwitch>();
        ASSERT_NE(nullptr, hwSwitch);

        hwSwitch->SetOn(false);
        rig.Run(INTCMD_CHECK_HW_RADIO);
        EXPECT_EQ(c.follows ? 0 : 1, radio.RadioOn);
        EXPECT_EQ(c.follows, QXMPTestFlag(pAd, ADAPTER_FLAG_RADIO_OFF) != 0);
        if (c.follows) EXPECT_EQ(RADIO_STATUS_OFF_BY_SWITCH, pAd->Oid.Cfg.RadioStatusCode);

        hwSwitch->SetOn(true);
        rig.Run(INTCMD_CHECK_HW_RADIO);
        EXPECT_EQ(1, radio.RadioOn);
        EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_RADIO_OFF));
        if (c.follows) EXPECT_EQ(RADIO_STATUS_ON, pAd->Oid.Cfg.RadioStatusCode);

        // The software switch keeps the radio off whatever the hardware switch says.
        radio.SwRadioOn = 0;
        rig.Run(INTCMD_CHECK_HW_RADIO);
        EXPECT_EQ(c.followsSoftware ? 0 : 1, radio.RadioOn);
    }
}

// One push-button poll per request; a press held for two seconds starts a push-button run,
// a press during a run stops it.
TEST(UsbPeriodicRadio, WpsPushButton) {
    Rig rig("E1B3");
    QXMPAdapter* pAd = rig.pAd();
    PeriodicWorkBlock& p = pAd->Cmd.Periodic;
    pAd->Chip.EepromSettings.NicConfig1Clean = NIC_CFG1_PHYSICAL_PBC;
    pAd->Lifecycle.Cfg.RadioOn = 1;
    p.WpsButtonHoldCheck = 1;
    rig.device().WriteMac32(0x00C0, 0xFFFFFFFF & ~0x200u);  // held down

    rig.Run(INTCMD_CHECK_HW_RADIO);
    EXPECT_EQ(0u, rig.MacReads(0x00C0)) << "no poll without a request";

    p.WpsButtonPollEnable.Write(1);
    const auto before = qx::platform::ClockNow();
    rig.Run(INTCMD_CHECK_HW_RADIO);
    EXPECT_GE(qx::platform::ClockNow() - before, 2000 * qx::platform::kTicksPerMs) << "hold check";
    EXPECT_EQ(2u, rig.MacReads(0x00C0));
    EXPECT_EQ(0, p.WpsButtonPollEnable.Read());
    EXPECT_EQ(1, pAd->Wps.Cfg.WpsButtonPressed.Read());
    EXPECT_EQ(1, p.WpsButtonStarted);
    EXPECT_EQ(1, pAd->Wps.Ctl.WscRunning);
    EXPECT_EQ(WSC_ROLE_ENROLLEE, pAd->Wps.Ctl.RoleWord);
    EXPECT_EQ(WSC_CONFIG_MODE_PBC, pAd->Wps.Ctl.ConfigModeWord);
    EXPECT_EQ(1u, pAd->Wps.Cfg.WscStatus);
    EXPECT_EQ(3u, pAd->Sta.ScanTypeWord);
    EXPECT_EQ(1, pAd->Sta.Cfg.InfrastructureMode);

    // A second press during the run stops it.
    p.WpsButtonPollEnable.Write(1);
    rig.Run(INTCMD_CHECK_HW_RADIO);
    EXPECT_EQ(0, pAd->Wps.Ctl.WscRunning);
    EXPECT_EQ(2u, pAd->Wps.Cfg.WscStatus);

    // Released before the hold check ends: no press.
    class ReleaseAfterFirstRead final : public qx::sim::DeviceBehaviour {
    public:
        void BeforeMacRead(qx::sim::SimUsbDevice& d, uint16_t offset, uint32_t) override {
            if (offset == 0x00C0 && ++reads_ == 2) d.WriteMac32(0x00C0, 0xFFFFFFFF);
        }
        int reads_ = 0;
    };
    rig.device().AddBehaviour(std::make_unique<ReleaseAfterFirstRead>());
    p.WpsButtonPollEnable.Write(1);
    p.WpsButtonStarted = 0;
    rig.Run(INTCMD_CHECK_HW_RADIO);
    EXPECT_EQ(0, pAd->Wps.Cfg.WpsButtonPressed.Read());
    EXPECT_EQ(0, p.WpsButtonStarted);
}

// A press while suspended, or without the physical-button bit, starts nothing.
TEST(UsbPeriodicRadio, WpsPushButtonConditions) {
    struct Case {
        const char* name;
        USHORT nicConfig1;
        UCHAR suspend;
        UCHAR ledMode;
        bool polled;
        bool started;
    };
    const Case cases[] = {
        {"pressed", NIC_CFG1_PHYSICAL_PBC, 0, 1, true, true},
        {"suspended", NIC_CFG1_PHYSICAL_PBC, 1, 1, true, false},
        {"no physical button", 0, 0, 1, false, false},
        {"LED mode 0x40", NIC_CFG1_PHYSICAL_PBC, 0, 0x40, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig("E1B3");
        QXMPAdapter* pAd = rig.pAd();
        pAd->Chip.EepromSettings.NicConfig1Clean = c.nicConfig1;
        pAd->Chip.EepromSettings.LedMode = c.ledMode;
        pAd->Lifecycle.Cfg.RadioOn = 1;
        pAd->Cmd.Periodic.WpsButtonSuspend = c.suspend;
        pAd->Cmd.Periodic.WpsButtonPollEnable.Write(1);
        rig.device().WriteMac32(0x00C0, 0);
        rig.Run(INTCMD_CHECK_HW_RADIO);
        EXPECT_EQ(c.polled, pAd->Cmd.Periodic.WpsButtonPollEnable.Read() == 0);
        EXPECT_EQ(c.polled, pAd->Cmd.Periodic.WpsButtonSeen == 1);
        EXPECT_EQ(c.started, pAd->Wps.Ctl.WscRunning == 1);
    }
}
