// Placeholders of the USB device access and command processing subsystem, with their real
// signatures. NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/include/internal_cmd.h"

struct QXMPAdapter;

// Empties the queue (complete: the queue's own rule).
void QXUSBInitializeCmdQ(InternalCmdQueue* queue);
// Unlinks and returns the head element, or null; the caller holds InternalCmdQueueLock.
void QXUSBDequeueCmd(InternalCmdQueue* queue, InternalCmdElem** element);

// Pipe and port control. Placeholders: hold ADAPTER_FLAG_PIPE_RESET / ADAPTER_FLAG_PORT_RESET
// for the call, reach no device, and return STATUS_NOT_IMPLEMENTED.
NTSTATUS QXUSB_AbortPipe(QXMPAdapter* pAd, ULONG pipeIndex);
NTSTATUS QXUSB_ResetPipe(QXMPAdapter* pAd, ULONG pipeIndex);
NTSTATUS QXUSB_ResetPort(QXMPAdapter* pAd);

// Releases the saved device descriptor when present (complete for what exists today).
void QXUSB_FreeDescriptors(QXMPAdapter* pAd);
