// AGSv2 rate switching on the E1xx chips, driven entry by entry with hand-made samples.
// Rows of the tables used (mode, MCS, good/bad PER, down, up3/up2/up1):
//   RateTableAgsHt2S5G: 0-4 HT MCS 0-4, 5-9 MCS 11-15, 10 MCS 15 short GI; 0-2 20/40,
//     3-7 15/30, 8-10 10/25; row n steps down to n-1 (row 0 to 0) and up to n+1, except
//     row 4 (5/5/4), 5 (6/6/5), 6 (7/7/6), 7 (8/8/7), 8 (9/9/8), 9 (10/10/9), 10 (10/10/10).
//   RateTableAgsHt1S: 0-1 CCK 0-1, 2-9 HT MCS 0-7, 10 MCS 7 short GI.
//   RateTableAgs2GVht1S40: 0-1 CCK 0-1, 2-9 VHT MCS 0-7, 10 MCS 8, 11 MCS 9, 12 MCS 9 short GI.
//   RateTableAgsHt2S: 0-1 CCK 0-1, 2-6 HT MCS 0-4, 7-11 MCS 11-15, 12 MCS 15 short GI.
//   RateTableAgsVht2S80: 0-4 VHT 1-stream MCS 0-4, 5-9 2-stream MCS 3-7, 10-11 MCS 8-9,
//     12 MCS 9 short GI.
// Above -65 dBm the PER thresholds of HT and VHT rows grow by half.
#include <gtest/gtest.h>

#include "driver/include/adapter.h"
#include "driver/include/phy_cfg.h"
#include "driver/peer/mac_table.h"
#include "driver/rate/ags_rssi_choice.h"
#include "driver/rate/ags_v2_switching.h"
#include "driver/rate/rate_switch_tables.h"
#include "tests/support/rate_sets_support.h"

using namespace rate_sets_test;

namespace {

// Drives the periodic and quick AGSv2 entry points on the E1A4, E1B3 and E1F6 chips and checks the
// rows they pick, the history they keep or clear, and the registers they touch. AgsRig sets a
// known adapter state, Peer sets up entry 1 on a table row, and Periodic or Quick then runs one
// decision on a Busy or Quiet sample. An up- or down-step by Periodic leaves a re-check request
// and the previous row behind, and Quick uses that row to take the step back. Flags and maps
// special to a test must be set after Peer, which resets them.
constexpr ULONG CONNECTED = 0x80;

// The RSSI is the second argument and the success count the third. The default of -70 lies below
// -65, so the table's PER thresholds apply unwidened.
RateSwitchTxStats Busy(ULONG per, CHAR rssi = -70, ULONG success = 100) {
    RateSwitchTxStats st{};
    st.AvgRssi = rssi;
    st.Per = per;
    st.SecondTotal = 100;
    st.PeriodTotal = 100;
    st.Success = success;
    return st;
}

// Whether the sample really counts as low traffic depends on frames: up to 15 it does, while 16
// sends it down the PER path like a Busy sample.
RateSwitchTxStats Quiet(ULONG per, CHAR rssi, ULONG frames = 10) {
    RateSwitchTxStats st = Busy(per, rssi);
    st.SecondTotal = frames;
    return st;
}

class AgsRig {
public:
    explicit AgsRig(const char* chip) : rig_(chip) {
        QXMPAdapter* a = Ad();
        a->Mlme.OpStatusFlags.Write(INFRA_LINK | CONNECTED | AUTO_TX_RATE);
        a->Rate.Cfg.AutoRateSwitch = 1;
        a->Rate.Cfg.LowerMcsRateBound = 0xFFFF;
        a->Rate.Cfg.PowerStepConfig = 0;
        // This flag and the RSSI offset below belong to the adapter, not to the peer, so a second
        // Peer call on the same rig does not reset them. They carry over from one Periodic or
        // Quick call to the next.
        a->Rate.AgsSkipNextDecision = 0;
        a->Rate.AgsRssiOffset = 0;
        a->Rate.TxGainRegAdjusted = 0;
        a->Rate.TxGainAdjustActive = 0;
        a->Cmd.Periodic.ThermalThrottleChanged = 0;
        a->Cmd.Periodic.StaQuickCheckRequest = 0;
        a->Mlme.Cfg.RdgSwitch = 0;
        a->Mlme.Cfg.ChannelWidth = 0;
        a->Sta.Cfg.Channel.Write(36);
        a->Sta.Cfg.CentralChannel = 36;
        a->Radio.TunedChannel.Write(36);
        a->Data.TxDesc.WcidRateUpdatePending = 0;
        rig_.SetTxPaths(2);
    }
    QXMPAdapter* Ad() { return rig_.Ad(); }
    RateRig& Rates() { return rig_; }
    ULONG Mcs(MacTableEntry& e) { return READ_PHY_CFG_MCS(Ad(), &e.HTPhyMode); }

