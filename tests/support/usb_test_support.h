// Helpers for the USB platform and simulated-device tests: submitting URBs the way the driver
// does (synchronously through a built I/O control IRP, or asynchronously with an IRP of its
// own and a completion routine), and selecting the configuration of a simulated device.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/kernel/wdm.h"
#include "platform/usb/host_controller.h"
#include "platform/usb/usb.h"
#include "sim/device/sim_usb_device.h"
#include "tests/support/assert_recorder.h"

namespace qx::usbtest {

using qx::platform::Ticks;
using qx::platform::kTicksPerMs;
using qx::platform::kTicksPerSecond;

inline LARGE_INTEGER Relative(Ticks ticks) {
    LARGE_INTEGER value;
    value.QuadPart = -ticks;
    return value;
}

// Sends one request to `device` through an IRP built by the I/O manager and waits for it
// without a time limit; returns the I/O status.
inline NTSTATUS SendIoctl(PDEVICE_OBJECT device, ULONG code, PVOID argument1) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildDeviceIoControlRequest(code, device, nullptr, 0, nullptr, 0, TRUE, &event, &iosb);
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = argument1;
    NTSTATUS status = IoCallDriver(device, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        status = iosb.Status;
    }
    return status;
}

inline NTSTATUS SubmitUrb(PDEVICE_OBJECT device, PURB urb) {
    return SendIoctl(device, IOCTL_INTERNAL_USB_SUBMIT_URB, urb);
}

struct VendorResult {
    NTSTATUS status;
    USBD_STATUS urbStatus;
    ULONG transferred;
};

inline VendorResult VendorRequest(PDEVICE_OBJECT device, ULONG flags, UCHAR requestType, UCHAR request,
                                  USHORT value, USHORT index, PVOID buffer, ULONG length) {
    URB urb{};
    USHORT function = requestType == 0x20 ? URB_FUNCTION_CLASS_DEVICE : URB_FUNCTION_VENDOR_DEVICE;
    UsbBuildVendorRequest(&urb, function, sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST), flags, requestType, request,
                          value, index, buffer, nullptr, length, nullptr);
    NTSTATUS status = SubmitUrb(device, &urb);
    return {status, urb.UrbHeader.Status, urb.UrbControlVendorClassRequest.TransferBufferLength};
}

inline VendorResult WriteMac(PDEVICE_OBJECT device, USHORT offset, uint32_t value) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return VendorRequest(device, USBD_TRANSFER_DIRECTION_OUT, 0x40, 0x06, 0, offset, bytes, 4);
}

inline VendorResult ReadMac(PDEVICE_OBJECT device, USHORT offset, uint32_t* value) {
    uint8_t bytes[4] = {};
    VendorResult result = VendorRequest(device, USBD_TRANSFER_DIRECTION_IN, 0xC0, 0x07, 0, offset, bytes, 4);
    *value = 0;
    for (int i = 0; i < 4; ++i) *value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return result;
}

// An IRP of the caller's own, reused for every send, with a completion routine that records
// where it ran and returns STATUS_MORE_PROCESSING_REQUIRED.
class AsyncIrp {
public:
    explicit AsyncIrp(CHAR stackSize = 1) : irp_(IoAllocateIrp(stackSize, FALSE)) {
        KeInitializeEvent(&done_, NotificationEvent, FALSE);
    }
    ~AsyncIrp() { IoFreeIrp(irp_); }
    AsyncIrp(const AsyncIrp&) = delete;
    AsyncIrp& operator=(const AsyncIrp&) = delete;

    NTSTATUS Send(PDEVICE_OBJECT device, ULONG code, PVOID argument1) {
        IoReuseIrp(irp_, STATUS_SUCCESS);
        KeClearEvent(&done_);
        completions_ = 0;
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp_);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = code;
        next->Parameters.Others.Argument1 = argument1;
        IoSetCompletionRoutine(irp_, &AsyncIrp::OnComplete, this, TRUE, TRUE, TRUE);
        return IoCallDriver(device, irp_);
    }
    NTSTATUS SendUrb(PDEVICE_OBJECT device, PURB urb) { return Send(device, IOCTL_INTERNAL_USB_SUBMIT_URB, urb); }

    // True when the completion routine ran within `timeout` on the clock.
    bool Wait(Ticks timeout) {
        LARGE_INTEGER t = Relative(timeout);
        return KeWaitForSingleObject(&done_, Executive, KernelMode, FALSE, &t) == STATUS_SUCCESS;
    }
    bool Wait() { return KeWaitForSingleObject(&done_, Executive, KernelMode, FALSE, nullptr) == STATUS_SUCCESS; }
    bool Completed() { return KeReadStateEvent(&done_) != 0; }

    PIRP Irp() { return irp_; }
    NTSTATUS Status() const { return status_; }
    KIRQL Irql() const { return irql_; }
    bool OnHostController() const { return onHostController_; }
    std::thread::id Thread() const { return thread_; }
    int Completions() const { return completions_.load(); }

