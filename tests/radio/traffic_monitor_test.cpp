// The C5A1 traffic monitor seen from the device: the activity counter it reads (MAC 0x7030,
// the bytes of its low half swapped), the states it posts through the mailbox (command 0x90,
// token 0xFF, argument 0 = 1, argument 1: 0 idle, 1 idle in the alternate mode, 2 busy), the
// levels of its five-second history, the six adaptation flags and BBP R65. The counting state
// is per adapter. Expected values come from the monitor's rules: a second summing 250,000 or
// more is busy and enters the history with its sum; level 0 when an entry is above 200,000,
// then 1 (some >= 20,000, all >= 10,000), 2 (12,000 / 5,000), 3 (12,000 / 2,000), 4 (some >=
// 10,000, all above 0), else 5.
#include <gtest/gtest.h>

#include <vector>

#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/internal_cmd.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/radio/traffic_monitor.h"
#include "driver/usb/mailbox.h"
#include "driver/usb/register_access.h"
#include "sim/device/bbp_registers.h"
#include "sim/device/legacy_mailbox.h"
#include "sim/device/mcu_traffic_state.h"
#include "sim/wire/mac_registers.h"
#include "tests/support/chip_asic_support.h"
#include "tests/support/ht_action_support.h"
#include "tests/support/tshark_support.h"

using asic_test::AsicRig;
using asic_test::Mac;

namespace {

constexpr uint8_t TRAFFIC_COMMAND = 0x90;
constexpr ULONG ENABLE = 0x1;

uint32_t CounterWord(uint32_t count) { return (count & 0xFF) << 8 | (count >> 8 & 0xFF); }

// The states posted with command 0x90 (and that each went with token 0xFF, argument 0 = 1).
std::vector<uint8_t> PostedStates(AsicRig& rig) {
    std::vector<uint8_t> states;
    for (const qx::sim::MailboxCommandRecord& c : rig.Mailbox()->Commands()) {
        if (c.command != TRAFFIC_COMMAND) continue;
        EXPECT_EQ(0xFF, c.token);
        EXPECT_EQ(1, c.arg0);
        states.push_back(c.arg1);
    }
    return states;
}

void Monitor(AsicRig& rig, ULONG config) {
    rig->Chip.Asic.TrafficMonitorEnabled = 1;
    rig->Radio.Cfg.TrafficMonitorConfig = config;
    rig->Ap.OpMode.Write(0);
}

// Ten 100 ms steps, each reading `perStep` from the counter.
void RunSecond(AsicRig& rig, uint32_t perStep) {
    rig.Device().WriteMac32(qx::sim::MAC_REG_TRAFFIC_ACTIVITY, CounterWord(perStep));
    for (int i = 0; i < 10; ++i) TrafficMonitorExec(rig.Ad());
}

// Four earlier seconds of `sum` each (the oldest drops out at the next evaluation).
void Prefill(AsicRig& rig, ULONG sum) {
    for (ULONG& entry : rig->Radio.Traffic.TrafficHistory) entry = sum;
}

std::vector<ULONG> History(AsicRig& rig) {
    const TrafficMonitorState& t = rig->Radio.Traffic;
    return {t.TrafficHistory, t.TrafficHistory + TRAFFIC_HISTORY_SECONDS};
}

}  // namespace

TEST(TrafficMonitor, CommandAgreesWithTheDevice) {
    EXPECT_EQ(qx::sim::SimMcuTrafficState::TRAFFIC_STATE_COMMAND, MCU_MB_TRAFFIC_LEVEL);
    EXPECT_EQ(TRAFFIC_COMMAND, MCU_MB_TRAFFIC_LEVEL);
}

