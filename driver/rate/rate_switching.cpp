/*
 * Folds two transmit statistics words into a packet error rate (PER) and moves peers up or down
 * the rows of their rate table. MlmeDynamicTxRateSwitching takes the sample once and hands it to
 * PeriodicEntry for the entries it visits. The table is selected first, because the row index is
 * checked against it; AGS tables then go to their own routines, while plain tables get an RSSI
 * choice at low traffic or a PER-based step here. State between runs lives in the entry's
 * RateAdapt: current row, hold counts and PER by row, and last action. A new RowIndex must be
 * followed by MlmeSetTxRate.
 */
#include "driver/rate/rate_switching.h"

#include <algorithm>

#include "driver/chip/asic_init.h"
#include "driver/chip/chip_id.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/qxmp_delay.h"
#include "driver/data/ba/ba_ori_upkeep.h"
#include "driver/data/rx_frame_state.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/peer/mac_table.h"
#include "driver/radio/traffic_monitor.h"
#include "driver/rate/ags_switching.h"
#include "driver/rate/ags_v2_switching.h"
#include "driver/rate/gain_bytes.h"
#include "driver/rate/plain_rssi_lines.h"
#include "driver/rate/protection.h"
#include "driver/rate/rate_switch_tables.h"
#include "driver/rate/rate_table_select.h"
#include "driver/rate/set_tx_rate.h"
#include "driver/usb/register_access.h"

namespace {


constexpr ULONG TRAFFIC_LIMIT_CFG_BITS = TRAFFIC_MONITOR_CFG_ENABLE | TRAFFIC_MONITOR_CFG_RATE_CAP;
constexpr ULONG TRAFFIC_LIMIT_MCS_BASE = 3;
constexpr ULONG TRAFFIC_LIMIT_MCS_SHIFT = 26;
constexpr CHAR THRESHOLD_RSSI = -65;

// Retry limits written when every frame of a sample failed.
constexpr ULONG FULL_PER = 100;
constexpr ULONG RETRY_SHORT_LIMIT = 7;
constexpr ULONG RETRY_LONG_LIMIT = 11;
constexpr ULONG RETRY_SETTLE_US = 300;

// E1F6 class gain adjustments.
constexpr CHAR STRONG_5G_RSSI = -45;
constexpr LONG GAIN_STEP_5G = 6;
constexpr ULONG TX_GAIN_BYTES = 2;
constexpr CHAR WEAK_24G_RSSI = -80;
constexpr LONG GAIN_STEP_24G = 0x10;
constexpr ULONG RX_GAIN_BYTES = 4;
constexpr USHORT RX_GAIN_REGS[] = {MAC_REG_E1F6_RX_GAIN_A, MAC_REG_E1F6_RX_GAIN_B, MAC_REG_E1F6_RX_GAIN_C};

// The legacy protection probe: RTS/CTS on the CCK and OFDM words while the PER says so.
constexpr UCHAR PROBE_PER_MAX = 75;
constexpr UCHAR PROBE_PER_MIN = 20;
constexpr UCHAR PROBE_END_PER = 12;
constexpr ULONG PROBE_END_TX_POWER_PER = 20;
constexpr UCHAR PROBE_PER_MARGIN = 5;

constexpr ULONG LOW_TRAFFIC_SECOND_TOTAL = 15;
constexpr ULONG LOW_TRAFFIC_MCS_MIN = 4;

// AntennaWord holds the receive path count in bits 0-3 and the transmit path count in bits 4-7, so
// 0x21 means two transmit paths and one receive path.
ULONG TxPaths(const QXMPAdapter* pAd) { return (pAd->Chip.EepromSettings.AntennaWord >> 4) & 0xF; }
ULONG RxPaths(const QXMPAdapter* pAd) { return pAd->Chip.EepromSettings.AntennaWord & 0xF; }

void StepRegister(QXMPAdapter* pAd, USHORT reg, LONG delta, ULONG bytes) {
    ULONG value = 0;
    QXUSBReadMACRegister(pAd, reg, &value);
    QXUSBWriteMACRegister(pAd, reg, StepGainBytes(value, delta, bytes));
}

// Periodic run, every frame of the sample failed: the retry limits go back to their defaults.
void ResetRetryLimits(QXMPAdapter* pAd) {
    ULONG value = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_TX_RETRY_CFG, &value);
    // The short limit sits in the low byte and the long limit in the next, giving 0x0B07; the
    // upper 16 bits are kept. With KeepRetryLimits at 1 the value read is written back unchanged.
    if (pAd->Rate.KeepRetryLimits != 1) value = (value & ~0xFFFFu) | RETRY_SHORT_LIMIT | RETRY_LONG_LIMIT << 8;
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_RETRY_CFG, value);
    QXUSBReadMACRegister(pAd, MAC_REG_TX_RTS_CFG, &value);
    // The short limit goes into the low byte here even when KeepRetryLimits is 1.
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_RTS_CFG, (value & ~0xFFu) | RETRY_SHORT_LIMIT);
    QXMPusecDelay(RETRY_SETTLE_US);
    pAd->Mlme.OpStatusFlags.And(~OP_STATUS_RETRY_HIGH);
}

