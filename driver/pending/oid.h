// Placeholders of OID request handling (operation-mode switch, peer aging),
// with their real signatures. NOT DONE: each keeps only the behaviour its callers rely on.
#pragma once

#include "platform/ndis/ndis.h"
#include "driver/include/oid_codes.h"

struct QXMPAdapter;

// Switches between station and soft-access-point operation. Placeholder: switches nothing.
void QXMPOPModeSwitching(QXMPAdapter* pAd);

// Ages the station-mode MAC-table entries 1 to 31 (probe after 6 s of silence, delete after
// 10 s). Placeholder: ages nothing (traced).
void STAPeerAgingCheck(QXMPAdapter* pAd, UCHAR flag);
