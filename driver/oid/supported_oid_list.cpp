/*
 * Collects the OIDs of the front and station tables into one constant array, sorts it and drops
 * repeats, then hands out a pointer to it with the count.
 */
#include "driver/oid/supported_oid_list.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "driver/oid/oid_front_rows.h"
#include "driver/oid/sta_tables.h"

namespace {

template <class... Tables>
constexpr std::size_t TotalRows(const Tables&... tables) {
    return (tables.size() + ... + 0);
}

// The values of every row, sorted, duplicates (a value both queried and set) moved to the end.
struct SupportedList {
    // Sized as if no value repeated, so the appends cannot overrun it; only the first Count
    // entries are meaningful.
    std::array<ULONG, TotalRows(FRONT_QUERY_ROWS, FRONT_SET_ROWS, STA_QUERY_TABLE, STA_SET_TABLE)> Values{};
    std::size_t Count = 0;
};

constexpr SupportedList BuildSupportedList() {
    SupportedList l;
    auto add = [&l](const auto& table) {
        for (const auto& row : table) l.Values[l.Count++] = row.Oid;
    };
    add(FRONT_QUERY_ROWS);
    add(FRONT_SET_ROWS);
    add(STA_QUERY_TABLE);
    add(STA_SET_TABLE);
    // std::unique drops only adjacent repeats, so the sort must come first: 5, 3, 5 becomes 3, 5,
    // 5 and Count ends at 2.
    std::sort(l.Values.begin(), l.Values.begin() + l.Count);
    l.Count = static_cast<std::size_t>(std::unique(l.Values.begin(), l.Values.begin() + l.Count) - l.Values.begin());
    return l;
}

constexpr SupportedList SUPPORTED_OID_LIST = BuildSupportedList();

}  // namespace

void OidSupportedList(const ULONG** list, ULONG* count) {
    *list = SUPPORTED_OID_LIST.Values.data();
    *count = static_cast<ULONG>(SUPPORTED_OID_LIST.Count);
}
