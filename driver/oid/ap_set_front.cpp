// APSetInformation: the access point's set handler, one row per OID value.
#include "driver/include/trace_flags.h"
#include "driver/oid/ap_oid.h"
#include "driver/oid/oid_table.h"

namespace {

// Finds the row of a set OID in the merged security and configuration tables and runs its handler
// on an OidSetRequest.
constexpr auto AP_SET_TABLE = MergeOidRows(AP_SET_SECURITY_ROWS, AP_SET_CONFIG_ROWS);
static_assert(OidRowsUnique(AP_SET_TABLE), "two access point set rows claim one OID");

}  // namespace

NDIS_STATUS APSetInformation(QXMPAdapter* pAd, NDIS_OID oid, PVOID informationBuffer, ULONG informationBufferLength,
                             PULONG bytesRead, PULONG bytesNeeded) {
    *bytesRead = 0;
    *bytesNeeded = 0;
    const OidSetRow* row = FindOidRow(AP_SET_TABLE, oid);
    if (row == nullptr) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "access point set 0x%08x not supported", oid);
        return NDIS_STATUS_NOT_SUPPORTED;
    }
    // With a null buffer the length becomes zero, so handlers that demand a minimum length refuse
    // before reading it.
    if (informationBuffer == nullptr) informationBufferLength = 0;
    OidSetRequest request{oid, informationBuffer, informationBufferLength, bytesRead, bytesNeeded, FALSE, FALSE};
    const NDIS_STATUS status = row->Handler(pAd, &request);
    // A pending or failed request keeps the count its handler left, which starts at zero.
    if (status == NDIS_STATUS_SUCCESS) *bytesRead = informationBufferLength;
    return status;
}
