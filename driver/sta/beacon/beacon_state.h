// What the beacon handlers of scan, join and the connected state keep in the station block:
// the SSID filter of scans and joins, the join's bandwidth decisions for link up, and the
// last beacon timestamp of the joined BSS. MLME thread only.
#pragma once

#include "driver/include/ieee80211.h"
#include "platform/kernel/nt_types.h"

// Bits of Bw40Veto.
constexpr UCHAR BW40_VETO_EARLY_SWITCH = 0x01;       // the join may switch to 40 MHz before link up
constexpr UCHAR BW40_VETO_SWITCHED_AT_JOIN = 0x02;   // it did; link up reads and clears this bit

// While Enabled, scans and joins take only frames whose SSID is exactly this one.
struct JoinSsidFilterRecord {
    UCHAR Enabled;
    UCHAR SsidLen;
    UCHAR Ssid[MAX_SSID_LEN];
};

struct BeaconHandlingState {
    JoinSsidFilterRecord JoinSsidFilter;
    UCHAR McsSetConfirmed;       // the joined BSS's MCS set was checked against the link's
    UCHAR Bw40Veto;              // BW40_VETO_* bits
    ULONGLONG LastBeaconTsf;     // timestamp of the joined BSS's last beacon taken
};
