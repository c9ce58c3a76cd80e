// Periodic rate switching and the quick re-check on plain tables. The peers are the access
// point (entry 1) and a direct-link peer (entry 2) of a station on an older chip, which gets
// the one-stream HT table at 2.4 GHz:
//   row 0 CCK 0 (30/50), 1 CCK 1 (20/40), 2-4 HT MCS 0-2 (20/40), 5-7 MCS 3-5 (15/30),
//   8 MCS 6 (10/25), 9 MCS 7 (10/25), 10 MCS 7 short GI (10/25); initial row 8.
// (good/bad PER thresholds; above -65 dBm on HT rows both grow by half.) Expected rows are
// worked out by hand from these values.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "driver/core/cmd_queue.h"
#include "driver/mlme/mlme_block.h"
#include "driver/peer/mac_table.h"
#include "driver/rate/rate_switch_tables.h"
#include "driver/rate/rate_switching.h"
#include "tests/support/rate_sets_support.h"

using namespace rate_sets_test;

namespace {

// These are bits of Mlme.OpStatusFlags. The rig writes CONNECTED into the flags at the start,
// while BG_PROTECTION and RETRY_HIGH are read back to see what a run set or cleared.
constexpr ULONG CONNECTED = 0x80;
constexpr ULONG BG_PROTECTION = 0x4;
constexpr ULONG RETRY_HIGH = 0x8000;
// Command code that Posted() filters on. Queued commands with another code are taken and freed but
// not reported.
constexpr ULONG MAC_BLOCK_WRITE = 0x0D730107;

// HT MCS of each row of the one-stream table (CCK rows: their CCK MCS).
constexpr ULONG ROW_MCS[11] = {0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 7};
// Parallel to ROW_MCS: Peer() indexes both arrays with the same row to build a transmit word, so a
// change to one must be matched in the other. Rows 0 and 1 are the CCK pair.
constexpr ULONG ROW_MODE[11] = {CCK, CCK, HTMIX, HTMIX, HTMIX, HTMIX, HTMIX, HTMIX, HTMIX, HTMIX, HTMIX};

// One statistics sample in the form the switching calls take it, as two words. The second word
// packs two 16-bit counts, so {7, 3, 2} gives first() = 2 and second() = 0x00030007. A success
// count of 65536 or more would spill into the retry half.
struct Sample {
    ULONG success, retry, fail;
    ULONG first() const { return fail; }
    ULONG second() const { return success | retry << 16; }
};

// Each case builds its own rig, so hold counts, row PER and status flags from one case cannot
// influence the next. References returned by Peer() point into the rig's adapter and must not
// outlive it.
class SwitchRig {
public:
    // Writes every input the decisions below depend on, so a test only has to state what it
    // changes. The order matters at the end: the queue is drained last, so that Posted() later
    // returns only what the test itself caused.
    explicit SwitchRig(const char* chip = "C5A1") : rig_(chip) {
        QXMPAdapter* a = Ad();
        a->Mlme.OpStatusFlags.Write(INFRA_LINK | CONNECTED | AUTO_TX_RATE);
        a->Rate.Cfg.ForcedTableEnable = 0;
        a->Rate.Cfg.LimitedTableCfg = 0;
        a->Rate.LimitedTableRows = 0;
        a->Rate.Cfg.AutoRateSwitch = 1;
        // With this value the steps down in the tests go through. LowerBoundRefusesTheStepDown
        // puts a real bound here instead.
        a->Rate.Cfg.LowerMcsRateBound = 0xFFFF;
        a->Rate.Cfg.ProhibitTkipOnHt = 0;
        a->Rate.Cfg.PowerStepConfig = 0;
        a->Chip.EepromSettings.RfIcType = 0;
        a->Chip.EepromSettings.EfuseBoardId = 0;
        a->Chip.EepromSettings.NicConfig1Clean = 0;
        a->Chip.Asic.TrafficMonitorEnabled = 0;
        a->Security.Cfg.EncryptionStatus.Write(0);
        a->Sta.Cfg.Channel.Write(1);
        a->Radio.TunedChannel.Write(1);
        a->Sta.CurrentLinkParams.SupRateLen = 4;
        a->Sta.CurrentLinkParams.ExtRateLen = 0;
        // All of MCS 0-7 are offered. A partly filled byte could lead an older chip to a limited
        // table with other rows, and the row numbers expected here would no longer hold.
        a->Sta.CurrentLinkParams.Ht.McsSet[0] = 0xFF;
        SetAntennas(1, 1);
        SetRssi(-70);
        // Leaves no valid peer, so a run works only on the entries a test adds through Peer().
        // Some tests add none and check just the effects that do not belong to an entry.
        for (ULONG i = 0; i < MAX_MAC_TABLE_ENTRIES; ++i) Ad()->Ap.MacTab.Content[i].ValidAsClient = 0;
        std::fill(std::begin(a->Cmd.Periodic.RateTxSecondCount), std::end(a->Cmd.Periodic.RateTxSecondCount), 0u);
        std::fill(std::begin(a->Cmd.Periodic.RateTxLastSecondCount), std::end(a->Cmd.Periodic.RateTxLastSecondCount),
                  0u);
        // Enough traffic in the last second for the quick re-check to compare throughput.
        // QuickLowTrafficRevertsAndEndsRun lowers it to 12 and 3 to reach the other branch.
        a->Cmd.Periodic.RateTxLastSecondCount[0] = 100;
        a->Rate.VendorApFlag = 0;
        a->Rate.KeepRetryLimits = 0;
        a->Radio.Traffic.TrafficRateCap.Write(0);
        // The two intervals give the ratio 500 / 100 = 5, by which the quick re-check scales its
        // short sample before comparing it with the last full period.
        a->Cmd.Periodic.TxStatPrevInterval = 500;
        a->Cmd.Periodic.TxStatInterval = 100;
        a->Cmd.Periodic.StaQuickCheckRequest = 0;
        Drain();
    }
    QXMPAdapter* Ad() { return rig_.Ad(); }
    RateRig& Rates() { return rig_; }