// E1F6 class, two receive paths: transmit gain down for a strong 5 GHz signal, receive gains
// up for a usable 2.4 GHz one; each undone once the signal crosses back.
void AdjustE1F6Gains(QXMPAdapter* pAd, CHAR rssi) {
    // The steps are relative to what the registers hold, so the two Adjusted flags must change
    // together with the writes. Without them a steady signal would shift the gain again on each
    // periodic run, and the undo could not tell whether there is a step to take back.
    RateBlock& r = pAd->Rate;
    const bool infra = (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) != 0;
    const UCHAR channel = pAd->Sta.Cfg.Channel.Read();
    if (infra && channel > LAST_2G_CHANNEL && r.TxGainAdjustActive == 0 &&
        r.Cfg.PowerStepConfig == POWER_STEP_CONFIG_ON) {
        if (rssi >= STRONG_5G_RSSI && r.TxGainRegAdjusted == 0) {
            StepRegister(pAd, MAC_REG_TX_GAIN_CFG, -GAIN_STEP_5G, TX_GAIN_BYTES);
            r.TxGainRegAdjusted = 1;
        } else if (rssi < STRONG_5G_RSSI && r.TxGainRegAdjusted == 1) {
            StepRegister(pAd, MAC_REG_TX_GAIN_CFG, GAIN_STEP_5G, TX_GAIN_BYTES);
            r.TxGainRegAdjusted = 0;
        }
    }
    if (infra && channel < LAST_2G_CHANNEL && (pAd->Chip.EepromSettings.NicConfig1Clean & NIC_CFG1_EXT_LNA)) {
        if (rssi > WEAK_24G_RSSI && r.LowBandGainAdjusted == 0) {
            r.LowBandGainAdjusted = 1;
            for (USHORT reg : RX_GAIN_REGS) StepRegister(pAd, reg, GAIN_STEP_24G, RX_GAIN_BYTES);
        } else if (rssi <= WEAK_24G_RSSI && r.LowBandGainAdjusted == 1) {
            r.LowBandGainAdjusted = 0;
            for (USHORT reg : RX_GAIN_REGS) StepRegister(pAd, reg, -GAIN_STEP_24G, RX_GAIN_BYTES);
        }
    }
}

// Besides computing the average, a periodic call on an E1F6 class chip with two receive paths may
// write gain registers. That case reports the weaker chain instead of the mean: -50 and -70 give
// -70, not -60. A path count other than 2 or 3 uses chain 0 alone.
CHAR AverageRssi(QXMPAdapter* pAd, bool periodic) {
    const RxSignalStats& s = pAd->Data.RxSignal;
    const LONG r0 = RxAvgRssiOfChain(s, 0), r1 = RxAvgRssiOfChain(s, 1), r2 = RxAvgRssiOfChain(s, 2);
    switch (RxPaths(pAd)) {
    case 3: return static_cast<CHAR>((r0 + r1 + r2) / 3);
    case 2:
        if (periodic && IS_E1F6_CLASS_CHIP(pAd)) {
            const CHAR rssi = static_cast<CHAR>(std::min(r0, r1));
            AdjustE1F6Gains(pAd, rssi);
            return rssi;
        }
        return static_cast<CHAR>((r0 + r1) >> 1);
    default: return static_cast<CHAR>(r0);
    }
}

}  // namespace

