// Layouts of a rate-switch table: a header row (row count, initial row) followed by rate
// rows of one size, 6 bytes in the plain format and 10 in the AGS format. Row n (from 0)
// starts at byte (n + 1) x row size. Accessors are pure; any IRQL.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG RATE_ROW_SIZE = 6;       // RateSwitchRow
constexpr ULONG RATE_ROW_SIZE_AGS = 10;  // RateSwitchRowAgs

// Header row.
constexpr ULONG RATE_HDR_ROW_COUNT = 0;
constexpr ULONG RATE_HDR_INITIAL_ROW = 1;

// A table's row count is kept below this; every row number (own, down, up) too.
constexpr ULONG RATE_TABLE_MAX_ROWS = 32;

// Byte offsets within a row.
constexpr ULONG RATE_ROW_NO = 0;
constexpr ULONG RATE_ROW_PHY_BITS = 1;
constexpr ULONG RATE_ROW_NSS_BITS = 2;
constexpr ULONG RATE_ROW_MCS = 3;
constexpr ULONG RATE_ROW_GOOD_PER = 4;
constexpr ULONG RATE_ROW_BAD_PER = 5;
constexpr ULONG RATE_ROW_DOWN_ROW_NO = 6;   // AGS format only
constexpr ULONG RATE_ROW_UP_ROW_NO3 = 7;
constexpr ULONG RATE_ROW_UP_ROW_NO2 = 8;
constexpr ULONG RATE_ROW_UP_ROW_NO1 = 9;

// Fields of PhyBits.
constexpr UCHAR RATE_PHY_STBC = 0x01;
constexpr UCHAR RATE_PHY_SHORT_GI = 0x02;
constexpr UCHAR RATE_PHY_BW_SHIFT = 2;
constexpr UCHAR RATE_PHY_BW_MASK = 0x0C;
constexpr UCHAR RATE_PHY_MODE_SHIFT = 4;
constexpr UCHAR RATE_PHY_MODE_MASK = 0x70;
// Field of NssBits: streams minus one.
constexpr UCHAR RATE_NSS_MASK = 0x03;

constexpr UCHAR RatePhyBits(ULONG mode, ULONG bw, ULONG sgi, ULONG stbc) {
    return static_cast<UCHAR>((mode << RATE_PHY_MODE_SHIFT) | (bw << RATE_PHY_BW_SHIFT) | (sgi ? RATE_PHY_SHORT_GI : 0) |
                              (stbc ? RATE_PHY_STBC : 0));
}

// Start of row n of a table whose rows are rowSize bytes long.
constexpr const UCHAR* RateRow(const UCHAR* table, ULONG rowSize, ULONG n) { return table + (n + 1) * rowSize; }

constexpr UCHAR RateTableRowCount(const UCHAR* table) { return table[RATE_HDR_ROW_COUNT]; }
constexpr UCHAR RateTableInitialRow(const UCHAR* table) { return table[RATE_HDR_INITIAL_ROW]; }

constexpr UCHAR RateRowNo(const UCHAR* row) { return row[RATE_ROW_NO]; }
constexpr ULONG RateRowMode(const UCHAR* row) { return (row[RATE_ROW_PHY_BITS] & RATE_PHY_MODE_MASK) >> RATE_PHY_MODE_SHIFT; }
constexpr ULONG RateRowBw(const UCHAR* row) { return (row[RATE_ROW_PHY_BITS] & RATE_PHY_BW_MASK) >> RATE_PHY_BW_SHIFT; }
constexpr ULONG RateRowShortGi(const UCHAR* row) { return (row[RATE_ROW_PHY_BITS] & RATE_PHY_SHORT_GI) ? 1 : 0; }
constexpr ULONG RateRowStbc(const UCHAR* row) { return row[RATE_ROW_PHY_BITS] & RATE_PHY_STBC; }
constexpr ULONG RateRowNss(const UCHAR* row) { return row[RATE_ROW_NSS_BITS] & RATE_NSS_MASK; }
constexpr UCHAR RateRowMcs(const UCHAR* row) { return row[RATE_ROW_MCS]; }
constexpr UCHAR RateRowGoodPer(const UCHAR* row) { return row[RATE_ROW_GOOD_PER]; }
constexpr UCHAR RateRowBadPer(const UCHAR* row) { return row[RATE_ROW_BAD_PER]; }
constexpr UCHAR RateRowDownRowNo(const UCHAR* row) { return row[RATE_ROW_DOWN_ROW_NO]; }
constexpr UCHAR RateRowUpRowNo3(const UCHAR* row) { return row[RATE_ROW_UP_ROW_NO3]; }
constexpr UCHAR RateRowUpRowNo2(const UCHAR* row) { return row[RATE_ROW_UP_ROW_NO2]; }
constexpr UCHAR RateRowUpRowNo1(const UCHAR* row) { return row[RATE_ROW_UP_ROW_NO1]; }
