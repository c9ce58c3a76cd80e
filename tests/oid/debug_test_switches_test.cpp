// Debug port switches of the register poke: the newer map's temperature thresholds (0xA7F5) and
// receive-gain tuning mode (0xA7F7), the radio status, beacon-update and 20-MHz-only parts of
// the older chips' 0xA7F8 action word, the test-mode commands of 0xA7F0, the test switches of
// DebugCmdBase+4 and the eFuse map trace of debug command 7.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/include/byte_order.h"
#include "driver/include/ht_cap_record.h"
#include "driver/include/ht_elements.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/shared_field.h"
#include "driver/oid/oid_settings.h"
#include "driver/peer/mac_table.h"
#include "driver/usb/mcu.h"
#include "platform/trace/trace.h"
#include "tests/oid/debug_poke.h"
#include "tests/support/trace_capture.h"
#include "tests/support/usb_device_adapter.h"
#include "tests/support/usb_mcu_support.h"

namespace {

using debug_test::Poke;
using trace_test::TraceCapture;
using usbdev::DeviceAdapter;

// ---- 0xA7F5: temperature thresholds of the newer chips ----
TEST(DebugTestSwitches, ThermalThresholdsOnTheNewerMapOnly) {
    struct Case {
        const char* model;
        ULONG value;
        ULONG thresholds;   // afterwards, from 0x11 before
        ULONG register_;    // MAC 0xA7F5 afterwards
    };
    for (const Case& c : {Case{"E1A4", 0x50463C32, 0x50463C32, 0}, Case{"E1A4", 0, 0, 0},
                          Case{"C3E4", 0x50463C32, 0x11, 0x50463C32}}) {
        SCOPED_TRACE(c.model);
        DeviceAdapter ad(c.model);
        ad->TxPower.Cfg.ThermalThresholds = 0x11;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), 0xA7F5, c.value));
        EXPECT_EQ(c.thresholds, ad->TxPower.Cfg.ThermalThresholds);
        EXPECT_EQ(c.register_, ad.device().ReadMac32(0xA7F5));
    }
}

// The E1B3/E1D9 thresholds have one home, which 0xA7F5 writes; the E1F6-class threshold word of
// 0xA7FF (two thresholds in bits 16-23 and 0-7) is another field and leaves them.
TEST(DebugTestSwitches, ThermalThresholdsAndTheE1f6WordAreApart) {
    DeviceAdapter ad("E1D9");
    ad->TxPower.Cfg.ThermalThresholds = 0x11;
    ad->Cmd.Periodic.ThermalThresholdWord = 0x22;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), 0xA7F5, 0x645A555F));
    EXPECT_EQ(0x645A555Fu, ad->TxPower.Cfg.ThermalThresholds);
    EXPECT_EQ(0x22u, ad->Cmd.Periodic.ThermalThresholdWord);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), 0xA7FF, 0x00500055));
    EXPECT_EQ(0x645A555Fu, ad->TxPower.Cfg.ThermalThresholds);
    EXPECT_EQ(0x00500055u, ad->Cmd.Periodic.ThermalThresholdWord);
}

// ---- 0xA7F7: receive-gain tuning mode ----
TEST(DebugTestSwitches, ReceiveGainTuningModeFromTheModePattern) {
    struct Case {
        ULONG value;
        UCHAR mode;   // afterwards, from 7 before
    };
    const Case cases[] = {
        {0xF100, 1}, {0xF200, 2}, {0xF300, 3}, {0xF000, 0},
        {0xF400, 7},       // another pattern leaves it
        {0x7100, 7},       // bits 12-15 not all set
        {0x0001F200, 2},   // calibration bits beside the pattern do not matter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        mcu_test::McuRig rig("E1B3");
        QXMPAdapter* pAd = rig.Ad();
        pAd->Chip.HwVersion.MacGen = 2;
        pAd->NewGen.RxAgcVga.TuningMode = 7;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(pAd, 0xA7F7, c.value));
        rig.Settle();
        EXPECT_EQ(c.mode, pAd->NewGen.RxAgcVga.TuningMode);
    }
}

