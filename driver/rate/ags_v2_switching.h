// Rate switching on the AGS tables (10-byte rows naming a down-row and up to three
// up-candidates): the E1xx chips' variant, and the steps the C8F1 variant shares with it.
// Both run on the command thread for one MAC-table entry at a time; only the rate-change hint
// takes a lock.
#pragma once

#include <optional>

#include "driver/include/rate_adapt_state.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct MacTableEntry;

// Periodic decision (every 500 ms) and quick re-check (the tick after a change) of an entry on
// one of the sixteen AGS tables, E1xx chips. `table`, `rowCount` and `initialRow` are this
// run's selection for the entry.
void MlmeDynamicTxRateSwitchingAGSv2(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* table, UCHAR rowCount,
                                     RateSwitchTxStats* stats, UCHAR initialRow);
void StaQuickResponeForRateUpExecAGSv2(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* table, UCHAR rowCount,
                                       RateSwitchTxStats* stats, UCHAR initialRow);

// ---- Steps shared with the C8F1 variant ----

// How a row reaches an entry's transmit setting.
using AgsRowApply = void (*)(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* row, const UCHAR* table);

struct AgsTable {
    const UCHAR* Table;
    UCHAR RowCount;
    UCHAR InitialRow;
    // What the soft access point does its own way: its row application, its re-check request
    // and the up-candidates its rules give the table. Null and 0 give the station's: the
    // transmit chains told, then MlmeSetTxRate; StaQuickCheckRequest; AgsCandidateCount.
    AgsRowApply Apply = nullptr;
    UCHAR* QuickCheckRequest = nullptr;
    UCHAR CandidateCount = 0;
};
const UCHAR* AgsRow(const AgsTable& t, ULONG n);
// Up-candidates of the table for its user: its own count, else the group's (AgsCandidateCount).
UCHAR AgsTableCandidates(const AgsTable& t);

// Up-candidates the table's group lets the selector use: 3, 2 or 1.
UCHAR AgsCandidateCount(const UCHAR* table);


// Applies row n without telling the transmit chains.
void AgsSetRow(QXMPAdapter* pAd, MacTableEntry* entry, const AgsTable& t, UCHAR n);
// The re-check request the table's user keeps.
UCHAR& AgsQuickCheckRequest(QXMPAdapter* pAd, const AgsTable& t);

// A RowIndex at or past the table's rows (after a table change) goes to the initial row,
// which is applied; false then, and the call does nothing more.
bool AgsRowInTable(QXMPAdapter* pAd, MacTableEntry* entry, const AgsTable& t);

// The up-candidate of the current row by the selector, lowering the selector past held ones.
UCHAR AgsChooseUp(TxRateAdaptState& a, const AgsTable& t);

// The row of the low-traffic RSSI choice, the selector it sets and the rules that differ.
struct AgsRssiChoice {
    UCHAR Row;
    UCHAR Selector;
};
// Sets the chosen row (applied; with `chainsFirst` the transmit chains are told first), the
// selector and the RSSI flag; clears the history.
void AgsTakeRssiChoice(QXMPAdapter* pAd, MacTableEntry* entry, const AgsTable& t, AgsRssiChoice c, bool chainsFirst);

struct AgsPeriodRules {
    bool MiddleDecides;     // C8F1: a middle period with a selected candidate counts as decided
    bool HintOnStep;        // set TxRateChangedHint on a step
    bool LowerRateBound;    // a step down stops at the configured lower rate bound
};
enum class AgsDecisionEnd { RSSI_FLAG_CLEARED, ROW_KEPT, ROW_CHANGED };
// PER decision of a busy period and its bookkeeping (step up or down, hint, quick re-check
// request). The first busy period after an RSSI choice only clears the RSSI flag.
AgsDecisionEnd AgsPerDecision(QXMPAdapter* pAd, MacTableEntry* entry, const AgsTable& t, const RateSwitchTxStats& st,
                              UCHAR cur, UCHAR up, AgsPeriodRules rules);

// Automatic rate switching is on (the rate byte and the operation status).
bool AgsAutoRateOn(const QXMPAdapter* pAd);
// Applies row n, first telling the transmit chains the MCS of the row left.
void AgsApplyRow(QXMPAdapter* pAd, MacTableEntry* entry, const AgsTable& t, UCHAR leftRow, UCHAR n);

// Reverse-direction grant on or off by the traffic direction of the current second.
void AgsSetReverseDirectionGrant(QXMPAdapter* pAd, bool on);
// The station's: only in infrastructure mode towards an access point that grants it.
void AgsSwitchReverseDirectionGrant(QXMPAdapter* pAd, const UCHAR* table, const UCHAR* next);

// The quick re-check's selector upkeep, bookkeeping and application of a changed row.
void AgsQuickFinish(QXMPAdapter* pAd, MacTableEntry* entry, const AgsTable& t, UCHAR cur, bool hintOnStep);
// What a busy quick re-check works from: the current row, the row before the last change (cur
// when that row is not in this table) and the current row's bad-PER threshold.
struct AgsQuickPoint {
    UCHAR Cur;
    UCHAR Prev;
    UCHAR TrainDown;
};
// The start both quick re-checks share: clears the request, resets a row beyond the table and,
// under low traffic, takes the last step back (the row applied on every chip); nothing is left
// to decide then. Otherwise records the period's PER on the current row (held at or above the
// bad threshold).
std::optional<AgsQuickPoint> AgsQuickStart(QXMPAdapter* pAd, MacTableEntry* entry, const AgsTable& t,
                                           const RateSwitchTxStats& st);

constexpr UCHAR AGS_HOLD_AFTER_BAD = 8;
constexpr ULONG AGS_LOW_TRAFFIC_TOTAL = 15;
