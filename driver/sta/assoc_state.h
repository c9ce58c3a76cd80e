// Station record: the association machine's own state (filled with it).
#pragma once

#include "platform/kernel/nt_types.h"

struct AssocMachineState {
    UCHAR Unused;                // first field arrives with the code that owns this record
};
