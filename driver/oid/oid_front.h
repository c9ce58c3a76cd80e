// The two front doors of OID requests, the NDIS 5.1 query- and set-information handlers:
// refusals, the history of recent values, folding by OidRemapTable, dispatch to the front's own
// rows, the forward of set-class values on the query path, and the station or access-point
// handlers. Both run in NDIS's request context at dispatch level and never wait.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

NDIS_STATUS QXMPQueryInformation(NDIS_HANDLE miniportAdapterContext, NDIS_OID oid, PVOID informationBuffer,
                                 ULONG informationBufferLength, PULONG bytesWritten, PULONG bytesNeeded);
NDIS_STATUS QXMPSetInformation(NDIS_HANDLE miniportAdapterContext, NDIS_OID oid, PVOID informationBuffer,
                               ULONG informationBufferLength, PULONG bytesRead, PULONG bytesNeeded);

// Bytes of the scratch buffer every accepted query holds while it runs (OidAnswer::Pool).
constexpr ULONG OID_QUERY_SCRATCH_SIZE = 256;

// Records `oid` in the history ring shared by both doors.
void OidRecordHistory(QXMPAdapter* pAd, NDIS_OID oid);

// The station handlers (station operation): the folded value and the front's six arguments;
// an OID they do not know gives NDIS_STATUS_NOT_SUPPORTED.
NDIS_STATUS STAQueryInformation(QXMPAdapter* pAd, NDIS_OID oid, PVOID informationBuffer, ULONG informationBufferLength,
                                PULONG bytesWritten, PULONG bytesNeeded);
NDIS_STATUS STASetInformation(QXMPAdapter* pAd, NDIS_OID oid, PVOID informationBuffer, ULONG informationBufferLength,
                              PULONG bytesRead, PULONG bytesNeeded);
