// OidRemapTable: the 0xFF.. vendor values that are folded (AND OID_QX_FOLD_MASK) onto their
// 0x0D.. form before dispatch. Queries search the first OID_REMAP_QUERY_ENTRIES entries, sets
// the first OID_REMAP_SET_ENTRIES; an unlisted value keeps its 0xFF form.
#pragma once

#include <cstddef>
#include <span>

#include "platform/ndis/ndis.h"

constexpr std::size_t OID_REMAP_QUERY_ENTRIES = 118;
constexpr std::size_t OID_REMAP_SET_ENTRIES = 472;

std::span<const NDIS_OID> OidRemapTable();

// The value a query dispatches on: folded when listed within the query entries.
NDIS_OID OidRemapQuery(NDIS_OID oid);
// The value a set dispatches on: folded when listed within the set entries, except
// OID_QX_WSC_CUSTOMIZED_IE, which keeps its value.
NDIS_OID OidRemapSet(NDIS_OID oid);
