// Vendor requests and synchronous USB requests: every control transfer to the chip goes
// through QXUSB_VendorRequest, which serialises the control path, retries failed attempts and
// hands each attempt to QXUSB_SubmitUrbSync. QXUSB_SubmitUrbSync sends one URB to the lower
// device object and waits for it (at most 1 s before it cancels); it also counts failures and
// marks the device gone. Both block: PASSIVE_LEVEL only.
#pragma once

#include "driver/include/shared_field.h"
#include "driver/include/usb_vendor_requests.h"
#include "platform/kernel/io.h"
#include "platform/kernel/nt_types.h"
#include "platform/usb/urb.h"

struct QXMPAdapter;

// ---- Transfer flags of a control transfer ----
constexpr ULONG VENDOR_TRANSFER_OUT = 0;           // host to device
constexpr ULONG VENDOR_TRANSFER_IN = 1;            // device to host
constexpr ULONG VENDOR_TRANSFER_IN_SHORT_OK = 3;   // device to host, a short transfer accepted

// Sends one control transfer to the chip and returns its status. The buffer belongs to the
// caller and may be null when length is 0; device-to-host data land in it. Fails at once with
// STATUS_DEVICE_NOT_CONNECTED once the device is gone and with STATUS_INSUFFICIENT_RESOURCES
// above PASSIVE_LEVEL (nothing is sent). One control transfer runs at a time per adapter;
// a failed attempt is retried after 100 ms, at most 10 attempts.
NTSTATUS QXUSB_VendorRequest(QXMPAdapter* pAd, ULONG transferFlags, UCHAR requestType, UCHAR request,
                             USHORT value, USHORT index, PVOID buffer, ULONG length);

// Sends one URB (owned by the caller) to the lower device object and waits for it: at most
// 1 s, then the IRP is cancelled and the call returns STATUS_TIMEOUT once the stack has given
// it back. A success whose URB carries a USB error becomes STATUS_UNSUCCESSFUL. Counts
// consecutive failures and marks the device gone (ADAPTER_FLAG_NIC_NOT_EXIST).
NTSTATUS QXUSB_SubmitUrbSync(QXMPAdapter* pAd, PURB urb);

// Completion state shared between QXUSB_SubmitUrbSync and its completion routine.
constexpr LONG SYNC_URB_COMPLETED = 0;     // the completion routine has run
constexpr LONG SYNC_URB_PENDING = 1;       // sent, not yet completed
constexpr LONG SYNC_URB_CANCELLING = 2;    // the waiter is cancelling the IRP
constexpr LONG SYNC_URB_CANCEL_DONE = 3;   // the waiter's cancel call has returned
struct SyncUrbCompletionState {
    Shared<LONG> State;  // exchanged atomically by both sides
    Shared<LONG> Done;   // set to 1 by the completion routine
};

// The I/O completion routine QXUSB_SubmitUrbSync installs (context: SyncUrbCompletionState).
NTSTATUS QXUSB_SyncUrbCompletion(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);

// Device reset: request 0x01, value 1, index 0, no data (vendor, host to device).
NTSTATUS QXUSBDeviceResetRequest(QXMPAdapter* pAd);

// The control path's ownership mark (ControlPipeBusy under ControlPipeLock), shared by
// vendor requests, pipe resets and pipe aborts. Acquire waits in 500-microsecond sleeps
// until the path is free; with stopWhenGone it gives up (FALSE) once the device is gone.
BOOLEAN QXUSBAcquireControlPath(QXMPAdapter* pAd, BOOLEAN stopWhenGone);
void QXUSBReleaseControlPath(QXMPAdapter* pAd);
