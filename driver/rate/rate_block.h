// Block of transmit-rate adaptation in the adapter context.
// Its fields arrive with the subsystem.
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/include/phy_cfg.h"
#include "driver/rate/rate_settings.h"

struct RateBlock {
    UCHAR DesiredRates[12];      // configured rate set (set through INTCMD_UPDATE_TX_RATES)
    RateSettings Cfg;            // transmit-rate configuration
    // Per legacy rate index: the highest basic rate not above it (the acknowledgement's rate).
    UCHAR ExpectedAckRate[12];   // by LegacyRateIndex 0-11
    PhyCfg MgmtPhyCfg;           // transmit setting of management frames
    UCHAR MgmtRateIndex;         // its LegacyRateIndex (durations)
};
