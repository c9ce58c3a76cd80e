/*
 * Holds the rate-switch tables as constant byte arrays and tells which of them use the longer AGS
 * row. Each array is a header row with the row count and the starting row, followed by the rate
 * rows from slowest to fastest. Compile-time checks test each array against its row size, so a
 * table that RateTableCheck faults stops the build. At run time a table is recognised by its
 * address: two pointer lists decide its family, and the family decides the row size that RateRow
 * needs. A new AGS table therefore needs its array, its check and an entry in one of the lists.
 */
#include "driver/rate/rate_switch_tables.h"

#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"

// Row PhyBits of the tables: mode, width, and S for the short guard interval.
namespace {
// The STBC argument is 0 in all these constants, so no row asks for STBC by itself.
constexpr UCHAR CCK = RatePhyBits(PHYCFG_MODE_CCK, PHY_BW_20, 0, 0);
// In CCK and OFDM rows the Mcs byte is a rate index within the mode: CCK 0-3 are 1, 2, 5.5 and 11
// Mb/s, OFDM 0-7 run from 6 to 54 Mb/s.
constexpr UCHAR OFDM = RatePhyBits(PHYCFG_MODE_OFDM, PHY_BW_20, 0, 0);
// HT rows carry the MCS number counted through the streams, so NssBits has to equal Mcs / 8: MCS
// 11 goes with 1, MCS 21 with 2.
constexpr UCHAR HT20 = RatePhyBits(PHYCFG_MODE_HTMIX, PHY_BW_20, 0, 0);
constexpr UCHAR HT20S = RatePhyBits(PHYCFG_MODE_HTMIX, PHY_BW_20, 1, 0);
// VHT counts the MCS from 0 again for each stream number, so Mcs alone does not identify a rate:
// MCS 3 with NssBits 1 is the rate HT calls MCS 11.
constexpr UCHAR VHT20 = RatePhyBits(PHYCFG_MODE_VHT, PHY_BW_20, 0, 0);
constexpr UCHAR VHT20S = RatePhyBits(PHYCFG_MODE_VHT, PHY_BW_20, 1, 0);
// The VHT rows of a table share one width, so stepping between them keeps the bandwidth; another
// width needs another table.
constexpr UCHAR VHT40 = RatePhyBits(PHYCFG_MODE_VHT, PHY_BW_40, 0, 0);
constexpr UCHAR VHT40S = RatePhyBits(PHYCFG_MODE_VHT, PHY_BW_40, 1, 0);
constexpr UCHAR VHT80 = RatePhyBits(PHYCFG_MODE_VHT, PHY_BW_80, 0, 0);
constexpr UCHAR VHT80S = RatePhyBits(PHYCFG_MODE_VHT, PHY_BW_80, 1, 0);
}  // namespace

// Plain rows: RowNo, PhyBits, NssBits, Mcs, GoodPer, BadPer.
// AGS rows add DownRowNo, UpRowNo3, UpRowNo2, UpRowNo1: down is the row below; candidate k is
// the nearest row above that uses at most k streams (the row itself at the top).
// Rows rise in rate; a table with CCK rows starts at CCK 1 Mb/s.

constexpr UCHAR RateTableCck[] = {
    4, 3, 0, 0, 0, 0,  // header
     0, CCK, 0,  0, 30, 50,
     1, CCK, 0,  1, 20, 40,
     2, CCK, 0,  2, 20, 35,
     3, CCK, 0,  3, 15, 30,
};

// CCK 11 Mb/s sits at row 5 between OFDM 9 and 12 Mb/s, because the order follows speed and not
// mode. Two steps up from row 4 thus change the modulation twice.
constexpr UCHAR RateTableCckOfdm[] = {
    12, 9, 0, 0, 0, 0,  // header
     0, CCK, 0,  0, 30, 50,
     1, CCK, 0,  1, 20, 40,
     2, CCK, 0,  2, 20, 35,
     3, OFDM, 0,  0, 15, 30,
     4, OFDM, 0,  1, 15, 30,
     5, CCK, 0,  3, 15, 30,
     6, OFDM, 0,  2, 15, 30,
     7, OFDM, 0,  3, 15, 30,
     8, OFDM, 0,  4, 10, 25,
     9, OFDM, 0,  5, 10, 25,
    10, OFDM, 0,  6, 10, 25,
    11, OFDM, 0,  7, 10, 25,
};

// Starts at row 6, 48 Mb/s, one below the top. From row 4, 24 Mb/s, the PER limits tighten from
// 15/30 to 10/25.
constexpr UCHAR RateTableOfdm[] = {
    8, 6, 0, 0, 0, 0,  // header
     0, OFDM, 0,  0, 15, 30,
     1, OFDM, 0,  1, 15, 30,
     2, OFDM, 0,  2, 15, 30,
     3, OFDM, 0,  3, 15, 30,
     4, OFDM, 0,  4, 10, 25,
     5, OFDM, 0,  5, 10, 25,
     6, OFDM, 0,  6, 10, 25,
     7, OFDM, 0,  7, 10, 25,
};

