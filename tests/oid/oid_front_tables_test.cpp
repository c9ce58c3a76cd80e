// The dispatch data of the OID fronts: the merged station tables, SupportedOidList built from
// every table, the forward lists and OidRemapTable. The remap table's properties follow from
// its role: a listed value is folded before dispatch, so it must never be a row or a
// forward-list value in its 0xFF form, and its folded value must be handled somewhere.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "driver/include/oid_codes.h"
#include "driver/oid/oid_forward_lists.h"
#include "driver/oid/oid_front_rows.h"
#include "driver/oid/oid_remap_table.h"
#include "driver/oid/sta_tables.h"
#include "driver/oid/supported_oid_list.h"

namespace {

// Copies the Oid column in table order and keeps duplicates, so the ordering test can still see a
// repeated or misplaced row.
template <class Table>
std::vector<ULONG> Values(const Table& table) {
    std::vector<ULONG> values;
    for (const auto& row : table) values.push_back(row.Oid);
    return values;
}

// Merges the rows of the front and station tables, query and set alike. The set drops values that
// occur in several tables and iterates in ascending order, which is the shape the supported list
// is compared with.
std::set<ULONG> EveryRow() {
    std::set<ULONG> rows;
    for (const auto& v : {Values(FRONT_QUERY_ROWS), Values(FRONT_SET_ROWS), Values(STA_QUERY_TABLE), Values(STA_SET_TABLE)})
        rows.insert(v.begin(), v.end());
    return rows;
}

// True when either query-side forward list holds the value. The remap test needs no more than
// that, since a value on one of them is passed on to a set handler.
bool Forwarded(ULONG oid) {
    return OidInRanges(QueryFrontForwardRanges(), oid) || OidInRanges(StaQueryForwardRanges(), oid);
}

TEST(OidFrontTables, MergedStationTablesAreStrictlyAscending) {
    // The strict comparison also fails on equal neighbours, so a duplicate row is caught as well
    // as a misplaced one. Starting at 1 lets a table with no rows or one row pass.
    for (const auto& values : {Values(STA_QUERY_TABLE), Values(STA_SET_TABLE), Values(FRONT_QUERY_ROWS), Values(FRONT_SET_ROWS)})
        for (size_t i = 1; i < values.size(); ++i) EXPECT_LT(values[i - 1], values[i]) << "at " << i;
    EXPECT_NE(nullptr, FindOidRow(STA_SET_TABLE, OID_QX_PMF_TEST_SET)) << "the PMF test record keeps its row";
}

TEST(OidFrontTables, SupportedListHoldsEveryRowOnceInOrder) {
    const ULONG* list = nullptr;
    ULONG count = 0;
    OidSupportedList(&list, &count);
    // Must stop the test here, because the vector below is built from this pointer.
    ASSERT_NE(nullptr, list);
    const std::vector<ULONG> listed(list, list + count);
    const std::set<ULONG> rows = EveryRow();
    // Comparing whole vectors catches a missing value, an extra one, a duplicate and a wrong order
    // at once.
    EXPECT_EQ(std::vector<ULONG>(rows.begin(), rows.end()), listed);
}

TEST(OidFrontTables, ForwardListsHoldTheirValues) {
    ULONG station = 0;
    // Both ends of a range belong to it, hence the + 1: a range whose First equals Last adds one
    // value. Overlapping ranges would be counted twice and break the total.
    for (const OidRange& r : StaQueryForwardRanges()) station += r.Last - r.First + 1;
    EXPECT_EQ(75u, station);
    // The ends of the ranges and a value between two ranges.
    const struct {
        ULONG oid;
        bool front;
        bool sta;
    } cases[] = {
        {0x0D71013E, true, false},  {0x0DF1012B, true, true},   {0x0DF1012E, true, false},
        {0x0DF1012F, false, true},  {0x0DF10105, true, false},  {0x0DF10106, false, false},
        {0xFF8C0025, true, false},  {0xFF8C0029, false, false}, {0x0D81011D, false, true},
        {0x0D810113, false, true},  {0x0D810116, false, false}, {0xFFF10352, false, true},
        {0x0DF10126, false, true},  {0x0D8C004E, true, false},  {0xFF8C004E, false, false},
    };
    // Both lists are checked for each value because they are independent: 0x0DF1012B is on both,
    // 0x0DF1012E only on the front's and 0x0DF1012F only on the station's.
    for (const auto& c : cases) {
        EXPECT_EQ(c.front, OidInRanges(QueryFrontForwardRanges(), c.oid)) << std::hex << c.oid;
        EXPECT_EQ(c.sta, OidInRanges(StaQueryForwardRanges(), c.oid)) << std::hex << c.oid;
    }
}

TEST(OidFrontTables, RemapTableProperties) {
    const std::span<const NDIS_OID> table = OidRemapTable();
    const std::set<ULONG> rows = EveryRow();
    ASSERT_LE(table.size(), OID_REMAP_SET_ENTRIES);
    EXPECT_NE(table.end(), std::find(table.begin(), table.end(), 0xFF8C004Eu)) << "0xFF8C004E is folded";
    std::set<ULONG> seen;
    for (size_t i = 0; i < table.size(); ++i) {
        const ULONG v = table[i];
        SCOPED_TRACE(testing::Message() << "entry " << i << " 0x" << std::hex << v);
        EXPECT_TRUE(seen.insert(v).second) << "listed twice";
        EXPECT_GE(v, OID_QX_EXTENDED_FLOOR);
        EXPECT_EQ(0u, rows.count(v)) << "a row in its 0xFF form would be unreachable";
        EXPECT_FALSE(Forwarded(v)) << "a forward-list value in its 0xFF form would be unreachable";
        // For example, 0xFF8C004E folds to 0x0D8C004E, which passes because it is on the front's
        // forward list.
        const ULONG folded = v & OID_QX_FOLD_MASK;
        EXPECT_TRUE(rows.count(folded) || Forwarded(folded)) << "the folded value is handled nowhere";
        // Keeps the upper 16 bits: 0xFF8C004E gives 0xFF8C0000, which is none of the three query
        // families, so that entry's position is not checked here.
        const ULONG family = v & 0xFFFF0000;
        const bool queryValue = family == 0xFF0C0000 || family == 0xFF710000 || family == 0xFF7C0000;
        // Position in the table matters: an entry of a query family has to be placed among the
        // first OID_REMAP_QUERY_ENTRIES.
        if (queryValue) EXPECT_LT(i, OID_REMAP_QUERY_ENTRIES) << "a query value the query front would not fold";
    }
    // Values the handlers take in their 0xFF form stay unlisted.
    for (ULONG v : {0xFF0C0008u, 0xFF710335u, 0xFFF101EAu, 0xFF8C0008u, 0xFF81018Eu})
        EXPECT_EQ(table.end(), std::find(table.begin(), table.end(), v)) << std::hex << v;
}

TEST(OidFrontTables, RemapFoldsOnlyListedValues) {
    const struct {
        ULONG oid;
        ULONG query;
        ULONG set;
    } cases[] = {
        {0xFF8C004E, 0x0D8C004E, 0x0D8C004E},
        {0xFF710335, 0xFF710335, 0xFF710335},
        {0xFFF101EA, 0xFFF101EA, 0xFFF101EA},
        {0x0D8C004E, 0x0D8C004E, 0x0D8C004E},
        {0xFF0C0008, 0xFF0C0008, 0xFF0C0008},
    };
    // The 0x0D8C004E case shows that a folded value comes back unchanged, so a request that passes
    // through both fronts can be folded again without harm.
    for (const auto& c : cases) {
        EXPECT_EQ(c.query, OidRemapQuery(c.oid)) << std::hex << c.oid;
        EXPECT_EQ(c.set, OidRemapSet(c.oid)) << std::hex << c.oid;
    }
}

}  // namespace
