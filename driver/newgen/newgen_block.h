// Block of newer-generation bring-up, baseband and RF in the adapter context.
// Its fields arrive with the subsystem.
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/newgen/newgen_settings.h"

struct NewGenBlock {
    NewGenSettings Cfg;          // calibration and bring-up configuration
    // Rate adaptation's strong-signal register adjustment on E1F6-class 2.4 GHz links: set
    // while applied; the channel switch clears both so that it is applied again.
    UCHAR StrongSignalTuneFlags[2];
};
