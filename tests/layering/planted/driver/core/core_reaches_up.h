#pragma once
#include "platform/kernel/nt_types.h"
#include "driver/include/adapter.h"
#include "driver/core/core_queue.h"
#include "driver/mlme/mlme_settings.h"
#include "driver/peer/peer_table.h"
