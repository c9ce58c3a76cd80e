#pragma once
#include "driver/include/adapter.h"
#include "driver/core/core_queue.h"
#include "driver/peer/peer_table.h"
#include "driver/data/data_frames.h"
#include "driver/ap/ap_settings.h"
