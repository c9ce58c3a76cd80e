// The station query handler's frame: dispatch through the merged station query table, the
// forward of set-class values to the station set handler, and the common tail.
#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/oid/oid_answer.h"
#include "driver/oid/oid_forward_lists.h"
#include "driver/oid/oid_front.h"
#include "driver/oid/sta_tables.h"

NDIS_STATUS STAQueryInformation(QXMPAdapter* pAd, NDIS_OID oid, PVOID buffer, ULONG length, PULONG bytesWritten,
                                PULONG bytesNeeded) {
    const OidQueryRequest request{oid, buffer, length, bytesWritten, bytesNeeded};
    OidAnswer answer;
    OidAnswerInit(&answer);

    if (const OidQueryRow* row = FindOidRow(STA_QUERY_TABLE, oid))
        return OidQueryTail(&request, &answer, row->Handler(pAd, &request, &answer));

    if (OidInRanges(StaQueryForwardRanges(), oid)) {
        const NDIS_STATUS status = STASetInformation(pAd, oid, buffer, length, bytesWritten, bytesNeeded);
        // A forwarded set answers nothing: on success both out-values become 0, whatever the
        // set handler wrote there.
        if (status == NDIS_STATUS_SUCCESS) *bytesWritten = 0;
        OidAnswerEmpty(&answer);
        return OidQueryTail(&request, &answer, status);
    }

    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "station query 0x%08x not supported", oid);
    return NDIS_STATUS_NOT_SUPPORTED;
}