// The first word carries failures in its low half; the second carries successes in the low half
// and retries in the high half. For example, 0x0000000A and 0x00140046 give 10 failed, 70
// succeeded and 20 retried, so the total is 100 and the PER is 30.
RateSwitchTxStats FoldTxSample(QXMPAdapter* pAd, ULONG txStatFirst, ULONG txStatSecond) {
    RateSwitchTxStats st = {};
    st.Fail = txStatFirst & 0xFFFF;
    st.Success = txStatSecond & 0xFFFF;
    st.Retry = txStatSecond >> 16;
    st.PeriodTotal = st.Success + st.Retry + st.Fail;
    // The order must match the TX_COUNT_ indices, because TakeTxSample reads RateTxSecondCount
    // back by those names.
    const ULONG sample[TX_COUNT_KINDS] = {st.Success, st.Retry, st.Fail};
    for (ULONG i = 0; i < TX_COUNT_KINDS; ++i) {
        pAd->Cmd.Periodic.RateTxSecondCount[i] += sample[i];
        pAd->Rate.DriverTxCounts[i].Add(sample[i]);
        pAd->Rate.TxPowerTxCounts[i] += sample[i];
    }
    if (st.Fail != 0) {
        pAd->Mlme.BaSendBarRequest.Write(UCHAR(1));
        BAOriSessionSetupMaintain(pAd);
    }
    // Retries count as errors as well as failures, so the PER reaches 100 only when nothing
    // succeeded. An empty sample yields 0, which looks like a perfect one; PeriodTotal tells them
    // apart.
    st.Per = st.PeriodTotal != 0 ? (st.Fail + st.Retry) * 100 / st.PeriodTotal : 0;
    return st;
}

// The result shifts the RSSI lines that ChooseRowByRssi tests for the limited, two-stream and
// named one-stream tables. It depends on the band and on whether that band has an external LNA.
LONG PlainRssiOffset(const QXMPAdapter* pAd) {
    const USHORT nic = pAd->Chip.EepromSettings.NicConfig1Clean;
    if (pAd->Radio.TunedChannel.Read() <= LAST_2G_CHANNEL) return (nic & NIC_CFG1_EXT_LNA) ? 2 : 5;
    return (nic & NIC_CFG1_EXT_LNA_5G) ? 5 : 8;
}

// Folding comes first so that a periodic run's SecondTotal already includes this sample. Other
// runs take the total from the last-second counters instead, while the PER still describes just
// the new sample.
RateSwitchTxStats TakeTxSample(QXMPAdapter* pAd, ULONG txStatFirst, ULONG txStatSecond, bool periodic) {
    RateSwitchTxStats st = FoldTxSample(pAd, txStatFirst, txStatSecond);
    if (periodic && st.PeriodTotal != 0 && st.Per == FULL_PER) ResetRetryLimits(pAd);
    st.AvgRssi = AverageRssi(pAd, periodic);
    const ULONG* counts = periodic ? pAd->Cmd.Periodic.RateTxSecondCount : pAd->Cmd.Periodic.RateTxLastSecondCount;
    st.SecondTotal = counts[TX_COUNT_SUCCESS] + counts[TX_COUNT_RETRY] + counts[TX_COUNT_FAIL];
    return st;
}