// A thinned set: the OFDM rows are 6, 12 and 24 Mb/s, so each OFDM step doubles the rate. The
// starting row 5 is the top one, leaving only steps down at first.
constexpr UCHAR RateTableLegacyOther[] = {
    6, 5, 0, 0, 0, 0,  // header
     0, CCK, 0,  0, 30, 50,
     1, CCK, 0,  1, 20, 40,
     2, CCK, 0,  2, 20, 35,
     3, OFDM, 0,  0, 15, 30,
     4, OFDM, 0,  2, 15, 30,
     5, OFDM, 0,  4, 10, 25,
};

// Rows 9 and 10 have the same MCS 7 and differ only in the guard interval, 65 against 72.2 Mb/s.
// The start at row 8 leaves both above it.
constexpr UCHAR RateTableHt1S[] = {
    11, 8, 0, 0, 0, 0,  // header
     0, CCK, 0,  0, 30, 50,
     1, CCK, 0,  1, 20, 40,
     2, HT20, 0,  0, 20, 40,
     3, HT20, 0,  1, 20, 40,
     4, HT20, 0,  2, 20, 40,
     5, HT20, 0,  3, 15, 30,
     6, HT20, 0,  4, 15, 30,
     7, HT20, 0,  5, 15, 30,
     8, HT20, 0,  6, 10, 25,
     9, HT20, 0,  7, 10, 25,
    10, HT20S, 0,  7, 10, 25,
};

// OFDM 6 Mb/s is the floor, since CCK does not exist at 5 GHz. HT MCS 0 is row 1 here but row 2 in
// RateTableHt1S, so a row number means nothing without its table.
constexpr UCHAR RateTableHt1S5G[] = {
    10, 7, 0, 0, 0, 0,  // header
     0, OFDM, 0,  0, 15, 30,
     1, HT20, 0,  0, 20, 40,
     2, HT20, 0,  1, 20, 40,
     3, HT20, 0,  2, 20, 40,
     4, HT20, 0,  3, 15, 30,
     5, HT20, 0,  4, 15, 30,
     6, HT20, 0,  5, 15, 30,
     7, HT20, 0,  6, 10, 25,
     8, HT20, 0,  7, 10, 25,
     9, HT20S, 0,  7, 10, 25,
};

// One stream ends at MCS 4, 39 Mb/s, and two streams begin at MCS 11, 52 Mb/s. One-stream MCS 5
// also gives 52 Mb/s, so a row for it would break the rise in rate.
constexpr UCHAR RateTableHt2S[] = {
    13, 10, 0, 0, 0, 0,  // header
     0, CCK, 0,  0, 30, 50,
     1, CCK, 0,  1, 20, 40,
     2, HT20, 0,  0, 20, 40,
     3, HT20, 0,  1, 20, 40,
     4, HT20, 0,  2, 20, 40,
     5, HT20, 0,  3, 15, 30,
     6, HT20, 0,  4, 15, 30,
     7, HT20, 1, 11, 15, 30,
     8, HT20, 1, 12, 15, 30,
     9, HT20, 1, 13, 15, 30,
    10, HT20, 1, 14, 10, 25,
    11, HT20, 1, 15, 10, 25,
    12, HT20S, 1, 15, 10, 25,
};

// There is no legacy row, so stepping down ends at HT MCS 0. MCS 3 is absent as well: row 2 to row
// 3 goes from 19.5 to 39 Mb/s.
constexpr UCHAR RateTableHt2S5G[] = {
    10, 7, 0, 0, 0, 0,  // header
     0, HT20, 0,  0, 20, 40,
     1, HT20, 0,  1, 20, 40,
     2, HT20, 0,  2, 20, 40,
     3, HT20, 0,  4, 15, 30,
     4, HT20, 1, 11, 15, 30,
     5, HT20, 1, 12, 15, 30,
     6, HT20, 1, 13, 15, 30,
     7, HT20, 1, 14, 10, 25,
     8, HT20, 1, 15, 10, 25,
     9, HT20S, 1, 15, 10, 25,
};

// OFDM 6 Mb/s at row 3 and HT MCS 0, 6.5 Mb/s, at row 4 are almost equally fast; that step mainly
// changes the frame format.
constexpr UCHAR RateTableHt1SMixed[] = {
    13, 10, 0, 0, 0, 0,  // header
     0, CCK, 0,  0, 30, 50,
     1, CCK, 0,  1, 20, 40,
     2, CCK, 0,  2, 20, 35,
     3, OFDM, 0,  0, 15, 30,
     4, HT20, 0,  0, 20, 40,
     5, HT20, 0,  1, 20, 40,
     6, HT20, 0,  2, 20, 40,
     7, HT20, 0,  3, 15, 30,
     8, HT20, 0,  4, 15, 30,
     9, HT20, 0,  5, 15, 30,
    10, HT20, 0,  6, 10, 25,
    11, HT20, 0,  7, 10, 25,
    12, HT20S, 0,  7, 10, 25,
};

