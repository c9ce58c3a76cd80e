// State of the control path and of pipe handling: the ownership mark that lets one control
// transfer, pipe reset or pipe abort run at a time, the count of consecutive failed
// synchronous URBs, and the pipe-handling configuration bytes.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

struct UsbControlState {
    UCHAR ControlPipeBusy;    // 1 while a control transfer, pipe reset or abort owns the path;
                              // test and change only under ControlPipeLock
    Shared<ULONG> UrbFailureCount;    // consecutive failed synchronous URBs (device-gone ones excluded)
    UCHAR PipeResetOff;       // 1: pipe resets are skipped
    Shared<UCHAR> BulkOutHoldMask;    // bit 0 always; bit k: access class k showed bulk-out activity
};
