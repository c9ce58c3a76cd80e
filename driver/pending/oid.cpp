#include "driver/pending/oid.h"

#include "driver/include/trace_flags.h"

NDIS_STATUS QXMPQueryInformation(NDIS_HANDLE, NDIS_OID oid, PVOID, ULONG, PULONG bytesWritten, PULONG bytesNeeded) {
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "query 0x%08x not supported yet", oid);
    if (bytesWritten) *bytesWritten = 0;
    if (bytesNeeded) *bytesNeeded = 0;
    return NDIS_STATUS_NOT_SUPPORTED;
}

NDIS_STATUS QXMPSetInformation(NDIS_HANDLE, NDIS_OID oid, PVOID, ULONG, PULONG bytesRead, PULONG bytesNeeded) {
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "set 0x%08x not supported yet", oid);
    if (bytesRead) *bytesRead = 0;
    if (bytesNeeded) *bytesNeeded = 0;
    return NDIS_STATUS_NOT_SUPPORTED;
}