// ---- 0xA7F8 action word: radio status, beacon update, 20 MHz only ----
TEST(DebugTestSwitches, ActionWordSetsRadioStatusAndBeaconUpdate) {
    struct Case {
        ULONG value;
        ULONG statusAfter;   // from 7 before
        UCHAR apRunning;     // from 1 before
        UCHAR beaconUpdated; // from 0 before
    };
    const Case cases[] = {
        {0x0200, RADIO_STATUS_ON, 1, 0},                 // radio on: status unknown (0xFFFFFFFF)
        {0x0400, RADIO_STATUS_OFF_BY_REQUEST, 1, 0},     // radio off by software: 3
        {0x0201, 0xFFFFFFFF, 0, 0},                      // stop the access point, then radio on
        {0x0008, 7, 1, 1},                               // beacon rebuilt
        {0x0080, 7, 1, 0},                               // resync rebuilds too, but is no update request
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        DeviceAdapter ad("C3E4");
        ad->Oid.Cfg.RadioStatusCode = 7;
        ad->Ap.Thread.ApRunning.Write(1);
        ad->Ap.Thread.BeaconUpdated = 0;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), 0xA7F8, c.value));
        EXPECT_EQ(c.statusAfter, ad->Oid.Cfg.RadioStatusCode);
        EXPECT_EQ(c.apRunning, ad->Ap.Thread.ApRunning.Read());
        EXPECT_EQ(c.beaconUpdated, ad->Ap.Thread.BeaconUpdated);
    }
}

TEST(DebugTestSwitches, ActionWordBit15DropsFortyMegahertz) {
    for (const ULONG value : {ULONG{0x8000}, ULONG{0}}) {
        SCOPED_TRACE(value);
        DeviceAdapter ad("C3E4");
        MlmeSettings& cfg = ad->Mlme.Cfg;
        cfg.OwnHtCapability.HtCapInfo = 0xFFFF;
        cfg.CfgHt.CapBits = 0xFFFF;
        cfg.HtOperation[0] = 0xFF;
        cfg.HtOperation[1] = 0xFF;
        cfg.ChannelWidth = 1;
        cfg.Fixed20MHz = 0;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), 0xA7F8, value));
        const bool drop = value != 0;
        EXPECT_EQ(drop ? 0xFFFD : 0xFFFF, cfg.OwnHtCapability.HtCapInfo);   // bit 1: 40 MHz support
        EXPECT_EQ(drop ? 0xFFFC : 0xFFFF, cfg.CfgHt.CapBits);                // bits 0-1
        EXPECT_EQ(0xFF, cfg.HtOperation[0]);                                 // primary channel untouched
        EXPECT_EQ(drop ? 0xF8 : 0xFF, cfg.HtOperation[1]);                   // bits 0-2
        EXPECT_EQ(drop ? 0 : 1, cfg.ChannelWidth);
        EXPECT_EQ(drop ? 1 : 0, cfg.Fixed20MHz);
    }
}

// ---- 0xA7F0 test-mode commands ----
struct TestModeState {
    UCHAR manualCal;
    UCHAR phyOn;
    ULONG phyWord;
    LONG phyAdjust;
    UCHAR dequeueTrace;
    bool operator==(const TestModeState&) const = default;
};

TestModeState ReadTestMode(QXMPAdapter* pAd) {
    const TxTestOverrides& t = pAd->Data.TxDesc.Test;
    return {pAd->NewGen.Cfg.ManualCalibrationEnable, t.TxWIPhyOn, t.TxWIPhyWord, t.TxWIPhyAdjust, t.DequeueTrace};
}

constexpr TestModeState kTestModeBefore{0, 0, 0x55, 4, 0};

struct TestModeCase {
    const char* name;
    const char* model;
    UCHAR testMode;
    ULONG value;
    TestModeState after;
};