TEST(TrafficMonitor, LevelsOfHistories) {
    struct Case {
        const char* name;
        ULONG history[5];
        ULONG level;
    };
    const Case cases[] = {
        {"every entry 10,000, one 20,000", {20000, 10000, 10000, 10000, 10000}, 1},
        {"one below 20,000", {19999, 10000, 10000, 10000, 10000}, 2},
        {"none reaches 12,000", {11999, 10000, 10000, 10000, 10000}, 4},
        {"a zero, none above 200,000", {150000, 0, 150000, 150000, 150000}, 5},
        {"a zero, one above 200,000", {0, 200001, 0, 0, 0}, 0},
        {"200,000 is not above", {200000, 200000, 200000, 200000, 200000}, 1},
        {"sustained heavy traffic", {300000, 300000, 300000, 300000, 300000}, 0},
        {"12,000 over 5,000", {5000, 5000, 12000, 5000, 5000}, 2},
        {"12,000 over 4,999", {12000, 4999, 5000, 5000, 5000}, 3},
        {"12,000 over 2,000", {12000, 2000, 2000, 2000, 2000}, 3},
        {"12,000 over 1,999", {12000, 1999, 2000, 2000, 2000}, 4},
        {"10,000 over 1", {1, 1, 1, 1, 10000}, 4},
        {"all 9,999", {9999, 9999, 9999, 9999, 9999}, 5},
        {"idle", {0, 0, 0, 0, 0}, 5},
        // Entries are signed: 2^31 and above read negative, below every floor.
        {"negative entry", {0x80000000u, 30000, 30000, 30000, 30000}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.level, TrafficLevelFromCounters(c.history, 5));
    }
    EXPECT_EQ(5u, TrafficLevelFromCounters(nullptr, 5));
}

// Seconds of activity in a row, each with the level, busy count and states posted that second.
TEST(TrafficMonitor, SecondsThroughTheDevice) {
    struct Second {
        uint32_t perStep;               // counter value at each of the ten steps
        ULONG level;
        ULONG busySeconds;
        std::vector<uint8_t> states;    // the ten step states, then the evaluation's
    };
    const std::vector<uint8_t> idle10(10, 0);
    const std::vector<uint8_t> busy10(10, 2);
    auto with = [](std::vector<uint8_t> v, uint8_t last) {
        v.push_back(last);
        return v;
    };
    const Second seconds[] = {
        {30000, 0, 1, with(idle10, 2)},     // 300,000: busy begins
        {30000, 0, 2, busy10},              // busy goes on, nothing more posted
        {25000, 0, 3, busy10},              // exactly 250,000 is busy
        {2000, 0, 0, with(busy10, 0)},      // 20,000: busy ends; the busy seconds stay in the history
        {2000, 0, 0, idle10},
        {2000, 0, 0, idle10},
        {2000, 0, 0, idle10},               // {20k x 4, 250k}: the busy second still counts
        {2000, 1, 0, idle10},               // {20k x 5}
        {0, 5, 0, idle10},                  // an idle second
    };
    AsicRig rig("C5A1");
    Monitor(rig, ENABLE);
    size_t posted = 0;
    int n = 0;
    for (const Second& s : seconds) {
        SCOPED_TRACE(testing::Message() << "second " << ++n);
        RunSecond(rig, s.perStep);
        EXPECT_EQ(s.level, rig->Radio.Traffic.TrafficLevel.Read());
        EXPECT_EQ(s.busySeconds, rig->Radio.Traffic.TrafficBusySeconds);
        const std::vector<uint8_t> all = PostedStates(rig);
        EXPECT_EQ(s.states, std::vector<uint8_t>(all.begin() + static_cast<long>(posted), all.end()));
        posted = all.size();
        EXPECT_EQ(0u, rig->Radio.Traffic.TrafficTickCount);
        EXPECT_EQ(0u, rig->Radio.Traffic.TrafficActivityAccum);
    }
    EXPECT_EQ((std::vector<ULONG>{0, 20000, 20000, 20000, 20000}), History(rig));
}

