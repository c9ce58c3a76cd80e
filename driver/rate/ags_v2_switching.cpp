/*
 * Moves an entry between the rows of its rate table, using state kept in the entry's RateAdapt. A
 * regular decision picks an upward candidate, then chooses by RSSI under low traffic or compares
 * the error rate with the row's two thresholds. A step stores the row it left and raises a
 * quick-check request; the re-check then keeps the step or goes back to that row. Hold counts keep
 * bad rows out of reach for a while, and the selector says which candidate is tried next. The
 * AGSv2 part adds gain, RSSI offset and thermal handling to these shared steps.
 */
#include "driver/radio/tx_chains.h"
#include "driver/rate/ags_v2_switching.h"

#include <algorithm>

#include "driver/chip/asic_access.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/peer/mac_table.h"
#include "driver/rate/ags_rssi_choice.h"
#include "driver/rate/rate_switch_tables.h"
#include "driver/rate/rate_switching.h"
#include "driver/rate/set_tx_rate.h"
#include "driver/usb/register_access.h"

// ---- Shared steps ----

const UCHAR* AgsRow(const AgsTable& t, ULONG n) { return RateRow(t.Table, RATE_ROW_SIZE_AGS, n); }

// A table user may bring its own way to apply a row; null means MlmeSetTxRate.
void AgsSetRow(QXMPAdapter* pAd, MacTableEntry* entry, const AgsTable& t, UCHAR n) {
    (t.Apply != nullptr ? t.Apply : MlmeSetTxRate)(pAd, entry, AgsRow(t, n), t.Table);
}

// Returned by reference because steps set the request and the re-check clears it. A user without a
// request byte of its own shares the adapter-wide one.
UCHAR& AgsQuickCheckRequest(QXMPAdapter* pAd, const AgsTable& t) {
    return t.QuickCheckRequest != nullptr ? *t.QuickCheckRequest : pAd->Cmd.Periodic.StaQuickCheckRequest;
}

UCHAR AgsCandidateCount(const UCHAR* table) {
    if (table == RateTableAgsHt3S) return 3;
    if (table == RateTableAgsHt2S || table == RateTableAgsHt2S5G || table == RateTableAgsVht2S ||
        table == RateTableAgsVht2S20 || table == RateTableAgsVht2S40 || table == RateTableAgsVht2S80 ||
        table == RateTableAgs2GVht2S20 || table == RateTableAgs2GVht2S40)
        return 2;
    return 1;
}

// A count of 0 in `t` means that the table itself decides.
UCHAR AgsTableCandidates(const AgsTable& t) {
    return t.CandidateCount != 0 ? t.CandidateCount : AgsCandidateCount(t.Table);
}

// An index beyond the table is replaced by the initial row, which is applied at once; false tells
// the caller to make no decision this time. InitialRow is not checked, so it must lie inside the
// table.
bool AgsRowInTable(QXMPAdapter* pAd, MacTableEntry* entry, const AgsTable& t) {
    TxRateAdaptState& a = entry->RateAdapt;
    if (a.RowIndex < t.RowCount) return true;
    a.RowIndex = t.InitialRow;
    AgsSetRow(pAd, entry, t, a.RowIndex);
    return false;
}

