/*
 * Drives the access point's rate adaptation through a periodic pass and a quick re-check. Each
 * takes one transmit sample for the whole access point and walks the associated stations with it.
 * For each station ApEntryTable picks the table, ApRunAgs takes over when an AGS variant applies,
 * and otherwise the plain-table rules here decide. A periodic row change raises
 * ApQuickCheckRequest; the quick run clears it, then keeps or undoes the step by means of
 * LastAction and LastPeriodSuccess in the station's RateAdapt.
 */
#include "driver/ap/ap_rate_switching.h"

#include <algorithm>

#include "driver/ap/ap_rate_ags.h"
#include "driver/ap/ap_rate_table.h"
#include "driver/chip/asic_access.h"
#include "driver/chip/chip_eeprom_settings.h"
#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"
#include "driver/include/mac_regs.h"
#include "driver/peer/mac_table.h"
#include "driver/rate/plain_rssi_lines.h"
#include "driver/rate/rate_switch_tables.h"
#include "driver/rate/rate_switching.h"
#include "driver/rate/set_tx_rate.h"

namespace {

constexpr ULONG FULL_PER = 100;
constexpr ULONG RETRY_LIMITS_MASK = 0xFFFF;    // MAC 0x134C bits 0-7 and 8-15
// Each of the two limits is 0x1F, that is 31 retries.
constexpr ULONG RETRY_LIMITS_NORMAL = 0x1F1F;
constexpr ULONG RETRY_SETTLE_US = 300;

// Every frame of the period failed: no retries until frames get through again.
void KeepRetryLimits(QXMPAdapter* pAd, const RateSwitchTxStats& st, bool periodic) {
    // Without frames the error rate says nothing, so the limits stay as they are.
    if (st.PeriodTotal == 0) return;
    // Either run can drop the limits to 0, but only the periodic pass restores them. Clearing the
    // flag is what makes a later pass, with some frames getting through, write the normal limits
    // again.
    if (st.Per == FULL_PER) {
        AsicMacUpdate(pAd, MAC_REG_TX_RETRY_CFG, ~RETRY_LIMITS_MASK, 0);
        QXMPusecDelay(RETRY_SETTLE_US);
        pAd->Mlme.OpStatusFlags.And(~OP_STATUS_RETRY_HIGH);
    } else if (periodic && !(pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_RETRY_HIGH)) {
        AsicMacUpdate(pAd, MAC_REG_TX_RETRY_CFG, ~RETRY_LIMITS_MASK, RETRY_LIMITS_NORMAL);
        pAd->Mlme.OpStatusFlags.Or(OP_STATUS_RETRY_HIGH);
    }
}

// The RSSI of the access point's receive chains, averaged over the receive paths.
CHAR AverageRssi(const QXMPAdapter* pAd) {
    const ApRxSignalStats& s = pAd->Ap.Rx.Signal;
    const LONG r0 = s.AvgRssi[0].Read(), r1 = s.AvgRssi[1].Read(), r2 = s.AvgRssi[2].Read();
    switch (AntennaRxPaths(pAd->Chip.EepromSettings.AntennaWord)) {
    case 3: return static_cast<CHAR>((r0 + r1 + r2) / 3);
    // The shift rounds down: -60 and -65 sum to -125 and give -63.
    case 2: return static_cast<CHAR>((r0 + r1) >> 1);
    default: return static_cast<CHAR>(r0);
    }
}

// The statistics of one call: the sample folded into the counters, and the traffic of this
// second (periodic pass) or of the last one (quick re-check).
RateSwitchTxStats TakeApSample(QXMPAdapter* pAd, ULONG txStatFirst, ULONG txStatSecond, bool periodic) {
    RateSwitchTxStats st = FoldTxSample(pAd, txStatFirst, txStatSecond);
    // Needs the error rate that the fold has just worked out.
    KeepRetryLimits(pAd, st, periodic);
    st.AvgRssi = AverageRssi(pAd);
    const PeriodicWorkBlock& p = pAd->Cmd.Periodic;
    const ULONG* counts = periodic ? p.RateTxSecondCount : p.RateTxLastSecondCount;
    st.SecondTotal = counts[TX_COUNT_SUCCESS] + counts[TX_COUNT_RETRY] + counts[TX_COUNT_FAIL];
    return st;
}

// The entry's table this pass. A row index past the table (the table changed since the last
// pass) restarts at the table's initial row, applied; the entry then waits for the next pass.
bool ApEntryTable(QXMPAdapter* pAd, MacTableEntry* entry, EntryTable* t) {
    const UCHAR* table = nullptr;
    UCHAR rows = 0, initialRow = 0;
    APMlmeSelectTxRateTable(pAd, entry, &table, &rows, &initialRow);
    *t = {table, rows, initialRow, RateTableRowSize(table)};
    TxRateAdaptState& a = entry->RateAdapt;
    // Callers read rows by this index, so it has to be in range first. With 12 rows an index of 15
    // restarts at the initial row, and the false return makes the caller skip a decision on
    // statistics of another rate.
    if (a.RowIndex < rows) return true;
    a.RowIndex = initialRow;
    ApSetTxRateFromTable(pAd, entry, EntryRow(*t, initialRow), table);
    return false;
}

// Stations on AGS tables: AGSv2 on the E1xx chips, AGS on C8F1.
bool ApRunAgs(QXMPAdapter* pAd, MacTableEntry* entry, const EntryTable& t, RateSwitchTxStats* st, RateRun run) {
    const bool periodic = run == RateRun::PERIODIC;
    // The chip and the table must both match. An AGS table on another chip gives false, and the
    // caller goes on with its plain rules.
    if (IS_E1XX_CHIP(pAd) && IsAgsRateTable(t.Table)) {
        (periodic ? ApMlmeDynamicTxRateSwitchingAGSv2 : ApQuickResponeForRateUpExecAGSv2)(pAd, entry, t.Table, t.RowCount,
                                                                                          st, t.InitialRow);
        return true;
    }
    if (AsicChipId(pAd->Chip.AsicVersionId) == CHIP_ID_C8F1 && IsAgsHtRateTable(t.Table)) {
        (periodic ? ApMlmeDynamicTxRateSwitchingAGS : ApQuickResponeForRateUpExecAGS)(pAd, entry, t.Table, t.RowCount, st,
                                                                                      t.InitialRow);
        return true;
    }
    return false;
}

bool RateSwitchingOn(const QXMPAdapter* pAd) {
    return (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_TX_RATE_SWITCH_ENABLED) != 0;
}

// After a step: an up-step forgets every row's history, a down-step only the new row's.
void StepBookkeeping(TxRateAdaptState& a, UCHAR cur) {
    // A higher index is a faster row. Once it is reached, the error rates noted on slower rows no
    // longer tell much, whereas after a step down the other rows' holds must survive to prevent an
    // immediate return.
    if (a.RowIndex > cur) {
        a.UpDelay = 0;
        ClearRateHistory(a);
    } else if (a.RowIndex < cur) {
        a.UpDelay = 0;
        a.HoldCount[a.RowIndex] = 0;
        a.RowPer[a.RowIndex] = 0;
    }
}

// STOP ends the walk for the stations after this one too, not just for the current one.
enum class PassEnd { NEXT_STATION, STOP };

// One station of the periodic pass on a plain table.
PassEnd PeriodicStation(QXMPAdapter* pAd, MacTableEntry* entry, RateSwitchTxStats& st) {
    EntryTable t{};
    if (!ApEntryTable(pAd, entry, &t)) return PassEnd::NEXT_STATION;
    if (ApRunAgs(pAd, entry, t, &st, RateRun::PERIODIC)) return PassEnd::NEXT_STATION;

    TxRateAdaptState& a = entry->RateAdapt;
    const UCHAR cur = a.RowIndex;
    const RowNeighbours n = NeighboursOf(cur, t.RowCount);
    const UCHAR* row = EntryRow(t, cur);
    const UCHAR good = GoodPerThreshold(row, st.AvgRssi), bad = BadPerThreshold(row, st.AvgRssi);
    const bool autoRate = pAd->Rate.Cfg.AutoRateSwitch == 1;
    // The rate in use is not the one this row names, so the sample does not describe the row. The
    // station restarts at the initial row without a decision. With automatic switching off the
    // mismatch is left alone, which protects a fixed rate.
    if (READ_PHY_CFG_MCS(pAd, &entry->HTPhyMode) != RateRowMcs(row) && autoRate) {
        a.RowIndex = t.InitialRow;
        MlmeSetTxRate(pAd, entry, EntryRow(t, a.RowIndex), t.Table);
        return PassEnd::NEXT_STATION;
    }
    a.PrevAction = a.LastAction;
    // The setting belongs to the adapter, so no later station could be switched either.
    if (pAd->Rate.Cfg.AutoRateSwitch == 0) return PassEnd::STOP;
    if (!RateSwitchingOn(pAd)) return PassEnd::NEXT_STATION;

    // Too little traffic for an error rate: RSSI picks the row directly. The history is cleared,
    // and RssiChosen tells the next busy pass that the row did not come from an error-rate
    // decision.
    if (st.SecondTotal <= AP_LOW_TRAFFIC_TOTAL) {
        a.RowIndex = ApPlainRowByRssi(pAd, t.Table, t.RowCount, st.AvgRssi);
        if (a.RowIndex != cur) ApSetTxRateFromTable(pAd, entry, EntryRow(t, a.RowIndex), t.Table);
        ClearRateHistory(a);
        a.RssiChosen = 1;
        return PassEnd::NEXT_STATION;
    }
    // The first busy pass after an RSSI choice only clears the mark and the last action;
    // error-rate decisions resume with a later pass.
    if (a.RssiChosen == 1) {
        a.RssiChosen = 0;
        a.LastAction = RATE_ACTION_NONE;
        return PassEnd::STOP;
    }
    ++a.StablePeriods;
    bool decided = false;
    // An error rate between the two thresholds decides nothing, and the row stays. A good period
    // counts down this row's hold and then UpDelay; the hold of the row above moves only once
    // UpDelay is 0. With UpDelay 0 and a hold of 2 above, the second good period brings that hold
    // to 0 and steps up in the same pass.
    if (st.Per >= bad) {
        decided = true;
        a.HoldCount[cur] = RATE_HOLD_AFTER_BAD;
    } else if (st.Per <= good) {
        decided = true;
        if (a.HoldCount[cur] != 0) --a.HoldCount[cur];
        if (a.UpDelay != 0)
            --a.UpDelay;
        else if (a.HoldCount[n.Up] != 0)
            --a.HoldCount[n.Up];
    }
    a.RowPer[cur] = static_cast<UCHAR>(st.Per);
    if (decided) {
        // A bad period has just set this row's hold to the limit, which triggers the step down. A
        // neighbour equal to `cur` means there is no row on that side.
        if (cur != n.Down && a.HoldCount[cur] >= RATE_HOLD_AFTER_BAD)
            a.RowIndex = n.Down;
        else if (cur != n.Up && a.HoldCount[n.Up] == 0)
            a.RowIndex = n.Up;
    }
    if (a.RowIndex != cur) {
        a.StablePeriods = 0;
        a.LastAction = a.RowIndex > cur ? RATE_ACTION_UP : RATE_ACTION_DOWN;
        StepBookkeeping(a, cur);
        // Asks for the quick run, which checks soon whether the new row does better.
        pAd->Cmd.Periodic.ApQuickCheckRequest = 1;
    } else {
        a.LastAction = RATE_ACTION_NONE;
    }
    // The quick run compares its own successes with this count.
    a.LastPeriodSuccess = st.Success;
    if (a.RowIndex != cur) ApSetTxRateFromTable(pAd, entry, EntryRow(t, a.RowIndex), t.Table);
    return PassEnd::NEXT_STATION;
}

// One station of the quick re-check on a plain table. `ratio`: the previous sampling interval
// over this one.
PassEnd QuickStation(QXMPAdapter* pAd, MacTableEntry* entry, RateSwitchTxStats& st, ULONG ratio) {
    EntryTable t{};
    if (!ApEntryTable(pAd, entry, &t)) return PassEnd::NEXT_STATION;
    if (ApRunAgs(pAd, entry, t, &st, RateRun::QUICK)) return PassEnd::NEXT_STATION;

    TxRateAdaptState& a = entry->RateAdapt;
    const UCHAR cur = a.RowIndex;
    const RowNeighbours n = NeighboursOf(cur, t.RowCount);
    const UCHAR bad = BadPerThreshold(EntryRow(t, cur), st.AvgRssi);
    if (pAd->Rate.Cfg.AutoRateSwitch == 0) return PassEnd::STOP;
    if (!RateSwitchingOn(pAd)) return PassEnd::NEXT_STATION;

    // Too few frames to confirm the last step, so it is undone in either direction. A failed step
    // up also holds the faster row; undoing a step down sets no hold. The row is applied even when
    // it has not changed.
    if (st.SecondTotal <= AP_LOW_TRAFFIC_TOTAL) {
        if (a.LastAction == RATE_ACTION_UP && cur != n.Down) {
            a.RowIndex = n.Down;
            a.HoldCount[cur] = RATE_HOLD_AFTER_BAD;
        } else if (a.LastAction == RATE_ACTION_DOWN && cur != n.Up) {
            a.RowIndex = n.Up;
        }
        ApSetTxRateFromTable(pAd, entry, EntryRow(t, a.RowIndex), t.Table);
        return PassEnd::NEXT_STATION;
    }
    if (st.Per >= bad) a.HoldCount[cur] = RATE_HOLD_AFTER_BAD;
    a.RowPer[cur] = static_cast<UCHAR>(st.Per);
    // The ratio scales the short interval to the previous one: 500 ms before 100 ms gives 5, so
    // 180 successes count as 900. Against 1000 in the last period that is no gain, unless the
    // error rate is 0. A ratio of 0 makes any error rate above 0 count as no gain.
    const bool noGain = a.LastPeriodSuccess + THROUGHPUT_MARGIN >= st.Success * ratio && st.Per != 0;
    if (a.LastAction == RATE_ACTION_UP && cur != n.Down) {
        if (noGain) {
            a.RowIndex = n.Down;
            a.HoldCount[cur] = RATE_HOLD_AFTER_BAD;
        }
    } else if (a.LastAction == RATE_ACTION_DOWN && cur != n.Up) {
        // After a step down, an error rate still over both limits keeps the slower row even
        // without a gain, because the faster one would hardly do better.
        const bool staysDown = st.Per >= QUICK_DOWN_KEEP_PER && st.Per >= bad;
        if (!staysDown && noGain) a.RowIndex = n.Up;
    }
    // Runs before the rate is applied and compares with `cur`, so undoing a step up resets the
    // lower row's hold but leaves the hold just set on the faster row.
    StepBookkeeping(a, cur);
    if (a.RowIndex != cur) ApSetTxRateFromTable(pAd, entry, EntryRow(t, a.RowIndex), t.Table);
    return PassEnd::NEXT_STATION;
}

// Runs `step` for every associated station (WCID 1 to 31) until one ends the pass.
template <typename Step>
void ForEachAssociated(QXMPAdapter* pAd, bool skipLowRateLock, Step step) {
    for (ULONG i = RATE_SWITCH_FIRST_WCID; i <= RATE_SWITCH_LAST_WCID; ++i) {
        // A successful begin must be matched by the end call below. That is why the step's result
        // is kept in `end` and tested only after the entry is given back.
        if (!MacTableBeginEntryWork(pAd, i)) continue;
        MacTableEntry* entry = &pAd->Ap.MacTab.Content[i];
        PassEnd end = PassEnd::NEXT_STATION;
        // The periodic pass leaves out stations whose CckRateHold is 1; the quick run visits them
        // as well.
        if (entry->Sst == SST_ASSOC && !(skipLowRateLock && entry->CckRateHold == 1)) end = step(entry);
        MacTableEndEntryWork(pAd);
        if (end == PassEnd::STOP) return;
    }
}

bool TwoStreamPlainTable(const UCHAR* table) {
    return table == RateTableHt2SMixed || table == RateTableHt2SMixed5G || table == RateTableHt2S ||
           table == RateTableHt2S5G;
}
bool OneStreamPlainTable(const UCHAR* table) { return table == RateTableHt1SMixed || table == RateTableHt1S; }

// MCS rows the RSSI lines read: the last row of each MCS 0-7 and 12-15, MCS 7 and 15 only
// with the long guard interval.
void SlotRows(const UCHAR* table, UCHAR rowCount, UCHAR (&rows)[PLAIN_MCS_SLOTS]) {
    // 0 also stands for a slot without a row: ApPlainRowByRssi tests slot 4 that way. Slots 8 to
    // 11 are not filled.
    std::fill(std::begin(rows), std::end(rows), UCHAR(0));
    for (UCHAR j = 0; j < rowCount; ++j) {
        const UCHAR* row = RateRow(table, RATE_ROW_SIZE, j);
        const UCHAR mcs = RateRowMcs(row);
        const bool longGi = RateRowShortGi(row) == 0;
        // Later rows overwrite earlier ones: if rows 3 and 5 both carry MCS 4, slot 4 ends up as
        // 5. A short-guard row of MCS 7 is passed over.
        if (mcs <= 6 || (mcs >= 12 && mcs <= 14) || ((mcs == 7 || mcs == 15) && longGi)) rows[mcs] = j;
    }
}

}  // namespace

