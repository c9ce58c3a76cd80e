// Block of Wi-Fi Protected Setup in the adapter context.
// Its fields arrive with the subsystem.
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/include/wps_settings.h"

struct WpsBlock {
    WpsSettings Cfg;             // WPS configuration and start state
};