namespace {

void PostLegacyProtectionProbe(QXMPAdapter* pAd) {
    AsicProtectLegacyProbe(pAd);
    pAd->Mlme.OpStatusFlags.Or(OP_STATUS_BG_PROTECTION);
}

// ---- Low-traffic RSSI rule ----

constexpr ULONG CCK_SLOTS = 4;

// Maps an MCS to the row number that carries it. Row 0 and an empty slot both read as 0, so a
// fallback to an empty slot lands on the first row of the table.
struct RowSlots {
    UCHAR Mcs[PLAIN_MCS_SLOTS];   // 0: empty
    UCHAR Cck[CCK_SLOTS];
};

// The first two MCS set bytes cover MCS 0-7 and 8-15, so 0xFF followed by 0x00 means one stream.
// It is enough that either the link or the peer says so.
bool LinkOrPeerOneStream(const QXMPAdapter* pAd, const MacTableEntry* entry) {
    const UCHAR* link = pAd->Sta.CurrentLinkParams.Ht.McsSet;
    const UCHAR* peer = entry->HtCapability.McsSet;
    return (link[0] == 0xFF && link[1] == 0x00) || (peer[0] == 0xFF && peer[1] == 0x00);
}

RowSlots SlotRows(QXMPAdapter* pAd, const MacTableEntry* entry, const EntryTable& t) {
    RowSlots s = {};
    for (ULONG j = 0; j < t.RowCount; ++j) {
        const UCHAR* row = EntryRow(t, j);
        const ULONG mcs = RateRowMcs(row);
        const bool longGi = RateRowShortGi(row) == 0;
        if (RateRowMode(row) == PHYCFG_MODE_CCK && mcs < CCK_SLOTS) {
            s.Cck[mcs] = static_cast<UCHAR>(j);
            continue;
        }
        // MCS 8-11 get no slot, and MCS 7 and 15 get one just for long guard interval rows. OFDM
        // and HT rows share these slots, so when a table has both for one MCS the later row wins.
        if (mcs <= 6 || (mcs >= 12 && mcs <= 14) || ((mcs == 7 || mcs == 15) && longGi))
            s.Mcs[mcs] = static_cast<UCHAR>(j);
        // A long guard interval row at the top MCS raises the hint: MCS 15, or MCS 7 where one
        // stream is the limit. NormalDecision clears it again.
        if (longGi && (mcs == 15 || (mcs == 7 && (TxPaths(pAd) == 1 || LinkOrPeerOneStream(pAd, entry)))))
            pAd->Rate.RateReportSgiHint.Write(1);
    }
    return s;
}

bool IsTwoStreamPlainTable(const QXMPAdapter* pAd, const UCHAR* table) {
    return table == RateTableHt2S || table == RateTableHt2S5G || table == RateTableHt2SMixed ||
           table == RateTableHt2SMixed5G || table == pAd->Rate.LimitedTable;
}

// The limited table's settings are tested before the table's identity, so they win over the other
// line sets. Tables not matched by name use their lines without the offset.
UCHAR ChooseRowByRssi(QXMPAdapter* pAd, const EntryTable& t, const RowSlots& s, CHAR avgRssi) {
    const LONG rssi = avgRssi;
    const LONG d = PlainRssiOffset(pAd);
    UCHAR choice = 0;
    if (pAd->Rate.Cfg.LimitedTableCfg != 0 || pAd->Rate.LimitedTableRows != 0) {
        if (!FirstRssiLine(RSSI_LINES_LIMITED, s.Mcs, rssi, d, &choice)) choice = s.Mcs[0];
    } else if (IsTwoStreamPlainTable(pAd, t.Table)) {
        if (!FirstRssiLine(RSSI_LINES_TWO_STREAMS, s.Mcs, rssi, d, &choice)) choice = s.Mcs[0];
    } else if (t.Table == RateTableHt1S || t.Table == RateTableHt1SMixed) {
        if (!FirstRssiLine(RSSI_LINES_ONE_STREAM, s.Mcs, rssi, d, &choice)) choice = s.Mcs[0];
    } else if (!FirstRssiLine(RSSI_LINES_OTHER_HIGH, s.Mcs, rssi, 0, &choice)) {
        // No row for MCS 4 means the table has no higher OFDM or HT rates to fall back through, so
        // the choice is CCK MCS 3, 11 Mb/s.
        if (s.Mcs[4] == 0)
            choice = s.Cck[3];
        else if (!FirstRssiLine(RSSI_LINES_OTHER_LOW, s.Mcs, rssi, 0, &choice))
            choice = s.Mcs[0];
    }
    // This compares row numbers, not MCS values: with the limit's MCS in row 5, a choice of row 7
    // becomes 5 and a choice of row 3 stays.
    if (TrafficLimitActive(pAd)) choice = std::min(choice, s.Mcs[TrafficLimitMcs(pAd)]);
    return choice;
}

// With few frames the PER says little, so the row comes from signal strength alone. The history is
// cleared because it belongs to the row being left, and RssiChosen makes the next NormalDecision
// skip its step once.
void LowTrafficRule(QXMPAdapter* pAd, MacTableEntry* entry, const EntryTable& t, CHAR rssi) {
    TxRateAdaptState& a = entry->RateAdapt;
    const RowSlots slots = SlotRows(pAd, entry, t);
    a.RowIndex = ChooseRowByRssi(pAd, t, slots, rssi);
    MlmeSetTxRate(pAd, entry, EntryRow(t, a.RowIndex), t.Table);
    ClearRateHistory(a);
    a.RssiChosen = 1;
}

// A bad PER puts a full hold on the current row, and that hold triggers the step down. It stays on
// the abandoned row, so climbing back needs enough good periods to count it to zero; a count of 1
// drops to 0 and allows the step up in the same run. A PER between the two thresholds decides
// nothing and leaves the row alone.
void NormalDecision(QXMPAdapter* pAd, MacTableEntry* entry, const EntryTable& t, const RateSwitchTxStats& st,
                    UCHAR cur, RowNeighbours n, UCHAR good, UCHAR bad) {
    TxRateAdaptState& a = entry->RateAdapt;
    pAd->Rate.RateReportSgiHint.Write(0);
    if (a.RssiChosen == 1) {
        a.RssiChosen = 0;
        a.LastAction = RATE_ACTION_NONE;
        return;
    }
    ++a.StablePeriods;
    bool decided = false;
    if (st.Per >= bad) {
        decided = true;
        a.HoldCount[cur] = RATE_HOLD_AFTER_BAD;
    } else if (st.Per <= good) {
        decided = true;
        if (a.HoldCount[cur] > 0) --a.HoldCount[cur];
        if (a.UpDelay > 0)
            --a.UpDelay;
        else if (a.HoldCount[n.Up] > 0)
            --a.HoldCount[n.Up];
    }
    a.RowPer[cur] = static_cast<UCHAR>(st.Per);
    // NeighboursOf never returns an upper neighbour below the current row; LimitUpNeighbour does
    // so when the row's MCS is above the traffic limit. The comparison therefore detects that
    // case, and the step down is then forced whatever the PER or the lower rate bound says.
    const bool overLimit = TrafficLimitConfigured(pAd) && cur > n.Up;
    if (overLimit) decided = true;
    if (decided) {
        if (cur != n.Down && a.HoldCount[cur] >= RATE_HOLD_AFTER_BAD) {
            const UCHAR mode = static_cast<UCHAR>(RateRowMode(EntryRow(t, cur)));
            if (!MlmeIsAtLowerRateBound(pAd, entry, mode, cur, n.Down)) a.RowIndex = n.Down;
        } else if (cur != n.Up && a.HoldCount[n.Up] == 0) {
            a.RowIndex = n.Up;
        }
        if (overLimit) a.RowIndex = n.Down;
    }
    // A step up wipes the holds and PERs of the whole table, whereas a step down clears just the
    // row it lands on. The row left behind must keep its hold to delay a return, and its PER for
    // the protection probe in PeriodicEntry.
    if (a.RowIndex > cur) {
        SignalTxRateChange(pAd);
        a.StablePeriods = 0;
        a.UpDelay = 0;
        a.LastAction = RATE_ACTION_UP;
        ClearRateHistory(a);
        pAd->Cmd.Periodic.StaQuickCheckRequest = 1;
    } else if (a.RowIndex < cur) {
        SignalTxRateChange(pAd);
        a.StablePeriods = 0;
        a.UpDelay = 0;
        a.LastAction = RATE_ACTION_DOWN;
        a.HoldCount[a.RowIndex] = 0;
        a.RowPer[a.RowIndex] = 0;
        pAd->Cmd.Periodic.StaQuickCheckRequest = 1;
    } else {
        a.LastAction = RATE_ACTION_NONE;
    }
    a.LastPeriodSuccess = st.Success;
    if (a.RowIndex != cur) MlmeSetTxRate(pAd, entry, EntryRow(t, a.RowIndex), t.Table);
}

// STOP ends the walk over the whole peer table, not just the work on the current entry.
enum class RunEnd { NEXT_ENTRY, STOP };

RunEnd PeriodicEntry(QXMPAdapter* pAd, MacTableEntry* entry, RateSwitchTxStats& st) {
    EntryTable t{};
    if (!SelectEntryTable(pAd, entry, &t)) return RunEnd::NEXT_ENTRY;
    if (RunAgsVariant(pAd, entry, t, &st, RateRun::PERIODIC)) return RunEnd::NEXT_ENTRY;

    TxRateAdaptState& a = entry->RateAdapt;
    const UCHAR cur = a.RowIndex;
    RowNeighbours n = NeighboursOf(cur, t.RowCount);
    const UCHAR* row = EntryRow(t, cur);
    n.Up = LimitUpNeighbour(pAd, cur, n.Up, row);

    const bool autoRate = pAd->Rate.Cfg.AutoRateSwitch == 1;
    PhyCfg* phy = &entry->HTPhyMode;
    // The rate in use no longer matches the row the state points at, so the sample cannot be
    // credited to that row. The entry restarts from the table's initial row and is judged again in
    // a later run.
    if (READ_PHY_CFG_MCS(pAd, phy) != RateRowMcs(row) && autoRate) {
        a.RowIndex = t.InitialRow;
        MlmeSetTxRate(pAd, entry, EntryRow(t, a.RowIndex), t.Table);
        return RunEnd::NEXT_ENTRY;
    }
    const UCHAR good = GoodPerThreshold(row, st.AvgRssi), bad = BadPerThreshold(row, st.AvgRssi);
    a.PrevAction = a.LastAction;

    // With a fixed rate no row is chosen. STBC can only be kept or cleared here: it survives if it
    // was already on, there are at least two transmit paths and the MCS is 7 or below.
    if (pAd->Rate.Cfg.AutoRateSwitch == 0) {
        const bool stbc = READ_PHY_CFG_STBC(pAd, phy) == 1 && TxPaths(pAd) >= 2 && READ_PHY_CFG_MCS(pAd, phy) <= 7;
        WRITE_PHY_CFG_STBC(pAd, phy, stbc ? 1 : 0);
        return RunEnd::STOP;
    }
    if (!(pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_TX_RATE_SWITCH_ENABLED)) return RunEnd::STOP;

    a.RowPer[cur] = static_cast<UCHAR>(st.Per);
    const ULONG mode = READ_PHY_CFG_MODE(pAd, phy);
    const UCHAR rowPer = a.RowPer[cur];
    // After a step down on a CCK or OFDM rate, this checks whether the lower row really helped. If
    // the row above had a PER of 40 and this one has 36, then 36 + 5 exceeds 40, so the entry
    // returns to the upper row with protection on. LastAction is left at down, which lets a
    // running probe climb further next time; it then no longer needs a PER above 20.
    if ((mode == PHYCFG_MODE_CCK || mode == PHYCFG_MODE_OFDM) && n.Up != cur && a.PrevAction == RATE_ACTION_DOWN &&
        rowPer < PROBE_PER_MAX && (rowPer > PROBE_PER_MIN || a.LegacyProtectProbe == 1) &&
        rowPer + PROBE_PER_MARGIN > a.RowPer[n.Up]) {
        a.LegacyProtectProbe = 1;
        PostLegacyProtectionProbe(pAd);
        a.RowIndex = n.Up;
        MlmeSetTxRate(pAd, entry, EntryRow(t, a.RowIndex), t.Table);
        return RunEnd::STOP;
    }
    ULONG secondTotal = st.SecondTotal;
    // Ending the probe sets the local total to the low-traffic limit, so a row with MCS 4 or
    // higher is rechosen by RSSI. The copy keeps the shared sample unchanged for later entries.
    if (a.LegacyProtectProbe == 1 && rowPer <= PROBE_END_PER && pAd->Rate.TxPowerLastPer <= PROBE_END_TX_POWER_PER) {
        a.LegacyProtectProbe = 0;
        secondTotal = LOW_TRAFFIC_SECOND_TOTAL;
    }
    if (secondTotal <= LOW_TRAFFIC_SECOND_TOTAL && RateRowMcs(row) >= LOW_TRAFFIC_MCS_MIN)
        LowTrafficRule(pAd, entry, t, st.AvgRssi);
    else
        NormalDecision(pAd, entry, t, st, cur, n, good, bad);
    return RunEnd::NEXT_ENTRY;
}

}  // namespace

