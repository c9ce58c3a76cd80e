// Settings the access point's set requests read besides the common configuration.
#pragma once

#include "platform/kernel/nt_types.h"

struct ApOidConfig {
    UCHAR HtDisallowWepTkip;   // configuration: no HT with WEP or TKIP
    UCHAR IsVistaOrLater;      // the system is of the newer generation (checked at initialise)
    UCHAR DesiredPhyMode;      // the wireless mode the PHY mode request asked for last
};
