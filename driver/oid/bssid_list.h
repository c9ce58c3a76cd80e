// The BSSID-list answer: the scan table's networks merged with the ones answered before that
// are still within the retention time, and the RSSI correction of reported signal strengths.
#pragma once

#include <array>

#include "driver/include/oid_codes.h"
#include "driver/oid/oid_request.h"

// RssiReportCorrection fields.
constexpr USHORT RSSI_REPORT_CORRECTION_ENABLE = 0x0001;
constexpr USHORT RSSI_REPORT_CORRECTION_LEVEL_SHIFT = 4;
constexpr USHORT RSSI_REPORT_CORRECTION_LEVEL_MASK = 0x00F0;

// At most this many networks are listed when the list is sorted by signal strength.
constexpr ULONG BSSID_LIST_SORTED_MAX = 64;

// Corrects a reported RSSI (dBm) in place when RssiReportCorrection asks for it. Any IRQL.
void QXMPAdjustRssiForReport(QXMPAdapter* pAd, LONG* rssi);

// OID_802_11_BSSID_LIST: the answer in pool memory that the query tail releases.
NDIS_STATUS BssidListQuery(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer);

inline constexpr std::array<OidQueryRow, 1> BSSID_LIST_ROWS{{
    {OID_802_11_BSSID_LIST, BssidListQuery},
}};
