// CurrentLinkParams: what the station's current link runs with, as link up takes it over from
// the join record (MlmeAux) and link down clears it: the legacy rate lists of the joined BSS,
// the link's HT record and negotiated HT Capabilities body, and the VHT state of the link.
// Written by link up and link down in the MLME thread; the rate derivation reads it on the
// command thread.
#pragma once

#include "driver/include/bss_entry.h"
#include "driver/include/ht_cap_record.h"
#include "driver/include/ht_elements.h"
#include "driver/include/vht_elements.h"
#include "platform/kernel/nt_types.h"

struct LinkParams {
    USHORT Aid;                        // association id the access point gave
    UCHAR SupRate[BSS_RATE_LEN];       // the BSS's supported rates (500 kb/s, bit 7 basic)
    UCHAR SupRateLen;
    UCHAR ExtRate[BSS_RATE_LEN];       // and its extended supported rates
    UCHAR ExtRateLen;
    HtCapRecord Ht;                    // Enabled: the link uses HT
    HtCapabilityIe HtCapability;       // the negotiated HT Capabilities body
    UCHAR VhtEnable;                   // the link uses VHT
    VhtCapabilityIe VhtCapability;     // the peer's VHT capabilities
    VhtOperationIe VhtOperation;       // the peer's VHT operation; BasicMcsMap intersected with ours
    UCHAR PeerVhtSeen;                 // the peer's VHT elements were seen in a beacon or response
    USHORT PeerVhtRxMcsMap;            // ... its VHT Capabilities receive MCS map
    USHORT PeerBasicVhtMcsSet;         // ... and its basic VHT-MCS-and-NSS set
    USHORT AtimWin;                    // ATIM window of the ad hoc network (TU)
};