namespace {

void LowerHold(TxRateAdaptState& a, UCHAR row) {
    if (a.HoldCount[row] != 0) --a.HoldCount[row];
}

// Candidate by the selector; 0 takes the least-held candidate other than the row itself.
UCHAR PickCandidate(const TxRateAdaptState& a, const UCHAR* row, UCHAR count, UCHAR up) {
    const UCHAR own = RateRowNo(row);
    const UCHAR u3 = RateRowUpRowNo3(row), u2 = RateRowUpRowNo2(row), u1 = RateRowUpRowNo1(row);
    // On equal holds the earlier pick stays. With holds of 2 for the third candidate and 0 for the
    // other two, the second one wins.
    auto lessHeld = [&](UCHAR pick, UCHAR other) {
        return other != own && a.HoldCount[other] < a.HoldCount[pick] ? other : pick;
    };
    const UCHAR sel = a.AgsSelector;
    switch (count) {
    case 3:
        if (sel == 3) return u3;
        if (sel == 2) return u2;
        if (sel == 1) return u1;
        if (sel == 0) return lessHeld(lessHeld(u3, u2), u1);
        return up;
    case 2:
        if (sel == 2) return u2;
        if (sel == 1) return u1;
        if (sel == 0) return lessHeld(u2, u1);
        return up;
    default:
        return sel <= 1 ? u1 : up;
    }
}

UCHAR CandidateOfSelector(const UCHAR* row, UCHAR selector, UCHAR fallback) {
    switch (selector) {
    case 1: return RateRowUpRowNo1(row);
    case 2: return RateRowUpRowNo2(row);
    case 3: return RateRowUpRowNo3(row);
    default: return fallback;
    }
}

}  // namespace

// Walks the selector down past candidates still on hold. With selector 2 and the second candidate
// held, the selector becomes 1 and the first candidate is tried. At selector 0 the candidate is
// returned even if it is held, which ends the loop; the decision checks the hold again before it
// steps. A candidate equal to the current row means there is no way up and resets the selector.
// The row index must already be inside the table.
UCHAR AgsChooseUp(TxRateAdaptState& a, const AgsTable& t) {
    const UCHAR* row = AgsRow(t, a.RowIndex);
    const UCHAR count = AgsTableCandidates(t);
    UCHAR up = 0;
    for (;;) {
        up = PickCandidate(a, row, count, up);
        if (up == a.RowIndex) {
            a.AgsSelector = 0;
            return up;
        }
        if (a.HoldCount[up] == 0 || a.AgsSelector == 0) return up;
        --a.AgsSelector;
    }
}

void AgsTakeRssiChoice(QXMPAdapter* pAd, MacTableEntry* entry, const AgsTable& t, AgsRssiChoice c, bool chainsFirst) {
    TxRateAdaptState& a = entry->RateAdapt;
    a.AgsSelector = c.Selector;
    // Saved before the index is overwritten, since AgsApplyRow needs the row being left.
    a.AgsPrevRow = a.RowIndex;
    a.RowIndex = c.Row;
    if (chainsFirst)
        AgsApplyRow(pAd, entry, t, a.AgsPrevRow, a.RowIndex);
    else
        AgsSetRow(pAd, entry, t, a.RowIndex);
    ClearRateHistory(a);
    // Makes the next busy period pass without a decision.
    a.RssiChosen = 1;
}