UCHAR ApPlainRowByRssi(const QXMPAdapter* pAd, const UCHAR* table, UCHAR rowCount, CHAR avgRssi) {
    UCHAR rows[PLAIN_MCS_SLOTS];
    SlotRows(table, rowCount, rows);
    UCHAR choice = 0;
    if (TwoStreamPlainTable(table)) {
        // When the RSSI is below every line, the MCS 0 row is the fallback.
        if (!FirstRssiLine(RSSI_LINES_TWO_STREAMS, rows, avgRssi, PlainRssiOffset(pAd), &choice)) choice = rows[0];
    } else if (OneStreamPlainTable(table)) {
        if (!FirstRssiLine(RSSI_LINES_ONE_STREAM, rows, avgRssi, PlainRssiOffset(pAd), &choice)) choice = rows[0];
    } else if (!FirstRssiLine(RSSI_LINES_OTHER_HIGH, rows, avgRssi, 0, &choice)) {
        // The high lines come first. If none fits and the table has no MCS 4 row, the MCS 3 row is
        // taken; otherwise the low lines decide, with MCS 0 as the last resort.
        if (rows[4] == 0)
            choice = rows[3];
        else if (!FirstRssiLine(RSSI_LINES_OTHER_LOW, rows, avgRssi, 0, &choice))
            choice = rows[0];
    }
    return choice;
}

