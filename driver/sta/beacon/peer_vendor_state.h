// What the beacon parser notes about the BSS being joined from its vendor elements, for the
// interoperability adjustments of link up and the association request; link down clears it.
// Peer-vendor flags 1 to 3 live where their readers look (StaBlock.HtLimit, AmpduLimit,
// VendorApQuirk); flags 4 and 5 here. MLME thread.
#pragma once

#include "driver/include/bss_entry.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG VHT_TX_POWER_ENVELOPE_MAX_LEN = 5;

struct PeerVendorState {
    UCHAR Flag4;                     // D4BC, E1A4: the BSS announced peer-vendor OUI 4
    UCHAR Flag5;                     // E1A4: ... OUI 5
    // The VHT elements that a pre-standard vendor element carries (E1F6 class).
    UCHAR VendorVhtPresent;
    UCHAR VendorVhtCapability[BSS_VHT_CAP_LEN];
    UCHAR VendorVhtOperation[BSS_VHT_OP_LEN];
    UCHAR VendorVhtTxPowerEnvelope[VHT_TX_POWER_ENVELOPE_MAX_LEN];
};