// False tells the caller to leave this entry alone for the run. That covers an unusable table and
// also a row index beyond the new table, such as 10 after a change to 8 rows, where the initial
// row has already been set.
bool SelectEntryTable(QXMPAdapter* pAd, MacTableEntry* entry, EntryTable* out) {
    const UCHAR* table = nullptr;
    UCHAR rowCount = 0, initialRow = 0;
    MlmeSelectTxRateTable(pAd, entry, &table, &rowCount, &initialRow);
    if (table == nullptr || rowCount == 0 || rowCount > RATE_SWITCH_MAX_ROWS || initialRow >= rowCount) return false;
    *out = {table, rowCount, initialRow, RateTableRowSize(table)};
    if (entry->RateAdapt.RowIndex >= rowCount) {
        entry->RateAdapt.RowIndex = initialRow;
        MlmeSetTxRate(pAd, entry, EntryRow(*out, initialRow), table);
        return false;
    }
    return true;
}

const UCHAR* EntryRow(const EntryTable& t, ULONG n) { return RateRow(t.Table, t.RowSize, n); }

// True means the AGS routine has handled the entry and the caller must not apply the plain rules
// as well. E1xx chips take any AGS table, VHT included; the C8F1 takes just the HT ones.
bool RunAgsVariant(QXMPAdapter* pAd, MacTableEntry* entry, const EntryTable& t, RateSwitchTxStats* st, RateRun run) {
    const bool periodic = run == RateRun::PERIODIC;
    if (IS_E1XX_CHIP(pAd) && IsAgsRateTable(t.Table)) {
        if (periodic)
            MlmeDynamicTxRateSwitchingAGSv2(pAd, entry, t.Table, t.RowCount, st, t.InitialRow);
        else
            StaQuickResponeForRateUpExecAGSv2(pAd, entry, t.Table, t.RowCount, st, t.InitialRow);
        return true;
    }
    if (CHIP_ID_OF(pAd) == CHIP_ID_C8F1 && IsAgsHtRateTable(t.Table)) {
        if (periodic)
            MlmeDynamicTxRateSwitchingAGS(pAd, entry, t.Table, t.RowCount, st, t.InitialRow);
        else
            StaQuickResponeForRateUpExecAGS(pAd, entry, t.Table, t.RowCount, st, t.InitialRow);
        return true;
    }
    return false;
}

