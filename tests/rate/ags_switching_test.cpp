// AGS rate switching of chip C8F1, driven entry by entry with hand-made samples.
// RateTableAgsHt2S: 0-1 CCK 0-1 (30/50, 20/40), 2-6 HT MCS 0-4, 7-11 MCS 11-15, 12 MCS 15
//   short GI; good/bad PER 20/40 for rows 1-4, 15/30 for 5-9, 10/25 for 10-12; row n steps
//   down to n-1 and up to n+1 (up3/up2/up1), except rows 6 to 11, whose up1 is the row
//   itself, and row 12 (12/12/12).
// RateTableAgsHt1S: 0-1 CCK 0-1, 2-9 HT MCS 0-7, 10 MCS 7 short GI.
// RateTableAgsHt3S: ... 12-14 MCS 21-23, 15 MCS 23 short GI.
#include <gtest/gtest.h>

#include "driver/include/adapter.h"
#include "driver/include/phy_cfg.h"
#include "driver/peer/mac_table.h"
#include "driver/rate/ags_switching.h"
#include "driver/rate/rate_switch_tables.h"
#include "tests/support/rate_sets_support.h"

using namespace rate_sets_test;

namespace {

// Feeds single transmit samples to the periodic and quick rate-switching entry points, then
// compares the row, selector and hold counters left in the peer's RateAdapt state. A test builds a
// C8F1Rig, takes the peer from Peer, presets history where a case needs it, and calls Periodic or
// Quick with a Busy or Quiet sample. Presets must come after Peer, which clears RateAdapt.
// Expected rows follow from the table layouts listed at the top, so a change to those tables
// changes the results here.
constexpr ULONG CONNECTED = 0x80;

// 100 frames in SecondTotal keep a call off the low-traffic RSSI path, so the PER or the success
// count decides.
RateSwitchTxStats Busy(ULONG per, ULONG success = 100, CHAR rssi = -70) {
    RateSwitchTxStats st{};
    st.AvgRssi = rssi;
    st.Per = per;
    st.SecondTotal = 100;
    st.PeriodTotal = 100;
    st.Success = success;
    return st;
}

// PeriodTotal keeps the 100 from Busy; SecondTotal drops to 10. PER 0 would be a good period under
// the PER rule, so ending on a lower row shows that RSSI made the choice.
RateSwitchTxStats Quiet(CHAR rssi) {
    RateSwitchTxStats st = Busy(0, 10, rssi);
    st.SecondTotal = 10;
    return st;
}

class C8F1Rig {
public:
    C8F1Rig() : rig_("C8F1") {
        QXMPAdapter* a = Ad();
        a->Mlme.OpStatusFlags.Write(INFRA_LINK | CONNECTED | AUTO_TX_RATE);
        a->Rate.Cfg.AutoRateSwitch = 1;
        a->Rate.Cfg.LowerMcsRateBound = 0xFFFF;
        a->Cmd.Periodic.StaQuickCheckRequest = 0;
        a->Mlme.Cfg.RdgSwitch = 0;
        a->Sta.Cfg.Channel.Write(36);
        a->Data.TxDesc.WcidRateUpdatePending = 0;
        rig_.SetTxPaths(2);
    }
    QXMPAdapter* Ad() { return rig_.Ad(); }
    ULONG Mcs(MacTableEntry& e) { return READ_PHY_CFG_MCS(Ad(), &e.HTPhyMode); }

