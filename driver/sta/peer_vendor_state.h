// The peer-vendor flags the beacon parser sets for the BSS being joined, for the
// interoperability adjustments of link up; link down clears them. Flags 1 to 3 live where
// their readers look (StaBlock.HtLimit, AmpduLimit, VendorApQuirk); flags 4 and 5 here. The
// vendor VHT elements are StaBlock.VendorVht (vendor_elements.h). MLME thread.
#pragma once

#include "platform/kernel/nt_types.h"

struct PeerVendorState {
    UCHAR Flag4;                     // D4BC, E1A4: the BSS announced peer-vendor OUI 4
    UCHAR Flag5;                     // E1A4: ... OUI 5
};
