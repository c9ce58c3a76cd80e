// Carrier detection, one step per detection window (interrupt status MAC 0x7024 bit 2): the
// window's false CCAs (MAC 0x1704, low 16 bits) make it busy from 150 on. The hit count rises
// by one per busy window up to 3 and falls by one per quiet one; the carrier is declared in the
// busy window that leaves it at 3 while a link is up (firmware mode 1, period 1000 ms: mailbox
// 0x63 with 10 and 59 on 5 GHz) and released by the quiet window that finds it at 1 (an access
// point then restarts its beacons and sends mode 2: 10 and 91). The status is cleared (written
// 0) each step; E1B3, E1D9 and the E1F6 class first drain the status FIFO 0x1718, at most 16
// entries, reading 0x1704 for each successful entry of id 8.
#include <gtest/gtest.h>

#include <vector>

#include "driver/include/shared_field.h"
#include "driver/radio/carrier_detect.h"
#include "sim/device/rx_statistics.h"
#include "tests/support/chip_asic_support.h"

using asic_test::AsicRig;

namespace {

constexpr uint16_t INT_STATUS = 0x7024;
constexpr uint16_t FALSE_CCA = 0x1704;
constexpr uint16_t STATUS_FIFO = 0x1718;
constexpr uint16_t SYNC_CFG = 0x1114;
constexpr uint32_t WINDOW = 0x4;
constexpr uint32_t OTHER_STATUS = 0x200;   // bit 9: no effect
constexpr ULONG CONNECTED = 0x80;          // OP_STATUS_MEDIA_CONNECTED
constexpr uint8_t MODE_COMMAND = 0x63;

struct Step {
    bool window;
    uint32_t falseCca;
    bool connected;
    UCHAR hits;        // after the step
    UCHAR detected;
    int mode;          // firmware mode sent in this step, -1 none
};

size_t MacReads(AsicRig& rig, uint16_t reg) {
    size_t n = 0;
    for (const qx::sim::ControlLogEntry& e : rig.Device().ControlLog())
        if (e.setup.In() && e.setup.request == 0x07 && e.setup.index == reg) ++n;
    return n;
}

// A station or access point on channel 36 with carrier detection on; the receiver's own noise
// gives no false CCAs (least gain), so each window counts what the step adds.
void Prime(AsicRig& rig, bool accessPoint) {
    rig->Radio.Cfg.CarrierDetectEnable = 1;
    rig->Sta.Cfg.Channel.Write(36);
    if (accessPoint) rig->Ap.OpMode.Write(1);
    if (qx::sim::SimBbpRegisters* bbp = rig.BbpRegisters()) bbp->SetRegister(66, 0x7F);
    ULONG earlier = 0;
    QXUSBReadMACRegister(rig.Ad(), FALSE_CCA, &earlier);
    rig->Chip.Asic.RxCounters.FalseCcaCount.Write(0UL);
}

void RunWindows(AsicRig& rig, const std::vector<Step>& steps) {
    ULONG counted = rig->Chip.Asic.RxCounters.FalseCcaCount.Read();
    size_t commands = rig.Mailbox()->Commands().size();
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE(testing::Message() << "window " << i + 1);
        if (s.connected)
            rig->Mlme.OpStatusFlags.Or(CONNECTED);
        else
            rig->Mlme.OpStatusFlags.And(~CONNECTED);
        rig.Device().WriteMac32(INT_STATUS, (s.window ? WINDOW : 0) | OTHER_STATUS);
        rig.Device().FindBehaviour<qx::sim::SimRxStatistics>()->AddFalseCca(s.falseCca);
        CarrierDetectTimeoutAction(rig.Ad());
        EXPECT_EQ(0u, rig.Device().ReadMac32(INT_STATUS));
        EXPECT_EQ(s.hits, rig->Radio.CarrierDetectHitCount);
        EXPECT_EQ(s.detected, rig->Radio.CarrierDetected.Read());
        if (s.window) counted += s.falseCca;
        EXPECT_EQ(counted, rig->Chip.Asic.RxCounters.FalseCcaCount.Read());
        const auto sent = rig.Mailbox()->Commands();
        if (s.mode < 0) {
            EXPECT_EQ(commands, sent.size());
        } else {
            ASSERT_EQ(commands + 1, sent.size());
            EXPECT_EQ(MODE_COMMAND, sent.back().command);
            EXPECT_EQ(10, sent.back().arg0);
            EXPECT_EQ(s.mode == 1 ? 59 : 91, sent.back().arg1);
            EXPECT_EQ(1, rig->Radio.CarrierDetectModeSet);
        }
        commands = sent.size();
    }
}

}  // namespace