// Rows 0 to 3 alternate between OFDM and HT at 6, 6.5, 12 and 13 Mb/s. The mode must therefore be
// read from the row and not inferred from its number.
constexpr UCHAR RateTableHt1SMixed5G[] = {
    11, 8, 0, 0, 0, 0,  // header
     0, OFDM, 0,  0, 15, 30,
     1, HT20, 0,  0, 20, 40,
     2, OFDM, 0,  2, 15, 30,
     3, HT20, 0,  1, 20, 40,
     4, HT20, 0,  2, 20, 40,
     5, HT20, 0,  3, 15, 30,
     6, HT20, 0,  4, 15, 30,
     7, HT20, 0,  5, 15, 30,
     8, HT20, 0,  6, 10, 25,
     9, HT20, 0,  7, 10, 25,
    10, HT20S, 0,  7, 10, 25,
};

// The longest plain table: (15 + 1) x 6 = 96 bytes, which fits the 200 bytes of LimitedTable in
// RateBlock.
constexpr UCHAR RateTableHt2SMixed[] = {
    15, 12, 0, 0, 0, 0,  // header
     0, CCK, 0,  0, 30, 50,
     1, CCK, 0,  1, 20, 40,
     2, CCK, 0,  2, 20, 35,
     3, OFDM, 0,  0, 15, 30,
     4, HT20, 0,  0, 20, 40,
     5, HT20, 0,  1, 20, 40,
     6, HT20, 0,  2, 20, 40,
     7, HT20, 0,  3, 15, 30,
     8, HT20, 0,  4, 15, 30,
     9, HT20, 1, 11, 15, 30,
    10, HT20, 1, 12, 15, 30,
    11, HT20, 1, 13, 15, 30,
    12, HT20, 1, 14, 10, 25,
    13, HT20, 1, 15, 10, 25,
    14, HT20S, 1, 15, 10, 25,
};

// The lower rows alternate OFDM and HT; row 6 to row 7 then goes from MCS 4 to MCS 11, which is
// also the change from one stream to two.
constexpr UCHAR RateTableHt2SMixed5G[] = {
    13, 10, 0, 0, 0, 0,  // header
     0, OFDM, 0,  0, 15, 30,
     1, HT20, 0,  0, 20, 40,
     2, OFDM, 0,  2, 15, 30,
     3, HT20, 0,  1, 20, 40,
     4, HT20, 0,  2, 20, 40,
     5, HT20, 0,  3, 15, 30,
     6, HT20, 0,  4, 15, 30,
     7, HT20, 1, 11, 15, 30,
     8, HT20, 1, 12, 15, 30,
     9, HT20, 1, 13, 15, 30,
    10, HT20, 1, 14, 10, 25,
    11, HT20, 1, 15, 10, 25,
    12, HT20S, 1, 15, 10, 25,
};

// Rows are 10 bytes from here on where the name has Ags: row 5 starts at byte (5 + 1) x 10 = 60.
// With one stream throughout, the three up candidates of a row are equal.
constexpr UCHAR RateTableAgsHt1S[] = {
    11, 8, 0, 0, 0, 0, 0, 0, 0, 0,  // header
     0, CCK, 0,  0, 30, 50,  0,  1,  1,  1,
     1, CCK, 0,  1, 20, 40,  0,  2,  2,  2,
     2, HT20, 0,  0, 20, 40,  1,  3,  3,  3,
     3, HT20, 0,  1, 20, 40,  2,  4,  4,  4,
     4, HT20, 0,  2, 20, 40,  3,  5,  5,  5,
     5, HT20, 0,  3, 15, 30,  4,  6,  6,  6,
     6, HT20, 0,  4, 15, 30,  5,  7,  7,  7,
     7, HT20, 0,  5, 15, 30,  6,  8,  8,  8,
     8, HT20, 0,  6, 10, 25,  7,  9,  9,  9,
     9, HT20, 0,  7, 10, 25,  8, 10, 10, 10,
    10, HT20S, 0,  7, 10, 25,  9, 10, 10, 10,
};

// Row 0 names itself as its down row, just as the top row names itself as up. An end of an AGS
// table is thus marked by a neighbour equal to the row itself, not by a special value.
constexpr UCHAR RateTableAgsHt1S5G[] = {
    9, 6, 0, 0, 0, 0, 0, 0, 0, 0,  // header
     0, HT20, 0,  0, 20, 40,  0,  1,  1,  1,
     1, HT20, 0,  1, 20, 40,  0,  2,  2,  2,
     2, HT20, 0,  2, 20, 40,  1,  3,  3,  3,
     3, HT20, 0,  3, 15, 30,  2,  4,  4,  4,
     4, HT20, 0,  4, 15, 30,  3,  5,  5,  5,
     5, HT20, 0,  5, 15, 30,  4,  6,  6,  6,
     6, HT20, 0,  6, 10, 25,  5,  7,  7,  7,
     7, HT20, 0,  7, 10, 25,  6,  8,  8,  8,
     8, HT20S, 0,  7, 10, 25,  7,  8,  8,  8,
};

