// The neighbour list of the client extensions: the access points the current one announced
// as its neighbours. A count byte, then from byte 4 one row per neighbour, each beginning
// with the neighbour's BSSID.
#pragma once

#include <cstddef>

#include "driver/include/ieee80211.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG CCX_NEIGHBOR_MAX = 6;
constexpr ULONG CCX_NEIGHBOR_ROW_LEN = 19;

struct CcxNeighborRow {
    UCHAR Bssid[MAC_ADDR_LEN];
    UCHAR Channel;                     // the neighbour's channel (the neighbour-list scan probes it)
    UCHAR Rest[CCX_NEIGHBOR_ROW_LEN - MAC_ADDR_LEN - 1];
};

struct CcxNeighborTable {
    UCHAR Count;                       // rows in use; more than CCX_NEIGHBOR_MAX is never read
    UCHAR Reserved[3];
    CcxNeighborRow Row[CCX_NEIGHBOR_MAX];
};
static_assert(sizeof(CcxNeighborRow) == CCX_NEIGHBOR_ROW_LEN);
static_assert(offsetof(CcxNeighborTable, Row) == 4);
