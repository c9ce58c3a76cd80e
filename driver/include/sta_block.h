// Block of station connection management (scan, join, association, roaming) in the adapter context.
// Its fields arrive with the subsystem.
#pragma once

#include "platform/kernel/nt_types.h"

struct StaBlock {
};
