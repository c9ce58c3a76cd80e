#pragma once
#include "driver/chip/chip_block.h"
