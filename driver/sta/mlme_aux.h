// MlmeAux: the station's join record, as far as it is built: the SSID being requested or
// joined (set by the SSID request and the join, read and written by the saved profile) and
// the BSSID being joined. The BSS table reads both to keep the network being joined when
// the table is full.
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/include/ieee80211.h"
#include "driver/include/bss_entry.h"
#include "driver/include/ht_elements.h"
#include "driver/include/vht_elements.h"

struct MlmeAuxRecord {
    UCHAR Ssid[MAX_SSID_LEN];
    UCHAR SsidLen;
    UCHAR Bssid[MAC_ADDR_LEN];
    // The BSS being joined as the join and association took it over, reduced by the HT and
    // VHT negotiation to what both sides can do; link-up takes these over. The primary
    // channel is StaBlock::MlmeAuxChannel.
    UCHAR CentralChannel;
    UCHAR SupRate[BSS_RATE_LEN];
    UCHAR SupRateLen;
    UCHAR ExtRate[BSS_RATE_LEN];
    UCHAR ExtRateLen;
    HtCapabilityIe HtCapability;
    UCHAR AddHtInfo[HT_OPERATION_IE_LEN];
    UCHAR VhtPresent;
    VhtCapabilityIe VhtCapability;
    VhtOperationIe VhtOperation;
};
