// Station record: the connection-failure report state (filled with the failure list).
#pragma once

#include "platform/kernel/nt_types.h"

struct FailReportState {
    UCHAR Unused;                // first field arrives with the code that owns this record
};
