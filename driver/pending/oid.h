// Placeholders of OID request handling, with their real signatures.
// NOT DONE: no OID is supported yet; every request is refused with
// NDIS_STATUS_NOT_SUPPORTED and no bytes written, read or needed.
#pragma once

#include "platform/ndis/ndis.h"

NDIS_STATUS QXMPQueryInformation(NDIS_HANDLE miniportAdapterContext, NDIS_OID oid, PVOID informationBuffer,
                                 ULONG informationBufferLength, PULONG bytesWritten, PULONG bytesNeeded);
NDIS_STATUS QXMPSetInformation(NDIS_HANDLE miniportAdapterContext, NDIS_OID oid, PVOID informationBuffer,
                               ULONG informationBufferLength, PULONG bytesRead, PULONG bytesNeeded);
