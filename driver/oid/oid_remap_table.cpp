#include "driver/oid/oid_remap_table.h"

#include <algorithm>

#include "driver/include/oid_codes.h"

namespace {

// Every 0xFF.. value that is handled only in its folded form. The aliases the handlers take
// under their own 0xFF value (most compatible and extended values) are rows of the handler
// tables instead and must not be listed: a listed value is folded before it is dispatched.
constexpr NDIS_OID REMAP_TABLE[] = {
    OID_QXC_P2P_CONNECT_CLIENT,   // 0xFF8C004E -> 0x0D8C004E
};
static_assert(std::size(REMAP_TABLE) <= OID_REMAP_SET_ENTRIES);

NDIS_OID Fold(NDIS_OID oid, std::size_t entries) {
    if (oid < OID_QX_EXTENDED_FLOOR) return oid;
    const std::span<const NDIS_OID> searched = OidRemapTable().first(std::min(entries, std::size(REMAP_TABLE)));
    return std::find(searched.begin(), searched.end(), oid) != searched.end() ? (oid & OID_QX_FOLD_MASK) : oid;
}

}  // namespace

std::span<const NDIS_OID> OidRemapTable() { return REMAP_TABLE; }

NDIS_OID OidRemapQuery(NDIS_OID oid) { return Fold(oid, OID_REMAP_QUERY_ENTRIES); }

NDIS_OID OidRemapSet(NDIS_OID oid) {
    return oid == OID_QX_WSC_CUSTOMIZED_IE ? oid : Fold(oid, OID_REMAP_SET_ENTRIES);
}
