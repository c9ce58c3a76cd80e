// Placeholders of OID request handling, with their real signatures.
// NOT DONE: no query is supported yet. Of the sets, only the PMK and the PMF test record are
// passed on (to the supplicant and to PMF, which check them); every other request is refused
// with NDIS_STATUS_NOT_SUPPORTED and no bytes written, read or needed.
#pragma once

#include "platform/ndis/ndis.h"

// Vendor set requests the secure link takes before the OID front door exists.
constexpr NDIS_OID OID_QX_PMK = 0x0DF10116;        // the pre-shared PMK, NDIS_802_11_KEY layout
constexpr NDIS_OID OID_QX_PMF_TEST = 0x0DF1013F;   // the 12-byte PMF test record

NDIS_STATUS QXMPQueryInformation(NDIS_HANDLE miniportAdapterContext, NDIS_OID oid, PVOID informationBuffer,
                                 ULONG informationBufferLength, PULONG bytesWritten, PULONG bytesNeeded);
NDIS_STATUS QXMPSetInformation(NDIS_HANDLE miniportAdapterContext, NDIS_OID oid, PVOID informationBuffer,
                               ULONG informationBufferLength, PULONG bytesRead, PULONG bytesNeeded);

struct QXMPAdapter;

// Register peek of OID_QX_HARDWARE_REGISTER (query): a request queued no later than the last
// reset drain touches nothing and gets NDIS_STATUS_INVALID_DATA. Placeholder: no register is
// read; a fresh request gets NDIS_STATUS_NOT_SUPPORTED and nothing is written.
NDIS_STATUS QXUSBQueryHardWareRegister(QXMPAdapter* pAd, ULONGLONG enqueueTime, PVOID record);
// Register poke and debug actions of OID_QX_HARDWARE_REGISTER (set). Placeholder: nothing is
// written; NDIS_STATUS_NOT_SUPPORTED.
NDIS_STATUS QXUSBSetHardWareRegister(QXMPAdapter* pAd, PVOID record);

// Switches between station and soft-access-point operation. Placeholder: switches nothing.
void QXMPOPModeSwitching(QXMPAdapter* pAd);

// Ages the station-mode MAC-table entries 1 to 31 (probe after 6 s of silence, delete after
// 10 s). Placeholder: ages nothing (traced).
void STAPeerAgingCheck(QXMPAdapter* pAd, UCHAR flag);
