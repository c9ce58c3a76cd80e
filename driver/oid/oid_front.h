// The two front doors of OID requests, the NDIS 5.1 query- and set-information handlers:
// refusals, the history of recent values, folding by OidRemapTable, dispatch to the front's own
// rows, the forward of set-class values on the query path, and the station or access-point
// handlers. Both run in NDIS's request context at dispatch level and never wait.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct OidSetRequest;

NDIS_STATUS QXMPQueryInformation(NDIS_HANDLE miniportAdapterContext, NDIS_OID oid, PVOID informationBuffer,
                                 ULONG informationBufferLength, PULONG bytesWritten, PULONG bytesNeeded);
NDIS_STATUS QXMPSetInformation(NDIS_HANDLE miniportAdapterContext, NDIS_OID oid, PVOID informationBuffer,
                               ULONG informationBufferLength, PULONG bytesRead, PULONG bytesNeeded);

// Bytes of the scratch buffer every accepted query holds while it runs (OidAnswer::Pool).
constexpr ULONG OID_QUERY_SCRATCH_SIZE = 256;

// Records `oid` in the history ring shared by both doors.
void OidRecordHistory(QXMPAdapter* pAd, NDIS_OID oid);

// The common exit of a set row's status: a row answering directly is left alone; an immediate
// success read the whole buffer; the MLME event is set when the row asked for it. A pending
// key set wrote its bytes read before it was queued: the command thread may be completing it
// already, and NDIS reads them at completion.
NDIS_STATUS OidSetCommonExit(QXMPAdapter* pAd, const OidSetRequest& request, NDIS_STATUS status);

// The station handlers (station operation): the folded value and the front's six arguments;
// an OID they do not know gives NDIS_STATUS_NOT_SUPPORTED.
NDIS_STATUS STAQueryInformation(QXMPAdapter* pAd, NDIS_OID oid, PVOID informationBuffer, ULONG informationBufferLength,
                                PULONG bytesWritten, PULONG bytesNeeded);
NDIS_STATUS STASetInformation(QXMPAdapter* pAd, NDIS_OID oid, PVOID informationBuffer, ULONG informationBufferLength,
                              PULONG bytesRead, PULONG bytesNeeded);
