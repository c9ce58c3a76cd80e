// Block of radio and baseband control of the older generations in the adapter context.
// Its fields arrive with the subsystem.
#pragma once

#include "platform/kernel/nt_types.h"

struct RadioBlock {
};
