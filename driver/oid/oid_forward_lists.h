// Set-class values that reach the query path and are passed whole to a set handler: the
// query front's list (to the set front) and the station query handler's list (to the station
// set handler). Data, as inclusive ranges.
#pragma once

#include <span>

#include "platform/ndis/ndis.h"

struct OidRange {
    NDIS_OID First;
    NDIS_OID Last;   // inclusive
};

// The query front passes these to QXMPSetInformation.
std::span<const OidRange> QueryFrontForwardRanges();
// The station query handler passes these (75 values) to STASetInformation.
std::span<const OidRange> StaQueryForwardRanges();

bool OidInRanges(std::span<const OidRange> ranges, NDIS_OID oid);
