// The station set handler's common frame: dispatch through the merged station set table and
// the common exit.
#include <array>

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/oid/oid_front.h"
#include "driver/oid/oid_table.h"
#include "driver/oid/sta_set_connect.h"
#include "driver/oid/sta_set_security.h"
#include "driver/oid/sta_set_vendor.h"
#include "driver/oid/sta_tables.h"

// Both counts are zeroed before any check, so every early return reports no bytes. The handler's
// status and the request go on to OidSetCommonExit together, because a handler may have set flags
// in the request.
NDIS_STATUS STASetInformation(QXMPAdapter* pAd, NDIS_OID oid, PVOID buffer, ULONG length, PULONG bytesRead,
                              PULONG bytesNeeded) {
    *bytesRead = 0;
    *bytesNeeded = 0;
    // A null buffer passes when the length is 0, so handlers of requests without data still run.
    if (buffer == nullptr && length != 0) return NDIS_STATUS_INVALID_DATA;

    const OidSetRow* row = FindOidRow(STA_SET_TABLE, oid);
    if (row == nullptr) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "station set 0x%08x not supported", oid);
        return NDIS_STATUS_NOT_SUPPORTED;
    }
    OidSetRequest request{oid, buffer, length, bytesRead, bytesNeeded, FALSE, FALSE};
    return OidSetCommonExit(pAd, request, row->Handler(pAd, &request));
}