// One busy period's decision for row `cur`. A high error rate puts the row on hold, a low one
// counts down its hold and those of its candidates, and one in between counts down only `cur` and
// the chosen candidate. The hold counts then decide the step: down when `cur` has the full hold,
// up when `up` has none. ROW_CHANGED tells the caller that the new row still has to be applied, as
// this function only changes the state.
AgsDecisionEnd AgsPerDecision(QXMPAdapter* pAd, MacTableEntry* entry, const AgsTable& t, const RateSwitchTxStats& st,
                              UCHAR cur, UCHAR up, AgsPeriodRules rules) {
    TxRateAdaptState& a = entry->RateAdapt;
    // The row was just chosen by RSSI, so this period is not judged. The success count and the
    // error records stay as they were.
    if (a.RssiChosen == 1) {
        a.RssiChosen = 0;
        a.LastAction = RATE_ACTION_NONE;
        return AgsDecisionEnd::RSSI_FLAG_CLEARED;
    }
    const UCHAR* row = AgsRow(t, cur);
    const UCHAR down = RateRowDownRowNo(row);
    const UCHAR trainUp = GoodPerThreshold(row, st.AvgRssi), trainDown = BadPerThreshold(row, st.AvgRssi);
    bool decided = false;
    if (st.Per >= trainDown) {
        decided = true;
        // The full hold does two jobs: it triggers the downward step below, and it keeps this row
        // from being climbed back to until it has been counted down to zero.
        a.HoldCount[cur] = AGS_HOLD_AFTER_BAD;
    } else if (st.Per <= trainUp) {
        decided = true;
        LowerHold(a, cur);
        // While a delay is left, good periods use it up first and the candidates keep their holds.
        if (a.UpDelay != 0) {
            --a.UpDelay;
        } else {
            // A row named in two of the three fields is counted down twice in one period.
            for (UCHAR cand : {RateRowUpRowNo3(row), RateRowUpRowNo2(row), RateRowUpRowNo1(row)})
                if (cand != cur) LowerHold(a, cand);
        }
    } else if (a.AgsSelector != 0 && up != 0) {
        LowerHold(a, cur);
        LowerHold(a, up);
        // The rules say whether a middle period may lead to a step or only counts down holds.
        decided = rules.MiddleDecides;
    }
    a.RowPer[cur] = static_cast<UCHAR>(st.Per);
    if (decided) {
        // A row that names itself as its lower row has nowhere to go down to.
        if (cur != down && a.HoldCount[cur] >= AGS_HOLD_AFTER_BAD) {
            const UCHAR mode = static_cast<UCHAR>(RateRowMode(row));
            // When the bound forbids the lower row, the index stays while the action says DOWN;
            // the last branch below then turns the action back to NONE.
            if (!rules.LowerRateBound || !MlmeIsAtLowerRateBound(pAd, entry, mode, cur, down)) a.RowIndex = down;
            a.LastAction = RATE_ACTION_DOWN;
        } else if (cur != up && a.HoldCount[up] == 0) {
            a.RowIndex = up;
            a.LastAction = RATE_ACTION_UP;
        }
    }
    AgsDecisionEnd end = AgsDecisionEnd::ROW_CHANGED;
    // The index is tested along with the action because LastAction may still hold the value of an
    // earlier period when no step was taken now.
    if (a.RowIndex != cur && a.LastAction == RATE_ACTION_UP) {
        if (rules.HintOnStep) SignalTxRateChange(pAd);
        a.UpDelay = 0;
        std::fill(std::begin(a.RowPer), std::end(a.RowPer), UCHAR(0));
        // The re-check returns to this row if the step proves bad.
        a.AgsPrevRow = cur;
        AgsQuickCheckRequest(pAd, t) = 1;
    } else if (a.RowIndex != cur && a.LastAction == RATE_ACTION_DOWN) {
        if (rules.HintOnStep) SignalTxRateChange(pAd);
        a.UpDelay = 0;
        // The row stepped down to starts without a hold or error record; the bad row's hold stays,
        // so the climb back has to wait.
        a.HoldCount[a.RowIndex] = 0;
        a.RowPer[a.RowIndex] = 0;
        a.AgsPrevRow = cur;
        AgsQuickCheckRequest(pAd, t) = 1;
    } else {
        a.LastAction = RATE_ACTION_NONE;
        end = AgsDecisionEnd::ROW_KEPT;
    }
    // AgsQuickByThroughput compares its scaled successes with this count, so it is also stored
    // when the row is kept.
    a.LastPeriodSuccess = st.Success;
    return end;
}

namespace {

constexpr ULONG RDG_RX_OVER_TX = 5;
constexpr ULONG RDG_MIN_BYTES = 0xC800;
constexpr ULONG TXOP_HOLDER_RDG_BITS = 0xFFFF;
constexpr ULONG TXOP_HOLDER_RDG_OFF = 0xFF00;

// Highest MCS of an AGS HT table; 0 for the VHT tables, which keep the grant on.
UCHAR HtTableTopMcs(const UCHAR* table) {
    if (table == RateTableAgsHt3S) return 23;
    if (table == RateTableAgsHt2S || table == RateTableAgsHt2S5G) return 15;
    if (table == RateTableAgsHt1S || table == RateTableAgsHt1S5G) return 7;
    return 0;
}

bool DirectLinksInUse(const QXMPAdapter* pAd) {
    const ExtBlock& x = pAd->Ext;
    return x.DirectLinkEnable != 0 &&
           (x.DirectLinkMode == DIRECT_LINK_MODE_DLS || x.DirectLinkMode == DIRECT_LINK_MODE_TDLS);
}

}  // namespace