    // The low nibble holds the receive paths and the next one the transmit paths; the high byte is
    // kept. SetAntennas(1, 2) makes the low byte 0x21.
    void SetAntennas(ULONG rx, ULONG tx) {
        USHORT& w = Ad()->Chip.EepromSettings.AntennaWord;
        w = static_cast<USHORT>((w & ~0xFF) | (tx & 0xF) << 4 | (rx & 0xF));
    }
    // Chains 1 and 2 default to a very weak -100 dBm. Tests with two receive paths must pass the
    // second value, because there the weaker chain decides.
    void SetRssi(CHAR r0, CHAR r1 = -100, CHAR r2 = -100) {
        Ad()->Data.RxSignal.AvgRssi0.Write(r0);
        Ad()->Data.RxSignal.AvgRssi1.Write(r1);
        Ad()->Data.RxSignal.AvgRssi2.Write(r2);
    }
    // A valid peer sitting at `row`, its transmit word that row's rate.
    MacTableEntry& Peer(ULONG wcid, UCHAR row) {
        // The transmit word has to agree with the row: an entry whose word carries another rate is
        // sent back to the initial row, as RowMismatchResetsToInitialRow shows. The row must be
        // 0-10, the range of the two ROW arrays.
        MacTableEntry& e = Ad()->Ap.MacTab.Content[wcid];
        e.ValidAsClient = 1;
        // Wipes the adaptation history before the row is stored; the other way round would lose
        // the row. Tests therefore set hold counts and the last action after calling Peer().
        e.RateAdapt = {};
        e.RateAdapt.RowIndex = row;
        e.SupportedRatesLen = 4;
        e.HtCapability.McsSet[0] = 0xFF;
        e.HtCapability.McsSet[1] = 0;
        e.HTPhyMode.Word = rig_.Enc({ROW_MODE[row], ROW_MCS[row], BW20});
        return e;
    }
    ULONG Mcs(const MacTableEntry& e) { return e.HTPhyMode.Word & 0x7F; }
    ULONG Mode(const MacTableEntry& e) { return (e.HTPhyMode.Word >> 14) & 3; }
    void Periodic(const Sample& s) { MlmeDynamicTxRateSwitching(Ad(), s.first(), s.second()); }
    void Quick(const Sample& s) { StaQuickResponeForRateUpExec(Ad(), s.first(), s.second()); }
    // Empties the whole queue, whatever the commands are, and keeps the payloads of the block
    // writes in the order they were queued. Calling it twice gives an empty second result unless
    // something was posted in between.
    std::vector<std::vector<UCHAR>> Posted() {
        std::vector<std::vector<UCHAR>> out;
        while (InternalCmdElem* e = QXUSBTakeCmd(Ad())) {
            if (e->Command == MAC_BLOCK_WRITE) {
                const UCHAR* p = static_cast<const UCHAR*>(e->Buffer);
                // The payload is copied here because the element is handed back to
                // QXUSBFreeCmdElem a few lines below.
                out.emplace_back(p, p + e->BufferLength);
            }
            QXUSBFreeCmdElem(Ad(), e);
        }
        return out;
    }
    void Drain() { Posted(); }
    // Goes straight to the test device's register and not through the command queue, so it leaves
    // nothing behind for Posted().
    void SetMac(USHORT reg, ULONG value) { rig_.Asic().Device().WriteMac32(reg, value); }
    ULONG Mac(USHORT reg) { return rig_.Asic().Device().ReadMac32(reg); }

private:
    RateRig rig_;
};

// Samples by PER with 100 frames (enough traffic for the normal decision).
constexpr Sample PER0 = {100, 0, 0}, PER10 = {90, 0, 10}, PER20 = {80, 0, 20}, PER30 = {70, 0, 30},
                 PER60 = {40, 0, 60};

// A PER at or below the good threshold is a good period, one at or above the bad threshold a bad
// one, and between them the row stays. Row 6 has 15/30: PER 10 is good, 20 stays and 30 is bad. At
// -60 dBm the pair becomes 22/45, so 20 turns good and 30 stays.
TEST(RateSwitching, NormalDecisionTable) {
    struct Case {
        const char* what;
        Sample sample;
        CHAR rssi;
        UCHAR cur;
        // Hold count of the row above. A good period first takes one off it and moves up only when
        // it reaches 0: 1 becomes 0 and the row changes, 2 becomes 1 and the row stays.
        USHORT holdUp;
        UCHAR upDelay;
        UCHAR next;
        UCHAR lastAction;
    } cases[] = {
        {"bad period at MCS 4 goes down", PER30, -70, 6, 0, 0, 5, RATE_ACTION_DOWN},
        {"PER 30 above -65 dBm: between 22 and 45, stays", PER30, -60, 6, 0, 0, 6, RATE_ACTION_NONE},
        {"PER 20 above -65 dBm is good: up", PER20, -60, 6, 0, 0, 7, RATE_ACTION_UP},
        {"PER 20 at -70 dBm: between 15 and 30, stays", PER20, -70, 6, 0, 0, 6, RATE_ACTION_NONE},
        {"good period, row above held twice: stays", PER10, -70, 6, 2, 0, 6, RATE_ACTION_NONE},
        {"good period, row above held once: up", PER10, -70, 6, 1, 0, 7, RATE_ACTION_UP},
        {"good period with up delay: stays", PER10, -70, 6, 1, 1, 6, RATE_ACTION_NONE},
        {"top row stays at PER 0", PER0, -70, 10, 0, 0, 10, RATE_ACTION_NONE},
        // At the bottom there is no row below: a bad period tries the row above once its hold is 0.
        {"bottom row at a bad PER, row above free", PER60, -70, 0, 0, 0, 1, RATE_ACTION_UP},
        {"bottom row at a bad PER, row above held", PER60, -70, 0, 2, 0, 0, RATE_ACTION_NONE},
        {"CCK thresholds never widen: PER 30 is good at row 0", PER30, -60, 0, 0, 0, 1, RATE_ACTION_UP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SwitchRig rig;
        rig.SetRssi(c.rssi);
        MacTableEntry& ap = rig.Peer(1, c.cur);
        // The top row has no row above, so the index is capped at 10 and the value lands on the
        // top row itself.
        ap.RateAdapt.HoldCount[std::min<UCHAR>(c.cur + 1, 10)] = c.holdUp;
        ap.RateAdapt.UpDelay = c.upDelay;
        rig.Periodic(c.sample);
        EXPECT_EQ(c.next, ap.RateAdapt.RowIndex);
        EXPECT_EQ(c.lastAction, ap.RateAdapt.LastAction);
        EXPECT_EQ(ROW_MCS[c.next], rig.Mcs(ap));   // the new row is applied
        // Only a change of row asks for the quick re-check, which then judges whether the move
        // paid off. The rig starts the request at 0, so a run that stays must leave it alone.
        EXPECT_EQ(c.next != c.cur ? 1 : 0, rig.Ad()->Cmd.Periodic.StaQuickCheckRequest);
        // The success count is stored even when the row stays, since a later quick re-check needs
        // it as its reference.
        EXPECT_EQ(c.sample.success, ap.RateAdapt.LastPeriodSuccess);
    }
}

// A step down and a step up treat history differently. Going down clears only the row being
// entered, so what is known of other rows survives; going up clears the hold count and PER of all
// rows.
TEST(RateSwitching, MovesKeepOrClearHistory) {
    SwitchRig rig;
    MacTableEntry& ap = rig.Peer(1, 6);
    ap.RateAdapt.HoldCount[4] = 3;
    ap.RateAdapt.HoldCount[5] = 2;
    ap.RateAdapt.RowPer[5] = 40;
    ap.RateAdapt.RowPer[4] = 33;
    rig.Periodic(PER30);   // bad: down to 5, its history cleared only
    EXPECT_EQ(5, ap.RateAdapt.RowIndex);
    // The row that failed is held for four periods, which keeps the entry from jumping straight
    // back to it.
    EXPECT_EQ(4, ap.RateAdapt.HoldCount[6]);
    EXPECT_EQ(0, ap.RateAdapt.HoldCount[5]);
    EXPECT_EQ(0, ap.RateAdapt.RowPer[5]);
    EXPECT_EQ(3, ap.RateAdapt.HoldCount[4]);
    EXPECT_EQ(33, ap.RateAdapt.RowPer[4]);
    EXPECT_EQ(30, ap.RateAdapt.RowPer[6]);
    EXPECT_EQ(1, rig.Ad()->Data.TxDesc.WcidRateUpdatePending);

    // Good periods at 5 count row 6's hold down; the fourth takes the entry back up.
    for (int period = 1; period <= 3; ++period) {
        rig.Periodic(PER0);
        EXPECT_EQ(5, ap.RateAdapt.RowIndex) << period;
        EXPECT_EQ(4 - period, ap.RateAdapt.HoldCount[6]) << period;
    }
    // The hold is 1 before this call and reaches 0 in it, so the move happens in the same period
    // and not one later.
    rig.Periodic(PER0);
    EXPECT_EQ(6, ap.RateAdapt.RowIndex);
    for (ULONG i = 0; i < RATE_SWITCH_MAX_ROWS; ++i) {
        EXPECT_EQ(0, ap.RateAdapt.HoldCount[i]) << i;
        EXPECT_EQ(0, ap.RateAdapt.RowPer[i]) << i;
    }
}

// Being equal to the bound is enough to refuse the step: row 5 is MCS 3 and the bound is 3. The
// failed row still gets its hold count of 4 although the entry stays on it.
TEST(RateSwitching, LowerBoundRefusesTheStepDown) {
    SwitchRig rig;
    rig.Ad()->Rate.Cfg.LowerMcsRateBound = 3;   // MCS 3, 20 MHz, long GI
    MacTableEntry& ap = rig.Peer(1, 6);         // MCS 4: one below is MCS 3, at the bound
    rig.Periodic(PER30);
    EXPECT_EQ(6, ap.RateAdapt.RowIndex);
    EXPECT_EQ(4, ap.RateAdapt.HoldCount[6]);
}

// With few frames the PER says little, so the signal level picks the row. The comparisons are
// strict: -67 is not above -67 and falls to M6 on row 8, and -81 is not above -81 and ends at M0
// on row 2.
TEST(RateSwitching, LowTrafficPicksRowByRssi) {
    // One-stream table: D = 5 at 2.4 GHz without NIC bit 2; M7 > -67, M6 > -69, M5 > -72,
    // M4 > -74, M3 > -76, M2 > -78, M1 > -81, else M0. Slots: M0-M6 rows 2-8, M7 row 9.
    struct Case {
        CHAR rssi;
        UCHAR row;
    } cases[] = {{-60, 9}, {-67, 8}, {-68, 8}, {-69, 7}, {-73, 6}, {-75, 5}, {-77, 4}, {-80, 3}, {-81, 2}, {-95, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.rssi));
        SwitchRig rig;
        rig.SetRssi(c.rssi);
        // Starts at MCS 4, because an entry at MCS 3 takes the normal decision even with little
        // traffic. At -73 the choice is this same row 6, and the history is still cleared and
        // RssiChosen still set.
        MacTableEntry& ap = rig.Peer(1, 6);
        ap.RateAdapt.HoldCount[3] = 2;
        ap.RateAdapt.LastAction = RATE_ACTION_DOWN;
        rig.Periodic({10, 0, 0});   // this second's total 10
        EXPECT_EQ(c.row, ap.RateAdapt.RowIndex);
        EXPECT_EQ(ROW_MCS[c.row], rig.Mcs(ap));
        EXPECT_EQ(1, ap.RateAdapt.RssiChosen);
        EXPECT_EQ(0, ap.RateAdapt.HoldCount[3]);
        EXPECT_EQ(RATE_ACTION_DOWN, ap.RateAdapt.LastAction);
        EXPECT_EQ(1, rig.Ad()->Rate.RateReportSgiHint.Read());   // long-GI MCS 7 row, one transmit path
    }
}

TEST(RateSwitching, RssiChoiceLastsOnePeriod) {
    SwitchRig rig;
    rig.SetRssi(-60);
    MacTableEntry& ap = rig.Peer(1, 6);
    rig.Periodic({10, 0, 0});
    ASSERT_EQ(9, ap.RateAdapt.RowIndex);
    // PER is 60 / 150 = 40, above row 9's widened bad threshold of 37, so the normal decision
    // would have stepped down. The period after an RSSI choice is passed over instead, and the
    // next one is judged as usual.
    rig.Periodic({90, 0, 60});   // bad PER with traffic: only clears the RSSI choice
    EXPECT_EQ(9, ap.RateAdapt.RowIndex);
    EXPECT_EQ(0, ap.RateAdapt.RssiChosen);
    EXPECT_EQ(RATE_ACTION_NONE, ap.RateAdapt.LastAction);
}

// At -70 dBm the RSSI rule would pick M5 on row 7. Ending on row 6 shows that the entry took one
// ordinary step up instead.
TEST(RateSwitching, LowTrafficAtLowMcsUsesNormalDecision) {
    SwitchRig rig;
    MacTableEntry& ap = rig.Peer(1, 5);   // MCS 3
    rig.Periodic({10, 0, 0});
    EXPECT_EQ(6, ap.RateAdapt.RowIndex);
    EXPECT_EQ(0, ap.RateAdapt.RssiChosen);
}

// One sample judges both entries in the same run. An entry that keeps its row must not end the
// run, or the second entry would never be adapted.
TEST(RateSwitching, EveryChangedEntryIsApplied) {
    SwitchRig rig;
    MacTableEntry& ap = rig.Peer(1, 10);     // top row: unchanged
    MacTableEntry& peer = rig.Peer(2, 6);    // moves up
    rig.Periodic(PER0);
    EXPECT_EQ(10, ap.RateAdapt.RowIndex);
    EXPECT_EQ(7, peer.RateAdapt.RowIndex);
    EXPECT_EQ(5u, rig.Mcs(peer));
    // Next run: the peer's word matches its row, so no reset to the initial row.
    rig.Periodic(PER30);
    EXPECT_EQ(6, peer.RateAdapt.RowIndex);
}

// Rows run from 0 to 10, so 11 is the first index outside the table. The entry ends on row 8 and
// not on row 9, although PER 0 is a good period: the reset uses up this period and no step follows
// it.
TEST(RateSwitching, RowIndexPastTheTableGoesToInitialRow) {
    for (UCHAR bad : {UCHAR(11), UCHAR(31), UCHAR(200)}) {
        SCOPED_TRACE(int(bad));
        SwitchRig rig;
        MacTableEntry& ap = rig.Peer(1, 6);
        ap.RateAdapt.RowIndex = bad;
        rig.Periodic(PER0);
        EXPECT_EQ(8, ap.RateAdapt.RowIndex);
        EXPECT_EQ(6u, rig.Mcs(ap));
        ap.RateAdapt.RowIndex = bad;
        // Set again so that the quick re-check sees enough traffic whatever the periodic run left
        // in this counter.
        rig.Ad()->Cmd.Periodic.RateTxLastSecondCount[0] = 100;
        rig.Quick(PER0);
        EXPECT_EQ(8, ap.RateAdapt.RowIndex);
    }
}

// Selector 3 makes the table selection leave its outputs as they were, so both runs have to
// recognise that there is no table. PER 30 on row 6 would otherwise have moved the first entry
// down.
TEST(RateSwitching, EntryWithoutTableIsSkipped) {
    SwitchRig rig;
    rig.Ad()->Rate.Cfg.ForcedTableEnable = 1;
    rig.Ad()->Rate.Cfg.ForcedTableSelector = 3;   // selects no table
    MacTableEntry& ap = rig.Peer(1, 6);
    MacTableEntry& peer = rig.Peer(2, 4);
    const ULONG apWord = ap.HTPhyMode.Word, peerWord = peer.HTPhyMode.Word;
    rig.Periodic(PER30);
    rig.Quick(PER30);
    EXPECT_EQ(6, ap.RateAdapt.RowIndex);
    EXPECT_EQ(4, peer.RateAdapt.RowIndex);
    EXPECT_EQ(apWord, ap.HTPhyMode.Word);
    EXPECT_EQ(peerWord, peer.HTPhyMode.Word);
}

TEST(RateSwitching, RowMismatchResetsToInitialRow) {
    SwitchRig rig;
    MacTableEntry& ap = rig.Peer(1, 6);
    // The word says MCS 2 while row 6 is MCS 4. The entry goes to the initial row 8; an ordinary
    // good period would have taken it to row 7.
    ap.HTPhyMode.Word = rig.Rates().Enc({HTMIX, 2, BW20});
    rig.Periodic(PER0);
    EXPECT_EQ(8, ap.RateAdapt.RowIndex);
    EXPECT_EQ(6u, rig.Mcs(ap));
}

// With automatic switching off, the STBC bit survives only with two transmit paths. The second
// entry sits on row 6 at PER 30, which would normally cost it a row and set a hold of 4, so its
// untouched state proves that the run stopped after the first entry.
TEST(RateSwitching, FixedRateKeepsStbcOnlyWhenPossibleAndEndsTheRun) {
    struct Case {
        ULONG txPaths;
        UCHAR row;
        ULONG stbcAfter;
    } cases[] = {{2, 6, 1}, {1, 6, 0}, {2, 9, 1}};
    for (const Case& c : cases) {
        SwitchRig rig;
        rig.Ad()->Rate.Cfg.AutoRateSwitch = 0;
        rig.SetAntennas(1, c.txPaths);
        MacTableEntry& ap = rig.Peer(1, c.row);
        // The last two values are short GI off and STBC on; STBC is read back from bits 9-10 of
        // the word.
        ap.HTPhyMode.Word = rig.Rates().Enc({HTMIX, ROW_MCS[c.row], BW20, 0, 1});
        MacTableEntry& peer = rig.Peer(2, 6);
        rig.Periodic(PER30);
        EXPECT_EQ(c.stbcAfter, (ap.HTPhyMode.Word >> 9) & 3);
        EXPECT_EQ(6, peer.RateAdapt.RowIndex);   // not visited
        EXPECT_EQ(0, peer.RateAdapt.HoldCount[6]);
    }
}

// The probe's RTS/CTS (CCK word 0x0015xxxx, OFDM word 0x0035xxxx) goes at a rate the BSS
// offers as basic, as the CCK/OFDM protection words do: CCK 1 Mb/s, or OFDM 6 Mb/s (old
// encoding 0x4000) when the adapter's lowest rate is an OFDM one, or the basic rate nearest.
TEST(RateSwitching, LegacyProtectionProbe) {
    const struct {
        const char* what;
        UCHAR minTxRate;    // legacy rate index: 0 1 Mb/s, 4 6 Mb/s
        // For example 0x150 has bits 4, 6 and 8 set, which are 6, 12 and 24 Mb/s, and 0x006 has
        // bits 1 and 2, which are 2 and 5.5 Mb/s.
        ULONG basicRates;   // bit i: legacy rate index i is basic
        UCHAR rate[2];      // the protection rate, little endian
    } cases[] = {
        {"no basic rate set yet: CCK 1 Mb/s", 0, 0, {0x00, 0x00}},
        {"1, 2, 5.5 and 11 Mb/s basic: CCK 1 Mb/s", 0, 0x00F, {0x00, 0x00}},
        {"2 and 5.5 Mb/s basic: CCK 2 Mb/s", 0, 0x006, {0x01, 0x00}},
        {"OFDM only, 6, 12 and 24 Mb/s basic: OFDM 6 Mb/s", 4, 0x150, {0x00, 0x40}},
        {"OFDM only, 12 and 24 Mb/s basic: OFDM 12 Mb/s", 4, 0x140, {0x02, 0x40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SwitchRig rig;
        rig.Ad()->Rate.MinTxRate = c.minTxRate;
        rig.Ad()->Rate.BasicRateBitmap.Write(c.basicRates);
        // Row 1 has thresholds 20/40, so PER 30 alone would keep the entry there. The move to row
        // 2 below therefore comes from the probe, which needs a CCK row reached by a step down.
        MacTableEntry& ap = rig.Peer(1, 1);   // CCK 1, after a step down
        ap.RateAdapt.LastAction = RATE_ACTION_DOWN;
        MacTableEntry& peer = rig.Peer(2, 6);
        rig.Periodic(PER30);
        // The block starts with 0x1364, low byte first, then 8, the number of data bytes that
        // follow. Those are two little-endian words: the CCK protection word ending in the rate,
        // then the OFDM one with the same rate.
        const std::vector<UCHAR> block = {0x64, 0x13, 8,    0, c.rate[0], c.rate[1], 0x15, 0x00,
                                          c.rate[0], c.rate[1], 0x35, 0x00};
        EXPECT_EQ(std::vector<std::vector<UCHAR>>{block}, rig.Posted());
        EXPECT_EQ(1, ap.RateAdapt.LegacyProtectProbe);
        EXPECT_EQ(2, ap.RateAdapt.RowIndex);
        EXPECT_EQ(ULONG(HTMIX), rig.Mode(ap));
        EXPECT_TRUE(rig.Ad()->Mlme.OpStatusFlags.Read() & BG_PROTECTION);
        EXPECT_EQ(0, peer.RateAdapt.HoldCount[6]);   // the run ended
    }
}

// A sample of failures only, 10 of 10, is PER 100 and puts the retry limits back. This happens
// once per run and needs no valid peer, as none is added here.
TEST(RateSwitching, FullPerResetsRetryLimits) {
    {
        SwitchRig rig;
        rig.Ad()->Mlme.OpStatusFlags.Or(RETRY_HIGH);
        rig.SetMac(0x134C, 0x12345F1F);
        rig.SetMac(0x1344, 0x00ABCD1F);
        rig.Periodic({0, 0, 10});
        // Only the low 16 bits of 0x134C change, and in 0x1344 only the low byte. The upper bits
        // are other settings and must be kept.
        EXPECT_EQ(0x12340B07u, rig.Mac(0x134C));
        EXPECT_EQ(0x00ABCD07u, rig.Mac(0x1344));
        EXPECT_FALSE(rig.Ad()->Mlme.OpStatusFlags.Read() & RETRY_HIGH);
    }
    {
        SwitchRig rig;
        rig.Ad()->Rate.KeepRetryLimits = 1;
        rig.SetMac(0x134C, 0x12345F1F);
        rig.Periodic({0, 0, 10});
        EXPECT_EQ(0x12345F1Fu, rig.Mac(0x134C));
    }
    {
        SwitchRig rig;   // no traffic: PER 0, nothing reset
        rig.SetMac(0x134C, 0x12345F1F);
        // With a total of 0 there is nothing to divide by; the period must count as PER 0 and not
        // as a complete failure.
        rig.Periodic({0, 0, 0});
        EXPECT_EQ(0x12345F1Fu, rig.Mac(0x134C));
    }
}

// The counters are added to and not overwritten: DriverTxCounts[0] goes from 5 to 5 + 7 = 12. The
// per-second counts start at 0 from the rig.
TEST(RateSwitching, SampleFoldsIntoCounters) {
    SwitchRig rig;
    QXMPAdapter* a = rig.Ad();
    a->Rate.DriverTxCounts[0].Write(5);
    a->Rate.TxPowerTxCounts[2] = 0;
    rig.Periodic({7, 3, 2});
    EXPECT_EQ(7u, a->Cmd.Periodic.RateTxSecondCount[0]);
    EXPECT_EQ(3u, a->Cmd.Periodic.RateTxSecondCount[1]);
    EXPECT_EQ(2u, a->Cmd.Periodic.RateTxSecondCount[2]);
    EXPECT_EQ(12u, a->Rate.DriverTxCounts[0].Read());
    EXPECT_EQ(2u, a->Rate.TxPowerTxCounts[2]);
}

// ---- Quick re-check ----

struct QuickCase {
    const char* what;
    UCHAR lastAction;
    UCHAR cur;
    // Goes into LastPeriodSuccess, the reference the scaled success count is compared with.
    ULONG lastSuccess;
    Sample sample;
    UCHAR next;
};

// With 100 as the reference, success x 5 must exceed 102. The up-step with 10 successes reaches 50
// and is undone, the one with 30 reaches 150 and stays. For a down-step the failure to gain leads
// back up, as with {10, 0, 2}, unless the PER is as high as 50.
TEST(RateSwitching, QuickRecheckKeepsOrTakesBack) {
    // ratio = 500 / 100 = 5: throughput rose when success x 5 > last success + 2.
    const QuickCase cases[] = {
        {"bad up-step taken back", RATE_ACTION_UP, 7, 100, {10, 0, 10}, 6},
        {"up-step with PER 0 kept", RATE_ACTION_UP, 7, 100, {10, 0, 0}, 7},
        {"up-step with more throughput kept", RATE_ACTION_UP, 7, 100, {30, 0, 5}, 7},
        {"down-step reverted when it did not help", RATE_ACTION_DOWN, 6, 100, {10, 0, 2}, 7},
        {"down-step kept at PER 50", RATE_ACTION_DOWN, 6, 100, {10, 0, 10}, 6},
        {"no action: stays", RATE_ACTION_NONE, 6, 100, {10, 0, 10}, 6},
    };
    for (const QuickCase& c : cases) {
        SCOPED_TRACE(c.what);
        SwitchRig rig;
        rig.Ad()->Cmd.Periodic.StaQuickCheckRequest = 1;
        MacTableEntry& ap = rig.Peer(1, c.cur);
        ap.RateAdapt.LastAction = c.lastAction;
        ap.RateAdapt.LastPeriodSuccess = c.lastSuccess;
        rig.Quick(c.sample);
        EXPECT_EQ(c.next, ap.RateAdapt.RowIndex);
        EXPECT_EQ(ROW_MCS[c.next], rig.Mcs(ap));   // applied at once
        // The request is used up even when the row stays, so one row change leads to one re-check.
        EXPECT_EQ(0, rig.Ad()->Cmd.Periodic.StaQuickCheckRequest);
        EXPECT_EQ(c.lastAction, ap.RateAdapt.LastAction);
    }
}

// Undoing an up-step counts as a failure of the upper row: it is held for 4 periods and keeps its
// measured PER, 10 / 20 = 50. The row returned to starts with a clean PER.
TEST(RateSwitching, QuickTakeBackHoldsTheFailedRow) {
    SwitchRig rig;
    MacTableEntry& ap = rig.Peer(1, 7);
    ap.RateAdapt.LastAction = RATE_ACTION_UP;
    ap.RateAdapt.LastPeriodSuccess = 100;
    ap.RateAdapt.RowPer[6] = 9;
    rig.Quick({10, 0, 10});
    EXPECT_EQ(6, ap.RateAdapt.RowIndex);
    EXPECT_EQ(4, ap.RateAdapt.HoldCount[7]);
    EXPECT_EQ(0, ap.RateAdapt.RowPer[6]);
    EXPECT_EQ(50, ap.RateAdapt.RowPer[7]);
}

// With little traffic the last up-step is undone without looking at the sample; PER 0 would have
// kept it otherwise. All row PERs are cleared, yet the failed row still ends with a hold of 4, so
// the hold must not be lost to the clearing.
TEST(RateSwitching, QuickLowTrafficRevertsAndEndsRun) {
    SwitchRig rig;
    rig.Ad()->Cmd.Periodic.RateTxLastSecondCount[0] = 12;
    MacTableEntry& ap = rig.Peer(1, 7);
    ap.RateAdapt.LastAction = RATE_ACTION_UP;
    ap.RateAdapt.RowPer[3] = 20;
    MacTableEntry& peer = rig.Peer(2, 5);
    peer.RateAdapt.LastAction = RATE_ACTION_DOWN;
    rig.Quick(PER0);
    EXPECT_EQ(6, ap.RateAdapt.RowIndex);
    EXPECT_EQ(4, ap.RateAdapt.HoldCount[7]);
    EXPECT_EQ(0, ap.RateAdapt.RowPer[3]);
    EXPECT_EQ(4u, rig.Mcs(ap));
    EXPECT_EQ(5, peer.RateAdapt.RowIndex);   // not visited

    // With nothing to revert the row is still applied.
    SwitchRig again;
    again.Ad()->Cmd.Periodic.RateTxLastSecondCount[0] = 3;
    MacTableEntry& same = again.Peer(1, 6);
    // Differs from row 6 only in the guard interval. This does not send the entry to the initial
    // row; applying the row simply rewrites the word.
    same.HTPhyMode.Word = again.Rates().Enc({HTMIX, 4, BW20, 1});   // short GI the row does not have
    again.Quick(PER0);
    EXPECT_EQ(6, same.RateAdapt.RowIndex);
    EXPECT_EQ(again.Rates().Enc({HTMIX, 4, BW20, 0}), same.HTPhyMode.Word);
}

// ---- E1F6 class gain adjustments (two receive paths, the weaker chain counts) ----

TEST(RateSwitching, FiveGigahertzGainStepsBackWithoutWrap) {
    SwitchRig rig("E1F6");
    QXMPAdapter* a = rig.Ad();
    rig.SetAntennas(2, 2);
    a->Sta.Cfg.Channel.Write(36);
    a->Radio.TunedChannel.Write(36);
    a->Rate.Cfg.PowerStepConfig = 2;
    a->Rate.TxGainAdjustActive = 0;
    a->Rate.TxGainRegAdjusted = 0;
    rig.SetMac(0x13B0, 0x55AA1010);
    // The weaker chain is at -44 dBm, strong enough for the step. Each of the two low bytes drops
    // by 6, from 0x10 to 0x0A, and the upper half stays 0x55AA.
    rig.SetRssi(-40, -44);
    rig.Periodic(PER0);
    EXPECT_EQ(0x55AA0A0Au, rig.Mac(0x13B0));
    rig.Periodic(PER0);   // once only
    EXPECT_EQ(0x55AA0A0Au, rig.Mac(0x13B0));
    // Chain 0 has become stronger, but the weaker chain is now at -46 dBm, and this brings the
    // register back to its earlier value.
    rig.SetRssi(-30, -46);
    rig.Periodic(PER0);
    EXPECT_EQ(0x55AA1010u, rig.Mac(0x13B0));
    EXPECT_EQ(0, a->Rate.TxGainRegAdjusted);

    // Loaded after the adjustment was withdrawn, so the next run applies it afresh. Bytes 5 and 3
    // are both smaller than the step of 6 and must stop at 0.
    rig.SetMac(0x13B0, 0x00000503);
    rig.SetRssi(-40, -40);
    rig.Periodic(PER0);
    EXPECT_EQ(0x00000000u, rig.Mac(0x13B0));   // no borrow into byte 1 or 2
}

// Each byte rises by 0x10 and stops at 0xFF by itself: 0x10, 0xF8, 0xFF, 0x00 become 0x20, 0xFF,
// 0xFF, 0x10. Adding to the register as a whole would carry into the neighbouring byte.
TEST(RateSwitching, LowBandGainBytesStepWithoutCarry) {
    SwitchRig rig("E1F6");
    QXMPAdapter* a = rig.Ad();
    rig.SetAntennas(2, 2);
    a->Sta.Cfg.Channel.Write(6);
    a->Radio.TunedChannel.Write(6);
    a->Chip.EepromSettings.NicConfig1Clean = 0x4;
    a->Rate.LowBandGainAdjusted = 0;
    rig.SetMac(0x23CC, 0x10F8FF00);
    rig.SetMac(0x23D4, 0x01020304);
    rig.SetMac(0x23DC, 0xFFFFFFFF);
    rig.SetRssi(-70, -75);
    rig.Periodic(PER0);
    EXPECT_EQ(0x20FFFF10u, rig.Mac(0x23CC));
    EXPECT_EQ(0x11121314u, rig.Mac(0x23D4));
    EXPECT_EQ(0xFFFFFFFFu, rig.Mac(0x23DC));
    EXPECT_EQ(1, a->Rate.LowBandGainAdjusted);
    // A weaker chain at -80 dBm withdraws the step. The check uses 0x23D4, where no byte reached
    // the 0xFF limit, so the old value comes back exactly.
    rig.SetRssi(-70, -80);
    rig.Periodic(PER0);
    EXPECT_EQ(0x01020304u, rig.Mac(0x23D4));
    EXPECT_EQ(0, a->Rate.LowBandGainAdjusted);
}

}  // namespace
