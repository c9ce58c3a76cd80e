#pragma once
#include "driver/chip/chip_state.h"
#include "driver/usb/usb_reaches_up.h"
