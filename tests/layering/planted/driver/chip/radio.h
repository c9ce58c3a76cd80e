#pragma once
#include "driver/mlme/mlme_settings.h"
#include "driver/usb/usb_reaches_up.h"
