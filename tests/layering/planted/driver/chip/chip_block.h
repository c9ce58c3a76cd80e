#pragma once
#include "platform/kernel/nt_types.h"
#include "driver/include/phy_cfg.h"
#include "driver/chip/chip_state.h"
#include "driver/rate/rate_block.h"
#include "driver/core/core_queue.h"
#include "driver/peer/peer_table.h"
