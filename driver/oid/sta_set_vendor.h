// Station set requests of private and vendor settings. Only the PMF test record is routed yet;
// the other vendor settings arrive with their own issue.
#pragma once

#include <array>

#include "driver/include/oid_codes.h"
#include "driver/oid/oid_request.h"

struct QXMPAdapter;

// OID_QX_PMF_TEST: the 12-byte PMF test record, checked and run by PMF.
NDIS_STATUS StaSetPmfTest(QXMPAdapter* pAd, OidSetRequest* request);

inline constexpr std::array<OidSetRow, 1> STA_SET_VENDOR_ROWS{{
    {OID_QX_PMF_TEST, StaSetPmfTest},
}};
