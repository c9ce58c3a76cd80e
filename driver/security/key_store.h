// Security record: the key installer's own state (integrity group keys, the frames held until a
// key arrives); filled with the installer.
#pragma once

#include "platform/kernel/nt_types.h"

struct KeyStore {
    UCHAR Unused;                // first field arrives with the code that owns this record
};
