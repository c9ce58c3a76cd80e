// The adapter's system threads: stop flag, each thread's handle and wake-up event, and
// the MCU-command-done event. The events are auto-reset, initially not signalled.
// The stop flag and the handles are shared between a thread and halt without a lock:
// read and write them through driver/include/shared_field.h.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/sync.h"

struct AdapterThreadBlock {
    Shared<UCHAR> StopFlag;
    Shared<HANDLE> CmdThread;
    KEVENT CmdEvent;
    Shared<HANDLE> MlmeThread;
    KEVENT MlmeEvent;
    KEVENT McuCmdDoneEvent;
    Shared<HANDLE> HighTrafficThread;
    KEVENT HighTrafficEvent;
    Shared<HANDLE> ResetThread;
    KEVENT ResetEvent;

    // Read by the high-traffic thread.
    ULONG SpinCount;       // configuration: 0 = no high-traffic thread, else busy passes per pause
    Shared<ULONG> OneSecTxCount;   // data frames sent in the current second (transmit path, atomic)
    Shared<ULONG> OneSecRxCount;   // data frames received in the current second (receive path, atomic)
};
