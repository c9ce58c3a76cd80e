// The soft access point's rate adaptation: the 500 ms pass and the quick re-check on plain
// tables, and the AGSv2 and AGS variants on AGS tables. The stations are 11b/g/n stations
// with one HT stream; on the older chip they get the one-stream b/g/n table:
//   row 0-2 CCK 0-2, 3 OFDM 0, 4-6 HT MCS 0-2 (20/40), 7-9 MCS 3-5 (15/30), 10 MCS 6 (10/25),
//   11 MCS 7 (10/25), 12 MCS 7 short GI; initial row 10;
// on the newer chips and C8F1 the one-stream AGS table at 2.4 GHz:
//   row 0-1 CCK 0-1, 2-4 HT MCS 0-2 (20/40), 5-7 MCS 3-5 (15/30), 8 MCS 6 (10/25), 9 MCS 7,
//   10 MCS 7 short GI; each row's down row the one below, its up-candidate the one above;
//   initial row 8.
// (good/bad PER percentages; from -64 dBm on HT rows both grow by half.) Expected rows are
// worked out by hand from these values and the rules of the adaptation.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/ap/ap_rate_ags.h"
#include "driver/ap/ap_rate_switching.h"
#include "driver/cmd/cmd_handlers.h"
#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/peer/mac_table.h"
#include "tests/support/rate_sets_support.h"

using namespace rate_sets_test;

