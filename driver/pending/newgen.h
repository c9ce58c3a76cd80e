// Placeholders of newer-generation bring-up, with their real signatures. None is pending now.
#pragma once

#include "driver/include/phy_cfg.h"
#include "platform/kernel/nt_types.h"