// Turns the reverse direction grant off while reception far outweighs sending and the next row is
// below the table's top MCS. With 60000 bytes received and 10000 sent, 60000 exceeds 5 * 10000 and
// the sum passes the minimum of 51200, so it goes off. Both registers are left untouched unless
// the station is connected, uses no direct links, has RDG switched on and its access point
// supports it.
void AgsSwitchReverseDirectionGrant(QXMPAdapter* pAd, const UCHAR* table, const UCHAR* next) {
    if (!(pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) || DirectLinksInUse(pAd) ||
        pAd->Mlme.Cfg.RdgSwitch != 1 || !(pAd->Ap.MacTab.Content[STATION_AP_WCID].ClientFlags.Read() & CLIENT_FLAG_RDG))
        return;
    const ULONG rx = pAd->Rate.SecondRxBytes.Read(), tx = pAd->Rate.SecondTxBytes.Read();
    const UCHAR top = HtTableTopMcs(table);
    const bool off = rx > RDG_RX_OVER_TX * tx && top != 0 && RateRowMcs(next) != top && rx + tx >= RDG_MIN_BYTES;
    AgsSetReverseDirectionGrant(pAd, !off);
}

// Both registers change together. The masks limit the change to the RDG bit in one and the low 16
// bits in the other, which become 0 for on and 0xFF00 for off.
void AgsSetReverseDirectionGrant(QXMPAdapter* pAd, bool on) {
    if (on) {
        AsicMacUpdate(pAd, MAC_REG_TX_LINK_CFG, ~0u, TX_LINK_CFG_RDG);
        AsicMacUpdate(pAd, MAC_REG_TXOP_HOLDER, ~TXOP_HOLDER_RDG_BITS, 0);
    } else {
        AsicMacUpdate(pAd, MAC_REG_TX_LINK_CFG, ~TX_LINK_CFG_RDG, 0);
        AsicMacUpdate(pAd, MAC_REG_TXOP_HOLDER, ~TXOP_HOLDER_RDG_BITS, TXOP_HOLDER_RDG_OFF);
    }
}

// `leftRow` must be the row in use before the step, as the chain setup compares the two MCS
// values. A user with its own Apply skips the chain setup.
void AgsApplyRow(QXMPAdapter* pAd, MacTableEntry* entry, const AgsTable& t, UCHAR leftRow, UCHAR n) {
    if (t.Apply == nullptr) AsicCfgPAPEByStreams(pAd, RateRowMcs(AgsRow(t, leftRow)), RateRowMcs(AgsRow(t, n)));
    AgsSetRow(pAd, entry, t, n);
}

namespace {

// The row before the last change, or cur when that row is not in this table.
UCHAR PreviousRow(const TxRateAdaptState& a, const AgsTable& t, UCHAR cur) {
    return a.AgsPrevRow < t.RowCount ? a.AgsPrevRow : cur;
}

// The low-traffic take-back of the quick re-check; the row is applied on every chip.
void QuickLowTraffic(QXMPAdapter* pAd, MacTableEntry* entry, const AgsTable& t, UCHAR cur) {
    // Too few frames to judge the step, so it is undone in either direction. Only an undone upward
    // step puts the row it leaves on hold.
    TxRateAdaptState& a = entry->RateAdapt;
    const UCHAR prev = PreviousRow(a, t, cur);
    ClearRateHistory(a);
    if (a.LastAction == RATE_ACTION_UP && cur != prev) {
        a.RowIndex = prev;
        a.HoldCount[cur] = AGS_HOLD_AFTER_BAD;
    } else if (a.LastAction == RATE_ACTION_DOWN && cur != prev) {
        a.RowIndex = prev;
    }
    AgsApplyRow(pAd, entry, t, cur, a.RowIndex);
}

}  // namespace

