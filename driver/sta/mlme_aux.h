// MlmeAux: the station's join record, as far as it is built: the SSID being requested or
// joined (set by the SSID request and the join, read and written by the saved profile) and
// the BSSID being joined. The BSS table reads both to keep the network being joined when
// the table is full.
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/include/ieee80211.h"

struct MlmeAuxRecord {
    UCHAR Ssid[MAX_SSID_LEN];
    UCHAR SsidLen;
    UCHAR Bssid[MAC_ADDR_LEN];
};