    // Hands out entry 1 every time, with its rate state wiped and its transmit word encoded from
    // the given row, so a later change in Mcs comes from the switching code.
    MacTableEntry& Peer(UCHAR row, const UCHAR* table = RateTableAgsHt2S) {
        MacTableEntry& e = Ad()->Ap.MacTab.Content[1];
        e.ValidAsClient = 1;
        e.RateAdapt = {};
        e.RateAdapt.RowIndex = row;
        e.HtCapability.McsSet[0] = 0xFF;
        e.HtCapability.McsSet[1] = 0xFF;
        e.HtCapability.McsSet[2] = 0xFF;
        // A row past the end would read outside the table, so the rate then comes from row 0 while
        // RowIndex keeps the bad value.
        const UCHAR* r = RateRow(table, RATE_ROW_SIZE_AGS, row < RateTableRowCount(table) ? row : 0);
        e.HTPhyMode.Word = rig_.Enc({RateRowMode(r), RateRowMcs(r), RateRowBw(r)});
        return e;
    }
    void Periodic(MacTableEntry& e, RateSwitchTxStats st, const UCHAR* table = RateTableAgsHt2S) {
        MlmeDynamicTxRateSwitchingAGS(Ad(), &e, table, RateTableRowCount(table), &st, RateTableInitialRow(table));
    }
    void Quick(MacTableEntry& e, RateSwitchTxStats st, const UCHAR* table = RateTableAgsHt2S) {
        StaQuickResponeForRateUpExecAGS(Ad(), &e, table, RateTableRowCount(table), &st, RateTableInitialRow(table));
    }

private:
    RateRig rig_;
};

// ---- Periodic PER decision ----

struct PerCase {
    const char* name;
    UCHAR row;
    ULONG per;
    UCHAR selector;
    UCHAR heldRow;   // 0xFF: none held
    UCHAR nextRow;
    UCHAR selectorAfter;
};

// Row 8 has thresholds 15 and 30, and both ends count: 15 is already good, 30 already bad. At 20
// the selector decides: 2 points at up2, row 9, and the peer steps; with 0 it stays.
TEST(AgsSwitching, PeriodicDecisionOnC8F1) {
    const PerCase cases[] = {
        {"bad period steps down", 8, 30, 0, 0xFF, 7, 0},
        {"good period steps up", 8, 15, 0, 0xFF, 9, 0},
        {"middle period with a selected candidate steps up", 8, 20, 2, 0xFF, 9, 2},
        {"middle period with selector 0 stays", 8, 20, 0, 0xFF, 8, 0},
        {"middle period: held up2 falls to up1, the row itself", 8, 20, 2, 9, 8, 0},
        {"middle period: every candidate held, selector falls to 0", 5, 20, 2, 6, 5, 0},
        {"top row stays", 12, 0, 0, 0xFF, 12, 0},
    };
    for (const PerCase& c : cases) {
        SCOPED_TRACE(c.name);
        C8F1Rig rig;
        MacTableEntry& e = rig.Peer(c.row);
        e.RateAdapt.AgsSelector = c.selector;
        if (c.heldRow != 0xFF) e.RateAdapt.HoldCount[c.heldRow] = 8;
        rig.Periodic(e, Busy(c.per));
        EXPECT_EQ(c.nextRow, e.RateAdapt.RowIndex);
        EXPECT_EQ(c.selectorAfter, e.RateAdapt.AgsSelector);
        EXPECT_EQ(c.nextRow != c.row ? 1 : 0, rig.Ad()->Data.TxDesc.WcidRateUpdatePending);
        if (c.nextRow != c.row) EXPECT_EQ(RateRowMcs(RateRow(RateTableAgsHt2S, 10, c.nextRow)), rig.Mcs(e));
    }
}

// ---- Low-traffic RSSI choice (no base, no CCK or 256-QAM slots) ----

struct RssiCase {
    const UCHAR* table;
    CHAR rssi;
    UCHAR row;
    UCHAR selector;
};

// The bracketed numbers are limits in negative dBm: -68 is above -69 and gets M15, while -70 is
// not and falls to M14 at -71. Where two rows share an MCS the short GI row wins, so M15 gives row
// 12, not 11.
TEST(AgsSwitching, LowTrafficChoosesTheRowByRssi) {
    const RssiCase cases[] = {
        {RateTableAgsHt2S, -68, 12, 2},   // M15 (69)
        {RateTableAgsHt2S, -70, 10, 2},   // M14 (71)
        {RateTableAgsHt2S, -79, 7, 2},    // M11 (80)
        {RateTableAgsHt2S, -81, 0, 2},    // M10, M9 and the default M8 are empty
        {RateTableAgsHt1S, -72, 8, 1},    // M6 (73)
        {RateTableAgsHt1S, -88, 3, 1},    // M1 (89)
        {RateTableAgsHt1S, -95, 2, 1},    // default M0; no CCK line on C8F1
        {RateTableAgsHt3S, -66, 15, 3},   // M23 (67)
        {RateTableAgsHt3S, -90, 0, 3},    // default M16: empty
    };
    for (const RssiCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "rssi " << int(c.rssi));
        C8F1Rig rig;
        MacTableEntry& e = rig.Peer(3, c.table);
        rig.Periodic(e, Quiet(c.rssi), c.table);
        EXPECT_EQ(c.row, e.RateAdapt.RowIndex);
        EXPECT_EQ(c.selector, e.RateAdapt.AgsSelector);
        // The case at -88 ends on row 3, where the peer started, so the selector and this flag,
        // not the row, show that a choice was made.
        EXPECT_EQ(1, e.RateAdapt.RssiChosen);
    }
}