const TestModeCase kTestModeCases[] = {
    {"manual calibration on", "E1A4", 1, 0x12, {1, 0, 0x55, 4, 0}},
    {"manual calibration on and R calibration", "E1A4", 1, 0x18, {1, 0, 0x55, 4, 0}},
    {"TxWI PHY word from MAC 0xA780", "E1A4", 1, 0x0A, {0, 1, 0x00C30271, 4, 0}},
    {"adjustment up", "E1A4", 1, 0x0B, {0, 0, 0x55, 5, 0}},
    {"adjustment down", "E1A4", 1, 0x0C, {0, 0, 0x55, 3, 0}},
    {"dequeue trace", "E1A4", 1, 0x22, {0, 0, 0x55, 4, 1}},
    {"older map too (0xA7F0 is above its pseudo base)", "C3E4", 1, 0x0B, {0, 0, 0x55, 5, 0}},
    {"exact values only", "E1A4", 1, 0x0112, kTestModeBefore},
    {"not in test mode: nothing", "E1A4", 0, 0x12, kTestModeBefore},
    {"not in test mode: no override", "E1A4", 0, 0x0A, kTestModeBefore},
};

TEST(DebugTestMode, EachCommandSetsItsOwnSwitchOnlyInTestMode) {
    for (const TestModeCase& c : kTestModeCases) {
        SCOPED_TRACE(c.name);
        DeviceAdapter ad(c.model);
        ad->Sta.Cfg.ChipTestMode = c.testMode;
        ad->NewGen.Cfg.ManualCalibrationEnable = kTestModeBefore.manualCal;
        TxTestOverrides& t = ad->Data.TxDesc.Test;
        t.TxWIPhyOn = kTestModeBefore.phyOn;
        t.TxWIPhyWord = kTestModeBefore.phyWord;
        t.TxWIPhyAdjust = kTestModeBefore.phyAdjust;
        t.DequeueTrace = kTestModeBefore.dequeueTrace;
        ad.device().WriteMac32(0xA780, 0x00C30271);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), 0xA7F0, c.value));
        EXPECT_TRUE(c.after == ReadTestMode(ad.get()));
    }
}

TEST(DebugTestMode, ManualCalibrationOffClearsTheFlag) {
    DeviceAdapter ad("E1A4");
    ad->Sta.Cfg.ChipTestMode = 1;
    ad->NewGen.Cfg.ManualCalibrationEnable = 1;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), 0xA7F0, 0x13));
    EXPECT_EQ(0, ad->NewGen.Cfg.ManualCalibrationEnable);
}

struct BurstCommand {
    uint32_t id;
    uint32_t address;
    uint32_t value;
    bool operator==(const BurstCommand&) const = default;
};

TEST(DebugTestMode, BurstWriteCountsUpAndBurstReadAsksOneWord) {
    mcu_test::McuRig rig("E1A4");
    QXMPAdapter* pAd = rig.Ad();
    pAd->Sta.Cfg.ChipTestMode = 1;
    pAd->NewGen.Cfg.BurstTestValue = 0x40;
    for (const ULONG value : {ULONG{0x77}, ULONG{0x77}, ULONG{0x88}}) {
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(pAd, 0xA7F0, value));
        rig.Settle();
    }
    std::vector<BurstCommand> seen;
    for (const auto& command : rig.Mcu().Commands())
        if ((command.id == MCU_CMD_BURST_WRITE || command.id == MCU_CMD_BURST_READ) && command.payload.size() >= 8)
            seen.push_back({command.id, GetLe32(command.payload.data()), GetLe32(command.payload.data() + 4)});
    const std::vector<BurstCommand> expected = {
        {MCU_CMD_BURST_WRITE, 0x418000, 0x40},
        {MCU_CMD_BURST_WRITE, 0x418000, 0x41},
        {MCU_CMD_BURST_READ, 0x418000, 1},
    };
    EXPECT_TRUE(expected == seen);
}

// ---- DebugCmdBase+4: test switches ----
struct SwitchState {
    UCHAR periodic;
    UCHAR bbpTuning;
    UCHAR grant;
    UCHAR hardTx;
    bool piggyback;   // OpStatus bit 9
    ULONG mac1350;
    bool operator==(const SwitchState&) const = default;
};