TEST(TrafficMonitor, BusySecondEntersTheHistoryWithItsSum) {
    AsicRig rig("C5A1");
    Monitor(rig, ENABLE);
    for (int i = 0; i < 5; ++i) RunSecond(rig, 25000);
    EXPECT_EQ((std::vector<ULONG>(5, 250000)), History(rig));
    EXPECT_EQ(0u, rig->Radio.Traffic.TrafficLevel.Read());
    EXPECT_EQ(5u, rig->Radio.Traffic.TrafficBusySeconds);
}

TEST(TrafficMonitor, CounterLowHalfBytesSwapped) {
    AsicRig rig("C5A1");
    Monitor(rig, ENABLE);
    rig.Device().WriteMac32(qx::sim::MAC_REG_TRAFFIC_ACTIVITY, 0xABCD1234);
    TrafficMonitorExec(rig.Ad());
    EXPECT_EQ(0x3412u, rig->Radio.Traffic.TrafficActivityAccum);
    EXPECT_EQ(1u, rig->Radio.Traffic.TrafficTickCount);
}

TEST(TrafficMonitor, AlternateModeIdleState) {
    AsicRig rig("C5A1");
    Monitor(rig, ENABLE);
    rig->Radio.Traffic.TrafficAltMode = 1;
    RunSecond(rig, 30000);
    RunSecond(rig, 0);
    const std::vector<uint8_t> states = PostedStates(rig);
    ASSERT_EQ(22u, states.size());
    EXPECT_EQ(1, states[0]);
    EXPECT_EQ(2, states[10]);
    EXPECT_EQ(2, states[20]);
    EXPECT_EQ(1, states[21]);   // busy ends: the alternate idle state
}

TEST(TrafficMonitor, Initialisation) {
    struct Case {
        const char* chip;
        UCHAR request;
        USHORT nicConfig1;
        USHORT nicConfig2;
        ULONG config;
        UCHAR active;
        UCHAR altMode;
        uint32_t reg2a4;        // 0x2A4 after set-up (from 0x0000FFFF)
        uint32_t reg228;        // 0x228 after set-up (from 0xFFFFFFFF)
        std::vector<uint8_t> states;
    };
    const Case cases[] = {
        {"C5A1", 1, 0, 0, 0x1, 1, 0, 0xFFFF, 0xFFFFFFFF, {0}},
        {"C5A1", 0, 0x4000, 0, 0x1, 1, 0, 0xFFFF, 0xFFFFFFFF, {0}},        // the EEPROM asks
        {"C5A1", 0, 0, 0, 0x1, 0, 0, 0xFFFF, 0xFFFFFFFF, {}},              // nobody asks
        {"C3D1", 1, 0, 0, 0x1, 0, 0, 0xFFFF, 0xFFFFFFFF, {}},              // another chip
        {"C5A1", 1, 0, 0, 0x401, 1, 0, 0xFEFF, 0xFFFFFDFD, {0}},           // bit 10: MAC set-up
        {"C5A1", 1, 0, 0x100, 0x801, 1, 1, 0xFFFF, 0xFFFFFFFF, {1}},       // alternate mode
        {"C5A1", 1, 0, 0x100, 0x001, 1, 0, 0xFFFF, 0xFFFFFFFF, {0}},       // EEPROM alone: not
        {"C5A1", 1, 0, 0, 0x801, 1, 0, 0xFFFF, 0xFFFFFFFF, {0}},           // configuration alone: not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " request " << int(c.request) << " nic1 " << c.nicConfig1
                                        << " nic2 " << c.nicConfig2 << " config 0x" << std::hex << c.config);
        AsicRig rig(c.chip);
        rig->Radio.Cfg.TrafficMonitorRequest = c.request;
        rig->Radio.Cfg.TrafficMonitorConfig = c.config;
        rig->Chip.EepromSettings.NicConfig1Clean = c.nicConfig1;
        rig->Chip.EepromSettings.NicConfig2 = c.nicConfig2;
        rig->Lifecycle.Cfg.HwRadioSwitchPresent = 1;
        rig.Device().WriteMac32(0x02A4, 0x0000FFFF);
        rig.Device().WriteMac32(0x05DC, 0xFFFFFFFF);
        rig.Device().WriteMac32(0x0228, 0xFFFFFFFF);
        rig.Writes().Clear();
        TrafficMonitorInit(rig.Ad());
        EXPECT_EQ(c.active, rig->Chip.Asic.TrafficMonitorEnabled);
        EXPECT_EQ(c.nicConfig1 != 0 ? 1 : 0, rig->Radio.Traffic.AntSwitchDuringScan);
        EXPECT_EQ(c.states, PostedStates(rig));
        if (c.active == 0) {
            EXPECT_TRUE(rig.Writes().MacValues(0x02A4).empty());
            EXPECT_EQ(0, rig->Radio.TrafficMonitorTimer.Valid.Read());
            continue;
        }
        EXPECT_EQ(c.altMode, rig->Radio.Traffic.TrafficAltMode);
        EXPECT_EQ(c.altMode == 1 ? 0 : 1, rig->Lifecycle.Cfg.HwRadioSwitchPresent);
        EXPECT_EQ(c.reg2a4, rig.Device().ReadMac32(0x02A4));
        EXPECT_EQ(0xFFFFFFFCu, rig.Device().ReadMac32(0x05DC));
        EXPECT_EQ(c.reg228, rig.Device().ReadMac32(0x0228));
        EXPECT_EQ(1, rig->Radio.TrafficMonitorTimer.Valid.Read());
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&rig->Radio.TrafficMonitorTimer, &cancelled);
    }
}