    // Entry 1 at `row` of `table`, its transmit word that row's rate.
    MacTableEntry& Peer(UCHAR row, const UCHAR* table) {
        // The same slot is returned on every call. A test that calls Peer twice holds two
        // references to one entry, and the second call wipes what the first part left in
        // RateAdapt.
        MacTableEntry& e = Ad()->Ap.MacTab.Content[1];
        e.ValidAsClient = 1;
        e.RateAdapt = {};
        e.RateAdapt.RowIndex = row;
        const UCHAR* r = RateRow(table, RATE_ROW_SIZE_AGS, row < RateTableRowCount(table) ? row : 0);
        e.HTPhyMode.Word = rig_.Enc({RateRowMode(r), RateRowMcs(r), RateRowBw(r)});
        e.HtCapability.McsSet[0] = 0xFF;
        e.HtCapability.McsSet[1] = 0xFF;
        e.ClientFlags.Write(0);
        e.VhtCapable = 1;
        // 0xFFFF marks no VHT stream as supported, so a test that wants the 256-QAM rows has to
        // set its own map afterwards.
        SetPeerRxMap(e, 0xFFFF);
        return e;
    }
    // The map holds two bits per stream, stream 1 lowest, and is stored low byte first. 0xFFFE
    // gives stream 1 the value 2, MCS 0-9, and is stored as FE FF; 0xFFFC gives it 0, MCS 0-7.
    // 0xFFFA allows MCS 9 on two streams, while 0xFFF6 stops the second at MCS 8.
    static void SetPeerRxMap(MacTableEntry& e, USHORT map) {
        e.VhtCapability[4] = static_cast<UCHAR>(map & 0xFF);
        e.VhtCapability[5] = static_cast<UCHAR>(map >> 8);
    }
    void Periodic(MacTableEntry& e, const UCHAR* table, RateSwitchTxStats st) {
        MlmeDynamicTxRateSwitchingAGSv2(Ad(), &e, table, RateTableRowCount(table), &st, RateTableInitialRow(table));
    }
    void Quick(MacTableEntry& e, const UCHAR* table, RateSwitchTxStats st) {
        StaQuickResponeForRateUpExecAGSv2(Ad(), &e, table, RateTableRowCount(table), &st, RateTableInitialRow(table));
    }
    void SetMac(USHORT reg, ULONG value) { rig_.Asic().Device().WriteMac32(reg, value); }
    ULONG Mac(USHORT reg) { return rig_.Asic().Device().ReadMac32(reg); }

private:
    RateRig rig_;
};

// ---- Periodic PER decision ----

struct PerCase {
    const char* name;
    const char* chip;
    UCHAR row;
    ULONG per;
    CHAR rssi;
    UCHAR heldRow;     // row whose hold counter starts at heldCount (0xFF: none)
    USHORT heldCount;
    UCHAR nextRow;
    UCHAR lastAction;
    UCHAR hint;        // the rate-change hint after the call
};

// Row 5 has thresholds 15 and 30. At -60 dBm they grow to 15 + 7 = 22, the half rounded down, and
// 30 + 15 = 45. So 22 is still good, 44 is in the middle and 45 is bad. Both limits belong to the
// outer ranges, as in the unwidened cases with 15 and 30.
TEST(AgsV2Switching, PeriodicDecisionByPerAndRssi) {
    constexpr UCHAR NONE = RATE_ACTION_NONE, UP = RATE_ACTION_UP, DOWN = RATE_ACTION_DOWN;
    const PerCase cases[] = {
        {"bad period steps down", "E1A4", 5, 30, -70, 0xFF, 0, 4, DOWN, 1},
        {"good period steps to the least-held candidate", "E1A4", 5, 15, -70, 0xFF, 0, 6, UP, 1},
        {"middle period stays", "E1A4", 5, 16, -70, 0xFF, 0, 5, NONE, 0},
        {"strong signal widens the bad threshold to 45", "E1A4", 5, 44, -60, 0xFF, 0, 5, NONE, 0},
        {"strong signal: 45 is bad", "E1A4", 5, 45, -60, 0xFF, 0, 4, DOWN, 1},
        {"strong signal widens the good threshold to 22", "E1A4", 5, 22, -60, 0xFF, 0, 6, UP, 1},
        {"top row has no candidate above it", "E1A4", 10, 0, -70, 0xFF, 0, 10, NONE, 0},
        {"row 1 steps down to row 0", "E1A4", 1, 40, -70, 0xFF, 0, 0, DOWN, 1},
        {"held candidate blocks the step", "E1A4", 2, 5, -70, 3, 5, 2, NONE, 0},
        {"candidate held at 1 is freed and taken", "E1A4", 6, 5, -70, 7, 1, 7, UP, 1},
        {"E1F6 class steps without the hint", "E1F6", 5, 15, -70, 0xFF, 0, 6, UP, 0},
        {"E1F6 class steps down without the hint", "E1F6", 5, 30, -70, 0xFF, 0, 4, DOWN, 0},
    };
    for (const PerCase& c : cases) {
        SCOPED_TRACE(c.name);
        AgsRig rig(c.chip);
        MacTableEntry& e = rig.Peer(c.row, RateTableAgsHt2S5G);
        // A candidate's counter is lowered before it is tested. Row 7 held at 1 drops to 0 and is
        // taken in the same call, while row 3 held at 5 is still held and blocks the step.
        if (c.heldRow != 0xFF) e.RateAdapt.HoldCount[c.heldRow] = c.heldCount;
        rig.Periodic(e, RateTableAgsHt2S5G, Busy(c.per, c.rssi));
        EXPECT_EQ(c.nextRow, e.RateAdapt.RowIndex);
        EXPECT_EQ(c.lastAction, e.RateAdapt.LastAction);
        // The E1F6 cases expect 0 here even though the row changes; on that chip only the re-check
        // request below tells that a step took place.
        EXPECT_EQ(c.hint, rig.Ad()->Data.TxDesc.WcidRateUpdatePending);
        EXPECT_EQ(c.nextRow != c.row ? 1 : 0, rig.Ad()->Cmd.Periodic.StaQuickCheckRequest);
        if (c.nextRow != c.row) EXPECT_EQ(c.row, e.RateAdapt.AgsPrevRow);
    }
}

// Walks one peer up from row 5 to 6 and down again, with marks planted on row 2, which takes no
// part in either step, to show how far each kind of step clears the history.
TEST(AgsV2Switching, StepsKeepOrClearHistoryAsTheyShould) {
    AgsRig rig("E1A4");
    MacTableEntry& e = rig.Peer(5, RateTableAgsHt2S5G);
    e.RateAdapt.HoldCount[2] = 4;
    e.RateAdapt.RowPer[2] = 33;
    rig.Periodic(e, RateTableAgsHt2S5G, Busy(10));
    ASSERT_EQ(6, e.RateAdapt.RowIndex);
    EXPECT_EQ(4, e.RateAdapt.HoldCount[2]);   // up-step keeps hold counters
    EXPECT_EQ(0, e.RateAdapt.RowPer[2]);      // and clears every PER record

    // The up-step has just wiped the PER records, so the marks are planted again. Those on row 5,
    // the row about to be entered, must go; those on row 2 must survive.
    e.RateAdapt.HoldCount[2] = 4;
    e.RateAdapt.RowPer[2] = 33;
    e.RateAdapt.HoldCount[5] = 8;
    e.RateAdapt.RowPer[5] = 50;
    rig.Periodic(e, RateTableAgsHt2S5G, Busy(40));
    ASSERT_EQ(5, e.RateAdapt.RowIndex);
    // The row that was left is held at 8, which keeps a good period soon afterwards from climbing
    // straight back to it.
    EXPECT_EQ(8, e.RateAdapt.HoldCount[6]);
    EXPECT_EQ(0, e.RateAdapt.HoldCount[5]);   // down-step clears only the new row
    EXPECT_EQ(0, e.RateAdapt.RowPer[5]);
    EXPECT_EQ(4, e.RateAdapt.HoldCount[2]);
    EXPECT_EQ(33, e.RateAdapt.RowPer[2]);
}

TEST(AgsV2Switching, SelectorFallsPastHeldCandidates) {
    AgsRig rig("E1A4");
    // Three-candidate table, row 11 (MCS 15): up3 12, up2 11 (itself), up1 11.
    MacTableEntry& e = rig.Peer(11, RateTableAgsHt3S);
    e.RateAdapt.AgsSelector = 3;
    e.RateAdapt.HoldCount[12] = 8;
    rig.Periodic(e, RateTableAgsHt3S, Busy(20));   // middle period (15 < 20 < 30)
    EXPECT_EQ(0, e.RateAdapt.AgsSelector);          // up2 is the row itself
    EXPECT_EQ(11, e.RateAdapt.RowIndex);

    // A selector the group lacks picks row 0; a good period moves there as an up-step.
    MacTableEntry& f = rig.Peer(4, RateTableAgsHt2S5G);
    f.RateAdapt.AgsSelector = 3;
    rig.Periodic(f, RateTableAgsHt2S5G, Busy(5));
    EXPECT_EQ(0, f.RateAdapt.RowIndex);
    // The index fell from 4 to 0, yet the action is UP: it records that a good period caused the
    // move, not which way the index went.
    EXPECT_EQ(RATE_ACTION_UP, f.RateAdapt.LastAction);
}

// Selector 2 points at row 6, which is free, and still the peer stays on row 5. This differs from
// C8F1, where a middle period with a selected candidate steps up.
TEST(AgsV2Switching, MiddlePeriodOnlyLowersCounters) {
    AgsRig rig("E1A4");
    MacTableEntry& e = rig.Peer(5, RateTableAgsHt2S5G);
    e.RateAdapt.AgsSelector = 2;
    e.RateAdapt.HoldCount[5] = 3;
    rig.Periodic(e, RateTableAgsHt2S5G, Busy(20));
    EXPECT_EQ(5, e.RateAdapt.RowIndex);
    EXPECT_EQ(2, e.RateAdapt.HoldCount[5]);
    EXPECT_EQ(RATE_ACTION_NONE, e.RateAdapt.LastAction);
}

// ---- Low-traffic RSSI choice ----

struct RssiCase {
    const char* name;
    const char* chip;
    const UCHAR* table;
    CHAR rssi;
    USHORT peerRxMap;
    UCHAR centralChannel;
    UCHAR row;
    UCHAR selector;
};

// A line is passed only when the RSSI is strictly above it, so -64 misses M7 (64) and takes M6.
// The base shifts every line: with 10, M7 moves from 71 to 61 and the second M4 line from 81 to
// 71, so -70 gets M4. With -3, the 69 group moves to 72, so -71 still gets M15. An MCS without a
// row in the table is passed over, and if the default is empty too the result is row 0.
TEST(AgsV2Switching, LowTrafficChoosesTheRowByRssi) {
    const RssiCase cases[] = {
        // E1A4, one candidate: M7 (64) ... M1 (81), M0 (83), CCK2 (84), CCK1 (86), default CCK0.
        {"E1A4 M7 short GI row", "E1A4", RateTableAgsHt1S, -63, 0xFFFF, 36, 10, 1},
        {"E1A4 -64 is not above -64", "E1A4", RateTableAgsHt1S, -64, 0xFFFF, 36, 8, 1},
        {"E1A4 M1", "E1A4", RateTableAgsHt1S, -80, 0xFFFF, 36, 3, 1},
        {"E1A4 CCK1", "E1A4", RateTableAgsHt1S, -84, 0xFFFF, 36, 1, 1},
        {"E1A4 default CCK0", "E1A4", RateTableAgsHt1S, -90, 0xFFFF, 36, 0, 1},
        // E1B3: V1MCS9 (67), V1MCS8 (69), M7 (71) ...; 256-QAM slots need the agreement.
        {"E1B3 MCS 9 with agreement", "E1B3", RateTableAgs2GVht1S40, -60, 0xFFFE, 6, 12, 1},
        {"E1B3 MCS 9 without agreement: M7", "E1B3", RateTableAgs2GVht1S40, -60, 0xFFFC, 6, 9, 1},
        {"E1B3 MCS 8", "E1B3", RateTableAgs2GVht1S40, -68, 0xFFFE, 6, 10, 1},
        {"E1B3 no CCK slots in VHT tables: row 0", "E1B3", RateTableAgs2GVht1S40, -95, 0xFFFE, 6, 0, 1},
        // E1F6 class, one candidate: V1MCS9 (60), V1MCS8 (65), M7 (71), M6 (73, 75), M5 (77),
        // M4 (79, 81), M3 (83), M2 (87), M1 (89), default M0; base 10 on channels 149-165.
        {"E1F6 M7 reachable", "E1F6", RateTableAgs2GVht1S40, -70, 0xFFFC, 6, 9, 1},
        {"E1F6 M5 reachable", "E1F6", RateTableAgs2GVht1S40, -76, 0xFFFC, 6, 7, 1},
        {"E1F6 MCS 9", "E1F6", RateTableAgs2GVht1S40, -59, 0xFFFE, 6, 12, 1},
        {"E1F6 MCS 8", "E1F6", RateTableAgs2GVht1S40, -62, 0xFFFE, 6, 10, 1},
        {"E1F6 default M0", "E1F6", RateTableAgs2GVht1S40, -90, 0xFFFC, 6, 2, 1},
        {"E1F6 high 5 GHz group raises the lines by 10", "E1F6", RateTableAgsVht1SWide, -70, 0xFFFC, 157, 4, 1},
        // Two candidates, E1F6 class (base -3): [69] V2MCS9, V2MCS8, M15; M14 (71) ...;
        // M0 (83), CCK2 (84), CCK1 (86), CCK0 (89: row 0, empty), M9 (87); default M8.
        {"E1F6 two-stream M15", "E1F6", RateTableAgsHt2S, -71, 0xFFFF, 36, 12, 2},
        {"E1F6 two-stream M14", "E1F6", RateTableAgsHt2S, -73, 0xFFFF, 36, 10, 2},
        {"E1F6 two-stream M0 line", "E1F6", RateTableAgsHt2S, -84, 0xFFFF, 36, 2, 2},
        {"E1F6 two-stream CCK1 line", "E1F6", RateTableAgsHt2S, -87, 0xFFFF, 36, 1, 2},
        {"E1F6 two-stream empty CCK0, M9 and M8: row 0", "E1F6", RateTableAgsHt2S, -91, 0xFFFF, 36, 0, 2},
        {"E1F6 VHT80 without agreement: M15", "E1F6", RateTableAgsVht2S80, -70, 0xFFF6, 36, 9, 2},
        {"E1F6 VHT80 with agreement: MCS 9", "E1F6", RateTableAgsVht2S80, -70, 0xFFFA, 36, 12, 2},
        // Two candidates, other chips (base 0 at 20 MHz): no M0 or CCK lines.
        {"E1A4 two-stream M15", "E1A4", RateTableAgsHt2S, -68, 0xFFFF, 36, 12, 2},
        {"E1A4 -69 misses the group line", "E1A4", RateTableAgsHt2S, -69, 0xFFFF, 36, 10, 2},
        {"E1A4 two-stream no M0 line: default M8 empty", "E1A4", RateTableAgsHt2S, -84, 0xFFFF, 36, 0, 2},
        // Three candidates: M23 (67) ... M17 (85), default M16.
        {"three-stream M23", "E1A4", RateTableAgsHt3S, -66, 0xFFFF, 36, 15, 3},
        {"three-stream M22", "E1A4", RateTableAgsHt3S, -68, 0xFFFF, 36, 13, 3},
    };
    for (const RssiCase& c : cases) {
        SCOPED_TRACE(c.name);
        AgsRig rig(c.chip);
        rig.Ad()->Sta.Cfg.CentralChannel = c.centralChannel;
        MacTableEntry& e = rig.Peer(3, c.table);
        // Has to follow Peer, which has just written 0xFFFF into the map.
        AgsRig::SetPeerRxMap(e, c.peerRxMap);
        // Marks planted on row 1 show that an RSSI choice clears the hold counters and PER
        // records, unlike an up-step, which keeps the counters.
        e.RateAdapt.HoldCount[1] = 8;
        e.RateAdapt.RowPer[1] = 9;
        // PER 0 leaves the adapter's RSSI offset at 0, so the limits in the case comments apply
        // without a loss correction.
        rig.Periodic(e, c.table, Quiet(0, c.rssi));
        EXPECT_EQ(c.row, e.RateAdapt.RowIndex);
        EXPECT_EQ(c.selector, e.RateAdapt.AgsSelector);
        EXPECT_EQ(3, e.RateAdapt.AgsPrevRow);
        EXPECT_EQ(1, e.RateAdapt.RssiChosen);
        EXPECT_EQ(0, e.RateAdapt.HoldCount[1]);
        EXPECT_EQ(0, e.RateAdapt.RowPer[1]);
    }
}

TEST(AgsV2Switching, FifteenFramesAreLowTrafficSixteenAreNot) {
    AgsRig rig("E1A4");
    MacTableEntry& e = rig.Peer(3, RateTableAgsHt3S);
    rig.Periodic(e, RateTableAgsHt3S, Quiet(0, -60, 15));
    EXPECT_EQ(15, e.RateAdapt.RowIndex);   // M23 (67)
    EXPECT_EQ(1, e.RateAdapt.RssiChosen);
    // Taking the peer again also clears RssiChosen. With the flag still set from the first half,
    // the 16-frame period would only clear it and make no PER decision.
    MacTableEntry& f = rig.Peer(3, RateTableAgsHt3S);
    rig.Periodic(f, RateTableAgsHt3S, Quiet(0, -60, 16));
    EXPECT_EQ(4, f.RateAdapt.RowIndex);    // a good period: up to the next row
    EXPECT_EQ(0, f.RateAdapt.RssiChosen);
}

TEST(AgsV2Switching, BusyPeriodAfterAnRssiChoiceOnlyClearsTheFlag) {
    AgsRig rig("E1A4");
    MacTableEntry& e = rig.Peer(3, RateTableAgsHt3S);
    rig.Periodic(e, RateTableAgsHt3S, Quiet(0, -60));
    ASSERT_EQ(15, e.RateAdapt.RowIndex);
    // Planted so that the NONE expected below shows the call resets the action, even though it
    // makes no step.
    e.RateAdapt.LastAction = RATE_ACTION_UP;
    // PER 90 would be bad for any row, but the first busy period after an RSSI choice is not
    // judged. The row stays, and it is not held either.
    rig.Periodic(e, RateTableAgsHt3S, Busy(90));
    EXPECT_EQ(15, e.RateAdapt.RowIndex);
    EXPECT_EQ(0, e.RateAdapt.RssiChosen);
    EXPECT_EQ(RATE_ACTION_NONE, e.RateAdapt.LastAction);
    EXPECT_EQ(0, e.RateAdapt.HoldCount[15]);
}

// The offset moves in steps of 5 and is added to the RSSI limits. Loss above 30 % raises it, so
// four samples at 31 % give 20. It is stored in the adapter and so builds up over successive
// calls.
TEST(AgsV2Switching, RssiOffsetRisesWithLossAndFallsBack) {
    AgsRig rig("E1A4");
    MacTableEntry& e = rig.Peer(3, RateTableAgsHt2S);
    for (int i = 0; i < 4; ++i) rig.Periodic(e, RateTableAgsHt2S, Quiet(31, -60));
    EXPECT_EQ(20, rig.Ad()->Rate.AgsRssiOffset);
    // 30 % or less with 2 frames or more: 15 dB before the choice, so M15 needs > -54 and
    // -55 takes M14 (> -56).
    rig.Periodic(e, RateTableAgsHt2S, Quiet(30, -55, 2));
    EXPECT_EQ(15, rig.Ad()->Rate.AgsRssiOffset);
    EXPECT_EQ(10, e.RateAdapt.RowIndex);
    rig.Periodic(e, RateTableAgsHt2S, Quiet(30, -55, 1));   // one frame: kept
    EXPECT_EQ(15, rig.Ad()->Rate.AgsRssiOffset);
    // Twelve steps of 5 from 15 would reach 75; the offset stops at 50.
    for (int i = 0; i < 12; ++i) rig.Periodic(e, RateTableAgsHt2S, Quiet(80, -60));
    EXPECT_EQ(50, rig.Ad()->Rate.AgsRssiOffset);
}

// ---- Quick re-check ----

TEST(AgsV2Switching, QuickRecheckTakesBackABadUpStepAndSkipsTheNextPeriod) {
    AgsRig rig("E1A4");
    MacTableEntry& e = rig.Peer(2, RateTableAgsHt2S5G);
    rig.Periodic(e, RateTableAgsHt2S5G, Busy(10));
    ASSERT_EQ(3, e.RateAdapt.RowIndex);
    ASSERT_EQ(1, rig.Ad()->Cmd.Periodic.StaQuickCheckRequest);
    // The up-step has already set the hint. Clearing it here makes the later check prove that the
    // re-check sets it by itself.
    rig.Ad()->Data.TxDesc.WcidRateUpdatePending = 0;
    rig.Quick(e, RateTableAgsHt2S5G, Busy(31));   // row 3: bad above 30
    EXPECT_EQ(0, rig.Ad()->Cmd.Periodic.StaQuickCheckRequest);
    EXPECT_EQ(2, e.RateAdapt.RowIndex);
    EXPECT_EQ(8, e.RateAdapt.HoldCount[3]);
    EXPECT_EQ(1, rig.Ad()->Rate.AgsSkipNextDecision);
    EXPECT_EQ(1, rig.Ad()->Data.TxDesc.WcidRateUpdatePending);
    EXPECT_EQ(2u, rig.Mcs(e));   // applied at once
    // PER 50 is above row 2's bad threshold of 40 and would step down to row 1. The skip flag uses
    // up this one call instead, and is cleared by it.
    rig.Periodic(e, RateTableAgsHt2S5G, Busy(50));   // skipped entirely
    EXPECT_EQ(2, e.RateAdapt.RowIndex);
    EXPECT_EQ(0, rig.Ad()->Rate.AgsSkipNextDecision);
    // Still the action of the first up-step: neither the take-back nor the skipped period changes
    // it.
    EXPECT_EQ(RATE_ACTION_UP, e.RateAdapt.LastAction);
}

// The re-check treats the bad threshold differently from the periodic decision: PER 30 on row 3
// would be bad there, but here only more than 30 takes the step back. Keeping the step also clears
// the hold counters, including the one planted on row 7, and resets the selector to the table's
// highest candidate.
TEST(AgsV2Switching, QuickRecheckKeepsAStepAtTheBadThreshold) {
    AgsRig rig("E1A4");
    MacTableEntry& e = rig.Peer(2, RateTableAgsHt2S5G);
    e.RateAdapt.HoldCount[7] = 5;
    rig.Periodic(e, RateTableAgsHt2S5G, Busy(10));
    ASSERT_EQ(3, e.RateAdapt.RowIndex);
    rig.Quick(e, RateTableAgsHt2S5G, Busy(30));
    EXPECT_EQ(3, e.RateAdapt.RowIndex);
    EXPECT_EQ(0, e.RateAdapt.HoldCount[3]);
    EXPECT_EQ(0, e.RateAdapt.HoldCount[7]);
    EXPECT_EQ(2, e.RateAdapt.AgsSelector);   // two-candidate table
    EXPECT_EQ(0, rig.Ad()->Rate.AgsSkipNextDecision);
}

// With too few frames to judge the new row, the re-check returns to the previous one whichever way
// the step went. It does not choose by RSSI as a quiet periodic call does.
TEST(AgsV2Switching, QuietQuickRecheckUndoesTheStepOnEveryChip) {
    for (const char* chip : {"E1A4", "E1B3", "E1F6"}) {
        SCOPED_TRACE(chip);
        AgsRig rig(chip);
        MacTableEntry& e = rig.Peer(2, RateTableAgsHt2S5G);
        rig.Periodic(e, RateTableAgsHt2S5G, Busy(10));
        ASSERT_EQ(3, e.RateAdapt.RowIndex);
        // Planted after the up-step, which would have cleared it. The take-back has to clear it in
        // turn.
        e.RateAdapt.RowPer[4] = 7;
        rig.Quick(e, RateTableAgsHt2S5G, Quiet(0, -70));
        EXPECT_EQ(2, e.RateAdapt.RowIndex);
        EXPECT_EQ(8, e.RateAdapt.HoldCount[3]);
        EXPECT_EQ(0, e.RateAdapt.RowPer[4]);
        EXPECT_EQ(2u, rig.Mcs(e));

        // After a down-step the quiet re-check goes back up.
        MacTableEntry& f = rig.Peer(4, RateTableAgsHt2S5G);
        // This step down from row 4 happens although a take-back came just before, so a quiet
        // take-back does not set the skip flag. Peer would not have cleared that flag.
        rig.Periodic(f, RateTableAgsHt2S5G, Busy(40));
        ASSERT_EQ(3, f.RateAdapt.RowIndex);
        rig.Quick(f, RateTableAgsHt2S5G, Quiet(0, -70));
        EXPECT_EQ(4, f.RateAdapt.RowIndex);
        EXPECT_EQ(4u, rig.Mcs(f));
    }
}

// ---- Row out of range, thermal reset, 256-QAM gain, reverse-direction grant ----

TEST(AgsV2Switching, RowPastTheTableGoesToTheInitialRowFirst) {
    AgsRig rig("E1A4");
    MacTableEntry& e = rig.Peer(2, RateTableAgsHt2S5G);
    e.RateAdapt.RowIndex = 25;   // left by a longer table
    e.RateAdapt.LastAction = RATE_ACTION_UP;
    // PER 0 would be good enough to step on from row 8 to 9. The row stays at 8 and LastAction
    // keeps its planted value, so the call that corrects the index decides nothing else.
    rig.Periodic(e, RateTableAgsHt2S5G, Busy(0));
    EXPECT_EQ(8, e.RateAdapt.RowIndex);   // the table's initial row, MCS 14
    EXPECT_EQ(14u, rig.Mcs(e));
    EXPECT_EQ(RATE_ACTION_UP, e.RateAdapt.LastAction);
    // The table has rows 0 to 10, so 11 is the first index out of range. Quick makes the same
    // correction as Periodic, before it looks at the previous row.
    e.RateAdapt.RowIndex = 11;
    rig.Quick(e, RateTableAgsHt2S5G, Quiet(0, -70));
    EXPECT_EQ(8, e.RateAdapt.RowIndex);
    // A take-back to a row the table lacks stays where it is.
    e.RateAdapt.AgsPrevRow = 30;
    rig.Quick(e, RateTableAgsHt2S5G, Quiet(0, -70));
    EXPECT_EQ(8, e.RateAdapt.RowIndex);
}

// PER 10 on row 2 would normally step up to row 3, as the second half shows. On E1F6 the thermal
// flag comes first: the peer goes to row 8 and the flag is used up. On E1A4 the flag is neither
// acted on nor cleared.
TEST(AgsV2Switching, ThermalChangeAppliesTheInitialRowAtOnce) {
    AgsRig rig("E1F6");
    MacTableEntry& e = rig.Peer(2, RateTableAgsHt2S5G);
    rig.Ad()->Cmd.Periodic.ThermalThrottleChanged = 1;
    rig.Periodic(e, RateTableAgsHt2S5G, Busy(10));
    EXPECT_EQ(8, e.RateAdapt.RowIndex);
    EXPECT_EQ(14u, rig.Mcs(e));
    EXPECT_EQ(0, rig.Ad()->Cmd.Periodic.ThermalThrottleChanged);

    AgsRig other("E1A4");   // only the E1F6 class resets
    MacTableEntry& f = other.Peer(2, RateTableAgsHt2S5G);
    other.Ad()->Cmd.Periodic.ThermalThrottleChanged = 1;
    other.Periodic(f, RateTableAgsHt2S5G, Busy(10));
    EXPECT_EQ(3, f.RateAdapt.RowIndex);
    EXPECT_EQ(1, other.Ad()->Cmd.Periodic.ThermalThrottleChanged);
}

// RowIndex says MCS 11 while the transmit word is overwritten with MCS 3. A period without a step
// still compares the two and writes the row's rate again. Here the hint is set on E1F6, although
// an ordinary step on that chip leaves it at 0.
TEST(AgsV2Switching, McsRecheckReappliesARowTheEntryLost) {
    AgsRig rig("E1F6");
    MacTableEntry& e = rig.Peer(5, RateTableAgsHt2S5G);   // MCS 11
    e.HTPhyMode.Word = rig.Rates().Enc({HTMIX, 3, BW20});
    rig.Periodic(e, RateTableAgsHt2S5G, Busy(20));        // middle: no step
    EXPECT_EQ(5, e.RateAdapt.RowIndex);
    EXPECT_EQ(11u, rig.Mcs(e));
    EXPECT_EQ(1, rig.Ad()->Data.TxDesc.WcidRateUpdatePending);
}

// While the row sends VHT MCS 8 or above on a channel below 14, the low half of the register is
// replaced and the upper half, 0x1234, stays. The whole old word is kept in TxGainRegSaved and
// written back once the row drops to MCS 7.
TEST(AgsV2Switching, QamGainHeldWhile256QamGoesOutOn24GHz) {
    AgsRig rig("E1F6");
    QXMPAdapter* a = rig.Ad();
    a->Sta.Cfg.Channel.Write(6);
    a->Rate.Cfg.PowerStepConfig = 2;
    rig.SetMac(0x13B0, 0x12340F0E);
    MacTableEntry& e = rig.Peer(10, RateTableAgs2GVht1S40);   // VHT MCS 8
    e.ClientFlags.Write(CLIENT_FLAG_VHT_24G);
    rig.Periodic(e, RateTableAgs2GVht1S40, Busy(20));
    EXPECT_EQ(0x12341A1Au, rig.Mac(0x13B0));
    EXPECT_EQ(0x12340F0Eu, a->Rate.TxGainRegSaved);
    EXPECT_EQ(1, a->Rate.TxGainRegAdjusted);
    // A second save would store the adjusted word over the original one. The restore to 0x12340F0E
    // further down shows that this does not happen.
    rig.Periodic(e, RateTableAgs2GVht1S40, Busy(20));   // once only
    EXPECT_EQ(0x12341A1Au, rig.Mac(0x13B0));
    e.RateAdapt.RowIndex = 9;                           // MCS 7
    rig.Periodic(e, RateTableAgs2GVht1S40, Busy(20));
    EXPECT_EQ(0x12340F0Eu, rig.Mac(0x13B0));
    EXPECT_EQ(0, a->Rate.TxGainRegAdjusted);

    a->Sta.Cfg.Channel.Write(14);   // not below 14: nothing
    e.RateAdapt.RowIndex = 10;
    rig.Periodic(e, RateTableAgs2GVht1S40, Busy(20));
    EXPECT_EQ(0x12340F0Eu, rig.Mac(0x13B0));
    EXPECT_EQ(0, a->Rate.TxGainRegAdjusted);
}

struct RdgCase {
    const char* name;
    const UCHAR* table;
    UCHAR row;
    ULONG rx, tx;
    ULONG linkCfg, txopHolder;
};

// The grant goes off only if several conditions hold together, and each later case breaks one.
// 60000 received against 10000 sent is more than five times; 50000 is exactly five times and not
// enough. 51000 against 100 passes the ratio but fails on volume. Off means bit 0x800 of the first
// register is clear and the low half of the second is FF00; on means the bit is set and that half
// is 0. The upper half, 0xABCD, is kept either way.
TEST(AgsV2Switching, ReverseDirectionGrantFollowsTrafficDirection) {
    const RdgCase cases[] = {
        {"receive-heavy below the top MCS: off", RateTableAgsHt2S, 9, 60000, 10000, 0xFFFFF7FF, 0xABCDFF00},
        {"at the top MCS: on", RateTableAgsHt2S, 11, 60000, 10000, 0xFFFFFFFF, 0xABCD0000},
        {"VHT table: on", RateTableAgsVht2S80, 7, 60000, 10000, 0xFFFFFFFF, 0xABCD0000},
        {"not five times more received: on", RateTableAgsHt2S, 9, 50000, 10000, 0xFFFFFFFF, 0xABCD0000},
        {"too few bytes: on", RateTableAgsHt2S, 9, 51000, 100, 0xFFFFFFFF, 0xABCD0000},
    };
    for (const RdgCase& c : cases) {
        SCOPED_TRACE(c.name);
        AgsRig rig("E1A4");
        QXMPAdapter* a = rig.Ad();
        a->Mlme.Cfg.RdgSwitch = 1;
        a->Ext.DirectLinkEnable = 0;
        a->Rate.SecondRxBytes.Write(c.rx);
        a->Rate.SecondTxBytes.Write(c.tx);
        rig.SetMac(0x1350, c.linkCfg ^ 0x800);   // starts at the opposite setting
        rig.SetMac(0x133C, 0xABCD1234);
        MacTableEntry& e = rig.Peer(c.row, c.table);
        // Set after Peer, which writes 0 to the client flags.
        e.ClientFlags.Write(CLIENT_FLAG_RDG);
        rig.Periodic(e, c.table, Busy(20));   // middle period: the row stays
        EXPECT_EQ(c.row, e.RateAdapt.RowIndex);
        EXPECT_EQ(c.linkCfg, rig.Mac(0x1350));
        EXPECT_EQ(c.txopHolder, rig.Mac(0x133C));
    }
}

// Bit 0x800 is clear in the starting value, so switching the grant on would turn it into
// 0x12345E78. The unchanged word shows that active direct links keep the code away from this
// register even with RdgSwitch and the peer's flag set.
TEST(AgsV2Switching, ReverseDirectionGrantLeftAloneWithDirectLinks) {
    AgsRig rig("E1A4");
    QXMPAdapter* a = rig.Ad();
    a->Mlme.Cfg.RdgSwitch = 1;
    a->Ext.DirectLinkEnable = 1;
    a->Ext.DirectLinkMode = 1;
    rig.SetMac(0x1350, 0x12345678);
    MacTableEntry& e = rig.Peer(9, RateTableAgsHt2S);
    e.ClientFlags.Write(CLIENT_FLAG_RDG);
    rig.Periodic(e, RateTableAgsHt2S, Busy(20));
    EXPECT_EQ(0x12345678u, rig.Mac(0x1350));
}

}  // namespace