// At row 6, MCS 4, candidates 3 and 2 are the two-stream row 7, while candidate 1 is row 6 itself
// because no one-stream row lies above. Below row 6 the three still agree.
constexpr UCHAR RateTableAgsHt2S[] = {
    13, 10, 0, 0, 0, 0, 0, 0, 0, 0,  // header
     0, CCK, 0,  0, 30, 50,  0,  1,  1,  1,
     1, CCK, 0,  1, 20, 40,  0,  2,  2,  2,
     2, HT20, 0,  0, 20, 40,  1,  3,  3,  3,
     3, HT20, 0,  1, 20, 40,  2,  4,  4,  4,
     4, HT20, 0,  2, 20, 40,  3,  5,  5,  5,
     5, HT20, 0,  3, 15, 30,  4,  6,  6,  6,
     6, HT20, 0,  4, 15, 30,  5,  7,  7,  6,
     7, HT20, 1, 11, 15, 30,  6,  8,  8,  7,
     8, HT20, 1, 12, 15, 30,  7,  9,  9,  8,
     9, HT20, 1, 13, 15, 30,  8, 10, 10,  9,
    10, HT20, 1, 14, 10, 25,  9, 11, 11, 10,
    11, HT20, 1, 15, 10, 25, 10, 12, 12, 11,
    12, HT20S, 1, 15, 10, 25, 11, 12, 12, 12,
};

// Keeps MCS 3, which RateTableHt2S5G leaves out, so MCS 11 is row 5 here and row 4 there. Row
// numbers cannot be carried from the plain table to this one.
constexpr UCHAR RateTableAgsHt2S5G[] = {
    11, 8, 0, 0, 0, 0, 0, 0, 0, 0,  // header
     0, HT20, 0,  0, 20, 40,  0,  1,  1,  1,
     1, HT20, 0,  1, 20, 40,  0,  2,  2,  2,
     2, HT20, 0,  2, 20, 40,  1,  3,  3,  3,
     3, HT20, 0,  3, 15, 30,  2,  4,  4,  4,
     4, HT20, 0,  4, 15, 30,  3,  5,  5,  4,
     5, HT20, 1, 11, 15, 30,  4,  6,  6,  5,
     6, HT20, 1, 12, 15, 30,  5,  7,  7,  6,
     7, HT20, 1, 13, 15, 30,  6,  8,  8,  7,
     8, HT20, 1, 14, 10, 25,  7,  9,  9,  8,
     9, HT20, 1, 15, 10, 25,  8, 10, 10,  9,
    10, HT20S, 1, 15, 10, 25,  9, 10, 10, 10,
};

// Row number and MCS coincide here, which must not be relied on elsewhere: MCS 5 is row 5 here and
// row 7 in RateTableHt1S. It has no short-guard row, so the top is MCS 7 at 65 Mb/s.
constexpr UCHAR RateTablePrivate[] = {
    8, 5, 0, 0, 0, 0,  // header
     0, HT20, 0,  0, 20, 40,
     1, HT20, 0,  1, 20, 40,
     2, HT20, 0,  2, 20, 40,
     3, HT20, 0,  3, 15, 30,
     4, HT20, 0,  4, 15, 30,
     5, HT20, 0,  5, 15, 30,
     6, HT20, 0,  6, 10, 25,
     7, HT20, 0,  7, 10, 25,
};

// The longest table, (16 + 1) x 10 = 170 bytes. At row 11, MCS 15, candidate 3 is the three-stream
// row 12 while candidates 2 and 1 stay at 11. From there on only a peer allowed three streams can
// climb. MCS 21 follows MCS 15 because MCS 16-20 are slower than its 130 Mb/s.
constexpr UCHAR RateTableAgsHt3S[] = {
    16, 13, 0, 0, 0, 0, 0, 0, 0, 0,  // header
     0, CCK, 0,  0, 30, 50,  0,  1,  1,  1,
     1, CCK, 0,  1, 20, 40,  0,  2,  2,  2,
     2, HT20, 0,  0, 20, 40,  1,  3,  3,  3,
     3, HT20, 0,  1, 20, 40,  2,  4,  4,  4,
     4, HT20, 0,  2, 20, 40,  3,  5,  5,  5,
     5, HT20, 0,  3, 15, 30,  4,  6,  6,  6,
     6, HT20, 0,  4, 15, 30,  5,  7,  7,  6,
     7, HT20, 1, 11, 15, 30,  6,  8,  8,  7,
     8, HT20, 1, 12, 15, 30,  7,  9,  9,  8,
     9, HT20, 1, 13, 15, 30,  8, 10, 10,  9,
    10, HT20, 1, 14, 10, 25,  9, 11, 11, 10,
    11, HT20, 1, 15, 10, 25, 10, 12, 11, 11,
    12, HT20, 2, 21, 15, 30, 11, 13, 12, 12,
    13, HT20, 2, 22, 10, 25, 12, 14, 13, 13,
    14, HT20, 2, 23, 10, 25, 13, 15, 14, 14,
    15, HT20S, 2, 23, 10, 25, 14, 15, 15, 15,
};

