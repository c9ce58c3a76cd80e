/*
 * Sends control requests and single URBs to the lower device object and waits for the result.
 * QXUSB_VendorRequest takes the control path, builds a URB for each attempt and hands it to
 * QXUSB_SubmitUrbSync, which turns IRP and USB status into one result. The completion routine and
 * the cancel code share a state word that settles which of them finishes an IRP that ran out of
 * time. Failures in a row are counted in the adapter, and enough of them lead to a port query that
 * can mark the device as gone. The control path is a busy mark guarded by a spin lock.
 */
#include "driver/usb/vendor_request.h"

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/usb_config.h"
#include "platform/kernel/wdm.h"
#include "platform/usb/usb.h"

namespace {

constexpr ULONG VENDOR_REQUEST_ATTEMPTS = 10;
constexpr ULONG VENDOR_RETRY_PAUSE_US = 100000;     // after every failed attempt
constexpr ULONG CONTROL_PATH_POLL_US = 500;         // waiters for the control path
constexpr LONGLONG SYNC_URB_WAIT_100NS = 10000000;  // 1 s
constexpr ULONG URB_FAILURES_BEFORE_PORT_QUERY = 10;

LONG ExchangeState(SyncUrbCompletionState* state, LONG value) {
    return state->State.Exchange(value);
}

bool IsDeviceGoneStatus(NTSTATUS status) {
    return status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_DEVICE_REMOVED ||
           status == STATUS_NO_SUCH_DEVICE;
}

// A vendor request stops retrying on success (STATUS_TIMEOUT is not one) and on the statuses
// that another attempt cannot change.
bool EndsVendorAttempts(NTSTATUS status) {
    if (status == STATUS_TIMEOUT) return false;
    return NT_SUCCESS(status) || IsDeviceGoneStatus(status) || status == STATUS_INSUFFICIENT_RESOURCES;
}

Shared<ULONG>& UrbFailureCount(QXMPAdapter* pAd) { return pAd->Usb.Control.UrbFailureCount; }

ULONG BumpUrbFailureCount(QXMPAdapter* pAd) {
    return UrbFailureCount(pAd).Add(1) + 1;
}

// Takes the IRP back from the stack after the 1 s wait ran out. Each round claims the IRP
// first (state 1 or 3 -> 2), so the completion routine holds it back while it is cancelled;
// a round whose claim finds the completion already run (state 0) touches the IRP no more.
// Returns once the IRP is finished and the event signalled: only then no other context can
// still write the I/O status block or the event on this stack.
void CancelSyncUrb(PIRP irp, SyncUrbCompletionState* state, PKEVENT event) {
    // The exchange stores CANCELLING even when the completion already ran. The later compare looks
    // for CANCEL_DONE, so such an IRP is not claimed in a later round either.
    bool claimed = ExchangeState(state, SYNC_URB_CANCELLING) == SYNC_URB_PENDING;
    ULONG round = 0;
    for (;;) {
        if (claimed) {
            IoCancelIrp(irp);
            if (ExchangeState(state, SYNC_URB_CANCEL_DONE) == SYNC_URB_COMPLETED) {
                // The completion routine ran during the cancel and held the IRP back.
                IoCompleteRequest(irp, IO_NO_INCREMENT);
            }
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "synchronous URB cancelled (round %u)", round);
        }
        LARGE_INTEGER timeout;
        timeout.QuadPart = -SYNC_URB_WAIT_100NS;
        if (KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS) return;
        ++round;
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "cancelled URB still held by the stack (%u)", round);
        // A completion that came after CANCEL_DONE was stored has replaced it with COMPLETED; the
        // compare then fails and the loop only waits for the event. Otherwise the IRP is cancelled
        // again.
        claimed = state->State.CompareExchange(SYNC_URB_CANCEL_DONE, SYNC_URB_CANCELLING) == SYNC_URB_CANCEL_DONE;
    }
}

}  // namespace

