/*
 * Adapts one station's transmit rate on an AGS table: by error rate under load, by RSSI when
 * traffic is low, or from the fixed setting. Each entry point wraps the caller's table in an
 * AgsTable, which also carries the function that applies a row, the quick-check request flag and
 * the number of up-candidates, and passes it to the shared Ags steps. Periodic serves both
 * variants, while their quick checks judge by different measures. Decisions stay in the entry's
 * RateAdapt, where the quick check finds the step that the pass took.
 */
#include "driver/ap/ap_rate_ags.h"

#include <algorithm>

#include "driver/ap/ap_protection.h"
#include "driver/ap/ap_rate_switching.h"
#include "driver/ap/ap_rate_table.h"
#include "driver/chip/chip_eeprom_settings.h"
#include "driver/include/adapter.h"
#include "driver/include/vht_elements.h"
#include "driver/peer/mac_table.h"
#include "driver/rate/ags_rssi_choice.h"
#include "driver/rate/ags_switching.h"
#include "driver/rate/ags_v2_switching.h"
#include "driver/rate/rate_settings.h"
#include "driver/rate/rate_switch_tables.h"
#include "driver/rate/rate_table_select.h"

namespace {

// Selects the rule set inside the shared helpers: how up-candidates are counted, which RSSI group
// a table falls in, and whether RSSI offsets and 256-QAM count.
enum class Variant { AGS_V2, AGS };

constexpr UCHAR STBC_MCS_MAX = 7;
constexpr ULONG FIXED_MODE_CCK = 2;      // fixed transmit mode of the HT transmit word: 2 CCK, 3 OFDM
constexpr ULONG FIXED_MODE_OFDM = 3;
constexpr ULONG RDG_RX_OVER_TX = 5;
constexpr ULONG RDG_MIN_BYTES = 51200;
constexpr UCHAR RDG_TOP_MCS = 23;

// Up-candidates: AGSv2 by table, AGS by the initial row passed in (that of the three-stream
// or of the two-stream 2.4 GHz table).
UCHAR Candidates(Variant v, const UCHAR* table, UCHAR initialRow) {
    // Tables are told apart by address, not by content. This count is separate from RssiGroup:
    // RateTableAgsVht2S80 has one candidate here but belongs to group 2 there.
    if (v == Variant::AGS_V2) {
        if (table == RateTableAgsHt3S) return 3;
        return table == RateTableAgsHt2S || table == RateTableAgsVht2S ? 2 : 1;
    }
    // The three-stream row is tested first, so it would win if both tables started at the same
    // row.
    if (initialRow == RateTableInitialRow(RateTableAgsHt3S)) return 3;
    return initialRow == RateTableInitialRow(RateTableAgsHt2S) ? 2 : 1;
}

AgsTable ApAgsTable(QXMPAdapter* pAd, Variant v, const UCHAR* table, UCHAR rowCount, UCHAR initialRow) {
    return {table, rowCount, initialRow, ApSetTxRateFromTable, &pAd->Cmd.Periodic.ApQuickCheckRequest,
            Candidates(v, table, initialRow)};
}

// The RSSI lines' group: three, two or one stream(s).
UCHAR RssiGroup(Variant v, const UCHAR* table) {
    if (table == RateTableAgsHt3S) return 3;
    if (table == RateTableAgsHt2S || table == RateTableAgsVht2S) return 2;
    return v == Variant::AGS_V2 && table == RateTableAgsVht2S80 ? 2 : 1;
}

// The station takes 256-QAM on one stream: it receives MCS 0-9, or takes VHT rates on
// 2.4 GHz while the access point sends MCS 0-9.
bool OneStream256Qam(const QXMPAdapter* pAd, const MacTableEntry* entry) {
    if (VhtMcsMapField(EntryVhtRxMcsMap(entry), 1) == VHT_MCS_0_9) return true;
    return (entry->ClientFlags.Read() & CLIENT_FLAG_VHT_24G) != 0 &&
           VhtMcsMapField(pAd->Mlme.Cfg.ApVhtCapability.TxMcsMap, 1) == VHT_MCS_0_9;
}

AgsRssiChoice RssiChoice(const QXMPAdapter* pAd, const MacTableEntry* entry, Variant v, const AgsTable& t,
                         CHAR rssi) {
    const UCHAR group = RssiGroup(v, t.Table);
    // AGS works without the 256-QAM choice and with an offset of 0; only AGSv2 reads the offset
    // table.
    if (v == Variant::AGS) return AgsGroupRssiChoice(t.Table, t.RowCount, group, false, rssi, 0);
    // Capped so that a wider setting reads the last column used here: a ChannelWidth of 3 gives
    // index 2. The group, 1 to 3, becomes row 0 to 2.
    const ULONG bw = std::min<ULONG>(pAd->Mlme.Cfg.ChannelWidth, 2);
    return AgsGroupRssiChoice(t.Table, t.RowCount, group, OneStream256Qam(pAd, entry), rssi,
                              AgsRssiBaseTable[group - 1][bw]);
}

// Automatic switching off: the configured fixed rate, then STBC only where it can work.
void FixedRate(QXMPAdapter* pAd, MacTableEntry* entry) {
    PhyCfg* tx = &entry->HTPhyMode;
    const ULONG setting = pAd->Rate.Cfg.HtTransmitSetting.Read();
    const ULONG mode = (setting & TX_SETTING_HT_FORMAT_MASK) >> TX_SETTING_HT_FORMAT_SHIFT;
    // Only the CCK and OFDM formats overwrite the station's rate. Formats 0 and 1 keep it as it
    // is, apart from the STBC check below.
    if (mode >= FIXED_MODE_CCK) {
        WRITE_PHY_CFG_MCS(pAd, tx, (setting & TX_SETTING_MCS_MASK) >> TX_SETTING_MCS_SHIFT);
        WRITE_PHY_CFG_BW(pAd, tx, (setting & TX_SETTING_BW_MASK) >> TX_SETTING_BW_SHIFT);
        WRITE_PHY_CFG_SHORT_GI(pAd, tx, (setting & TX_SETTING_SHORT_GI) ? 1 : 0);
        WRITE_PHY_CFG_STBC(pAd, tx, (setting & TX_SETTING_STBC) ? 1 : 0);
        if (mode == FIXED_MODE_CCK) WRITE_PHY_CFG_MODE(pAd, tx, PHYCFG_MODE_CCK);
        if (mode == FIXED_MODE_OFDM) WRITE_PHY_CFG_MODE(pAd, tx, PHYCFG_MODE_OFDM);
    }
    // STBC needs at least two transmit paths and a single-stream MCS: with two paths MCS 7 keeps
    // it and MCS 8 loses it.
    const bool stbc = READ_PHY_CFG_STBC(pAd, tx) == 1 && AntennaTxPaths(pAd->Chip.EepromSettings.AntennaWord) >= 2 &&
                      READ_PHY_CFG_MCS(pAd, tx) <= STBC_MCS_MAX;
    WRITE_PHY_CFG_STBC(pAd, tx, stbc ? 1 : 0);
}

// Reverse-direction grant off while the stations mostly send to the access point (unless the
// station's row is the fastest three-stream one), on otherwise; only when every station can.
void ReverseDirectionGrant(QXMPAdapter* pAd, const UCHAR* row) {
    // Leaves the grant untouched, neither on nor off, unless every valid station is a responder.
    if (pAd->Mlme.Cfg.RdgCapable != 1 || !ApCheckAllEntriesCapBit(pAd)) return;
    const ULONG rx = pAd->Rate.SecondRxBytes.Read(), tx = pAd->Rate.SecondTxBytes.Read();
    // 60000 bytes received against 10000 sent turns the grant off, as 60000 > 50000 and the sum
    // passes 51200. 40000 against 5000 leaves it on, since 45000 bytes are too few to judge by.
    const bool off = rx > RDG_RX_OVER_TX * tx && RateRowMcs(row) != RDG_TOP_MCS && rx + tx >= RDG_MIN_BYTES;
    AgsSetReverseDirectionGrant(pAd, !off);
}

void Periodic(QXMPAdapter* pAd, MacTableEntry* entry, const AgsTable& t, const RateSwitchTxStats& st, Variant v) {
    if (!(pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_TX_RATE_SWITCH_ENABLED)) return;
    // The row index must fit this table before it is used to read a row below.
    if (!AgsRowInTable(pAd, entry, t)) return;
    TxRateAdaptState& a = entry->RateAdapt;
    const UCHAR cur = a.RowIndex;
    const UCHAR up = AgsChooseUp(a, t);
    // Saved before the decision can replace LastAction.
    a.PrevAction = a.LastAction;
    if (pAd->Rate.Cfg.AutoRateSwitch == 0) {
        FixedRate(pAd, entry);
        return;
    }
    // Too few frames for the error rate to mean much, so the averaged RSSI picks the row. The
    // reverse-direction grant keeps its state on this path.
    if (st.SecondTotal <= AP_LOW_TRAFFIC_TOTAL) {
        AgsTakeRssiChoice(pAd, entry, t, RssiChoice(pAd, entry, v, t, st.AvgRssi), false);
        return;
    }
    // The decision works on a.RowIndex in place; `cur` keeps the row that the statistics belong
    // to.
    const AgsDecisionEnd end = AgsPerDecision(pAd, entry, t, st, cur, up, {v == Variant::AGS, false, false});
    // This outcome ends the pass with no row applied and the grant unchanged.
    if (end == AgsDecisionEnd::RSSI_FLAG_CLEARED) return;
    if (end == AgsDecisionEnd::ROW_CHANGED) AgsSetRow(pAd, entry, t, a.RowIndex);
    // Judged by the row now in force, which may be the one applied just above.
    ReverseDirectionGrant(pAd, AgsRow(t, a.RowIndex));
}

}  // namespace