// Stops at MCS 7, the highest MCS that VHT makes mandatory, so no row needs 256-QAM.
constexpr UCHAR RateTableAgsVht1S[] = {
    9, 6, 0, 0, 0, 0, 0, 0, 0, 0,  // header
     0, VHT20, 0,  0, 20, 40,  0,  1,  1,  1,
     1, VHT20, 0,  1, 20, 40,  0,  2,  2,  2,
     2, VHT20, 0,  2, 20, 40,  1,  3,  3,  3,
     3, VHT20, 0,  3, 15, 30,  2,  4,  4,  4,
     4, VHT20, 0,  4, 15, 30,  3,  5,  5,  5,
     5, VHT20, 0,  5, 15, 30,  4,  6,  6,  6,
     6, VHT20, 0,  6, 10, 25,  5,  7,  7,  7,
     7, VHT20, 0,  7, 10, 25,  6,  8,  8,  8,
     8, VHT20S, 0,  7, 10, 25,  7,  8,  8,  8,
};

// Ends at MCS 8, because VHT defines no MCS 9 for one stream at 20 MHz. A copied MCS 9 row from a
// 40 MHz table would ask for an invalid rate.
constexpr UCHAR RateTableAgsVht1S20[] = {
    10, 7, 0, 0, 0, 0, 0, 0, 0, 0,  // header
     0, VHT20, 0,  0, 20, 40,  0,  1,  1,  1,
     1, VHT20, 0,  1, 20, 40,  0,  2,  2,  2,
     2, VHT20, 0,  2, 20, 40,  1,  3,  3,  3,
     3, VHT20, 0,  3, 15, 30,  2,  4,  4,  4,
     4, VHT20, 0,  4, 15, 30,  3,  5,  5,  5,
     5, VHT20, 0,  5, 15, 30,  4,  6,  6,  6,
     6, VHT20, 0,  6, 10, 25,  5,  7,  7,  7,
     7, VHT20, 0,  7, 10, 25,  6,  8,  8,  8,
     8, VHT20, 0,  8, 10, 25,  7,  9,  9,  9,
     9, VHT20S, 0,  8, 10, 25,  8,  9,  9,  9,
};

// MCS 9 is valid at 40 MHz, hence one row more than the 20 MHz table: row 9 has it with the long
// guard interval and row 10 with the short one.
constexpr UCHAR RateTableAgsVht1SWide[] = {
    11, 8, 0, 0, 0, 0, 0, 0, 0, 0,  // header
     0, VHT40, 0,  0, 20, 40,  0,  1,  1,  1,
     1, VHT40, 0,  1, 20, 40,  0,  2,  2,  2,
     2, VHT40, 0,  2, 20, 40,  1,  3,  3,  3,
     3, VHT40, 0,  3, 15, 30,  2,  4,  4,  4,
     4, VHT40, 0,  4, 15, 30,  3,  5,  5,  5,
     5, VHT40, 0,  5, 15, 30,  4,  6,  6,  6,
     6, VHT40, 0,  6, 10, 25,  5,  7,  7,  7,
     7, VHT40, 0,  7, 10, 25,  6,  8,  8,  8,
     8, VHT40, 0,  8, 10, 25,  7,  9,  9,  9,
     9, VHT40, 0,  9, 10, 25,  8, 10, 10, 10,
    10, VHT40S, 0,  9, 10, 25,  9, 10, 10, 10,
};

// Row 4 is one-stream MCS 4 and row 5 two-stream MCS 3: the MCS number falls while the rate rises
// from 39 to 52 Mb/s. Comparing MCS numbers of two rows is meaningful only when their stream
// counts match.
constexpr UCHAR RateTableAgsVht2S[] = {
    11, 8, 0, 0, 0, 0, 0, 0, 0, 0,  // header
     0, VHT20, 0,  0, 20, 40,  0,  1,  1,  1,
     1, VHT20, 0,  1, 20, 40,  0,  2,  2,  2,
     2, VHT20, 0,  2, 20, 40,  1,  3,  3,  3,
     3, VHT20, 0,  3, 15, 30,  2,  4,  4,  4,
     4, VHT20, 0,  4, 15, 30,  3,  5,  5,  4,
     5, VHT20, 1,  3, 15, 30,  4,  6,  6,  5,
     6, VHT20, 1,  4, 15, 30,  5,  7,  7,  6,
     7, VHT20, 1,  5, 15, 30,  6,  8,  8,  7,
     8, VHT20, 1,  6, 10, 25,  7,  9,  9,  8,
     9, VHT20, 1,  7, 10, 25,  8, 10, 10,  9,
    10, VHT20S, 1,  7, 10, 25,  9, 10, 10, 10,
};

// Two-stream MCS 8 takes row 10 and the short-guard row moves to 11, still the top. MCS 9 is
// undefined for two streams at 20 MHz too.
constexpr UCHAR RateTableAgsVht2S20[] = {
    12, 9, 0, 0, 0, 0, 0, 0, 0, 0,  // header
     0, VHT20, 0,  0, 20, 40,  0,  1,  1,  1,
     1, VHT20, 0,  1, 20, 40,  0,  2,  2,  2,
     2, VHT20, 0,  2, 20, 40,  1,  3,  3,  3,
     3, VHT20, 0,  3, 15, 30,  2,  4,  4,  4,
     4, VHT20, 0,  4, 15, 30,  3,  5,  5,  4,
     5, VHT20, 1,  3, 15, 30,  4,  6,  6,  5,
     6, VHT20, 1,  4, 15, 30,  5,  7,  7,  6,
     7, VHT20, 1,  5, 15, 30,  6,  8,  8,  7,
     8, VHT20, 1,  6, 10, 25,  7,  9,  9,  8,
     9, VHT20, 1,  7, 10, 25,  8, 10, 10,  9,
    10, VHT20, 1,  8, 10, 25,  9, 11, 11, 10,
    11, VHT20S, 1,  8, 10, 25, 10, 11, 11, 11,
};

