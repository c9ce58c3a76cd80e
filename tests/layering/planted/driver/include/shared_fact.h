#pragma once
#include "driver/include/adapter.h"
#include "driver/chip/radio.h"
