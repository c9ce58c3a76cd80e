// Adapter state of the Vorn MCU command interface (part of the USB block). The done mask
// is written by the bulk-in completion and by senders at the same time: it changes only
// through the atomic helpers of driver/usb/mcu.h. The other bytes are shared without a
// lock and read and written through driver/include/shared_field.h.
#pragma once

#include "driver/include/qxmp_timer.h"
#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

struct McuBlock {
    Shared<ULONG> McuCmdDoneMask;        // bit per sequence tag, set by the MCU's responses
    Shared<UCHAR> McuCmdTimedOut;        // an E1F6-class chip kept the command buffer busy 30 ms
    Shared<UCHAR> McuDebugTextOn;        // trace debug-text events in full
    Shared<UCHAR> CalWaitForDone;        // configuration: E1B3/E1D9 calibrations wait for their bit
    Shared<UCHAR> UsbSpeedSwitchPending; // a USB speed switch was requested
    Shared<UCHAR> CrystalFreqOffset;     // crystal frequency offset reported with tag 1 (radio control reads it)
    Shared<ULONG> McuCmdDropCount;       // packets dropped without reaching the pipe
    Shared<ULONG> McuCmdQueuedCount;     // packets placed in the command context (locked adds)
    QXMPTimer UsbSwitchTimer;    // one-shot, CancelUSBSwitchExec, ends a USB speed switch
};