// A neighbour equal to the current row means there is no step that way. With 8 rows, row 0 gives
// up 1 and down 0, and row 7 gives up 7 and down 6.
RowNeighbours NeighboursOf(UCHAR cur, UCHAR rowCount) {
    if (rowCount <= 1) return {0, 0};
    if (cur == 0) return {1, 0};
    if (cur < rowCount - 1) return {static_cast<UCHAR>(cur + 1), static_cast<UCHAR>(cur - 1)};
    return {cur, static_cast<UCHAR>(cur - 1)};
}

bool TrafficLimitConfigured(const QXMPAdapter* pAd) {
    return pAd->Chip.Asic.TrafficMonitorEnabled == 1 &&
           (pAd->Radio.Cfg.TrafficMonitorConfig & TRAFFIC_LIMIT_CFG_BITS) == TRAFFIC_LIMIT_CFG_BITS;
}

bool TrafficLimitActive(const QXMPAdapter* pAd) {
    return TrafficLimitConfigured(pAd) && pAd->Radio.Traffic.TrafficRateCap.Read() == 1;
}

// Bits 26-27 of the setting select the cap, so the result ranges from MCS 3 to MCS 6.
ULONG TrafficLimitMcs(const QXMPAdapter* pAd) {
    return TRAFFIC_LIMIT_MCS_BASE + ((pAd->Radio.Cfg.TrafficMonitorConfig >> TRAFFIC_LIMIT_MCS_SHIFT) & 3);
}