private:
    static NTSTATUS OnComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
        auto* self = static_cast<AsyncIrp*>(context);
        self->status_ = irp->IoStatus.Status;
        self->irql_ = KeGetCurrentIrql();
        self->onHostController_ = qx::platform::IsHostControllerThread();
        self->thread_ = std::this_thread::get_id();
        ++self->completions_;
        KeSetEvent(&self->done_, IO_NO_INCREMENT, FALSE);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    PIRP irp_;
    KEVENT done_;
    NTSTATUS status_ = STATUS_PENDING;
    KIRQL irql_ = PASSIVE_LEVEL;
    bool onHostController_ = false;
    std::thread::id thread_;
    std::atomic<int> completions_{0};
};

struct Configuration {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    std::vector<USBD_PIPE_INFORMATION> pipes;
};

// Reads the configuration descriptor (first its 9-byte head, then wTotalLength), finds the
// interface and selects the configuration, as the driver does.
inline Configuration SelectConfiguration(PDEVICE_OBJECT device) {
    Configuration result;
    USB_CONFIGURATION_DESCRIPTOR head{};
    URB urb{};
    UsbBuildGetDescriptorRequest(&urb, sizeof(URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE, 0,
                                 0, &head, nullptr, sizeof(head), nullptr);
    result.status = SubmitUrb(device, &urb);
    if (!NT_SUCCESS(result.status)) return result;
    std::vector<uint8_t> full(head.wTotalLength);
    UsbBuildGetDescriptorRequest(&urb, sizeof(URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE, 0,
                                 0, full.data(), nullptr, static_cast<ULONG>(full.size()), nullptr);
    result.status = SubmitUrb(device, &urb);
    if (!NT_SUCCESS(result.status)) return result;
    auto* config = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(full.data());
    USBD_INTERFACE_LIST_ENTRY list[2] = {};
    list[0].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(config, config, -1, -1, -1, -1, -1);
    if (!list[0].InterfaceDescriptor) {
        result.status = STATUS_UNSUCCESSFUL;
        return result;
    }
    PURB select = USBD_CreateConfigurationRequestEx(config, list);
    if (!select) {
        result.status = STATUS_INSUFFICIENT_RESOURCES;
        return result;
    }
    result.status = SubmitUrb(device, select);
    if (NT_SUCCESS(result.status)) {
        PUSBD_PIPE_INFORMATION pipes = list[0].Interface->Pipes;
        result.pipes.assign(pipes, pipes + list[0].Interface->NumberOfPipes);
    }
    ExFreePool(select);
    return result;
}

inline USBD_PIPE_HANDLE PipeOf(const Configuration& config, UCHAR endpointAddress) {
    for (const auto& pipe : config.pipes) {
        if (pipe.EndpointAddress == endpointAddress) return pipe.PipeHandle;
    }
    return nullptr;
}

inline void BuildBulk(URB* urb, USBD_PIPE_HANDLE pipe, void* buffer, ULONG length, ULONG flags) {
    std::memset(static_cast<void*>(urb), 0, sizeof(*urb));
    UsbBuildInterruptOrBulkTransferRequest(urb, sizeof(URB_BULK_OR_INTERRUPT_TRANSFER), pipe, buffer, nullptr, length,
                                           flags, nullptr);
}

inline void BuildPipeRequest(URB* urb, USHORT function, USBD_PIPE_HANDLE pipe) {
    std::memset(static_cast<void*>(urb), 0, sizeof(*urb));
    urb->UrbHeader.Length = sizeof(URB_PIPE_REQUEST);
    urb->UrbHeader.Function = function;
    urb->UrbPipeRequest.PipeHandle = pipe;
}

using ::AssertRecorder;

}  // namespace qx::usbtest
