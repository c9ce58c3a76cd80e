// What the handling of the connected network's beacons keeps between frames.
#pragma once

#include "platform/kernel/nt_types.h"

struct ConnectedBeaconState {
    UCHAR Unused;
};
