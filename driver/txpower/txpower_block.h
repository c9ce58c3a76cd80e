// Block of newer-generation transmit-power control in the adapter context.
// Its fields arrive with the subsystem.
#pragma once

#include "driver/txpower/txpower_settings.h"
#include "platform/kernel/nt_types.h"

struct TxPowerBlock {
    TxPowerSettings Cfg;         // power-limit, thermal, EDCCA and TSSI configuration
    UCHAR TemperatureLevelE1A4;  // E1A4 temperature compensation: 0 normal, 1 low, 2 high temperature
    // E1F6-class EDCCA and receive gain moving together: the AGC word when EDCCA was set up,
    // the tuning runs it stays unused for, and the energy-detect level of the last threshold
    // computation and of the tuning run before.
    ULONG EdccaAgcWord;
    UCHAR EdccaHoldOff;
    ULONG EdccaLevel;
    ULONG EdccaPrevLevel;
};