// Common opening of the quick re-checks. An empty result means that nothing is left to do: there
// is no table, the row was reset, or low traffic was dealt with here. Otherwise the caller judges
// the step from the returned rows and then calls AgsQuickFinish.
std::optional<AgsQuickPoint> AgsQuickStart(QXMPAdapter* pAd, MacTableEntry* entry, const AgsTable& t,
                                           const RateSwitchTxStats& st) {
    // Cleared before the early returns, so that one request leads to one re-check.
    AgsQuickCheckRequest(pAd, t) = 0;
    if (t.Table == nullptr || !AgsRowInTable(pAd, entry, t)) return std::nullopt;
    TxRateAdaptState& a = entry->RateAdapt;
    const UCHAR cur = a.RowIndex;
    if (st.SecondTotal <= AGS_LOW_TRAFFIC_TOTAL) {
        QuickLowTraffic(pAd, entry, t, cur);
        return std::nullopt;
    }
    const UCHAR trainDown = BadPerThreshold(AgsRow(t, cur), st.AvgRssi);
    if (st.Per >= trainDown) a.HoldCount[cur] = AGS_HOLD_AFTER_BAD;
    a.RowPer[cur] = static_cast<UCHAR>(st.Per);
    return AgsQuickPoint{cur, PreviousRow(a, t, cur), trainDown};
}

// Closes the re-check once the caller has set RowIndex: `cur` is the row under test, and a
// different RowIndex means that the step was undone.
void AgsQuickFinish(QXMPAdapter* pAd, MacTableEntry* entry, const AgsTable& t, UCHAR cur, bool hintOnStep) {
    TxRateAdaptState& a = entry->RateAdapt;
    const UCHAR prev = PreviousRow(a, t, cur);
    if (a.LastAction == RATE_ACTION_UP) {
        const UCHAR* lookup = AgsRow(t, cur);
        if (a.RowIndex != cur && a.AgsSelector != 0) {
            // The candidate just tried has failed, so the next lower one comes next, read from the
            // row returned to: selector 3 becomes 2. If that candidate is the row itself, the
            // selector drops to 0 and the least-held choice takes over.
            --a.AgsSelector;
            lookup = AgsRow(t, prev);
        }
        const UCHAR cand = a.AgsSelector == 0 ? cur : CandidateOfSelector(lookup, a.AgsSelector, prev);
        if (cand == a.RowIndex) a.AgsSelector = 0;
    }
    // The step stays, and its row is already applied.
    if (a.RowIndex == cur) return;
    if (hintOnStep) SignalTxRateChange(pAd);
    a.UpDelay = 0;
    a.HoldCount[a.RowIndex] = 0;
    // Undoing a downward step clears every error record; undoing an upward one clears only that of
    // the row returned to.
    if (a.LastAction == RATE_ACTION_DOWN)
        std::fill(std::begin(a.RowPer), std::end(a.RowPer), UCHAR(0));
    else
        a.RowPer[a.RowIndex] = 0;
    AgsApplyRow(pAd, entry, t, cur, a.RowIndex);
}

// ---- AGSv2 ----