SwitchState ReadSwitches(DeviceAdapter& ad) {
    return {ad->Mlme.Cfg.PeriodicTestSwitch, ad->Radio.Cfg.BbpTuningTestSwitch, ad->Mlme.Cfg.RdgSwitch,
            ad->Data.TxDesc.Test.HardTxTest, (ad->Mlme.OpStatusFlags.Read() & 0x200) != 0,
            ad.device().ReadMac32(0x1350)};
}

// Before every case: both test switches at 2 (neither value they take), grant and hard-transmit
// test on, bit 9 of OpStatus set, MAC 0x1350 with bits 10 and 11 set among others.
constexpr SwitchState kSwitchBefore{2, 2, 1, 1, true, 0x00000C81};

struct SwitchCase {
    const char* name;
    const char* model;
    ULONG address;
    ULONG value;
    SwitchState after;
};

const SwitchCase kSwitchCases[] = {
    {"periodic test on", "C3E4", 0x77F4, 0x31, {1, 2, 0, 1, true, 0x481}},
    {"periodic test off", "C3E4", 0x77F4, 0x32, {0, 2, 0, 1, true, 0x481}},
    {"BBP tuning test on", "C3E4", 0x77F4, 0x33, {2, 1, 0, 1, true, 0x481}},
    {"BBP tuning test off, low byte only", "C3E4", 0x77F4, 0x0534, {2, 0, 0, 1, true, 0x481}},
    {"reverse-direction grant", "C3E4", 0x77F4, 0x11, {2, 2, 1, 0, false, 0xC81}},
    {"hard-transmit test", "C3E4", 0x77F4, 0x21, {2, 2, 0, 1, false, 0x481}},
    {"both off", "C3E4", 0x77F4, 0x01, {2, 2, 0, 0, false, 0x481}},
    {"any other value: grant off", "C3E4", 0x77F4, 0x1011, {2, 2, 0, 1, true, 0x481}},
    // On the newer map 0xA7F4 is the receive-gain threshold and 0x77F4 a plain register.
    {"newer map: nothing", "E1A4", 0xA7F4, 0x11, kSwitchBefore},
};

TEST(DebugTestSwitches, GroupFourSetsTheTestSwitchesAndTheirMacBits) {
    for (const SwitchCase& c : kSwitchCases) {
        SCOPED_TRACE(c.name);
        DeviceAdapter ad(c.model);
        ad->Mlme.Cfg.PeriodicTestSwitch = kSwitchBefore.periodic;
        ad->Radio.Cfg.BbpTuningTestSwitch = kSwitchBefore.bbpTuning;
        ad->Mlme.Cfg.RdgSwitch = kSwitchBefore.grant;
        ad->Data.TxDesc.Test.HardTxTest = kSwitchBefore.hardTx;
        ad->Mlme.OpStatusFlags.Or(ULONG{0x200});
        ad.device().WriteMac32(0x1350, kSwitchBefore.mac1350);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), c.address, c.value));
        const SwitchState after = ReadSwitches(ad);
        EXPECT_TRUE(c.after == after) << std::hex << "0x1350 = 0x" << after.mac1350;
    }
}

// ---- Debug command low byte 0x21: back to the private table's start row ----
TEST(DebugFixedRate, LowByte21RestoresTheStartRowAndKeepsRateAdaptationOn) {
    // 0xF821: bits 11-15 set as well; the restore ends the request before the PAPE change and
    // before the width, mode, STBC and short-GI steps.
    for (const ULONG value : {ULONG{0x1021}, ULONG{0xF821}, ULONG{0x0102F821}}) {
        SCOPED_TRACE(value);
        DeviceAdapter ad("C3E4");
        QXMPAdapter* pAd = ad.get();
        PhyCfg* tx = &pAd->Rate.Cfg.HtTxPhy;
        MacTableEntry& entry = pAd->Ap.MacTab.Content[STATION_AP_WCID];
        pAd->Rate.Cfg.AutoRateSwitch = 0;
        entry.RateAdapt.RowIndex = 0;
        for (PhyCfg* phy : {tx, &entry.HTPhyMode}) {
            WRITE_PHY_CFG_MODE(pAd, phy, PHYCFG_MODE_HTMIX);
            WRITE_PHY_CFG_MCS(pAd, phy, 7);
            WRITE_PHY_CFG_BW(pAd, phy, 1);
            WRITE_PHY_CFG_SHORT_GI(pAd, phy, 1);
        }
        TraceCapture trace(qx::trace::ALL_FLAGS, TRACE_LEVEL_VERBOSE);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(pAd, 0x77F0, value));
        // The private table starts at row 5, whose MCS is 5.
        EXPECT_EQ(5, entry.RateAdapt.RowIndex);
        for (PhyCfg* phy : {tx, &entry.HTPhyMode}) {
            EXPECT_EQ(5u, READ_PHY_CFG_MCS(pAd, phy));
            EXPECT_EQ(ULONG{PHYCFG_MODE_HTMIX}, READ_PHY_CFG_MODE(pAd, phy));
            EXPECT_EQ(1u, READ_PHY_CFG_BW(pAd, phy));
            EXPECT_EQ(1u, READ_PHY_CFG_SHORT_GI(pAd, phy));
        }
        EXPECT_EQ(1, pAd->Rate.Cfg.AutoRateSwitch);
        EXPECT_FALSE(trace.Any("MCS 1 -> 2"));
    }
}