void ApMlmeDynamicTxRateSwitchingAGSv2(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* table, UCHAR rowCount,
                                       RateSwitchTxStats* stats, UCHAR initialRow) {
    Periodic(pAd, entry, ApAgsTable(pAd, Variant::AGS_V2, table, rowCount, initialRow), *stats, Variant::AGS_V2);
}

void ApMlmeDynamicTxRateSwitchingAGS(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* table, UCHAR rowCount,
                                     RateSwitchTxStats* stats, UCHAR initialRow) {
    Periodic(pAd, entry, ApAgsTable(pAd, Variant::AGS, table, rowCount, initialRow), *stats, Variant::AGS);
}

void ApQuickResponeForRateUpExecAGSv2(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* table, UCHAR rowCount,
                                      RateSwitchTxStats* stats, UCHAR initialRow) {
    const AgsTable t = ApAgsTable(pAd, Variant::AGS_V2, table, rowCount, initialRow);
    // No value means there is nothing to judge; the station keeps its row.
    const std::optional<AgsQuickPoint> point = AgsQuickStart(pAd, entry, t, *stats);
    if (!point) return;
    TxRateAdaptState& a = entry->RateAdapt;
    const UCHAR cur = point->Cur;
    // Only a step up that really left the previous row is judged here.
    if (a.LastAction == RATE_ACTION_UP && cur != point->Prev) {
        // Too many errors send the station back to the previous row and hold the tried one, so it
        // is not taken again at once. Otherwise the step stands and the holds of all rows are
        // dropped, since they were set under poorer conditions.
        if (stats->Per > point->TrainDown) {
            a.RowIndex = point->Prev;
            a.HoldCount[cur] = AGS_HOLD_AFTER_BAD;
        } else {
            std::fill(std::begin(a.HoldCount), std::end(a.HoldCount), USHORT(0));
            if (a.AgsSelector == 0) a.AgsSelector = AgsTableCandidates(t);
        }
    }
    // `cur` is the row before the verdict, while a.RowIndex already holds the verdict.
    AgsQuickFinish(pAd, entry, t, cur, false);
}

void ApQuickResponeForRateUpExecAGS(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* table, UCHAR rowCount,
                                    RateSwitchTxStats* stats, UCHAR initialRow) {
    AgsQuickByThroughput(pAd, entry, ApAgsTable(pAd, Variant::AGS, table, rowCount, initialRow), *stats);
}
