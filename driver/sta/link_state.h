// Station record: per-link state that link up sets and link down clears (filled with them).
#pragma once

#include "platform/kernel/nt_types.h"

struct LinkState {
    UCHAR Unused;                // first field arrives with the code that owns this record
};
