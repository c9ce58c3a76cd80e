// Block of transmit-rate adaptation in the adapter context.
// Its fields arrive with the subsystem.
#pragma once

#include "platform/kernel/nt_types.h"

struct RateBlock {
};
