// Station record: the authentication machines' own state (filled with them).
#pragma once

#include "platform/kernel/nt_types.h"

struct AuthMachineState {
    UCHAR Unused;                // first field arrives with the code that owns this record
};
