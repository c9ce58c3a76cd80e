// One sorted handler table built at compile time from the row arrays of the handler files:
// `MergeOidRows` concatenates and sorts them, `OidRowsUnique` fails the build when two rows
// claim one OID, and `FindOidRow` looks a value up.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/ndis/ndis.h"

template <class Row, std::size_t... N>
constexpr auto MergeOidRows(const std::array<Row, N>&... parts) {
    std::array<Row, (N + ... + 0)> merged{};
    std::size_t at = 0;
    ((std::copy(parts.begin(), parts.end(), merged.begin() + at), at += N), ...);
    std::sort(merged.begin(), merged.end(), [](const Row& a, const Row& b) { return a.Oid < b.Oid; });
    return merged;
}

template <class Row, std::size_t N>
constexpr bool OidRowsUnique(const std::array<Row, N>& rows) {
    for (std::size_t i = 1; i < N; ++i)
        if (rows[i - 1].Oid == rows[i].Oid) return false;
    return true;
}

// The row of `oid`, or null.
template <class Row, std::size_t N>
const Row* FindOidRow(const std::array<Row, N>& rows, NDIS_OID oid) {
    const auto it = std::lower_bound(rows.begin(), rows.end(), oid, [](const Row& r, NDIS_OID v) { return r.Oid < v; });
    return it != rows.end() && it->Oid == oid ? &*it : nullptr;
}