NTSTATUS QXUSB_SyncUrbCompletion(PDEVICE_OBJECT /*deviceObject*/, PIRP /*irp*/, PVOID context) {
    auto* state = static_cast<SyncUrbCompletionState*>(context);
    LONG old = ExchangeState(state, SYNC_URB_COMPLETED);
    state->Done.Write(1);
    // The waiter is inside its cancel: it completes the IRP again when that returns.
    if (old == SYNC_URB_CANCELLING) return STATUS_MORE_PROCESSING_REQUIRED;
    return STATUS_SUCCESS;
}

// Returns only when the stack is done with the URB, so the caller may reuse or drop it at once,
// after a timeout too. It does not take the control path itself.
NTSTATUS QXUSB_SubmitUrbSync(QXMPAdapter* pAd, PURB urb) {
    if (QXMPTestFlag(pAd, ADAPTER_REFUSE_VENDOR_REQUEST)) return STATUS_DEVICE_NOT_CONNECTED;
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "synchronous URB above passive level (IRQL %u)", KeGetCurrentIrql());
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ioStatus{};
    PDEVICE_OBJECT lower = pAd->Usb.Device.LowerDeviceObject;
    PIRP irp = lower != nullptr ? IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, lower, nullptr, 0,
                                                                nullptr, 0, TRUE, &event, &ioStatus)
                                : nullptr;
    if (irp == nullptr) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "no IRP for a synchronous URB");
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    SyncUrbCompletionState state;
    state.State.Write(SYNC_URB_PENDING);
    state.Done.Write(0);
    // Called on success, error and cancel alike: the cancel code relies on the state changing
    // however the IRP ends.
    IoSetCompletionRoutine(irp, QXUSB_SyncUrbCompletion, &state, TRUE, TRUE, TRUE);
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;

    NTSTATUS status = IoCallDriver(lower, irp);
    if (status == STATUS_PENDING) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -SYNC_URB_WAIT_100NS;
        if (KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT) {
            CancelSyncUrb(irp, &state, &event);
            QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "URB function 0x%x timed out", urb->UrbHeader.Function);
            // Reported even if the URB finished during the cancel, and without touching the
            // failure count. This status passes NT_SUCCESS, so callers must test for it
            // separately.
            return STATUS_TIMEOUT;
        }
        status = ioStatus.Status;
    }

    if (NT_SUCCESS(status)) {
        // Only the IRP status matters for the count: a URB that carries a USB error still ends the
        // row of failures, though the caller gets STATUS_UNSUCCESSFUL.
        UrbFailureCount(pAd).Write(0);
        if (USBD_ERROR(urb->UrbHeader.Status)) {
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "URB function 0x%x: USB status 0x%08x",
                     urb->UrbHeader.Function, urb->UrbHeader.Status);
            return STATUS_UNSUCCESSFUL;
        }
        return status;
    }
    if (IsDeviceGoneStatus(status)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "device gone: 0x%08x", status);
        QXMPSetFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST);
        return status;
    }

    ULONG failures = BumpUrbFailureCount(pAd);
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "URB function 0x%x failed 0x%08x (%u in a row)",
             urb->UrbHeader.Function, status, failures);
    // The eleventh failure in a row is the first to query the port, and each later one queries
    // again until a success. One vendor request starting from 0 adds at most ten failures, so it
    // takes a further request to get here.
    if (failures > URB_FAILURES_BEFORE_PORT_QUERY) {
        ULONG portStatus = 0;
        NTSTATUS query = QXUSB_GetPortStatus(pAd, &portStatus);
        if (NT_SUCCESS(query)) {
            if ((portStatus & USBD_PORT_CONNECTED) == 0) {
                QXMPSetFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST);
                QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "port not connected after %u failures", failures);
                // Replaces the original error so that the retry loops of the callers stop at once.
                return STATUS_DEVICE_REMOVED;
            }
        } else if (IsDeviceGoneStatus(query)) {
            QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "port query: device gone 0x%08x", query);
            QXMPSetFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST);
        }
    }
    return status;
}