// At the limit the row becomes its own upper neighbour, which blocks a step up; above it the
// neighbour is the row below, which NormalDecision reads as over the limit. Row 0 is left out
// because subtracting 1 would wrap to 255.
UCHAR LimitUpNeighbour(const QXMPAdapter* pAd, UCHAR cur, UCHAR up, const UCHAR* row) {
    if (!TrafficLimitActive(pAd) || cur == 0) return up;
    const ULONG limit = TrafficLimitMcs(pAd);
    if (RateRowMcs(row) == limit) return cur;
    if (RateRowMcs(row) > limit) return static_cast<UCHAR>(cur - 1);
    return up;
}

namespace {
// The comparison relies on the CCK and OFDM mode values being lower than the HT and VHT ones. An
// RSSI of exactly -65 still gets the plain thresholds.
bool WideThresholds(const UCHAR* row, CHAR rssi) {
    return rssi > THRESHOLD_RSSI && RateRowMode(row) >= PHYCFG_MODE_HTMIX;
}
}  // namespace

// Strong signals widen the threshold by half, rounded down: 15 becomes 15 + 7 = 22.
// BadPerThreshold scales the same way, so the gap between the two widens too.
UCHAR GoodPerThreshold(const UCHAR* row, CHAR rssi) {
    const UCHAR good = RateRowGoodPer(row);
    return WideThresholds(row, rssi) ? static_cast<UCHAR>(good + good / 2) : good;
}

