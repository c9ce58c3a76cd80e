// Settings the access point's set requests read besides the common configuration, and the
// signal values of the last frames its receive handler accounted (read by its queries).
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

struct ApOidConfig {
    UCHAR HtDisallowWepTkip;   // configuration: no HT with WEP or TKIP
    UCHAR IsVistaOrLater;      // the system is of the newer generation (checked at initialise)
    UCHAR DesiredPhyMode;      // the wireless mode the PHY mode request asked for last
};

struct ApRxSignalStats {
    Shared<CHAR> LastRssi0;    // dBm, chain 0
    Shared<UCHAR> LastSnr[3];  // raw signal-to-noise bytes of chains 0 to 2
};
