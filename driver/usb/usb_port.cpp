// Port requests (reset, cycle, status) and the device's own disconnect request.
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/usb_config.h"
#include "driver/usb/vendor_request.h"
#include "platform/kernel/wdm.h"

namespace {

// Sends one internal device-control request to the lower device object and waits for it
// as long as the stack takes.
NTSTATUS SendPortRequest(QXMPAdapter* pAd, ULONG ioControlCode, PVOID argument1) {
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        QX_ASSERT_MAY_BLOCK("a USB port request");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ioStatus{};
    PDEVICE_OBJECT lower = pAd->Usb.Device.LowerDeviceObject;
    PIRP irp = lower != nullptr
                   ? IoBuildDeviceIoControlRequest(ioControlCode, lower, nullptr, 0, nullptr, 0, TRUE, &event, &ioStatus)
                   : nullptr;
    if (irp == nullptr) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "no IRP for port request 0x%08x", ioControlCode);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The stack takes the request's output pointer from this slot; only the status request passes
    // one.
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = argument1;
    // The I/O manager frees this IRP once it completes, so it must not be touched after this call.
    NTSTATUS status = IoCallDriver(lower, irp);
    if (status == STATUS_PENDING) {
        // No timeout: the event and the status block are on this stack and must outlive the IRP.
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        status = ioStatus.Status;
    }
    return status;
}

}  // namespace

NTSTATUS QXUSB_ResetPort(QXMPAdapter* pAd) {
    QXMPSetFlag(pAd, ADAPTER_FLAG_PORT_RESET);
    NTSTATUS status = SendPortRequest(pAd, IOCTL_INTERNAL_USB_RESET_PORT, nullptr);
    QXMPClearFlag(pAd, ADAPTER_FLAG_PORT_RESET);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "port reset: 0x%08x", status);
    return status;
}

// The port driver treats this as an unplug and replug, so the device is enumerated again.
NTSTATUS QXUSB_CyclePort(QXMPAdapter* pAd) {
    QXMPSetFlag(pAd, ADAPTER_FLAG_PORT_RESET);
    NTSTATUS status = SendPortRequest(pAd, IOCTL_INTERNAL_USB_CYCLE_PORT, nullptr);
    QXMPClearFlag(pAd, ADAPTER_FLAG_PORT_RESET);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "port cycle: 0x%08x", status);
    return status;
}

// Does not take the control path: QXUSB_SubmitUrbSync calls it while its own caller may own that
// path, and waiting for it here would never end. On failure the zero stored first can remain,
// which reads as not connected, so the status must be checked before the bits.
NTSTATUS QXUSB_GetPortStatus(QXMPAdapter* pAd, PULONG portStatus) {
    *portStatus = 0;
    NTSTATUS status = SendPortRequest(pAd, IOCTL_INTERNAL_USB_GET_PORT_STATUS, portStatus);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "port status 0x%x: 0x%08x", *portStatus, status);
    return status;
}

// Goes through QXUSB_VendorRequest, so the caller must not own the control path. The argument 2 is
// sent low byte first, as 02 00 00 00.
NTSTATUS USB_Disconnect(QXMPAdapter* pAd) {
    UCHAR bytes[4];
    PutLe32(bytes, DEVICE_REQUEST_DISCONNECT_ARGUMENT);
    NTSTATUS status = QXUSB_VendorRequest(pAd, VENDOR_TRANSFER_OUT, VENDOR_REQUEST_TYPE_OUT, VENDOR_REQUEST_DEVICE,
                                          DEVICE_REQUEST_DISCONNECT, DEVICE_REQUEST_DISCONNECT_INDEX, bytes,
                                          sizeof(bytes));
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "disconnect request: 0x%08x", status);
    return status;
}
