// The station handlers' merged tables, sorted by OID value, one row per value. Each form of
// one OID (plain, set-class, compatible alias) is a row of its own pointing at one handler.
#pragma once

#include "driver/oid/bssid_list.h"
#include "driver/oid/oid_table.h"
#include "driver/oid/sta_query_station.h"
#include "driver/oid/sta_query_vendor.h"
#include "driver/oid/sta_set_connect.h"
#include "driver/oid/sta_set_security.h"
#include "driver/oid/sta_set_vendor.h"
#include "driver/oid/sta_set_wps_ccx.h"

inline constexpr auto STA_SET_TABLE = MergeOidRows(STA_SET_CONNECT_ROWS, STA_SET_SECURITY_ROWS, STA_SET_VENDOR_ROWS,
                                                   STA_SET_WPS_CCX_ROWS);
static_assert(OidRowsUnique(STA_SET_TABLE), "two station set rows claim one OID");

inline constexpr auto STA_QUERY_TABLE = MergeOidRows(STA_QUERY_STATION_ROWS, STA_QUERY_VENDOR_ROWS, BSSID_LIST_ROWS);
static_assert(OidRowsUnique(STA_QUERY_TABLE), "two station query rows claim one OID");
