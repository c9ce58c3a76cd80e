// State the command thread keeps across the elements it runs (part of the USB block). Only
// the command thread touches it.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG CMD_HISTORY_SLOTS = 30;

struct CmdThreadBlock {
    ULONG CommandHistory[CMD_HISTORY_SLOTS];  // codes of the last commands taken (diagnosis)
    ULONG CommandHistoryIndex;                // 1..30 once a command was taken
    Shared<UCHAR> MonitorModeOn;                      // monitor mode (set by the HT-bandwidth request)
    UCHAR BulkOutRestartOff;                  // set by the block-ack code: a recovered data pipe
                                              // waits for the next kick instead of a restart
    UCHAR RadarCheckRequest;                  // set by the SSID and HT-mode requests, consumed
                                              // after a drain in soft-access-point operation
};
