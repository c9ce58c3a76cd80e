// The driver's rate-switch tables: constant data in two row formats (rate_switch_row.h), one
// table per PHY family, stream count, band and width, and the identity tests the switching
// uses. Tables are told apart by address, never by content. The run-time limited table lives
// in the rate block (RateBlock::LimitedTable).
#pragma once

#include "driver/include/phy_cfg.h"
#include "driver/include/phy_rates.h"
#include "driver/rate/rate_switch_row.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Plain format (6-byte rows).
extern const UCHAR RateTableCck[];
extern const UCHAR RateTableCckOfdm[];
extern const UCHAR RateTableOfdm[];
extern const UCHAR RateTableLegacyOther[];
extern const UCHAR RateTableHt1S[];
extern const UCHAR RateTableHt1S5G[];
extern const UCHAR RateTableHt2S[];
extern const UCHAR RateTableHt2S5G[];
extern const UCHAR RateTableHt1SMixed[];
extern const UCHAR RateTableHt1SMixed5G[];
extern const UCHAR RateTableHt2SMixed[];
extern const UCHAR RateTableHt2SMixed5G[];
// The private table: one-stream HT at 20 MHz; only the debug port's start-row restore reads it.
extern const UCHAR RateTablePrivate[];

// AGS format (10-byte rows).
extern const UCHAR RateTableAgsHt1S[];
extern const UCHAR RateTableAgsHt1S5G[];
extern const UCHAR RateTableAgsHt2S[];
extern const UCHAR RateTableAgsHt2S5G[];
extern const UCHAR RateTableAgsHt3S[];
extern const UCHAR RateTableAgsVht1S[];
extern const UCHAR RateTableAgsVht1S20[];
extern const UCHAR RateTableAgsVht1SWide[];
extern const UCHAR RateTableAgsVht2S[];
extern const UCHAR RateTableAgsVht2S20[];
extern const UCHAR RateTableAgsVht2S40[];
extern const UCHAR RateTableAgsVht2S80[];
extern const UCHAR RateTableAgs2GVht1S20[];
extern const UCHAR RateTableAgs2GVht1S40[];
extern const UCHAR RateTableAgs2GVht2S20[];
extern const UCHAR RateTableAgs2GVht2S40[];

// One of the sixteen AGS-format tables (RateTableAgsHt1S to RateTableAgs2GVht2S40).
bool IsAgsRateTable(const UCHAR* table);
// One of the five AGS HT tables (RateTableAgsHt1S, ...Ht1S5G, ...Ht2S, ...Ht2S5G, ...Ht3S).
bool IsAgsHtRateTable(const UCHAR* table);
// One of the eleven VHT tables (RateTableAgsVht1S to ...Vht2S80, RateTableAgs2GVht1S20 to
// ...2GVht2S40): their rows carry bandwidth and stream count.
bool IsVhtRateTable(const UCHAR* table);
// Row size of a table by its identity: 10 for the AGS tables, 6 for every other.
ULONG RateTableRowSize(const UCHAR* table);

// The chip can run the AGS tables: C8F1 or an E1xx chip.
bool IS_AGS_CAPABLE_CHIP(const QXMPAdapter* pAd);

// ---- Well-formedness of a table (checked at compile time for every constant table) ----

// Rates of the legacy row MCS codes, in kb/s: CCK 0-3 and OFDM 0-7.
constexpr ULONG CCK_ROW_RATE_KBPS[4] = {1000, 2000, 5500, 11000};
constexpr ULONG OFDM_ROW_RATE_KBPS[8] = {6000, 9000, 12000, 18000, 24000, 36000, 48000, 54000};

enum class RateTableFault : UCHAR {
    NONE,
    SIZE,          // the bytes do not hold exactly the header and the counted rows
    ROW_COUNT,     // no rows, or 32 or more
    INITIAL_ROW,   // the initial row is not a row of the table
    ROW_NO,        // a row's own number is not its position
    STEP_ROW,      // a down or up row number leaves the table
    MCS,           // the MCS, streams, width or guard interval do not exist for the row's mode
    ORDER,         // a row's rate is not above the rate of the row before it
    CCK_FIRST,     // a table with CCK rows does not start with CCK MCS 0
};

