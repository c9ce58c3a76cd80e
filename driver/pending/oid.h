// Placeholders of OID request handling (register access, operation-mode switch, peer aging),
// with their real signatures. NOT DONE: each keeps only the behaviour its callers rely on.
#pragma once

#include "platform/ndis/ndis.h"
#include "driver/include/oid_codes.h"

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