UCHAR BadPerThreshold(const UCHAR* row, CHAR rssi) {
    const UCHAR bad = RateRowBadPer(row);
    return WideThresholds(row, rssi) ? static_cast<UCHAR>(bad + bad / 2) : bad;
}

void SignalTxRateChange(QXMPAdapter* pAd) {
    NdisAcquireSpinLock(&pAd->Locks.TxRateLock);
    pAd->Data.TxDesc.WcidRateUpdatePending = 1;
    NdisReleaseSpinLock(&pAd->Locks.TxRateLock);
}

// The counters are folded once before the loop, since doing it per entry would add the same frames
// to the running totals repeatedly. Entry work is ended before STOP is acted on, so the early
// return leaves no entry open.
void MlmeDynamicTxRateSwitching(QXMPAdapter* pAd, ULONG txStatFirst, ULONG txStatSecond) {
    RateSwitchTxStats st = TakeTxSample(pAd, txStatFirst, txStatSecond, true);
    for (ULONG i = RATE_SWITCH_FIRST_WCID; i <= RATE_SWITCH_LAST_WCID; ++i) {
        if (!MacTableBeginEntryWork(pAd, i)) continue;
        const RunEnd end = PeriodicEntry(pAd, &pAd->Ap.MacTab.Content[i], st);
        MacTableEndEntryWork(pAd);
        if (end == RunEnd::STOP) return;
    }
}

// RowIndex, UpDelay and LastAction are untouched, so callers set those themselves.
void ClearRateHistory(TxRateAdaptState& a) {
    std::fill(std::begin(a.HoldCount), std::end(a.HoldCount), USHORT(0));
    std::fill(std::begin(a.RowPer), std::end(a.RowPer), UCHAR(0));
}