namespace {

constexpr UCHAR GAIN_QAM256_CHAINS = 0x1A;   // transmit power of each chain while sending MCS 8-9
constexpr ULONG GAIN_CHAIN_BYTES_MASK = 0xFFFF;
constexpr UCHAR VHT_MCS_QAM256_FIRST = 8;

bool Qam256(ULONG mode, ULONG mcs) {
    return mode == PHYCFG_MODE_VHT && mcs >= VHT_MCS_QAM256_FIRST && mcs <= VHT_MCS_MAX;
}

// E1F6 class on 2.4 GHz: both chains at a fixed power while 256-QAM rates go out; the saved
// register comes back when they stop.
void AdjustGainFor256Qam(QXMPAdapter* pAd, const MacTableEntry* entry, const UCHAR* row) {
    RateBlock& r = pAd->Rate;
    if (!IS_E1F6_CLASS_CHIP(pAd) || !(pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) ||
        pAd->Sta.Cfg.Channel.Read() >= LAST_2G_CHANNEL || !(entry->ClientFlags.Read() & CLIENT_FLAG_VHT_24G))
        return;
    // With automatic rates the current row decides, with a fixed rate the configured one; any
    // other switch value counts as no 256-QAM.
    bool qam = false;
    if (r.Cfg.AutoRateSwitch == 1) {
        qam = Qam256(RateRowMode(row), RateRowMcs(row));
    } else if (r.Cfg.AutoRateSwitch == 0) {
        PhyCfg fixed = r.Cfg.FixedTxPhy;
        qam = Qam256(READ_PHY_CFG_MODE(pAd, &fixed), READ_PHY_CFG_MCS(pAd, &fixed));
    }
    if (r.TxGainAdjustActive != 0 || r.Cfg.PowerStepConfig != POWER_STEP_CONFIG_ON) return;
    if (qam && r.TxGainRegAdjusted == 0) {
        ULONG value = 0;
        QXUSBReadMACRegister(pAd, MAC_REG_TX_GAIN_CFG, &value);
        // Saved only while the adjustment is off; a save during it would replace the real setting
        // with the fixed one.
        r.TxGainRegSaved = value;
        // One byte for each chain, 0x1A1A in the low half; the upper half of the register is kept.
        const ULONG chains = GAIN_QAM256_CHAINS | ULONG(GAIN_QAM256_CHAINS) << 8;
        QXUSBWriteMACRegister(pAd, MAC_REG_TX_GAIN_CFG, (value & ~GAIN_CHAIN_BYTES_MASK) | chains);
        r.TxGainRegAdjusted = 1;
    } else if (!qam && r.TxGainRegAdjusted == 1) {
        if (r.TxGainRegSaved != 0) QXUSBWriteMACRegister(pAd, MAC_REG_TX_GAIN_CFG, r.TxGainRegSaved);
        r.TxGainRegAdjusted = 0;
    }
}

constexpr ULONG RSSI_OFFSET_PER = 30;
constexpr CHAR RSSI_OFFSET_STEP = 5;
constexpr CHAR RSSI_OFFSET_MAX = 50;
constexpr ULONG RSSI_OFFSET_MIN_FRAMES = 2;

// Learns how far the two-stream RSSI lines must move. An error rate above 30 raises the offset by
// 5, so each line asks for 5 dB more; otherwise it falls by 5, provided at least two frames were
// counted. Raising stops at 50 and lowering at 0.
void KeepRssiOffset(QXMPAdapter* pAd, const RateSwitchTxStats& st) {
    CHAR& offset = pAd->Rate.AgsRssiOffset;
    if (st.Per > RSSI_OFFSET_PER) {
        if (offset < RSSI_OFFSET_MAX) offset = static_cast<CHAR>(offset + RSSI_OFFSET_STEP);
    } else if (st.SecondTotal >= RSSI_OFFSET_MIN_FRAMES && offset > 0) {
        offset = static_cast<CHAR>(offset - RSSI_OFFSET_STEP);
    }
}

bool AutoRateOn(const QXMPAdapter* pAd) {
    return pAd->Rate.Cfg.AutoRateSwitch != 0 &&
           (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_TX_RATE_SWITCH_ENABLED) != 0;
}

}  // namespace

bool AgsAutoRateOn(const QXMPAdapter* pAd) { return AutoRateOn(pAd); }