// Keeps the control path through all attempts and pauses, so no other owner slips in between. If
// all ten attempts time out, the call takes at least 10 x (1 s + 0.1 s) = 11 s. It must not be
// called by a context that already owns the path.
NTSTATUS QXUSB_VendorRequest(QXMPAdapter* pAd, ULONG transferFlags, UCHAR requestType, UCHAR request,
                             USHORT value, USHORT index, PVOID buffer, ULONG length) {
    if (QXMPTestFlag(pAd, ADAPTER_REFUSE_VENDOR_REQUEST)) return STATUS_DEVICE_NOT_CONNECTED;
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "vendor request 0x%02x above passive level (IRQL %u)", request,
                 KeGetCurrentIrql());
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    if (!QXUSBAcquireControlPath(pAd, TRUE)) return STATUS_DEVICE_NOT_CONNECTED;

    const bool classRequest = requestType == CLASS_REQUEST_TYPE_OUT;
    const USHORT function = classRequest ? URB_FUNCTION_CLASS_DEVICE : URB_FUNCTION_VENDOR_DEVICE;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    for (ULONG attempt = 0; attempt < VENDOR_REQUEST_ATTEMPTS; ++attempt) {
        // Rebuilt on each attempt, because the stack writes its results into the URB.
        URB urb{};
        UsbBuildVendorRequest(&urb, function, sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST), transferFlags,
                              requestType, request, value, index, buffer, nullptr, length, nullptr);
        if (classRequest) {
            QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "class request 0x%02x value 0x%04x index 0x%04x len %u",
                     request, value, index, length);
        }
        status = QXUSB_SubmitUrbSync(pAd, &urb);
        if (EndsVendorAttempts(status)) break;
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "vendor request 0x%02x value 0x%04x index 0x%04x: attempt %u 0x%08x",
                 request, value, index, attempt, status);
        NdisMSleep(VENDOR_RETRY_PAUSE_US);
    }

    QXUSBReleaseControlPath(pAd);
    return status;
}

NTSTATUS QXUSBDeviceResetRequest(QXMPAdapter* pAd) {
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "device reset request");
    NTSTATUS status = QXUSB_VendorRequest(pAd, VENDOR_TRANSFER_OUT, VENDOR_REQUEST_TYPE_OUT, VENDOR_REQUEST_DEVICE,
                                          DEVICE_REQUEST_RESET, 0, nullptr, 0);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "device reset request: 0x%08x", status);
    return status;
}

// ---- The control path: one control transfer, pipe reset or pipe abort at a time ----

BOOLEAN QXUSBAcquireControlPath(QXMPAdapter* pAd, BOOLEAN stopWhenGone) {
    for (;;) {
        NdisAcquireSpinLock(&pAd->Locks.ControlPipeLock);
        // No waiting order is kept: whoever polls first after the release gets the path. An owner
        // that asks again waits for itself.
        if (pAd->Usb.Control.ControlPipeBusy == 0) {
            pAd->Usb.Control.ControlPipeBusy = 1;
            NdisReleaseSpinLock(&pAd->Locks.ControlPipeLock);
            return TRUE;
        }
        NdisReleaseSpinLock(&pAd->Locks.ControlPipeLock);
        // Tested only when the path is busy, so a free path is granted even if the device is gone.
        // The lock is dropped before the sleep because holding a spin lock raises the IRQL and
        // sleeping needs passive level.
        if (stopWhenGone && QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST)) return FALSE;
        NdisMSleep(CONTROL_PATH_POLL_US);
    }
}

// Only the current owner may call this: the mark does not say who holds it, so a stray call would
// let two transfers run at once.
void QXUSBReleaseControlPath(QXMPAdapter* pAd) {
    NdisAcquireSpinLock(&pAd->Locks.ControlPipeLock);
    pAd->Usb.Control.ControlPipeBusy = 0;
    NdisReleaseSpinLock(&pAd->Locks.ControlPipeLock);
}