// ---- Quick re-check ----

struct QuickCase {
    const char* name;
    UCHAR lastAction;
    UCHAR prevAction;
    ULONG lastSuccess;
    ULONG success;
    ULONG per;
    UCHAR selector;
    UCHAR nextRow;       // from row 8, the step came from row 7 (up) or 9 (down)
    UCHAR selectorAfter;
    USHORT hold8;
};

// 100 earlier successes set a bar of 102. After a previous step, 25 x 4 = 100 misses it, though 25
// x 5 = 125 would have kept the row. A taken-back up-step leaves 8 in the hold counter of row 8; a
// kept one leaves 0.
TEST(AgsSwitching, QuickRecheckJudgesByThroughput) {
    constexpr UCHAR UP = RATE_ACTION_UP, DOWN = RATE_ACTION_DOWN, NONE = RATE_ACTION_NONE;
    const QuickCase cases[] = {
        {"up-step kept: 102 < 21 x 5", UP, NONE, 100, 21, 10, 0, 8, 2, 0},
        {"up-step taken back: 102 >= 20 x 5", UP, NONE, 100, 20, 10, 0, 7, 0, 8},
        {"after a step the ratio is 4: 102 >= 25 x 4", UP, DOWN, 100, 25, 10, 0, 7, 0, 8},
        {"take-back lowers selector 2 to 1, whose candidate is row 7 itself: 0", UP, NONE, 100, 20, 10, 2, 7, 0, 8},
        {"down-step at PER 60 kept, selector reset", DOWN, NONE, 100, 20, 60, 0, 8, 2, 8},
        {"down-step at PER 10 without a rise goes back", DOWN, NONE, 100, 20, 10, 1, 9, 1, 0},
        {"down-step with a rise kept, selector reset", DOWN, NONE, 100, 30, 10, 0, 8, 2, 0},
    };
    for (const QuickCase& c : cases) {
        SCOPED_TRACE(c.name);
        C8F1Rig rig;
        MacTableEntry& e = rig.Peer(8);
        TxRateAdaptState& a = e.RateAdapt;
        a.LastAction = c.lastAction;
        a.PrevAction = c.prevAction;
        a.LastPeriodSuccess = c.lastSuccess;
        a.AgsSelector = c.selector;
        // A take-back returns to this row, so it has to fit the direction given in LastAction.
        a.AgsPrevRow = c.lastAction == UP ? 7 : 9;
        rig.Quick(e, Busy(c.per, c.success));
        EXPECT_EQ(c.nextRow, a.RowIndex);
        EXPECT_EQ(c.selectorAfter, a.AgsSelector);
        EXPECT_EQ(c.hold8, a.HoldCount[8]);
        EXPECT_EQ(0, rig.Ad()->Cmd.Periodic.StaQuickCheckRequest);
        if (c.nextRow != 8) {
            EXPECT_EQ(1, rig.Ad()->Data.TxDesc.WcidRateUpdatePending);
            EXPECT_EQ(RateRowMcs(RateRow(RateTableAgsHt2S, 10, c.nextRow)), rig.Mcs(e));
        }
    }
}

TEST(AgsSwitching, QuietQuickRecheckAppliesTheRowItReturnsTo) {
    C8F1Rig rig;
    MacTableEntry& e = rig.Peer(8);
    rig.Periodic(e, Busy(10));
    ASSERT_EQ(9, e.RateAdapt.RowIndex);
    // At -70 the periodic RSSI choice would give row 10, but a quiet re-check just undoes the step
    // and holds row 9.
    rig.Quick(e, Quiet(-70));
    EXPECT_EQ(8, e.RateAdapt.RowIndex);
    EXPECT_EQ(8, e.RateAdapt.HoldCount[9]);
    EXPECT_EQ(12u, rig.Mcs(e));
}

TEST(AgsSwitching, RowPastTheTableGoesToTheInitialRow) {
    C8F1Rig rig;
    MacTableEntry& e = rig.Peer(0, RateTableAgsHt1S);
    e.RateAdapt.RowIndex = 14;   // past the 11 rows
    // PER 0 would be a good period, yet the peer ends on the initial row 8 and no higher: the call
    // that corrects the index makes no PER decision.
    rig.Periodic(e, Busy(0), RateTableAgsHt1S);
    EXPECT_EQ(8, e.RateAdapt.RowIndex);
    EXPECT_EQ(6u, rig.Mcs(e));
}

}  // namespace
