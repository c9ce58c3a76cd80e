// Block of station connection management (scan, join, association, roaming) in the adapter context.
// Its fields arrive with the subsystem.
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/include/sta_settings.h"

struct StaBlock {
    UCHAR FailReportPending;     // a connection-failure report waits to be sent
    StaSettings Cfg;             // user configuration of the station
};
