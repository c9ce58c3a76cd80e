// Client-extension fields a configuration utility writes: the CCKM request number and the
// diagnostic text ring.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG CCX_DIAG_LINES = 6;
constexpr ULONG CCX_DIAG_LINE_LEN = 256;
constexpr ULONG CCX_DIAG_TEXT_MAX = 253;     // room for CR, LF and NUL after it

struct CcxOidState {
    ULONG CckmRequestNumber;
    UCHAR DiagText[CCX_DIAG_LINES][CCX_DIAG_LINE_LEN];   // read by the diagnostics exchange
    ULONG DiagWriteIndex;                      // 0-5
    UCHAR CaptureRingAllocated;                // NOT DONE: set by the capture-ring placeholder
    ULONG ChannelBurstCancels;                 // NOT DONE: counted by the channel-burst placeholder
};
