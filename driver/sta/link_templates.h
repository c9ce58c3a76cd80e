// Station record: the PS-Poll, Null and ad hoc beacon templates (filled with their builders).
#pragma once

#include "platform/kernel/nt_types.h"

struct LinkTemplates {
    UCHAR Unused;                // first field arrives with the code that owns this record
};