TEST(TrafficMonitor, TimerPostsOnlyForAStation) {
    struct Case {
        const char* name;
        UCHAR opMode;
        ULONG config;
        ULONG flags;
        bool posted;
        bool flagsCleared;
    };
    const Case cases[] = {
        {"station", 0, 0x1, 0, true, false},
        {"access point", 1, 0x1, 0, false, true},
        {"monitor bit off", 0, 0x0, 0, false, true},
        {"radio off", 0, 0x1, ADAPTER_FLAG_RADIO_OFF, false, false},
        {"halting", 0, 0x1, ADAPTER_FLAG_HALT_IN_PROGRESS, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("C5A1");
        Monitor(rig, c.config);
        rig->Ap.OpMode.Write(c.opMode);
        TrafficMonitorState& t = rig->Radio.Traffic;
        for (Shared<UCHAR>* f : {&t.TrafficNoRxBa, &t.TrafficRateCap, &t.TrafficTxWiAdjustA, &t.TrafficTxWiAdjustB,
                                 &t.TrafficTxPowerAdjust, &t.TrafficBbpR65Adjust})
            f->Write(1);
        if (c.flags != 0) QXMPSetFlag(rig.Ad(), c.flags);
        TrafficMonitorTimeout(nullptr, rig.Ad(), nullptr, nullptr);
        std::vector<InternalCmdCode> codes;
        while (InternalCmdElem* e = QXUSBTakeCmd(rig.Ad())) {
            codes.push_back(e->Command);
            QXUSBFreeCmdElem(rig.Ad(), e);
        }
        if (c.flags != 0) QXMPClearFlag(rig.Ad(), c.flags);
        EXPECT_EQ(c.posted ? std::vector<InternalCmdCode>{INTCMD_TRAFFIC_MONITOR} : std::vector<InternalCmdCode>{},
                  codes);
        const UCHAR expected = c.flagsCleared ? 0 : 1;
        for (Shared<UCHAR>* f : {&t.TrafficNoRxBa, &t.TrafficRateCap, &t.TrafficTxWiAdjustA, &t.TrafficTxWiAdjustB,
                                 &t.TrafficTxPowerAdjust, &t.TrafficBbpR65Adjust})
            EXPECT_EQ(expected, f->Read());
    }
}

// One evaluated second with a prepared history: the flags each configuration bit maintains.
TEST(TrafficMonitor, AdaptationFlags) {
    struct Case {
        const char* name;
        ULONG config;
        uint32_t perStep;        // the new second (the four before it: `older`)
        ULONG older;
        UCHAR bandwidth;
        CHAR rssi;
        UCHAR rateCap, txWiA, txWiB, noRxBa, txPower, r65Flag;
    };
    const Case cases[] = {
        // level 3 ({12k, 2k x 4}), 40 MHz, weak: everything on.
        {"level 3, 40 MHz, -85 dBm", 0xFD, 1200, 2000, 1, -85, 1, 1, 1, 1, 1, 1},
        // the RSSI is only computed with bit 7: without it R is 0 and the weak-link flags stay 0.
        {"level 3, no R65 bit", 0x7D, 1200, 2000, 1, -85, 1, 0, 0, 0, 1, 0},
        {"level 3, 20 MHz, -70 dBm", 0xFD, 1200, 2000, 0, -70, 0, 0, 0, 0, 1, 1},
        {"level 3, 80 MHz, -85 dBm", 0xFD, 1200, 2000, 2, -85, 0, 0, 0, 0, 1, 1},
        {"level 4, 40 MHz, -85 dBm", 0xFD, 1000, 1, 1, -85, 0, 0, 0, 0, 1, 1},
        {"enable bit off", 0xFC, 1200, 2000, 1, -85, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("C5A1");
        Monitor(rig, c.config);
        TrafficMonitorState& t = rig->Radio.Traffic;
        Prefill(rig, c.older);
        rig->Radio.CurrentBandwidth = c.bandwidth;
        rig->Chip.EepromSettings.AntennaWord = 0x11;   // one receive path: R is path 0
        rig->Data.RxSignal.AvgRssi0.Write(c.rssi);
        RunSecond(rig, c.perStep);
        EXPECT_EQ(c.rateCap, t.TrafficRateCap.Read());
        EXPECT_EQ(c.txWiA, t.TrafficTxWiAdjustA.Read());
        EXPECT_EQ(c.txWiB, t.TrafficTxWiAdjustB.Read());
        EXPECT_EQ(c.noRxBa, t.TrafficNoRxBa.Read());
        EXPECT_EQ(c.txPower, t.TrafficTxPowerAdjust.Read());
        EXPECT_EQ(c.r65Flag, t.TrafficBbpR65Adjust.Read());
    }
}

TEST(TrafficMonitor, BbpR65FollowsTheRssi) {
    struct Case {
        CHAR rssi;
        uint8_t before;
        uint8_t after;
    };
    const Case cases[] = {
        {-30, 0x29, 0x2C}, {-35, 0x2C, 0x29}, {-35, 0x29, 0x29}, {-79, 0x2C, 0x29},
        {-80, 0x29, 0x2C}, {-80, 0x2C, 0x2C}, {-30, 0x2C, 0x2C}, {-30, 0x30, 0x30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.rssi) << " dBm from 0x" << std::hex << int(c.before));
        AsicRig rig("C5A1");
        Monitor(rig, 0x81);
        rig->Chip.EepromSettings.AntennaWord = 0x11;
        rig->Data.RxSignal.AvgRssi0.Write(c.rssi);
        rig.BbpRegisters()->SetRegister(65, c.before);
        Prefill(rig, 3000);
        RunSecond(rig, 3000);   // {30k, 3k x 4}: level 3
        EXPECT_EQ(c.after, rig.BbpRegisters()->Register(65));
    }
}

TEST(TrafficMonitor, IdleHoldsPowerAndR65FlagsThirtySeconds) {
    AsicRig rig("C5A1");
    Monitor(rig, 0xC1);
    rig->Chip.EepromSettings.AntennaWord = 0x11;
    rig->Data.RxSignal.AvgRssi0.Write(-50);
    Prefill(rig, 3000);
    RunSecond(rig, 3000);   // level 3
    TrafficMonitorState& t = rig->Radio.Traffic;
    ASSERT_EQ(1, t.TrafficTxPowerAdjust.Read());
    ASSERT_EQ(1, t.TrafficBbpR65Adjust.Read());
    rig.BbpRegisters()->SetRegister(65, 0x29);
    for (int second = 1; second <= 30; ++second) RunSecond(rig, 0);
    EXPECT_EQ(30u, t.TrafficLevel5Run);
    EXPECT_EQ(1, t.TrafficTxPowerAdjust.Read());
    EXPECT_EQ(1, t.TrafficBbpR65Adjust.Read());
    EXPECT_EQ(0x29, rig.BbpRegisters()->Register(65));
    RunSecond(rig, 0);
    EXPECT_EQ(0, t.TrafficTxPowerAdjust.Read());
    EXPECT_EQ(0, t.TrafficBbpR65Adjust.Read());
    EXPECT_EQ(0x2C, rig.BbpRegisters()->Register(65));
}

TEST(TrafficMonitor, ThroughputCheck) {
    struct Case {
        const char* name;
        ULONG config;
        ULONG prevTx, prevRx, storedRate;
        ULONG tx, rx;
        UCHAR threshold;
        ULONG rate;
        BOOLEAN high;
    };
    const Case cases[] = {
        // (104858 x 5) >> 3 = 65536 each way: 131072 >> 17 = 1.
        {"131072 over selector 0", 0x3, 1000, 1000, 0, 105858, 105858, 0, 131072, TRUE},
        {"131072 over threshold 1", 0x3, 1000, 1000, 0, 105858, 105858, 1, 131072, FALSE},
        {"131071 is not", 0x3, 1000, 1000, 0, 105858, 105857, 0, 131071, FALSE},
        {"nothing received", 0x3, 1000, 1000, 5000000, 900000, 1000, 0, 0, FALSE},
        {"first check keeps the stored rate", 0x3, 0, 0, 0, 900000, 900000, 0, 0, FALSE},
        {"first check, stored rate high", 0x3, 0, 0, 300000, 900000, 900000, 1, 300000, TRUE},
        {"counters wrap", 0x3, 0xFFFFFF00u, 0xFFFFFF00u, 0, 104602, 104602, 0, 131072, TRUE},
        {"check not configured", 0x1, 1000, 1000, 0, 105858, 105858, 0, 0, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("C5A1");
        Monitor(rig, c.config);
        TrafficMonitorState& t = rig->Radio.Traffic;
        t.TrafficPrevTxBytes = c.prevTx;
        t.TrafficPrevRxBytes = c.prevRx;
        t.TrafficRate = c.storedRate;
        rig->Usb.BulkOut.TransmittedBytes.Write(c.tx);
        rig->Data.RxStats.RxTrafficBytes.Write(c.rx);
        EXPECT_EQ(c.high, TrafficLevelRateCheck(rig.Ad(), c.threshold));
        if (c.config != 0x3) {
            EXPECT_EQ(c.prevTx, t.TrafficPrevTxBytes);
            continue;
        }
        EXPECT_EQ(c.rate, t.TrafficRate);
        EXPECT_EQ(c.tx, t.TrafficPrevTxBytes);
        EXPECT_EQ(c.rx, t.TrafficPrevRxBytes);
    }
}

// The counting state is per adapter: one adapter's busy traffic leaves another's idle.
TEST(TrafficMonitor, CountersPerAdapter) {
    AsicRig busy("C5A1");
    AsicRig idle("C5A1");
    Monitor(busy, ENABLE);
    Monitor(idle, ENABLE);
    RunSecond(busy, 30000);
    RunSecond(idle, 0);
    EXPECT_EQ(1u, busy->Radio.Traffic.TrafficBusySeconds);
    EXPECT_EQ(0u, busy->Radio.Traffic.TrafficLevel.Read());
    EXPECT_EQ(0u, idle->Radio.Traffic.TrafficBusySeconds);
    EXPECT_EQ(5u, idle->Radio.Traffic.TrafficLevel.Read());
    EXPECT_EQ(std::vector<uint8_t>(10, 0), PostedStates(idle));
}

// (g): at level 1 on a 40 MHz link whose access point asked for 20/40 coexistence, with the
// station's own throughput high, a coexistence frame with the 20 MHz width request (0x04)
// goes to the access point.
TEST(TrafficMonitor, WidthRequestAtLevelOne) {
    struct Case {
        const char* name;
        ULONG config;
        ULONG older;             // the four earlier seconds; the new one sums 20,000
        UCHAR bandwidth;
        bool coexist;
        ULONG rxAdvance;         // bytes received since the last check (tx advances 300,000)
        bool sent;
    };
    const Case cases[] = {
        {"level 1, 40 MHz, coexistence, high", 0x3, 20000, 1, true, 300000, true},
        {"level 2", 0x3, 6000, 1, true, 300000, false},
        {"20 MHz", 0x3, 20000, 0, true, 300000, false},
        {"no coexistence", 0x3, 20000, 1, false, 300000, false},
        {"nothing received: throughput 0", 0x3, 20000, 1, true, 0, false},
        {"check not configured", 0x1, 20000, 1, true, 300000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ht_action_test::ActionRig rig("C5A1");
        QXMPAdapter* pAd = rig.pAd();
        pAd->Chip.Asic.TrafficMonitorEnabled = 1;
        pAd->Radio.Cfg.TrafficMonitorConfig = c.config;
        pAd->Radio.CurrentBandwidth = c.bandwidth;
        rig.SetStatus(OP_STATUS_MEDIA_CONNECTED | (c.coexist ? OP_STATUS_BSS_COEXIST_2040 : 0));
        TrafficMonitorState& t = pAd->Radio.Traffic;
        for (ULONG& entry : t.TrafficHistory) entry = c.older;
        t.TrafficPrevTxBytes = 1000;
        t.TrafficPrevRxBytes = 1000;
        pAd->Usb.BulkOut.TransmittedBytes.Write(301000);
        pAd->Data.RxStats.RxTrafficBytes.Write(1000 + c.rxAdvance);
        rig.Frames();
        // 2,000 per step: the second sums 20,000.
        QXUSBWriteMACRegister(pAd, MAC_REG_TRAFFIC_ACTIVITY, CounterWord(2000));
        for (int i = 0; i < 10; ++i) TrafficMonitorExec(pAd);
        const auto frames = rig.Frames();
        if (c.sent) {
            ASSERT_EQ(1u, frames.size());
            EXPECT_EQ(ht_action_test::SentFrame(ht_action_test::kAp, {4, 0, 72, 1, 0x04}), frames[0]);
            EXPECT_EQ(0x04, pAd->Mlme.Cfg.CoexistInfo);
            if (qx::test::TsharkPresent()) {  // as a dissector of the standard reads the frame
                const std::string path = qx::test::TempCapturePath("width-request");
                qx::test::WriteWlanPcap(path, {frames[0]});
                const auto rows = qx::test::TsharkFieldRows(
                    path, {"wlan.fixed.category_code", "wlan.20_40_bc.20_mhz_bss_width_request",
                           "wlan.20_40_bc.forty_mhz_intolerant"});
                std::remove(path.c_str());
                ASSERT_EQ(1u, rows.size());
                EXPECT_EQ(4, qx::test::TsharkNumber(rows[0].at("wlan.fixed.category_code")));   // public action
                EXPECT_EQ(1, qx::test::TsharkNumber(rows[0].at("wlan.20_40_bc.20_mhz_bss_width_request")));
                EXPECT_EQ(0, qx::test::TsharkNumber(rows[0].at("wlan.20_40_bc.forty_mhz_intolerant")));
            }
        } else {
            EXPECT_TRUE(frames.empty());
        }
    }
}
