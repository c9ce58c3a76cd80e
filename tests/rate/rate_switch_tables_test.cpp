// The rate-switch tables: each table suits its role (format, band, streams, width), the
// identity tests sort the tables into the groups the switching uses, and the table check
// that guards every constant table at compile time finds each kind of malformed table.
#include <gtest/gtest.h>

#include <vector>

#include "driver/rate/rate_switch_tables.h"

namespace {

// Mode codes as they stand in bits 4-6 of a row's second byte.
constexpr ULONG CCK = 0, OFDM = 1, HTMIX = 2, VHT = 4;

// A row of a hand-made table: mode, width, short GI, NssBits, MCS; then the AGS row numbers.
struct RowSpec {
    // Width is 0, 1 or 2 for 20, 40 or 80 MHz. The stream field is zero-based, so 1 means two
    // streams.
    ULONG mode, bw, sgi, nss, mcs;
    // Stored in bytes 6-9 of a 10-byte row only. They default to 0 so that plain rows can omit
    // them.
    UCHAR down = 0, up3 = 0, up2 = 0, up1 = 0;
};

// Lays out a table as the driver reads it: a header as long as one row, holding the row count and
// the initial row, then the rows. Nothing is validated, so that malformed tables can be built. An
// empty list gives a lone header with count 0.
std::vector<UCHAR> Build(const std::vector<RowSpec>& rows, ULONG rowSize, UCHAR initial = 0) {
    std::vector<UCHAR> t((rows.size() + 1) * rowSize, 0);
    t[0] = static_cast<UCHAR>(rows.size());
    t[1] = initial;
    for (size_t n = 0; n < rows.size(); ++n) {
        UCHAR* r = t.data() + (n + 1) * rowSize;
        const RowSpec& s = rows[n];
        // Each row repeats its own position, which the table check compares with where the row
        // really is.
        r[0] = static_cast<UCHAR>(n);
        // Mode, width and guard interval share one byte. HT at 40 MHz with long GI is 2 << 4 | 1
        // << 2 = 0x24.
        r[1] = static_cast<UCHAR>(s.mode << 4 | s.bw << 2 | s.sgi << 1);
        r[2] = static_cast<UCHAR>(s.nss);
        r[3] = static_cast<UCHAR>(s.mcs);
        r[4] = 10;
        r[5] = 30;
        // Writing these bytes with 6-byte rows would spill into the next row, or past the buffer
        // for the last one.
        if (rowSize == 10) {
            r[6] = s.down;
            r[7] = s.up3;
            r[8] = s.up2;
            r[9] = s.up1;
        }
    }
    return t;
}

// Passes the real buffer size, which lets the check compare it with the size the row count
// implies.
RateTableFault Check(const std::vector<UCHAR>& t, ULONG rowSize) {
    return RateTableCheck(t.data(), static_cast<ULONG>(t.size()), rowSize);
}

// What each table's role asks of its rows.
struct Role {
    const char* name;
    const UCHAR* table;
    bool ags;          // AGS format (10-byte rows)
    bool vht;          // one of the eleven VHT tables
    bool agsHt;        // one of the five AGS HT tables
    bool cck;          // has CCK rows (2.4 GHz tables only)
    ULONG maxStreams;  // streams of the top row
    ULONG topMode;     // mode of the top row
    ULONG topBw;       // width of the top row
};

// The reference list the role test walks. A new table needs a row here to have its identity, row
// size and top rate tested.
const Role ROLES[] = {
    {"Cck", RateTableCck, false, false, false, true, 1, CCK, 0},
    {"CckOfdm", RateTableCckOfdm, false, false, false, true, 1, OFDM, 0},
    {"Ofdm", RateTableOfdm, false, false, false, false, 1, OFDM, 0},
    {"LegacyOther", RateTableLegacyOther, false, false, false, true, 1, OFDM, 0},
    {"Ht1S", RateTableHt1S, false, false, false, true, 1, HTMIX, 0},
    {"Ht1S5G", RateTableHt1S5G, false, false, false, false, 1, HTMIX, 0},
    {"Ht2S", RateTableHt2S, false, false, false, true, 2, HTMIX, 0},
    {"Ht2S5G", RateTableHt2S5G, false, false, false, false, 2, HTMIX, 0},
    {"Ht1SMixed", RateTableHt1SMixed, false, false, false, true, 1, HTMIX, 0},
    {"Ht1SMixed5G", RateTableHt1SMixed5G, false, false, false, false, 1, HTMIX, 0},
    {"Ht2SMixed", RateTableHt2SMixed, false, false, false, true, 2, HTMIX, 0},
    {"Ht2SMixed5G", RateTableHt2SMixed5G, false, false, false, false, 2, HTMIX, 0},
    {"AgsHt1S", RateTableAgsHt1S, true, false, true, true, 1, HTMIX, 0},
    {"AgsHt1S5G", RateTableAgsHt1S5G, true, false, true, false, 1, HTMIX, 0},
    {"AgsHt2S", RateTableAgsHt2S, true, false, true, true, 2, HTMIX, 0},
    {"AgsHt2S5G", RateTableAgsHt2S5G, true, false, true, false, 2, HTMIX, 0},
    {"AgsHt3S", RateTableAgsHt3S, true, false, true, true, 3, HTMIX, 0},
    {"AgsVht1S", RateTableAgsVht1S, true, true, false, false, 1, VHT, 0},
    {"AgsVht1S20", RateTableAgsVht1S20, true, true, false, false, 1, VHT, 0},
    {"AgsVht1SWide", RateTableAgsVht1SWide, true, true, false, false, 1, VHT, 1},
    {"AgsVht2S", RateTableAgsVht2S, true, true, false, false, 2, VHT, 0},
    {"AgsVht2S20", RateTableAgsVht2S20, true, true, false, false, 2, VHT, 0},
    {"AgsVht2S40", RateTableAgsVht2S40, true, true, false, false, 2, VHT, 1},
    {"AgsVht2S80", RateTableAgsVht2S80, true, true, false, false, 2, VHT, 2},
    {"Ags2GVht1S20", RateTableAgs2GVht1S20, true, true, false, true, 1, VHT, 0},
    {"Ags2GVht1S40", RateTableAgs2GVht1S40, true, true, false, true, 1, VHT, 1},
    {"Ags2GVht2S20", RateTableAgs2GVht2S20, true, true, false, true, 2, VHT, 0},
    {"Ags2GVht2S40", RateTableAgs2GVht2S40, true, true, false, true, 2, VHT, 1},
};

TEST(RateSwitchTables, EachTableSuitsItsRole) {
    for (const Role& r : ROLES) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(IsAgsRateTable(r.table), r.ags);
        EXPECT_EQ(IsVhtRateTable(r.table), r.vht);
        EXPECT_EQ(IsAgsHtRateTable(r.table), r.agsHt);
        // The identity functions decide how the bytes are split: a table wrongly taken for plain
        // would be read in 6-byte steps and give meaningless rows.
        const ULONG rowSize = r.ags ? 10u : 6u;
        EXPECT_EQ(RateTableRowSize(r.table), rowSize);

        const ULONG count = r.table[0];
        // These two stop the test before any row is read, since a bad count would send the loop
        // outside the table. Valid counts are 1 to 31.
        ASSERT_GT(count, 0u);
        ASSERT_LT(count, 32u);
        // The initial row is a zero-based index, so it must be below the count.
        EXPECT_LT(r.table[1], count);
        bool cck = false;
        ULONG maxStreams = 0;
        for (ULONG n = 0; n < count; ++n) {
            // Index n + 1 skips the header, which takes up one full row.
            const UCHAR* row = r.table + (n + 1) * rowSize;
            const ULONG mode = (row[1] >> 4) & 7;
            if (mode == CCK) cck = true;
            // Streams: HT from the MCS, VHT from NssBits; legacy rows one.
            const ULONG streams = mode == HTMIX ? row[3] / 8 + 1 : mode == VHT ? (row[2] & 3) + 1 : 1;
            maxStreams = std::max(maxStreams, streams);
            // A table of one family has no rows of another HT generation.
            if (r.vht) EXPECT_NE(mode, HTMIX) << "row " << n;
            if (mode == VHT) EXPECT_TRUE(r.vht) << "row " << n;
        }
        EXPECT_EQ(cck, r.cck);
        // Compared with the largest stream count found in any row, not just the last one. HT MCS
        // 15 counts as 15 / 8 + 1 = 2 streams.
        EXPECT_EQ(maxStreams, r.maxStreams);
        // With the header in front, the last row starts at count * rowSize: for 3 rows of 6 bytes,
        // offset 18 is row 2.
        const UCHAR* top = r.table + count * rowSize;
        EXPECT_EQ(ULONG((top[1] >> 4) & 7), r.topMode);
        EXPECT_EQ(ULONG((top[1] >> 2) & 3), r.topBw);
    }
}

