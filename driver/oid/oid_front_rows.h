// The rows the front doors answer themselves (generic and private queries and sets). The
// dispatch consults them before the station or access-point handlers.
#pragma once

#include <array>

#include "driver/oid/oid_query_handlers.h"
#include "driver/oid/oid_request.h"
#include "driver/oid/oid_set_handlers.h"
#include "driver/oid/oid_table.h"

// Joins the per-area row arrays into one query table and one set table at compile time, so adding
// a row to an area array is enough to publish it. The query front folds the incoming OID, looks it
// up in FRONT_QUERY_ROWS and runs the handler of the row it finds. Such a code reaches neither the
// set-class forwarding nor the role's own query handler.
inline constexpr auto FRONT_QUERY_ROWS = MergeOidRows(FRONT_QUERY_GENERIC_ROWS, FRONT_QUERY_STATISTICS_ROWS,
                                                      FRONT_QUERY_RATE_ROWS, FRONT_QUERY_80211_ROWS, FRONT_QUERY_VENDOR_ROWS,
                                                      FRONT_QUERY_DEVICE_ROWS,
                                                      FRONT_QUERY_RECORD_ROWS,
                                                      FRONT_QUERY_LINK_ROWS, FRONT_QUERY_P2P_ROWS);
// Uniqueness concerns the OID, not the handler: several codes may share one handler.
static_assert(OidRowsUnique(FRONT_QUERY_ROWS), "two front query rows claim one OID");
inline constexpr auto FRONT_SET_ROWS = MergeOidRows(FRONT_SET_GENERIC_ROWS, FRONT_SET_VENDOR_ROWS, FRONT_SET_BLOCK_ACK_ROWS,
                                                    FRONT_SET_P2P_ROWS,
                                                    FRONT_SET_HT_ROWS, FRONT_SET_BA_ADD_ROWS, FRONT_SET_TXBF_ROWS,
                                                    FRONT_SET_P2P_SERVICE_ROWS);
static_assert(OidRowsUnique(FRONT_SET_ROWS), "two front set rows claim one OID");