void MlmeDynamicTxRateSwitchingAGSv2(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* table, UCHAR rowCount,
                                     RateSwitchTxStats* stats, UCHAR initialRow) {
    RateBlock& r = pAd->Rate;
    // Set when a re-check has undone an upward step. The flag belongs to the adapter, so the next
    // call uses it up, whichever entry it is for.
    if (r.AgsSkipNextDecision == 1) {
        r.AgsSkipNextDecision = 0;
        return;
    }
    const AgsTable t{table, rowCount, initialRow};
    if (table == nullptr || !AgsRowInTable(pAd, entry, t)) return;
    TxRateAdaptState& a = entry->RateAdapt;
    const RateSwitchTxStats& st = *stats;
    const UCHAR cur = a.RowIndex;
    const UCHAR up = AgsChooseUp(a, t);
    // Runs before the automatic-rate test because a fixed 256-QAM rate needs the adjustment too.
    AdjustGainFor256Qam(pAd, entry, AgsRow(t, cur));
    a.PrevAction = a.LastAction;
    if (!AutoRateOn(pAd)) return;

    if (st.SecondTotal <= AGS_LOW_TRAFFIC_TOTAL) {
        // Updated first, so that the choice on the next line already uses the new offset.
        KeepRssiOffset(pAd, st);
        AgsTakeRssiChoice(pAd, entry, t, AgsV2RssiChoice(pAd, entry, table, rowCount, st.AvgRssi), false);
        return;
    }
    const bool e1f6 = IS_E1F6_CLASS_CHIP(pAd);
    const AgsDecisionEnd end = AgsPerDecision(pAd, entry, t, st, cur, up, {false, !e1f6, true});
    if (end == AgsDecisionEnd::RSSI_FLAG_CLEARED) return;
    bool changed = end == AgsDecisionEnd::ROW_CHANGED;
    const UCHAR* next = AgsRow(t, a.RowIndex);
    // The row was kept, but the entry is set to another MCS than the row's, so the row has to be
    // applied again.
    if (!changed && RateRowMcs(next) != READ_PHY_CFG_MCS(pAd, &entry->HTPhyMode)) {
        changed = true;
        SignalTxRateChange(pAd);
    }
    UCHAR& thermal = pAd->Cmd.Periodic.ThermalThrottleChanged;
    // On the E1F6 class a thermal change overrides the decision and returns to the initial row.
    // The request waits through low-traffic periods, as those return earlier; other chips leave it
    // set.
    if (thermal == 1 && e1f6) {
        a.RowIndex = initialRow;
        MlmeSetTxRate(pAd, entry, AgsRow(t, initialRow), table);
        thermal = 0;
    } else if (changed) {
        MlmeSetTxRate(pAd, entry, next, table);
    }
    AgsSwitchReverseDirectionGrant(pAd, table, next);
}

void StaQuickResponeForRateUpExecAGSv2(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* table, UCHAR rowCount,
                                       RateSwitchTxStats* stats, UCHAR initialRow) {
    const AgsTable t{table, rowCount, initialRow};
    const std::optional<AgsQuickPoint> point = AgsQuickStart(pAd, entry, t, *stats);
    if (!point) return;
    TxRateAdaptState& a = entry->RateAdapt;
    const UCHAR cur = point->Cur;
    // Only upward steps are judged here, and by error rate alone; a downward step stays as it is.
    if (a.LastAction == RATE_ACTION_UP && cur != point->Prev) {
        if (stats->Per > point->TrainDown) {
            a.RowIndex = point->Prev;
            // The next regular decision is passed over after the way back.
            pAd->Rate.AgsSkipNextDecision = 1;
            a.HoldCount[cur] = AGS_HOLD_AFTER_BAD;
        } else {
            // A successful climb frees every row from its hold, and a selector that had run down
            // to 0 starts again at the highest candidate.
            std::fill(std::begin(a.HoldCount), std::end(a.HoldCount), USHORT(0));
            if (a.AgsSelector == 0) a.AgsSelector = AgsCandidateCount(table);
        }
    }
    AgsQuickFinish(pAd, entry, t, cur, !IS_E1F6_CLASS_CHIP(pAd));
}
