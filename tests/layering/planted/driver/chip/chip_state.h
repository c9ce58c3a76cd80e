#pragma once
#include "driver/chip/chip_state_detail.h"
#include "driver/mlme/mlme_settings.h"
