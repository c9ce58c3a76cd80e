#pragma once
#include "driver/include/adapter.h"
#include "driver/core/core_queue.h"
#include "driver/peer/peer_table.h"
#include "driver/mlme/mlme_settings.h"
#include "driver/sta/sta_settings.h"
#include "driver/ap/ap_settings.h"
