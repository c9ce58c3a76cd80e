// Soft access point configuration: TIM bitmap and DTIM, station age-out, multicast rate
// and automatic channel choice.
#pragma once

#include "platform/kernel/nt_types.h"

struct ApSettings {
    ULONG TimBitmap[2];
    UCHAR DtimCount;
    UCHAR DtimPeriod;
    ULONG AgeOutTime;                  // seconds
    UCHAR ForceMulticastRate;
    UCHAR AutoChannelSelect;
};
