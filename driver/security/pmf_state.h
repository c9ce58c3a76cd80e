// Protected management frames: configuration, SA Query machine and its timers, test switches.
#pragma once

#include "platform/kernel/nt_types.h"

struct PmfMachineState {
    UCHAR Unused;
};
