// Soft access point configuration: TIM bitmap and DTIM, station age-out, multicast rate
// automatic channel choice and the EDCA parameters of the own BSS.
#pragma once

#include "driver/include/edca_parm.h"
#include "platform/kernel/nt_types.h"

struct ApSettings {
    ULONG TimBitmap[2];
    UCHAR DtimCount;
    UCHAR DtimPeriod;
    ULONG AgeOutTime;                  // seconds
    UCHAR ForceMulticastRate;
    UCHAR AutoChannelSelect;
    EdcaParm BssEdcaParm;              // EDCA parameters of the own BSS; Valid 0 until filled
};
