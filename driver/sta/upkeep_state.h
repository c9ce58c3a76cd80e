// Station upkeep: roaming configuration and bookkeeping, channel quality.
#pragma once

#include "platform/kernel/nt_types.h"

struct UpkeepState {
    UCHAR Unused;
};
