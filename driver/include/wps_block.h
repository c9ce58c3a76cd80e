// Block of Wi-Fi Protected Setup in the adapter context.
// Its fields arrive with the subsystem.
#pragma once

#include "platform/kernel/nt_types.h"

struct WpsBlock {
};
