// The management side of the legacy rate set by wireless mode and band: the rate of
// management frames (also the basis of the multicast setting) and the RTS rate. One row per
// group of wireless modes, kept as data in mgmt_rate_table.cpp.
#pragma once

#include "platform/kernel/nt_types.h"

struct MgmtRateChoice {
    UCHAR MgmtRateIndex;   // LegacyRateIndex of management frames
    UCHAR RtsRateIndex;    // LegacyRateIndex of RTS frames
};

// The choice of `phyMode` on `channel` (1-14 the 2.4 GHz band, above it 5 GHz). Modes 12 and
// above, and any unknown mode, take the OFDM row.
MgmtRateChoice MgmtRateChoiceOf(UCHAR phyMode, UCHAR channel);