// The start at row 10 is two-stream MCS 8, with MCS 9 and its short-guard twin left to climb.
// Going down from row 5 to row 4 drops to one stream.
constexpr UCHAR RateTableAgsVht2S40[] = {
    13, 10, 0, 0, 0, 0, 0, 0, 0, 0,  // header
     0, VHT40, 0,  0, 20, 40,  0,  1,  1,  1,
     1, VHT40, 0,  1, 20, 40,  0,  2,  2,  2,
     2, VHT40, 0,  2, 20, 40,  1,  3,  3,  3,
     3, VHT40, 0,  3, 15, 30,  2,  4,  4,  4,
     4, VHT40, 0,  4, 15, 30,  3,  5,  5,  4,
     5, VHT40, 1,  3, 15, 30,  4,  6,  6,  5,
     6, VHT40, 1,  4, 15, 30,  5,  7,  7,  6,
     7, VHT40, 1,  5, 15, 30,  6,  8,  8,  7,
     8, VHT40, 1,  6, 10, 25,  7,  9,  9,  8,
     9, VHT40, 1,  7, 10, 25,  8, 10, 10,  9,
    10, VHT40, 1,  8, 10, 25,  9, 11, 11, 10,
    11, VHT40, 1,  9, 10, 25, 10, 12, 12, 11,
    12, VHT40S, 1,  9, 10, 25, 11, 12, 12, 12,
};

// Matches RateTableAgsVht2S40 row for row except for the width, so a row number means the same MCS
// and streams in both. That holds only while the two are edited together.
constexpr UCHAR RateTableAgsVht2S80[] = {
    13, 10, 0, 0, 0, 0, 0, 0, 0, 0,  // header
     0, VHT80, 0,  0, 20, 40,  0,  1,  1,  1,
     1, VHT80, 0,  1, 20, 40,  0,  2,  2,  2,
     2, VHT80, 0,  2, 20, 40,  1,  3,  3,  3,
     3, VHT80, 0,  3, 15, 30,  2,  4,  4,  4,
     4, VHT80, 0,  4, 15, 30,  3,  5,  5,  4,
     5, VHT80, 1,  3, 15, 30,  4,  6,  6,  5,
     6, VHT80, 1,  4, 15, 30,  5,  7,  7,  6,
     7, VHT80, 1,  5, 15, 30,  6,  8,  8,  7,
     8, VHT80, 1,  6, 10, 25,  7,  9,  9,  8,
     9, VHT80, 1,  7, 10, 25,  8, 10, 10,  9,
    10, VHT80, 1,  8, 10, 25,  9, 11, 11, 10,
    11, VHT80, 1,  9, 10, 25, 10, 12, 12, 11,
    12, VHT80S, 1,  9, 10, 25, 11, 12, 12, 12,
};

// The two CCK rows shift the VHT rows by two: VHT MCS 0 is row 2 here and row 0 in
// RateTableAgsVht1S20. The down and up numbers are shifted with them.
constexpr UCHAR RateTableAgs2GVht1S20[] = {
    12, 9, 0, 0, 0, 0, 0, 0, 0, 0,  // header
     0, CCK, 0,  0, 30, 50,  0,  1,  1,  1,
     1, CCK, 0,  1, 20, 40,  0,  2,  2,  2,
     2, VHT20, 0,  0, 20, 40,  1,  3,  3,  3,
     3, VHT20, 0,  1, 20, 40,  2,  4,  4,  4,
     4, VHT20, 0,  2, 20, 40,  3,  5,  5,  5,
     5, VHT20, 0,  3, 15, 30,  4,  6,  6,  6,
     6, VHT20, 0,  4, 15, 30,  5,  7,  7,  7,
     7, VHT20, 0,  5, 15, 30,  6,  8,  8,  8,
     8, VHT20, 0,  6, 10, 25,  7,  9,  9,  9,
     9, VHT20, 0,  7, 10, 25,  8, 10, 10, 10,
    10, VHT20, 0,  8, 10, 25,  9, 11, 11, 11,
    11, VHT20S, 0,  8, 10, 25, 10, 11, 11, 11,
};

// Between rows 1 and 2 the width changes along with the mode, from CCK 2 Mb/s at 20 MHz to VHT MCS
// 0 at 40 MHz, 13.5 Mb/s.
constexpr UCHAR RateTableAgs2GVht1S40[] = {
    13, 10, 0, 0, 0, 0, 0, 0, 0, 0,  // header
     0, CCK, 0,  0, 30, 50,  0,  1,  1,  1,
     1, CCK, 0,  1, 20, 40,  0,  2,  2,  2,
     2, VHT40, 0,  0, 20, 40,  1,  3,  3,  3,
     3, VHT40, 0,  1, 20, 40,  2,  4,  4,  4,
     4, VHT40, 0,  2, 20, 40,  3,  5,  5,  5,
     5, VHT40, 0,  3, 15, 30,  4,  6,  6,  6,
     6, VHT40, 0,  4, 15, 30,  5,  7,  7,  7,
     7, VHT40, 0,  5, 15, 30,  6,  8,  8,  8,
     8, VHT40, 0,  6, 10, 25,  7,  9,  9,  9,
     9, VHT40, 0,  7, 10, 25,  8, 10, 10, 10,
    10, VHT40, 0,  8, 10, 25,  9, 11, 11, 11,
    11, VHT40, 0,  9, 10, 25, 10, 12, 12, 12,
    12, VHT40S, 0,  9, 10, 25, 11, 12, 12, 12,
};

