#pragma once
#include "driver/p2p/p2p_settings.h"
#include "driver/wps/wps_settings.h"
#include "driver/rate/rate_settings.h"