TEST(CarrierDetect, StationHitCountAcrossWindows) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"three busy windows declare, the quiet one finding 1 releases without the firmware",
         {{true, 150, true, 1, 0, -1},
          {true, 400, true, 2, 0, -1},
          {true, 150, true, 3, 1, 1},
          {true, 900, true, 3, 1, -1},
          {true, 149, true, 2, 1, -1},
          {true, 0, true, 1, 1, -1},
          {true, 10, true, 0, 0, -1},
          {true, 0, true, 0, 0, -1}}},
        {"149 false CCAs are quiet",
         {{true, 149, true, 0, 0, -1}, {true, 149, true, 0, 0, -1}, {true, 149, true, 0, 0, -1}}},
        {"busy while not connected only counts; the first busy window connected declares",
         {{true, 200, false, 1, 0, -1},
          {true, 200, false, 2, 0, -1},
          {true, 200, false, 3, 0, -1},
          {true, 200, false, 3, 0, -1},
          {true, 200, true, 3, 1, 1}}},
        {"at 2 a quiet window lowers to 1, the next one releases",
         {{true, 300, true, 1, 0, -1},
          {true, 300, true, 2, 0, -1},
          {true, 300, true, 3, 1, 1},
          {true, 0, true, 2, 1, -1},
          {true, 300, true, 3, 1, -1},
          {true, 0, true, 2, 1, -1},
          {true, 0, true, 1, 1, -1},
          {true, 0, true, 0, 0, -1}}},
        {"without the window bit the counters stay and the false CCAs are not read",
         {{true, 500, true, 1, 0, -1},
          {false, 500, true, 1, 0, -1},
          {false, 500, true, 1, 0, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("C5A1");
        Prime(rig, false);
        RunWindows(rig, c.steps);
    }
}

// Window bit clear: the false CCAs wait in the counter for the next window.
TEST(CarrierDetect, FalseCcasWaitForTheWindow) {
    AsicRig rig("C5A1");
    Prime(rig, false);
    rig->Mlme.OpStatusFlags.Or(CONNECTED);
    rig.Device().FindBehaviour<qx::sim::SimRxStatistics>()->AddFalseCca(100);
    CarrierDetectTimeoutAction(rig.Ad());   // no window
    rig.Device().FindBehaviour<qx::sim::SimRxStatistics>()->AddFalseCca(60);
    rig.Device().WriteMac32(INT_STATUS, WINDOW);
    CarrierDetectTimeoutAction(rig.Ad());
    EXPECT_EQ(1, rig->Radio.CarrierDetectHitCount);
    EXPECT_EQ(160u, rig->Chip.Asic.RxCounters.FalseCcaCount.Read());
}

// An access point stops its beacons when the carrier is declared and restarts them, with mode
// 2 to the firmware, on every quiet window that finds the count at 1 - also after a single busy
// window that declared nothing.
TEST(CarrierDetect, AccessPointBeacons) {
    AsicRig rig("C5A1");
    Prime(rig, true);
    rig.Device().WriteMac32(SYNC_CFG, 0x001F0640);
    rig.Writes().Clear();
    RunWindows(rig, {{true, 150, true, 1, 0, -1}, {true, 0, true, 0, 0, 2}});
    const std::vector<uint32_t> restarted = rig.Writes().MacValues(SYNC_CFG);
    ASSERT_FALSE(restarted.empty());
    EXPECT_NE(0u, restarted.back() & (1u << 20));   // beacon generation on
    rig.Writes().Clear();
    RunWindows(rig, {{true, 150, true, 1, 0, -1}, {true, 150, true, 2, 0, -1}, {true, 150, true, 3, 1, 1}});
    const std::vector<uint32_t> stopped = rig.Writes().MacValues(SYNC_CFG);
    ASSERT_EQ(1u, stopped.size());
    EXPECT_EQ(0u, stopped[0] & (1u << 20));
}

// Skipped whole while carrier detection is off or the adapter resets, scans, halts or is gone.
TEST(CarrierDetect, SkippedStates) {
    struct Case {
        const char* name;
        UCHAR enable;
        ULONG flag;
    };
    const Case cases[] = {
        {"disabled", 0, 0},
        {"port reset", 1, ADAPTER_FLAG_PORT_RESET},
        {"scan", 1, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS},
        {"halt", 1, ADAPTER_FLAG_HALT_IN_PROGRESS},
        {"device gone", 1, ADAPTER_FLAG_NIC_NOT_EXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("E1F6");
        Prime(rig, false);
        rig->Radio.Cfg.CarrierDetectEnable = c.enable;
        if (c.flag != 0) QXMPSetFlag(rig.Ad(), c.flag);
        rig.Device().WriteMac32(INT_STATUS, WINDOW);
        rig.Device().ClearControlLog();
        CarrierDetectTimeoutAction(rig.Ad());
        EXPECT_TRUE(rig.Device().ControlLog().empty());
        EXPECT_EQ(0, rig->Radio.CarrierDetectHitCount);
    }
}

// The status FIFO: drained on E1B3, E1D9 and the E1F6 class only, up to 16 entries or the first
// invalid one; each successful entry of id 8 costs a read of the false CCA counter.
TEST(CarrierDetect, StatusFifoDrain) {
    struct Case {
        const char* chip;
        uint32_t entry;        // what the FIFO register holds (it does not move here)
        size_t fifoReads;
        size_t extraCcaReads;  // beyond the window's
    };
    const Case cases[] = {
        {"E1B3", 0x00000000, 1, 0},   {"E1D9", 0x00000031, 16, 16}, {"E1F6", 0x00000031, 16, 16},
        {"E1F6", 0x00000011, 16, 0},  // id 8 without success
        {"E1F6", 0x00000033, 16, 0},  // success, id 9
        {"E1F6", 0x00000030, 1, 0},   // not valid
        {"C5A1", 0x00000031, 0, 0},   {"E1A4", 0x00000031, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " entry 0x" << std::hex << c.entry);
        AsicRig rig(c.chip);
        Prime(rig, false);
        rig.Device().WriteMac32(STATUS_FIFO, c.entry);
        rig.Device().WriteMac32(INT_STATUS, WINDOW);
        rig.Device().ClearControlLog();
        CarrierDetectTimeoutAction(rig.Ad());
        const bool drains = c.fifoReads != 0;
        EXPECT_EQ(drains ? 1u : 0u, MacReads(rig, 0x1798));
        EXPECT_EQ(c.fifoReads, MacReads(rig, STATUS_FIFO));
        EXPECT_EQ(1 + c.extraCcaReads, MacReads(rig, FALSE_CCA));
    }
}