// Candidate 1 stops climbing at row 6, one-stream MCS 4. The starting row 11 is two-stream MCS 7,
// so a peer on this table begins with two streams.
constexpr UCHAR RateTableAgs2GVht2S20[] = {
    14, 11, 0, 0, 0, 0, 0, 0, 0, 0,  // header
     0, CCK, 0,  0, 30, 50,  0,  1,  1,  1,
     1, CCK, 0,  1, 20, 40,  0,  2,  2,  2,
     2, VHT20, 0,  0, 20, 40,  1,  3,  3,  3,
     3, VHT20, 0,  1, 20, 40,  2,  4,  4,  4,
     4, VHT20, 0,  2, 20, 40,  3,  5,  5,  5,
     5, VHT20, 0,  3, 15, 30,  4,  6,  6,  6,
     6, VHT20, 0,  4, 15, 30,  5,  7,  7,  6,
     7, VHT20, 1,  3, 15, 30,  6,  8,  8,  7,
     8, VHT20, 1,  4, 15, 30,  7,  9,  9,  8,
     9, VHT20, 1,  5, 15, 30,  8, 10, 10,  9,
    10, VHT20, 1,  6, 10, 25,  9, 11, 11, 10,
    11, VHT20, 1,  7, 10, 25, 10, 12, 12, 11,
    12, VHT20, 1,  8, 10, 25, 11, 13, 13, 12,
    13, VHT20S, 1,  8, 10, 25, 12, 13, 13, 13,
};

// Adding a row means renumbering what follows it. A new row 2 would move the VHT rows from 2-14 to
// 3-15, and with them their RowNo, down and up numbers, the row count and the starting row in the
// header.
constexpr UCHAR RateTableAgs2GVht2S40[] = {
    15, 12, 0, 0, 0, 0, 0, 0, 0, 0,  // header
     0, CCK, 0,  0, 30, 50,  0,  1,  1,  1,
     1, CCK, 0,  1, 20, 40,  0,  2,  2,  2,
     2, VHT40, 0,  0, 20, 40,  1,  3,  3,  3,
     3, VHT40, 0,  1, 20, 40,  2,  4,  4,  4,
     4, VHT40, 0,  2, 20, 40,  3,  5,  5,  5,
     5, VHT40, 0,  3, 15, 30,  4,  6,  6,  6,
     6, VHT40, 0,  4, 15, 30,  5,  7,  7,  6,
     7, VHT40, 1,  3, 15, 30,  6,  8,  8,  7,
     8, VHT40, 1,  4, 15, 30,  7,  9,  9,  8,
     9, VHT40, 1,  5, 15, 30,  8, 10, 10,  9,
    10, VHT40, 1,  6, 10, 25,  9, 11, 11, 10,
    11, VHT40, 1,  7, 10, 25, 10, 12, 12, 11,
    12, VHT40, 1,  8, 10, 25, 11, 13, 13, 12,
    13, VHT40, 1,  9, 10, 25, 12, 14, 14, 13,
    14, VHT40S, 1,  9, 10, 25, 13, 14, 14, 14,
};

