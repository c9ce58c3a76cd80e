// The rows the front doors answer themselves (generic and private queries and sets). The
// dispatch consults them before the station or access-point handlers.
#pragma once

#include <array>

#include "driver/oid/oid_query_handlers.h"
#include "driver/oid/oid_request.h"
#include "driver/oid/oid_table.h"

inline constexpr auto FRONT_QUERY_ROWS = MergeOidRows(FRONT_QUERY_GENERIC_ROWS, FRONT_QUERY_STATISTICS_ROWS,
                                                      FRONT_QUERY_RATE_ROWS, FRONT_QUERY_80211_ROWS, FRONT_QUERY_VENDOR_ROWS,
                                                      FRONT_QUERY_DEVICE_ROWS,
                                                      FRONT_QUERY_RECORD_ROWS);
static_assert(OidRowsUnique(FRONT_QUERY_ROWS), "two front query rows claim one OID");
inline constexpr std::array<OidSetRow, 0> FRONT_SET_ROWS{};
