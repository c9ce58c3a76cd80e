// An HT/VHT request record as a test writes it: wireless mode, bandwidth, extension channel,
// MCS (automatic by default) and HT format (mixed by default).
#pragma once

#include "driver/oid/ht_vht_config.h"

inline HtPhyModeParams HtRequest(ULONG mode, UCHAR bandwidth, UCHAR extChannel, UCHAR mcs = MCS_AUTO,
                                 UCHAR format = HT_FORMAT_MIXED) {
    HtPhyModeParams p{};
    p.PhyMode = mode;
    p.HtFormat = format;
    p.ExtChannel = extChannel;
    p.Mcs = mcs;
    p.Bandwidth = bandwidth;
    return p;
}