TEST(RateSwitchTables, IdentityIsByAddressNotContent) {
    // A copy of an AGS table is none of the driver's tables.
    std::vector<UCHAR> copy(RateTableAgsHt1S, RateTableAgsHt1S + (RateTableAgsHt1S[0] + 1) * 10);
    // The bytes are equal but the address is not, and only the address counts.
    EXPECT_FALSE(IsAgsRateTable(copy.data()));
    EXPECT_FALSE(IsAgsHtRateTable(copy.data()));
    // An unknown table is taken to have 6-byte rows even if its content is AGS, so a copied or
    // hand-made AGS table must have its row size passed along explicitly.
    EXPECT_EQ(RateTableRowSize(copy.data()), 6u);
    // A null table belongs to no group and must be accepted as an argument.
    EXPECT_FALSE(IsAgsRateTable(nullptr));
    EXPECT_FALSE(IsVhtRateTable(nullptr));
}

TEST(RateSwitchTables, RowRatesFollowThe80211Rates) {
    struct Case {
        RowSpec row;
        ULONG kbps;
    };
    // Fractions are cut, not rounded: HT MCS 7 with short GI is 65000 x 10 / 9 = 72222, and
    // two-stream VHT MCS 9 at 80 MHz is 866666. A rate that does not exist, such as CCK MCS 4 or
    // mode 5, gives 0.
    const Case cases[] = {
        {{CCK, 0, 0, 0, 0}, 1000},      {{CCK, 0, 0, 0, 3}, 11000},       {{OFDM, 0, 0, 0, 0}, 6000},
        {{OFDM, 0, 0, 0, 7}, 54000},    {{HTMIX, 0, 0, 0, 0}, 6500},      {{HTMIX, 0, 1, 0, 7}, 72222},
        {{HTMIX, 1, 0, 1, 15}, 270000}, {{VHT, 2, 1, 1, 9}, 866666},      {{VHT, 0, 0, 0, 8}, 78000},
        {{CCK, 0, 0, 0, 4}, 0},         {{5, 0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        // The single row starts at byte 6, after the header.
        const std::vector<UCHAR> t = Build({c.row}, 6);
        EXPECT_EQ(RateRowKbps(t.data() + 6), c.kbps) << "mode " << c.row.mode << " mcs " << c.row.mcs;
    }
}

TEST(RateSwitchTables, CheckFindsEachFault) {
    const RowSpec ht0{HTMIX, 0, 0, 0, 0}, ht1{HTMIX, 0, 0, 0, 1}, ht2{HTMIX, 0, 0, 0, 2};
    // One row over the limit of 31. The rows are identical, which breaks the rising order too, so
    // the expected ROW_COUNT also shows that the count is judged first.
    std::vector<RowSpec> thirtyTwo;
    for (int i = 0; i < 32; ++i) thirtyTwo.push_back(ht0);

    struct Case {
        const char* name;
        std::vector<UCHAR> table;
        ULONG rowSize;
        RateTableFault fault;
    };
    // Most faulty tables break one rule at its edge. Initial row 2 of two rows is just past the
    // end, while 3 of four is accepted. MCS 24 carries a matching stream field of 3, so its range
    // is at fault. An equal rate counts as out of order, just like a falling one.
    std::vector<Case> cases = {
        {"well formed plain", Build({{CCK, 0, 0, 0, 0}, {CCK, 0, 0, 0, 1}, ht1, ht2}, 6, 3), 6, RateTableFault::NONE},
        {"well formed AGS", Build({{HTMIX, 0, 0, 0, 0, 0, 1, 1, 1}, {HTMIX, 0, 0, 0, 1, 0, 1, 1, 1}}, 10, 1), 10,
         RateTableFault::NONE},
        {"no rows", Build({}, 6), 6, RateTableFault::ROW_COUNT},
        {"32 rows", Build(thirtyTwo, 6), 6, RateTableFault::ROW_COUNT},
        {"initial row past the end", Build({ht0, ht1}, 6, 2), 6, RateTableFault::INITIAL_ROW},
        {"down row past the end", Build({{HTMIX, 0, 0, 0, 0, 2, 1, 1, 1}, {HTMIX, 0, 0, 0, 1, 0, 1, 1, 1}}, 10), 10,
         RateTableFault::STEP_ROW},
        {"up row 32", Build({{HTMIX, 0, 0, 0, 0, 0, 1, 1, 32}, {HTMIX, 0, 0, 0, 1, 0, 1, 1, 1}}, 10), 10,
         RateTableFault::STEP_ROW},
        {"HT MCS 8 as one stream", Build({ht0, {HTMIX, 0, 0, 0, 8}}, 6), 6, RateTableFault::MCS},
        {"HT MCS 24", Build({ht0, {HTMIX, 0, 0, 3, 24}}, 6), 6, RateTableFault::MCS},
        {"HT at 80 MHz", Build({ht0, {HTMIX, 2, 0, 0, 1}}, 6), 6, RateTableFault::MCS},
        {"OFDM MCS 8", Build({{OFDM, 0, 0, 0, 8}}, 6), 6, RateTableFault::MCS},
        {"CCK short GI", Build({{CCK, 0, 1, 0, 0}}, 6), 6, RateTableFault::MCS},
        {"VHT MCS 9 at 20 MHz", Build({{VHT, 0, 0, 0, 9}}, 6), 6, RateTableFault::MCS},
        {"VHT three streams", Build({{VHT, 0, 0, 2, 0}}, 6), 6, RateTableFault::MCS},
        {"unknown mode", Build({{6, 0, 0, 0, 0}}, 6), 6, RateTableFault::MCS},
        {"rate falls", Build({ht0, ht2, ht1}, 6), 6, RateTableFault::ORDER},
        {"same rate twice", Build({ht0, ht1, ht1}, 6), 6, RateTableFault::ORDER},
        {"CCK not from 1 Mb/s", Build({{CCK, 0, 0, 0, 1}, ht2}, 6), 6, RateTableFault::CCK_FIRST},
        {"OFDM before CCK", Build({{OFDM, 0, 0, 0, 0}, {CCK, 0, 0, 0, 3}}, 6), 6, RateTableFault::CCK_FIRST},
    };
    // A row number that is not the row's position.
    std::vector<UCHAR> renumbered = Build({ht0, ht1}, 6);
    // Byte 12 opens the second row, after a 6-byte header and a 6-byte row. It held 1 and now
    // claims to be row 0.
    renumbered[12] = 0;
    cases.push_back({"own row number", renumbered, 6, RateTableFault::ROW_NO});
    // Bytes beyond the counted rows.
    std::vector<UCHAR> longer = Build({ht0, ht1}, 6);
    // One row's worth of zero bytes is added while the header still counts two rows: 24 bytes
    // where 18 are expected.
    longer.resize(longer.size() + 6);
    cases.push_back({"bytes past the rows", longer, 6, RateTableFault::SIZE});

    for (const Case& c : cases) EXPECT_EQ(Check(c.table, c.rowSize), c.fault) << c.name;
}

// The check runs in constant expressions, as the build's guard of the tables does.
constexpr UCHAR TINY[] = {2, 1, 0, 0, 0, 0, 0, 0x20, 0, 0, 10, 30, 1, 0x20, 0, 1, 10, 30};
// The same table with its two MCS values swapped, so the rate falls from 13 to 6.5 Mb/s.
constexpr UCHAR TINY_FALLING[] = {2, 1, 0, 0, 0, 0, 0, 0x20, 0, 1, 10, 30, 1, 0x20, 0, 0, 10, 30};
// If the check stopped being usable in constant expressions, or judged these tables differently,
// this file would no longer compile.
static_assert(RateTableCheck(TINY, sizeof(TINY), RATE_ROW_SIZE) == RateTableFault::NONE);
static_assert(RateTableCheck(TINY_FALLING, sizeof(TINY_FALLING), RATE_ROW_SIZE) == RateTableFault::ORDER);

}  // namespace
