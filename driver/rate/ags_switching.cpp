/*
 * Runs the regular decision and the quick re-check for one MAC-table entry, with a step judged by
 * throughput. The regular pass chooses an upward candidate, then takes a row by RSSI when traffic
 * is low or steps by error rate, and leaves the action and success count in the entry's RateAdapt.
 * The re-check reads these to keep or undo the step.
 */
#include "driver/rate/ags_switching.h"

#include <algorithm>

#include "driver/include/adapter.h"
#include "driver/peer/mac_table.h"
#include "driver/rate/ags_rssi_choice.h"
#include "driver/rate/ags_v2_switching.h"
#include "driver/rate/rate_switch_tables.h"
#include "driver/rate/rate_switching.h"

namespace {

constexpr ULONG RATIO_AFTER_STILL_PERIOD = 5;
constexpr ULONG RATIO_AFTER_STEP = 4;

}  // namespace

void MlmeDynamicTxRateSwitchingAGS(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* table, UCHAR rowCount,
                                   RateSwitchTxStats* stats, UCHAR initialRow) {
    const AgsTable t{table, rowCount, initialRow};
    if (table == nullptr || !AgsRowInTable(pAd, entry, t)) return;
    TxRateAdaptState& a = entry->RateAdapt;
    const RateSwitchTxStats& st = *stats;
    const UCHAR cur = a.RowIndex;
    // This must come after the row check, since it reads the current row, and before the decision,
    // which needs the candidate and the selector it may have lowered.
    const UCHAR up = AgsChooseUp(a, t);
    a.PrevAction = a.LastAction;
    if (!AgsAutoRateOn(pAd)) return;

    if (st.SecondTotal <= AGS_LOW_TRAFFIC_TOTAL) {
        AgsTakeRssiChoice(pAd, entry, t, AgsC8F1RssiChoice(table, rowCount, st.AvgRssi), true);
        return;
    }
    const AgsDecisionEnd end = AgsPerDecision(pAd, entry, t, st, cur, up, {true, true, true});
    if (end == AgsDecisionEnd::RSSI_FLAG_CLEARED) return;
    if (end == AgsDecisionEnd::ROW_CHANGED) AgsApplyRow(pAd, entry, t, cur, a.RowIndex);
    AgsSwitchReverseDirectionGrant(pAd, table, AgsRow(t, a.RowIndex));
}

void StaQuickResponeForRateUpExecAGS(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* table, UCHAR rowCount,
                                     RateSwitchTxStats* stats, UCHAR initialRow) {
    AgsQuickByThroughput(pAd, entry, AgsTable{table, rowCount, initialRow}, *stats);
}

void AgsQuickByThroughput(QXMPAdapter* pAd, MacTableEntry* entry, const AgsTable& t, const RateSwitchTxStats& st) {
    const std::optional<AgsQuickPoint> point = AgsQuickStart(pAd, entry, t, st);
    if (!point) return;
    TxRateAdaptState& a = entry->RateAdapt;
    const UCHAR cur = point->Cur, prev = point->Prev;
    // Scales the successes of the short re-check up to a whole period: 200 count as 1000 after a
    // period without a step, and as 800 after one with a step.
    const ULONG ratio = a.PrevAction == RATE_ACTION_NONE ? RATIO_AFTER_STILL_PERIOD : RATIO_AFTER_STEP;
    const bool noRise = a.LastPeriodSuccess + THROUGHPUT_MARGIN >= st.Success * ratio;
    const UCHAR groupCount = AgsTableCandidates(t);
    if (a.LastAction == RATE_ACTION_UP && cur != prev) {
        if (noRise) {
            a.RowIndex = prev;
            // The hold keeps the failed row from being stepped up to until later periods have
            // counted it down.
            a.HoldCount[cur] = AGS_HOLD_AFTER_BAD;
        } else {
            std::fill(std::begin(a.HoldCount), std::end(a.HoldCount), USHORT(0));
            if (a.AgsSelector == 0) a.AgsSelector = groupCount;
        }
    } else if (a.LastAction == RATE_ACTION_DOWN && cur != prev) {
        // A downward step is undone only if errors are low at the slower row and throughput did
        // not improve; otherwise the upward search restarts at the highest candidate.
        if (st.Per < QUICK_DOWN_KEEP_PER && st.Per < point->TrainDown && noRise)
            a.RowIndex = prev;
        else
            a.AgsSelector = groupCount;
    }
    AgsQuickFinish(pAd, entry, t, cur, true);
}
