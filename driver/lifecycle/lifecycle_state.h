// Run-time state of the lifecycle handlers (part of the lifecycle block): the hang check's
// mark and its hand-over to the reset thread, the shutdown's power-down wait, the power
// profile settings, the frame being indicated for transfer data, the scan scratch block and
// the event log that a configuration utility reads.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG SCAN_SCRATCH_SIZE = 256;
constexpr ULONG EVENT_LOG_SIZE = 1024;

// The event log: records appended by QXMPAddEventRecord (a u32 total, then the records) or
// one message stored by QXMPIndicatePrivateEvent. Writers serialise on EventLogLock of the
// lock inventory; Busy tells readers that a writer works on the buffer.
struct EventRecordLog {
    UCHAR Buffer[EVENT_LOG_SIZE];
    ULONG Used;                 // bytes in use
    Shared<UCHAR> Busy;                 // 1 while a writer works on the buffer
    Shared<UCHAR> ResetPending;         // a reader took the content: the next writer clears it first
    Shared<ULONG> Enable;               // set by a vendor set request
};

struct LifecycleState {
    // Check-for-hang: CompletedSendCount at the previous call, valid while HangCheckMarkValid
    // is 1 (a separate byte, so that a count of 0 can be a mark too).
    ULONG HangCheckSendMark;
    UCHAR HangCheckMarkValid;
    // Check-for-hang called above passive level hands its E1F6-class stall test to the reset
    // thread (1); a waker that wants a recovery outright says so (1). Both are taken by the
    // reset thread when it wakes.
    Shared<UCHAR> HangStallTestPending;
    Shared<UCHAR> ResetRecoveryRequested;

    // Shutdown waits while this is 1; the command thread's power-down step clears it.
    Shared<UCHAR> PowerDownWait;
    // Power-save setting per power source (PS_MODE_*): battery and AC.
    ULONG PsModeBattery;
    ULONG PsModeAc;

    // The 802.3 frame the receive path is indicating: start and length (valid during the
    // indication; transfer data copies from it).
    PUCHAR CurrentRxFrame;
    ULONG CurrentRxFrameLength;

    UCHAR ScanScratch[SCAN_SCRATCH_SIZE];
    EventRecordLog EventLog;
};