// Data rate of a row in kb/s; 0 for a row that names no rate.
constexpr ULONG RateRowKbps(const UCHAR* row) {
    const ULONG mcs = RateRowMcs(row);
    switch (RateRowMode(row)) {
    case PHYCFG_MODE_CCK: return mcs < 4 ? CCK_ROW_RATE_KBPS[mcs] : 0;
    case PHYCFG_MODE_OFDM: return mcs < 8 ? OFDM_ROW_RATE_KBPS[mcs] : 0;
    case PHYCFG_MODE_HTMIX:
    case PHYCFG_MODE_HTGF: return HtRateKbps(mcs, RateRowBw(row), RateRowShortGi(row));
    case PHYCFG_MODE_VHT: return PhyRateKbps(mcs, RateRowNss(row) + 1, RateRowBw(row), RateRowShortGi(row));
    default: return 0;
    }
}

// The row's MCS exists for its mode, stream count, width and guard interval. HT rows name
// their streams in NssBits as the MCS implies; VHT rows use one or two streams, and MCS 9
// does not exist at 20 MHz for them.
constexpr bool RateRowMcsExists(const UCHAR* row) {
    const ULONG mode = RateRowMode(row), mcs = RateRowMcs(row), nss = RateRowNss(row), bw = RateRowBw(row);
    const bool sgi = RateRowShortGi(row) != 0, stbc = RateRowStbc(row) != 0;
    switch (mode) {
    case PHYCFG_MODE_CCK: return mcs < 4 && nss == 0 && bw == PHY_BW_20 && !sgi && !stbc;
    case PHYCFG_MODE_OFDM: return mcs < 8 && nss == 0 && bw == PHY_BW_20 && !sgi && !stbc;
    case PHYCFG_MODE_HTMIX:
    case PHYCFG_MODE_HTGF: return mcs <= HT_RATE_TABLE_MCS_MAX && nss == mcs / HT_MCS_PER_STREAM && bw <= PHY_BW_40;
    case PHYCFG_MODE_VHT: return mcs <= VHT_MCS_MAX && nss <= 1 && bw <= PHY_BW_80 && !(mcs == 9 && bw == PHY_BW_20);
    default: return false;
    }
}

// The first fault of a table of `bytes` bytes in rows of `rowSize` (6 or 10).
constexpr RateTableFault RateTableCheck(const UCHAR* table, ULONG bytes, ULONG rowSize) {
    if (bytes < rowSize) return RateTableFault::SIZE;
    const ULONG count = RateTableRowCount(table);
    if (count == 0 || count >= RATE_TABLE_MAX_ROWS) return RateTableFault::ROW_COUNT;
    if (bytes != (count + 1) * rowSize) return RateTableFault::SIZE;
    if (RateTableInitialRow(table) >= count) return RateTableFault::INITIAL_ROW;
    bool hasCck = false;
    for (ULONG n = 0; n < count; ++n) {
        const UCHAR* row = RateRow(table, rowSize, n);
        if (RateRowNo(row) != n) return RateTableFault::ROW_NO;
        if (rowSize == RATE_ROW_SIZE_AGS &&
            (RateRowDownRowNo(row) >= count || RateRowUpRowNo3(row) >= count || RateRowUpRowNo2(row) >= count ||
             RateRowUpRowNo1(row) >= count))
            return RateTableFault::STEP_ROW;
        if (!RateRowMcsExists(row)) return RateTableFault::MCS;
        if (n > 0 && RateRowKbps(row) <= RateRowKbps(RateRow(table, rowSize, n - 1))) return RateTableFault::ORDER;
        if (RateRowMode(row) == PHYCFG_MODE_CCK) hasCck = true;
    }
    const UCHAR* first = RateRow(table, rowSize, 0);
    if (hasCck && (RateRowMode(first) != PHYCFG_MODE_CCK || RateRowMcs(first) != 0)) return RateTableFault::CCK_FIRST;
    return RateTableFault::NONE;
}
