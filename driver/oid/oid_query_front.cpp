// The query-information handler (NDIS 5.1), at dispatch level.
#include "driver/oid/oid_front.h"

#include "driver/core/qxmp_alloc.h"
#include "driver/core/role_ops.h"
#include "driver/include/adapter.h"
#include "driver/include/oid_codes.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/oid/oid_answer.h"
#include "driver/oid/oid_forward_lists.h"
#include "driver/oid/oid_front_rows.h"
#include "driver/oid/oid_remap_table.h"
#include "driver/oid/oid_table.h"

void OidRecordHistory(QXMPAdapter* pAd, NDIS_OID oid) {
    OidBlock& b = pAd->Oid;
    b.OidHistoryIndex = b.OidHistoryIndex % OID_HISTORY_SLOTS + 1;
    b.OidHistory[b.OidHistoryIndex % OID_HISTORY_SLOTS] = oid;
}

namespace {

// Refused for the adapter's state: the device is gone, or it is halting (the register poke in
// its compatible set form still passes while halting). A reset in progress is not refused.
bool QueryRefused(const QXMPAdapter* pAd, NDIS_OID oid) {
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST)) return true;
    return QXMPTestFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS) && oid != OID_QXC_HARDWARE_REGISTER_SET;
}

}  // namespace

NDIS_STATUS QXMPQueryInformation(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length, PULONG bytesWritten,
                                 PULONG bytesNeeded) {
    auto* pAd = static_cast<QXMPAdapter*>(context);
    *bytesWritten = 0;
    *bytesNeeded = 0;
    OidAnswer answer;
    OidAnswerInit(&answer);

    if (QueryRefused(pAd, oid)) return NDIS_STATUS_RESOURCES;
    // The scratch buffer of the front's own cases; released on every path below.
    if (QXMPAllocMemory(&answer.Pool, OID_QUERY_SCRATCH_SIZE, QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS)
        return NDIS_STATUS_RESOURCES;
    answer.PoolSize = OID_QUERY_SCRATCH_SIZE;

    pAd->Oid.LastQueryOid.Write(oid);
    OidRecordHistory(pAd, oid);
    const NDIS_OID folded = OidRemapQuery(oid);
    const OidQueryRequest request{folded, buffer, length, bytesWritten, bytesNeeded};

    if (const OidQueryRow* row = FindOidRow(FRONT_QUERY_ROWS, folded))
        return OidQueryTail(&request, &answer, row->Handler(pAd, &request, &answer));

    if (OidInRanges(QueryFrontForwardRanges(), folded)) {
        // A set-class value on the query path: the set handler writes BytesWritten (as its
        // BytesRead); the tail adds only BytesNeeded 0.
        const NDIS_STATUS status = QXMPSetInformation(context, folded, buffer, length, bytesWritten, bytesNeeded);
        *bytesNeeded = 0;
        OidAnswerEmpty(&answer);
        return OidQueryTail(&request, &answer, status);
    }

    const NDIS_STATUS status = RoleOf(pAd).QueryInformation(pAd, folded, buffer, length, bytesWritten, bytesNeeded);
    OidAnswerRelease(&answer);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_OID, "query 0x%08x -> 0x%08x", folded, status);
    return status;
}