namespace {

constexpr ULONG RETRY_HIGH = 0x8000;
constexpr ULONG WCID = 2, OTHER_WCID = 3;

struct Sample {
    ULONG success, retry, fail;
    ULONG first() const { return fail; }
    ULONG second() const { return success | retry << 16; }
};

// 100 frames by PER.
constexpr Sample PER0 = {100, 0, 0}, PER5 = {95, 0, 5}, PER10 = {90, 0, 10}, PER15 = {85, 0, 15},
                 PER20 = {80, 0, 20}, PER25 = {75, 0, 25}, PER30 = {70, 0, 30}, PER60 = {40, 0, 60},
                 PER100 = {0, 0, 100}, FEW = {8, 0, 2};

class ApRateRig {
public:
    explicit ApRateRig(const char* chip) : rig_(chip) {
        QXMPAdapter* a = Ad();
        a->Ap.OpMode.Write(OP_MODE_SOFT_AP);
        a->Mlme.OpStatusFlags.Write(AUTO_TX_RATE);
        a->Rate.Cfg.ForcedTableEnable = 0;
        a->Rate.Cfg.LimitedTableCfg = 0;
        a->Rate.Cfg.AutoRateSwitch = 1;
        a->Rate.Cfg.ProhibitTkipOnHt = 0;
        a->Chip.EepromSettings.RfIcType = 0;
        a->Chip.EepromSettings.EfuseBoardId = 0;
        a->Chip.EepromSettings.NicConfig1Clean = 0;
        a->Chip.EepromSettings.NicConfig2 = 0xF2;
        a->Security.Cfg.EncryptionStatus.Write(1);
        a->Sta.Cfg.Channel.Write(1);
        a->Radio.TunedChannel.Write(1);
        a->Mlme.Cfg.RdgCapable = 0;
        SetPaths(1);
        SetRssi(-70);
        for (MacTableEntry& e : a->Ap.MacTab.Content) e.ValidAsClient = 0;
        PeriodicWorkBlock& p = a->Cmd.Periodic;
        std::fill(std::begin(p.RateTxSecondCount), std::end(p.RateTxSecondCount), 0u);
        std::fill(std::begin(p.RateTxLastSecondCount), std::end(p.RateTxLastSecondCount), 0u);
        p.RateTxLastSecondCount[0] = 100;
        p.TxStatPrevInterval = 500;
        p.TxStatInterval = 100;
        p.ApQuickCheckRequest = 0;
        a->Mlme.OpStatusFlags.Or(RETRY_HIGH);
    }
    QXMPAdapter* Ad() { return rig_.Ad(); }
    void SetPaths(ULONG paths) {
        USHORT& w = Ad()->Chip.EepromSettings.AntennaWord;
        w = static_cast<USHORT>((w & ~0xFF) | paths << 4 | paths);
    }
    void SetRssi(CHAR rssi) {
        for (Shared<CHAR>& avg : Ad()->Ap.Rx.Signal.AvgRssi) avg.Write(rssi);
    }
    // An associated 11b/g/n one-stream station at `row`, sending at that row's MCS and mode.
    MacTableEntry& Station(ULONG wcid, UCHAR row, ULONG mode, ULONG mcs) {
        MacTableEntry& e = Ad()->Ap.MacTab.Content[wcid];
        e.ValidAsClient = 1;
        e.Sst = SST_ASSOC;
        e.CckRateHold = 0;
        e.RateAdapt = {};
        e.RateAdapt.RowIndex = row;
        e.SupportedRatesLen = 12;
        e.HtCapability.McsSet[0] = 0xFF;
        e.HtCapability.McsSet[1] = 0;
        e.MaxHTPhyMode.Word = rig_.Enc({HTMIX, 7, BW20});
        e.HTPhyMode.Word = rig_.Enc({mode, mcs, BW20});
        return e;
    }
    ULONG Mcs(const MacTableEntry& e) { return READ_PHY_CFG_MCS(Ad(), &e.HTPhyMode); }
    ULONG Mode(const MacTableEntry& e) { return READ_PHY_CFG_MODE(Ad(), &e.HTPhyMode); }
    void Periodic(const Sample& s) { ApMlmeDynamicTxRateSwitching(Ad(), s.first(), s.second()); }
    void Quick(const Sample& s) { ApQuickResponeForRateUpExec(Ad(), s.first(), s.second()); }
    ULONG Mac(USHORT reg) { return rig_.Asic().Device().ReadMac32(reg); }
    void SetMac(USHORT reg, ULONG value) { rig_.Asic().Device().WriteMac32(reg, value); }

private:
    RateRig rig_;
};

// HT MCS (CCK/OFDM rows: their legacy MCS) and mode of the b/g/n table's rows.
constexpr ULONG BGN_MCS[13] = {0, 1, 2, 0, 0, 1, 2, 3, 4, 5, 6, 7, 7};
constexpr ULONG BGN_MODE[13] = {CCK, CCK, CCK, OFDM, HTMIX, HTMIX, HTMIX, HTMIX, HTMIX, HTMIX, HTMIX, HTMIX, HTMIX};

TEST(ApRateSwitching, PlainPeriodDecisions) {
    struct Case {
        const char* what;
        Sample sample;
        CHAR rssi;
        UCHAR cur;
        USHORT holdUp;
        UCHAR upDelay;
        UCHAR next;
        UCHAR lastAction;
    } cases[] = {
        {"bad period at MCS 4 goes down", PER30, -70, 8, 0, 0, 7, RATE_ACTION_DOWN},
        {"PER between 15 and 30 stays", PER20, -70, 8, 0, 0, 8, RATE_ACTION_NONE},
        {"good period goes up", PER10, -70, 8, 0, 0, 9, RATE_ACTION_UP},
        {"good period, up row held twice, stays", PER10, -70, 8, 2, 0, 8, RATE_ACTION_NONE},
        {"good period spends the up penalty first", PER10, -70, 8, 1, 1, 8, RATE_ACTION_NONE},
        {"from -64 dBm PER 30 is between 22 and 45", PER30, -64, 8, 0, 0, 8, RATE_ACTION_NONE},
        {"at -65 dBm PER 30 is bad", PER30, -65, 8, 0, 0, 7, RATE_ACTION_DOWN},
        {"the top row only goes down", PER0, -70, 12, 0, 0, 12, RATE_ACTION_NONE},
        {"row 0: a bad period still goes up", PER60, -70, 0, 0, 0, 1, RATE_ACTION_UP},
    };
    for (const auto& c : cases) {
        ApRateRig rig("C5A1");
        rig.SetRssi(c.rssi);
        MacTableEntry& e = rig.Station(WCID, c.cur, BGN_MODE[c.cur], BGN_MCS[c.cur]);
        e.RateAdapt.HoldCount[std::min<UCHAR>(c.cur + 1, 12)] = c.holdUp;
        e.RateAdapt.UpDelay = c.upDelay;
        rig.Periodic(c.sample);
        EXPECT_EQ(e.RateAdapt.RowIndex, c.next) << c.what;
        EXPECT_EQ(e.RateAdapt.LastAction, c.lastAction) << c.what;
        EXPECT_EQ(e.RateAdapt.LastPeriodSuccess, c.sample.success) << c.what;
        EXPECT_EQ(rig.Mcs(e), BGN_MCS[c.next]) << c.what;
        EXPECT_EQ(rig.Mode(e), BGN_MODE[c.next]) << c.what;
        EXPECT_EQ(rig.Ad()->Cmd.Periodic.ApQuickCheckRequest, c.next != c.cur ? 1 : 0) << c.what;
        if (c.lastAction == RATE_ACTION_DOWN) EXPECT_EQ(e.RateAdapt.HoldCount[c.cur], 4) << c.what;
    }
}

TEST(ApRateSwitching, PlainStepsClearTheirHistory) {
    ApRateRig rig("C5A1");
    MacTableEntry& e = rig.Station(WCID, 8, HTMIX, 4);
    e.RateAdapt.HoldCount[3] = 3;
    e.RateAdapt.RowPer[3] = 40;
    e.RateAdapt.StablePeriods = 5;
    rig.Periodic(PER10);   // up: every hold count and PER forgotten
    EXPECT_EQ(e.RateAdapt.RowIndex, 9);
    EXPECT_EQ(e.RateAdapt.HoldCount[3], 0);
    EXPECT_EQ(e.RateAdapt.RowPer[3], 0);
    EXPECT_EQ(e.RateAdapt.StablePeriods, 0u);
    e.RateAdapt.HoldCount[3] = 3;
    e.RateAdapt.HoldCount[8] = 2;
    e.RateAdapt.RowPer[8] = 33;
    rig.Periodic(PER30);   // down to 8: only the new row's history goes
    EXPECT_EQ(e.RateAdapt.RowIndex, 8);
    EXPECT_EQ(e.RateAdapt.HoldCount[9], 4);
    EXPECT_EQ(e.RateAdapt.RowPer[9], 30);
    EXPECT_EQ(e.RateAdapt.HoldCount[8], 0);
    EXPECT_EQ(e.RateAdapt.RowPer[8], 0);
    EXPECT_EQ(e.RateAdapt.HoldCount[3], 3);
    EXPECT_EQ(e.RateAdapt.PrevAction, RATE_ACTION_UP);
}

TEST(ApRateSwitching, PlainPassWhoTakesPart) {
    {
        ApRateRig rig("C5A1");   // the fixed CCK rate of admission keeps its station out
        MacTableEntry& held = rig.Station(WCID, 8, HTMIX, 4);
        held.CckRateHold = 1;
        MacTableEntry& other = rig.Station(OTHER_WCID, 8, HTMIX, 4);
        rig.Periodic(PER30);
        EXPECT_EQ(held.RateAdapt.RowIndex, 8);
        EXPECT_EQ(other.RateAdapt.RowIndex, 7);
    }
    {
        ApRateRig rig("C5A1");   // authenticated, not associated
        MacTableEntry& e = rig.Station(WCID, 8, HTMIX, 4);
        e.Sst = SST_AUTH;
        rig.Periodic(PER30);
        EXPECT_EQ(e.RateAdapt.RowIndex, 8);
    }
    {
        ApRateRig rig("C5A1");   // fixed rate: the pass ends at the first station
        rig.Ad()->Rate.Cfg.AutoRateSwitch = 0;
        MacTableEntry& e = rig.Station(WCID, 8, HTMIX, 4);
        rig.Periodic(PER30);
        EXPECT_EQ(e.RateAdapt.RowIndex, 8);
        EXPECT_EQ(e.RateAdapt.HoldCount[8], 0);
    }
    {
        ApRateRig rig("C5A1");   // a transmit MCS off its row restarts at the initial row
        MacTableEntry& e = rig.Station(WCID, 5, HTMIX, 7);
        rig.Periodic(PER30);
        EXPECT_EQ(e.RateAdapt.RowIndex, 10);
        EXPECT_EQ(rig.Mcs(e), 6u);
        EXPECT_EQ(e.RateAdapt.HoldCount[5], 0);
    }
    {
        ApRateRig rig("C5A1");   // a row past the table restarts at the initial row
        MacTableEntry& e = rig.Station(WCID, 20, HTMIX, 7);
        rig.Periodic(PER30);
        EXPECT_EQ(e.RateAdapt.RowIndex, 10);
        EXPECT_EQ(rig.Mcs(e), 6u);
        rig.Quick(PER30);
        EXPECT_EQ(e.RateAdapt.RowIndex, 10);
    }
}

TEST(ApRateSwitching, PlainLowTrafficChoosesByRssi) {
    struct Case {
        CHAR rssi;
        UCHAR row;   // one-stream lines, offset 5 at 2.4 GHz without external amplifier
    } cases[] = {{-66, 11}, {-67, 10}, {-68, 10}, {-69, 9}, {-71, 9}, {-73, 8}, {-75, 7}, {-77, 6}, {-80, 5}, {-90, 4}};
    for (const auto& c : cases) {
        ApRateRig rig("C5A1");
        rig.SetRssi(c.rssi);
        MacTableEntry& e = rig.Station(WCID, 8, HTMIX, 4);
        e.RateAdapt.HoldCount[2] = 4;
        rig.Periodic(FEW);
        EXPECT_EQ(e.RateAdapt.RowIndex, c.row) << int(c.rssi);
        EXPECT_EQ(rig.Mcs(e), BGN_MCS[c.row]) << int(c.rssi);
        EXPECT_EQ(e.RateAdapt.RssiChosen, 1) << int(c.rssi);
        EXPECT_EQ(e.RateAdapt.HoldCount[2], 0) << int(c.rssi);
    }
    // The next busy period only clears the mark, and the stations after it wait.
    ApRateRig rig("C5A1");
    MacTableEntry& first = rig.Station(WCID, 8, HTMIX, 4);
    first.RateAdapt.RssiChosen = 1;
    first.RateAdapt.LastAction = RATE_ACTION_UP;
    MacTableEntry& second = rig.Station(OTHER_WCID, 8, HTMIX, 4);
    rig.Periodic(PER30);
    EXPECT_EQ(first.RateAdapt.RssiChosen, 0);
    EXPECT_EQ(first.RateAdapt.LastAction, RATE_ACTION_NONE);
    EXPECT_EQ(first.RateAdapt.RowIndex, 8);
    EXPECT_EQ(second.RateAdapt.RowIndex, 8);
    // 16 frames in the second decide by PER.
    ApRateRig busy("C5A1");
    MacTableEntry& e = busy.Station(WCID, 8, HTMIX, 4);
    busy.Periodic({11, 0, 5});
    EXPECT_EQ(e.RateAdapt.RowIndex, 7);
}

TEST(ApRateSwitching, RetryLimitsAtFullPer) {
    ApRateRig rig("C5A1");
    rig.SetMac(MAC_REG_TX_RETRY_CFG, 0xABCD1F1F);
    rig.Periodic(PER100);
    EXPECT_EQ(rig.Mac(MAC_REG_TX_RETRY_CFG), 0xABCD0000u);
    EXPECT_EQ(rig.Ad()->Mlme.OpStatusFlags.Read() & RETRY_HIGH, 0u);
    rig.Periodic({0, 0, 0});   // nothing sent: nothing written
    EXPECT_EQ(rig.Mac(MAC_REG_TX_RETRY_CFG), 0xABCD0000u);
    rig.Quick(PER10);          // only the periodic pass restores them
    EXPECT_EQ(rig.Mac(MAC_REG_TX_RETRY_CFG), 0xABCD0000u);
    rig.Periodic(PER10);
    EXPECT_EQ(rig.Mac(MAC_REG_TX_RETRY_CFG), 0xABCD1F1Fu);
    EXPECT_NE(rig.Ad()->Mlme.OpStatusFlags.Read() & RETRY_HIGH, 0u);
    rig.SetMac(MAC_REG_TX_RETRY_CFG, 0xABCD0707);
    rig.Periodic(PER10);       // once
    EXPECT_EQ(rig.Mac(MAC_REG_TX_RETRY_CFG), 0xABCD0707u);
}

TEST(ApRateSwitching, PlainQuickRecheck) {
    struct Case {
        const char* what;
        UCHAR lastAction;
        UCHAR cur;
        Sample sample;
        ULONG lastSecond;   // frames of the last second
        UCHAR next;
        USHORT holdCur;
    } cases[] = {
        // Ratio 500 / 100 = 5; the last period had 100 successes.
        {"up-step without gain is taken back", RATE_ACTION_UP, 9, {20, 0, 5}, 100, 8, 4},
        {"up-step at PER 0 stays", RATE_ACTION_UP, 9, {20, 0, 0}, 100, 9, 0},
        {"up-step with gain stays", RATE_ACTION_UP, 9, {30, 5, 0}, 100, 9, 0},
        {"down-step at PER 60 stays down", RATE_ACTION_DOWN, 7, {40, 0, 60}, 100, 7, 4},
        {"down-step without gain goes back up", RATE_ACTION_DOWN, 7, {16, 0, 4}, 100, 8, 0},
        {"little traffic takes an up-step back", RATE_ACTION_UP, 9, {30, 5, 0}, 15, 8, 4},
        {"little traffic takes a down-step back", RATE_ACTION_DOWN, 7, {16, 0, 4}, 15, 8, 0},
        {"no step: nothing", RATE_ACTION_NONE, 9, {20, 0, 5}, 100, 9, 0},
    };
    for (const auto& c : cases) {
        ApRateRig rig("C5A1");
        rig.Ad()->Cmd.Periodic.RateTxLastSecondCount[0] = c.lastSecond;
        rig.Ad()->Cmd.Periodic.ApQuickCheckRequest = 1;
        MacTableEntry& e = rig.Station(WCID, c.cur, HTMIX, BGN_MCS[c.cur]);
        e.RateAdapt.LastAction = c.lastAction;
        e.RateAdapt.LastPeriodSuccess = 100;
        rig.Quick(c.sample);
        EXPECT_EQ(e.RateAdapt.RowIndex, c.next) << c.what;
        EXPECT_EQ(e.RateAdapt.HoldCount[c.cur], c.holdCur) << c.what;
        EXPECT_EQ(rig.Mcs(e), BGN_MCS[c.next]) << c.what;
        EXPECT_EQ(e.RateAdapt.LastAction, c.lastAction) << c.what;
        EXPECT_EQ(rig.Ad()->Cmd.Periodic.ApQuickCheckRequest, 0) << c.what;
    }
    // A sampling interval shorter than the re-check's gives ratio 0: a step is taken back
    // unless PER is 0.
    ApRateRig rig("C5A1");
    rig.Ad()->Cmd.Periodic.TxStatPrevInterval = 50;
    MacTableEntry& e = rig.Station(WCID, 9, HTMIX, 5);
    e.RateAdapt.LastAction = RATE_ACTION_UP;
    rig.Quick({900, 0, 100});
    EXPECT_EQ(e.RateAdapt.RowIndex, 8);
}

TEST(ApRateSwitching, ASampleInTheSameMillisecondCountsNothing) {
    // The counters were read this millisecond already: the fifth tick's pass gets no sample,
    // not the last one again.
    ApRateRig rig("C5A1");
    QXMPAdapter* a = rig.Ad();
    MacTableEntry& e = rig.Station(WCID, 8, HTMIX, 4);
    PeriodicWorkBlock& p = a->Cmd.Periodic;
    ULONG now = 0;
    NdisGetSystemUpTime(&now);
    p.TxStatSampleTime = now;
    p.TxStatFirst = 30;                  // the last sample: 30 failures, 70 successes
    p.TxStatSecond = 70;
    p.PeriodicTickCount.Write(5);
    ApAdaptTxRate(a);
    EXPECT_EQ(p.RateTxSecondCount[TX_COUNT_SUCCESS], 0u);
    EXPECT_EQ(p.RateTxSecondCount[TX_COUNT_FAIL], 0u);
    // No traffic: the row is chosen by RSSI (-70 dBm: MCS 5), not judged bad at PER 30.
    EXPECT_EQ(e.RateAdapt.RowIndex, 9);
    EXPECT_EQ(e.RateAdapt.HoldCount[8], 0);
}

// ---- AGS tables ----

constexpr ULONG AGS1_MCS[11] = {0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 7};
constexpr ULONG AGS1_MODE[11] = {CCK, CCK, HTMIX, HTMIX, HTMIX, HTMIX, HTMIX, HTMIX, HTMIX, HTMIX, HTMIX};

TEST(ApRateSwitchingAgs, PeriodDecisionsOnBothVariants) {
    struct Case {
        const char* what;
        const char* chip;
        Sample sample;
        UCHAR cur;
        UCHAR selector;
        USHORT holdUp;
        UCHAR next;
        UCHAR lastAction;
    } cases[] = {
        {"AGSv2: bad period goes to the down row", "E1F6", PER25, 8, 0, 0, 7, RATE_ACTION_DOWN},
        {"AGSv2: good period goes to the candidate", "E1F6", PER10, 8, 0, 0, 9, RATE_ACTION_UP},
        {"AGSv2: candidate held (named three times, it loses 3)", "E1F6", PER10, 8, 0, 4, 8, RATE_ACTION_NONE},
        {"AGSv2: candidate held twice is freed", "E1F6", PER10, 8, 0, 2, 9, RATE_ACTION_UP},
        {"AGSv2: between the thresholds stays", "E1F6", PER15, 8, 1, 0, 8, RATE_ACTION_NONE},
        {"AGS: bad period goes to the down row", "C8F1", PER25, 8, 0, 0, 7, RATE_ACTION_DOWN},
        {"AGS: between the thresholds with a selected candidate decides", "C8F1", PER15, 8, 1, 0, 9,
         RATE_ACTION_UP},
        {"AGS: between the thresholds without a selector stays", "C8F1", PER15, 8, 0, 1, 8, RATE_ACTION_NONE},
    };
    for (const auto& c : cases) {
        ApRateRig rig(c.chip);
        MacTableEntry& e = rig.Station(WCID, c.cur, AGS1_MODE[c.cur], AGS1_MCS[c.cur]);
        e.RateAdapt.AgsSelector = c.selector;
        e.RateAdapt.HoldCount[c.cur + 1] = c.holdUp;
        rig.Periodic(c.sample);
        EXPECT_EQ(e.RateAdapt.RowIndex, c.next) << c.what;
        EXPECT_EQ(e.RateAdapt.LastAction, c.lastAction) << c.what;
        EXPECT_EQ(rig.Mcs(e), AGS1_MCS[c.next]) << c.what;
        EXPECT_EQ(rig.Ad()->Cmd.Periodic.ApQuickCheckRequest, c.next != c.cur ? 1 : 0) << c.what;
        EXPECT_EQ(rig.Ad()->Cmd.Periodic.StaQuickCheckRequest, 0) << c.what;
        if (c.next != c.cur) EXPECT_EQ(e.RateAdapt.AgsPrevRow, c.cur) << c.what;
        if (c.lastAction == RATE_ACTION_DOWN) EXPECT_EQ(e.RateAdapt.HoldCount[c.cur], 8) << c.what;
    }
}

TEST(ApRateSwitchingAgs, LowTrafficChoosesByRssi) {
    struct Case {
        const char* chip;
        CHAR rssi;
        UCHAR row;
    } cases[] = {
        // One-stream lines; AGSv2 adds the 20 MHz offset 0. MCS 7's last row is row 10.
        {"E1F6", -70, 10}, {"E1F6", -71, 8}, {"E1F6", -75, 7}, {"E1F6", -88, 3}, {"E1F6", -89, 2},
        {"C8F1", -70, 10}, {"C8F1", -77, 6}, {"C8F1", -95, 2},
    };
    for (const auto& c : cases) {
        ApRateRig rig(c.chip);
        rig.SetRssi(c.rssi);
        MacTableEntry& e = rig.Station(WCID, 8, HTMIX, 6);
        rig.Periodic(FEW);
        EXPECT_EQ(e.RateAdapt.RowIndex, c.row) << c.chip << " " << int(c.rssi);
        EXPECT_EQ(e.RateAdapt.AgsPrevRow, 8) << c.chip;
        EXPECT_EQ(e.RateAdapt.AgsSelector, 1) << c.chip;
        EXPECT_EQ(e.RateAdapt.RssiChosen, 1) << c.chip;
        EXPECT_EQ(rig.Mcs(e), AGS1_MCS[c.row]) << c.chip;
    }
}

TEST(ApRateSwitchingAgs, ARowPastTheTableRestartsAtTheInitialRow) {
    for (const char* chip : {"E1F6", "C8F1"}) {
        ApRateRig rig(chip);
        MacTableEntry& e = rig.Station(WCID, 20, HTMIX, 7);
        rig.Periodic(PER30);
        EXPECT_EQ(e.RateAdapt.RowIndex, 8) << chip;
        EXPECT_EQ(rig.Mcs(e), 6u) << chip;
        EXPECT_EQ(e.RateAdapt.HoldCount[8], 0) << chip;
        e.RateAdapt.RowIndex = 20;
        rig.Quick(PER30);
        EXPECT_EQ(e.RateAdapt.RowIndex, 8) << chip;
    }
}

TEST(ApRateSwitchingAgs, FixedRateTakesTheConfiguredWord) {
    ApRateRig rig("E1F6");
    rig.SetPaths(2);
    rig.Ad()->Rate.Cfg.AutoRateSwitch = 0;
    // Fixed mode 2 (CCK), MCS 3, STBC asked.
    rig.Ad()->Rate.Cfg.HtTransmitSetting.Write(2u << 18 | 3u << 4 | 0x8000);
    MacTableEntry& e = rig.Station(WCID, 8, HTMIX, 6);
    rig.Periodic(PER30);
    EXPECT_EQ(rig.Mode(e), CCK);
    EXPECT_EQ(rig.Mcs(e), 3u);
    EXPECT_EQ(READ_PHY_CFG_STBC(rig.Ad(), &e.HTPhyMode), 1u);
    EXPECT_EQ(e.RateAdapt.RowIndex, 8);
    // Fixed mode 1 leaves MCS and mode; STBC goes for an MCS above 7.
    rig.Ad()->Rate.Cfg.HtTransmitSetting.Write(1u << 18 | 5u << 4);
    e.HTPhyMode.Word = 0;
    WRITE_PHY_CFG_MODE(rig.Ad(), &e.HTPhyMode, HTMIX);
    WRITE_PHY_CFG_MCS(rig.Ad(), &e.HTPhyMode, 9);
    WRITE_PHY_CFG_STBC(rig.Ad(), &e.HTPhyMode, 1);
    rig.Periodic(PER30);
    EXPECT_EQ(rig.Mode(e), HTMIX);
    EXPECT_EQ(rig.Mcs(e), 9u);
    EXPECT_EQ(READ_PHY_CFG_STBC(rig.Ad(), &e.HTPhyMode), 0u);
}

TEST(ApRateSwitchingAgs, QuickRecheckAfterAnUpStep) {
    struct Case {
        const char* what;
        const char* chip;
        Sample sample;
        UCHAR next;
        USHORT holdCur;
    } cases[] = {
        // Row 9 (MCS 7) at -70 dBm: TrainDown 25.
        {"AGSv2: PER at the bad threshold keeps the step", "E1F6", PER25, 9, 0},
        {"AGSv2: PER above it takes the step back", "E1F6", {74, 0, 26}, 8, 8},
        // AGS: kept when LastPeriodTxOk + 2 < successes x 4 (a step the period before).
        {"AGS: throughput rose", "C8F1", {30, 0, 0}, 9, 0},
        {"AGS: throughput did not rise", "C8F1", {25, 0, 0}, 8, 8},
    };
    for (const auto& c : cases) {
        ApRateRig rig(c.chip);
        rig.Ad()->Cmd.Periodic.ApQuickCheckRequest = 1;
        MacTableEntry& e = rig.Station(WCID, 9, HTMIX, 7);
        e.RateAdapt.LastAction = RATE_ACTION_UP;
        e.RateAdapt.PrevAction = RATE_ACTION_UP;
        e.RateAdapt.AgsPrevRow = 8;
        e.RateAdapt.LastPeriodSuccess = 100;
        e.RateAdapt.HoldCount[4] = 3;
        rig.Quick(c.sample);
        EXPECT_EQ(e.RateAdapt.RowIndex, c.next) << c.what;
        EXPECT_EQ(e.RateAdapt.HoldCount[9], c.holdCur) << c.what;
        EXPECT_EQ(rig.Mcs(e), AGS1_MCS[c.next]) << c.what;
        EXPECT_EQ(rig.Ad()->Cmd.Periodic.ApQuickCheckRequest, 0) << c.what;
        if (c.next == 9) {
            EXPECT_EQ(e.RateAdapt.HoldCount[4], 0) << c.what;   // a kept step clears every hold
            EXPECT_EQ(e.RateAdapt.AgsSelector, 1) << c.what;
        }
    }
}

}  // namespace
