// The set-information handler (NDIS 5.1), at dispatch level. It refuses nothing for the
// adapter's state: the services it calls refuse where they must.
#include "driver/oid/oid_front.h"

#include "driver/core/role_ops.h"
#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/oid/oid_front_rows.h"
#include "driver/oid/oid_remap_table.h"
#include "driver/oid/oid_table.h"

// Dispatches a set on its folded OID: a matching front row handles it, otherwise the current role
// does. Front-row results pass through OidSetCommonExit, which reports the length as read only on
// success and does nothing for a Direct request.
NDIS_STATUS OidSetCommonExit(QXMPAdapter* pAd, const OidSetRequest& request, NDIS_STATUS status) {
    if (request.Direct) return status;
    if (status == NDIS_STATUS_SUCCESS) *request.BytesRead = request.Length;
    // Independent of the status: a handler may queue a message and still return an error.
    if (request.SetMlmeEvent) KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
    return status;
}

NDIS_STATUS QXMPSetInformation(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length, PULONG bytesRead,
                               PULONG bytesNeeded) {
    auto* pAd = static_cast<QXMPAdapter*>(context);
    *bytesRead = 0;
    *bytesNeeded = 0;
    const NDIS_OID folded = OidRemapSet(oid);
    OidRecordHistory(pAd, folded);
    if (buffer == nullptr && length != 0) return NDIS_STATUS_INVALID_DATA;

    if (const OidSetRow* row = FindOidRow(FRONT_SET_ROWS, folded)) {
        OidSetRequest request{folded, buffer, length, bytesRead, bytesNeeded, FALSE, FALSE};
        // The exit takes the request by reference, so it sees the flags the handler sets while the
        // arguments are evaluated.
        return OidSetCommonExit(pAd, request, row->Handler(pAd, &request));
    }

    // This path bypasses the common exit, so the role gets the byte counters itself.
    const NDIS_STATUS status = RoleOf(pAd).SetInformation(pAd, folded, buffer, length, bytesRead, bytesNeeded);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_OID, "set 0x%08x -> 0x%08x", folded, status);
    return status;
}
