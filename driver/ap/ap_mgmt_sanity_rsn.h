// The association checks of a station's WPA or RSN element (ap_wpa_ie.h) as one verdict with
// the reason of the first that fails. MLME thread (association sanity), no lock.
#pragma once

#include "driver/ap/ap_wpa_ie.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct MacTableEntry;

// The three checks in order: 0 when all pass, else the reason code of the first that fails
// (18 invalid group cipher, 19 invalid pairwise cipher, 13 invalid element).
USHORT ApSecurityElementVerdict(QXMPAdapter* pAd, const UCHAR* element, MacTableEntry* entry);
