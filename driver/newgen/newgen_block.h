// Block of newer-generation bring-up, baseband and RF in the adapter context.
// Its fields arrive with the subsystem.
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/newgen/newgen_settings.h"

struct NewGenBlock {
    NewGenSettings Cfg;          // calibration and bring-up configuration
};