// Needs the array itself: given a pointer, sizeof would yield the pointer's size and not the
// table's. RateTableCck, for example, passes (4 + 1) x 6 = 30 bytes. The table's name becomes part
// of the message, so a failed build says which one is wrong.
#define QX_CHECK_RATE_TABLE(table, rowSize)                                                          \
    static_assert(RateTableCheck(table, sizeof(table), rowSize) == RateTableFault::NONE, #table " is malformed")

// Plain tables, checked with 6-byte rows.
QX_CHECK_RATE_TABLE(RateTableCck, RATE_ROW_SIZE);
QX_CHECK_RATE_TABLE(RateTableCckOfdm, RATE_ROW_SIZE);
QX_CHECK_RATE_TABLE(RateTableOfdm, RATE_ROW_SIZE);
QX_CHECK_RATE_TABLE(RateTableLegacyOther, RATE_ROW_SIZE);
QX_CHECK_RATE_TABLE(RateTableHt1S, RATE_ROW_SIZE);
QX_CHECK_RATE_TABLE(RateTableHt1S5G, RATE_ROW_SIZE);
QX_CHECK_RATE_TABLE(RateTableHt2S, RATE_ROW_SIZE);
QX_CHECK_RATE_TABLE(RateTableHt2S5G, RATE_ROW_SIZE);
QX_CHECK_RATE_TABLE(RateTableHt1SMixed, RATE_ROW_SIZE);
QX_CHECK_RATE_TABLE(RateTableHt1SMixed5G, RATE_ROW_SIZE);
QX_CHECK_RATE_TABLE(RateTableHt2SMixed, RATE_ROW_SIZE);
QX_CHECK_RATE_TABLE(RateTableHt2SMixed5G, RATE_ROW_SIZE);
QX_CHECK_RATE_TABLE(RateTablePrivate, RATE_ROW_SIZE);
// AGS tables, checked with 10-byte rows. They have to be the same arrays as in the two pointer
// lists below, or the row size used at run time would differ from the one checked here.
QX_CHECK_RATE_TABLE(RateTableAgsHt1S, RATE_ROW_SIZE_AGS);
QX_CHECK_RATE_TABLE(RateTableAgsHt1S5G, RATE_ROW_SIZE_AGS);
QX_CHECK_RATE_TABLE(RateTableAgsHt2S, RATE_ROW_SIZE_AGS);
QX_CHECK_RATE_TABLE(RateTableAgsHt2S5G, RATE_ROW_SIZE_AGS);
QX_CHECK_RATE_TABLE(RateTableAgsHt3S, RATE_ROW_SIZE_AGS);
QX_CHECK_RATE_TABLE(RateTableAgsVht1S, RATE_ROW_SIZE_AGS);
QX_CHECK_RATE_TABLE(RateTableAgsVht1S20, RATE_ROW_SIZE_AGS);
QX_CHECK_RATE_TABLE(RateTableAgsVht1SWide, RATE_ROW_SIZE_AGS);
QX_CHECK_RATE_TABLE(RateTableAgsVht2S, RATE_ROW_SIZE_AGS);
QX_CHECK_RATE_TABLE(RateTableAgsVht2S20, RATE_ROW_SIZE_AGS);
QX_CHECK_RATE_TABLE(RateTableAgsVht2S40, RATE_ROW_SIZE_AGS);
QX_CHECK_RATE_TABLE(RateTableAgsVht2S80, RATE_ROW_SIZE_AGS);
QX_CHECK_RATE_TABLE(RateTableAgs2GVht1S20, RATE_ROW_SIZE_AGS);
QX_CHECK_RATE_TABLE(RateTableAgs2GVht1S40, RATE_ROW_SIZE_AGS);
QX_CHECK_RATE_TABLE(RateTableAgs2GVht2S20, RATE_ROW_SIZE_AGS);
QX_CHECK_RATE_TABLE(RateTableAgs2GVht2S40, RATE_ROW_SIZE_AGS);

namespace {
// Compares addresses, not contents, so a copy of a table is not found. N is deduced from the list,
// which can therefore grow without a separate count.
template <size_t N>
bool OneOf(const UCHAR* table, const UCHAR* const (&set)[N]) {
    for (const UCHAR* t : set)
        if (t == table) return true;
    return false;
}

// An AGS HT table left out of this list would be read with 6-byte rows: its row 1 would be taken
// from byte 12 instead of byte 20.
const UCHAR* const AGS_HT_TABLES[] = {RateTableAgsHt1S, RateTableAgsHt1S5G, RateTableAgsHt2S, RateTableAgsHt2S5G,
                                      RateTableAgsHt3S};
// These tables all have AGS rows, so being listed here settles the row size as well. The ones that
// begin with CCK rows count as VHT too: the list describes the table, not the mode of the row in
// use.
const UCHAR* const VHT_TABLES[] = {RateTableAgsVht1S,     RateTableAgsVht1S20,   RateTableAgsVht1SWide,
                                   RateTableAgsVht2S,     RateTableAgsVht2S20,   RateTableAgsVht2S40,
                                   RateTableAgsVht2S80,   RateTableAgs2GVht1S20, RateTableAgs2GVht1S40,
                                   RateTableAgs2GVht2S20, RateTableAgs2GVht2S40};
}  // namespace

// False for null and also for the VHT tables, although those have AGS rows; a question about the
// row format belongs to IsAgsRateTable.
bool IsAgsHtRateTable(const UCHAR* table) { return table != nullptr && OneOf(table, AGS_HT_TABLES); }
bool IsVhtRateTable(const UCHAR* table) { return table != nullptr && OneOf(table, VHT_TABLES); }
// The lists share no table, so an AGS table passes exactly one of the two tests.
bool IsAgsRateTable(const UCHAR* table) { return IsAgsHtRateTable(table) || IsVhtRateTable(table); }

// Whatever is not listed gets 6, null included. That fits the limited table in RateBlock, which is
// built at run time from plain rows and so is in neither list. RateTableAgsHt2S gives 10, which
// puts its row 7 at byte 80.
ULONG RateTableRowSize(const UCHAR* table) { return IsAgsRateTable(table) ? RATE_ROW_SIZE_AGS : RATE_ROW_SIZE; }

// Asks about the chip alone, not about the table a peer has; the format of a table in use comes
// from IsAgsRateTable. One chip is matched by its exact id, the others through the E1xx class
// test.
bool IS_AGS_CAPABLE_CHIP(const QXMPAdapter* pAd) { return CHIP_ID_OF(pAd) == CHIP_ID_C8F1 || IS_E1XX_CHIP(pAd); }