void ApMlmeDynamicTxRateSwitching(QXMPAdapter* pAd, ULONG txStatFirst, ULONG txStatSecond) {
    // Taken once ahead of the walk, as the sample is folded into running counters; doing so per
    // station would count the same frames repeatedly.
    RateSwitchTxStats st = TakeApSample(pAd, txStatFirst, txStatSecond, true);
    ForEachAssociated(pAd, true, [&](MacTableEntry* entry) { return PeriodicStation(pAd, entry, st); });
}

void ApQuickResponeForRateUpExec(QXMPAdapter* pAd, ULONG txStatFirst, ULONG txStatSecond) {
    // Cleared before the walk, so a request raised while the stations are handled is kept for
    // another run.
    pAd->Cmd.Periodic.ApQuickCheckRequest = 0;
    RateSwitchTxStats st = TakeApSample(pAd, txStatFirst, txStatSecond, false);
    const PeriodicWorkBlock& p = pAd->Cmd.Periodic;
    // A zero interval gives 0 instead of a division by zero. The division drops the remainder: 500
    // over 200 gives 2.
    const ULONG ratio = p.TxStatInterval != 0 ? p.TxStatPrevInterval / p.TxStatInterval : 0;
    ForEachAssociated(pAd, false, [&](MacTableEntry* entry) { return QuickStation(pAd, entry, st, ratio); });
}