TEST(DebugFixedRate, NewerMapPostedPapeAddressTakesOnlyThePapeChange) {
    // 0x77F0 lies below the newer map's pseudo base: its low byte 0x21 restores nothing there.
    DeviceAdapter ad("E1A4");
    QXMPAdapter* pAd = ad.get();
    MacTableEntry& entry = pAd->Ap.MacTab.Content[STATION_AP_WCID];
    entry.RateAdapt.RowIndex = 2;
    pAd->Rate.Cfg.AutoRateSwitch = 0;
    WRITE_PHY_CFG_MCS(pAd, &pAd->Rate.Cfg.HtTxPhy, 7);
    TraceCapture trace(qx::trace::ALL_FLAGS, TRACE_LEVEL_VERBOSE);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(pAd, 0x77F0, 0x0102F821));
    EXPECT_TRUE(trace.Any("MCS 1 -> 2"));
    EXPECT_EQ(2, entry.RateAdapt.RowIndex);
    EXPECT_EQ(7u, READ_PHY_CFG_MCS(pAd, &pAd->Rate.Cfg.HtTxPhy));
    EXPECT_EQ(0, pAd->Rate.Cfg.AutoRateSwitch);
    EXPECT_EQ(0x0102F821u, ad.device().ReadMac32(0x77F0));
}

// ---- Debug command 7: the eFuse block map for the trace ----
TEST(DebugCommand, EfuseMapTraceReadsEveryWordPastTheDataBlocks) {
    struct Case {
        const char* model;
        UCHAR efuseMode;
        ULONG value;
        size_t words;
    };
    for (const Case& c : {Case{"C8F1", 1, 7, 8}, Case{"C8F1", 0, 7, 0}, Case{"C3E4", 1, 7, 0},
                          Case{"C8F1", 1, 0x107, 0}}) {
        SCOPED_TRACE(std::string(c.model) + " value " + std::to_string(c.value));
        DeviceAdapter ad(c.model);
        ad->Chip.EepromSettings.EfuseModeFlag = c.efuseMode;
        ad->Usb.Efuse.EfuseDataSize = 0x1D0;
        ad->Usb.Efuse.EfuseMapEnd = 0x1E0;
        std::vector<std::string> lines;
        {
            TraceCapture capture(qx::trace::ALL_FLAGS, TRACE_LEVEL_VERBOSE);
            EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), 0x77F0, c.value));
            lines = qx::trace::CapturedTraceLines();
        }
        std::vector<std::string> offsets;
        for (const auto& line : lines) {
            const auto at = line.find("eFuse 0x");
            if (at != std::string::npos) offsets.push_back(line.substr(at + 6, 5));
        }
        const std::vector<std::string> all = {"0x1d0", "0x1d2", "0x1d4", "0x1d6",
                                              "0x1d8", "0x1da", "0x1dc", "0x1de"};
        EXPECT_EQ(c.words == 0 ? std::vector<std::string>{} : all, offsets);
    }
}

}  // namespace
