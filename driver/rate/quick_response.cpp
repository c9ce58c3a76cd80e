/*
 * Judges the last rate change from a short transmit sample and takes it back when it brought
 * nothing. The entry point takes one sample, works out how it scales to the previous interval, and
 * hands the same figures to the peers in turn. Peers served by the AGS variant are finished there;
 * for the others the plain rule weighs success and PER against the last period and moves to a
 * neighbour row or stays.
 */
#include "driver/include/adapter.h"
#include "driver/peer/mac_table.h"
#include "driver/rate/rate_switch_tables.h"
#include "driver/rate/rate_switching.h"
#include "driver/rate/set_tx_rate.h"

namespace {

constexpr ULONG QUICK_LOW_TRAFFIC_TOTAL = 12;

// Previous sampling interval over the current one (about 5 after a periodic sample).
ULONG IntervalRatio(const QXMPAdapter* pAd) {
    const PeriodicWorkBlock& p = pAd->Cmd.Periodic;
    // Whole-number division: 500 over 100 gives 5. A result of 0 scales the success count to 0, so
    // noGain then holds.
    return p.TxStatInterval != 0 ? p.TxStatPrevInterval / p.TxStatInterval : 0;
}

enum class RunEnd { NEXT_ENTRY, STOP };

RunEnd QuickEntry(QXMPAdapter* pAd, MacTableEntry* entry, RateSwitchTxStats& st, ULONG ratio) {
    EntryTable t{};
    if (!SelectEntryTable(pAd, entry, &t)) return RunEnd::NEXT_ENTRY;
    if (RunAgsVariant(pAd, entry, t, &st, RateRun::QUICK)) return RunEnd::NEXT_ENTRY;

    TxRateAdaptState& a = entry->RateAdapt;
    const UCHAR cur = a.RowIndex;
    RowNeighbours n = NeighboursOf(cur, t.RowCount);
    const UCHAR* row = EntryRow(t, cur);
    n.Up = LimitUpNeighbour(pAd, cur, n.Up, row);
    const UCHAR bad = BadPerThreshold(row, st.AvgRssi);

    // Too little traffic to judge: take the last change back.
    if (st.SecondTotal <= QUICK_LOW_TRAFFIC_TOTAL) {
        ClearRateHistory(a);
        if (a.LastAction == RATE_ACTION_UP && cur != n.Down) {
            a.RowIndex = n.Down;
            a.HoldCount[cur] = RATE_HOLD_AFTER_BAD;
        } else if (a.LastAction == RATE_ACTION_DOWN && cur != n.Up) {
            a.RowIndex = n.Up;
        }
        MlmeSetTxRate(pAd, entry, EntryRow(t, a.RowIndex), t.Table);
        // The sample is shared by the peers, so too little traffic ends the walk for the remaining
        // ones too.
        return RunEnd::STOP;
    }

    if (st.Per >= bad) a.HoldCount[cur] = RATE_HOLD_AFTER_BAD;
    a.RowPer[cur] = static_cast<UCHAR>(st.Per);
    // With ratio 5, 20 successes count as 100; against 100 in the last period that is no gain.
    const bool noGain = a.LastPeriodSuccess + THROUGHPUT_MARGIN >= st.Success * ratio;
    if (a.LastAction == RATE_ACTION_UP && cur != n.Down) {
        if (noGain && st.Per != 0) {
            const UCHAR mode = static_cast<UCHAR>(RateRowMode(row));
            // At the lower rate bound the row stays, but its hold is still set.
            if (!MlmeIsAtLowerRateBound(pAd, entry, mode, cur, n.Down)) a.RowIndex = n.Down;
            a.HoldCount[cur] = RATE_HOLD_AFTER_BAD;
        }
    } else if (a.LastAction == RATE_ACTION_DOWN && cur != n.Up) {
        if (st.Per < QUICK_DOWN_KEEP_PER && st.Per < bad && noGain && st.Per != 0) a.RowIndex = n.Up;
    }
    if (TrafficLimitConfigured(pAd) && cur > n.Up) a.RowIndex = n.Down;

    if (a.RowIndex > cur) {
        SignalTxRateChange(pAd);
        a.UpDelay = 0;
        ClearRateHistory(a);
    } else if (a.RowIndex < cur) {
        SignalTxRateChange(pAd);
        a.UpDelay = 0;
        a.HoldCount[a.RowIndex] = 0;
        a.RowPer[a.RowIndex] = 0;
    }
    if (a.RowIndex != cur) MlmeSetTxRate(pAd, entry, EntryRow(t, a.RowIndex), t.Table);
    return RunEnd::NEXT_ENTRY;
}

}  // namespace

void StaQuickResponeForRateUpExec(QXMPAdapter* pAd, ULONG txStatFirst, ULONG txStatSecond) {
    pAd->Cmd.Periodic.StaQuickCheckRequest = 0;
    RateSwitchTxStats st = TakeTxSample(pAd, txStatFirst, txStatSecond, false);
    const ULONG ratio = IntervalRatio(pAd);
    for (ULONG i = RATE_SWITCH_FIRST_WCID; i <= RATE_SWITCH_LAST_WCID; ++i) {
        if (!MacTableBeginEntryWork(pAd, i)) continue;
        const RunEnd end = QuickEntry(pAd, &pAd->Ap.MacTab.Content[i], st, ratio);
        // Runs before the STOP return, so each successful begin has its end.
        MacTableEndEntryWork(pAd);
        if (end == RunEnd::STOP) return;
    }
}
