// Helpers of the vendor-request and USB-configuration tests: an adapter context wired to a
// lower device, lower devices with scripted descriptors or with a chosen way of handling a
// cancellation, and a tap that records the adapter's flags as each transfer arrives.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "driver/include/adapter.h"
#include "platform/kernel/wdm.h"
#include "platform/usb/usb.h"
#include "sim/device/sim_usb_device.h"

namespace usb_vendor_test {

using qx::platform::ClockNow;
using qx::platform::kTicksPerMs;
using qx::platform::kTicksPerSecond;
using qx::platform::Ticks;

// A zeroed adapter context whose USB requests go to `lower`.
inline std::unique_ptr<QXMPAdapter> MakeAdapter(PDEVICE_OBJECT lower) {
    auto pAd = std::unique_ptr<QXMPAdapter>(new QXMPAdapter{});
    AdapterLocksInitialize(&pAd->Locks);
    pAd->Usb.Device.LowerDeviceObject = lower;
    return pAd;
}

inline bool SamePool(const qx::platform::PoolUsage& a, const qx::platform::PoolUsage& b) {
    return a.bytes == b.bytes && a.allocations == b.allocations;
}

// Runs `body(i)` on `count` system threads and waits until all have ended.
inline void RunOnSystemThreads(int count, std::function<void(int)> body) {
    struct Start {
        std::function<void(int)>* body;
        int index;
        static void Run(PVOID context) {
            auto* start = static_cast<Start*>(context);
            (*start->body)(start->index);
        }
    };
    std::vector<Start> starts(count);
    std::vector<PVOID> threads;
    for (int i = 0; i < count; ++i) {
        starts[i] = Start{&body, i};
        HANDLE handle = nullptr;
        ASSERT_EQ(STATUS_SUCCESS, PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                                       &Start::Run, &starts[i]));
        PVOID thread = nullptr;
        ASSERT_EQ(STATUS_SUCCESS, ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &thread, nullptr));
        ZwClose(handle);
        threads.push_back(thread);
    }
    for (PVOID thread : threads) {
        KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(thread);
    }
}

// ---- Configuration descriptors ----
struct EndpointSpec {
    uint8_t address;
    uint16_t packet = 512;
    uint8_t attributes = USB_ENDPOINT_TYPE_BULK;
};

struct ConfigSpec {
    explicit ConfigSpec(std::vector<EndpointSpec> eps = {}) : endpoints(std::move(eps)) {}
    ConfigSpec& Interfaces(uint8_t count) {
        interfaces = count;
        return *this;
    }
    ConfigSpec& NumEndpoints(uint8_t count) {
        numEndpoints = count;
        return *this;
    }
    ConfigSpec& TotalLength(uint16_t length) {
        totalLength = length;
        return *this;
    }
    ConfigSpec& Type(uint8_t type) {
        descriptorType = type;
        return *this;
    }
    ConfigSpec& NoInterface() {
        withInterface = false;
        return *this;
    }

    std::vector<EndpointSpec> endpoints;
    uint8_t interfaces = 1;                 // bNumInterfaces
    std::optional<uint8_t> numEndpoints;    // bNumEndpoints of the interface (default: the count)
    std::optional<uint16_t> totalLength;    // wTotalLength (default: the real size)
    uint8_t descriptorType = USB_CONFIGURATION_DESCRIPTOR_TYPE;
    bool withInterface = true;
};

inline std::vector<uint8_t> BuildConfigDescriptor(const ConfigSpec& recipe) {
    std::vector<uint8_t> bytes{9, recipe.descriptorType, 0, 0, recipe.interfaces, 1, 0, USB_CONFIG_BUS_POWERED, 0xFA};
    if (recipe.withInterface) {
        const uint8_t count = recipe.numEndpoints.value_or(static_cast<uint8_t>(recipe.endpoints.size()));
        const uint8_t interface[9] = {9, USB_INTERFACE_DESCRIPTOR_TYPE, 0, 0, count, 0xFF, 0xFF, 0xFF, 0};
        bytes.insert(bytes.end(), interface, interface + 9);
        for (const EndpointSpec& ep : recipe.endpoints) {
            const uint8_t endpoint[7] = {7,
                                         USB_ENDPOINT_DESCRIPTOR_TYPE,
                                         ep.address,
                                         ep.attributes,
                                         static_cast<uint8_t>(ep.packet),
                                         static_cast<uint8_t>(ep.packet >> 8),
                                         0};
            bytes.insert(bytes.end(), endpoint, endpoint + 7);
        }
    }
    const uint16_t total = recipe.totalLength.value_or(static_cast<uint16_t>(bytes.size()));
    bytes[2] = static_cast<uint8_t>(total);
    bytes[3] = static_cast<uint8_t>(total >> 8);
    return bytes;
}

// A lower device answering from scripted descriptors, the way the USB stack would: the select
// fills the pipes from the endpoint descriptors that follow the interface, and fails when the
// interface announces more endpoints than follow it. Everything completes at once.
class ScriptedUsbDevice final : public qx::platform::LowerDevice {
public:
    struct PipeRequest {
        USHORT function;
        uint8_t endpoint;
    };

    ScriptedUsbDevice() {
        object_.StackSize = 1;
        object_.Lower = this;
        const USB_DEVICE_DESCRIPTOR descriptor{18, USB_DEVICE_DESCRIPTOR_TYPE, 0x0200, 0, 0, 0, 64, 0xFFFF, 0xC3E4,
                                               0x0100, 0, 0, 0, 1};
        deviceDescriptor.resize(sizeof(descriptor));
        std::memcpy(deviceDescriptor.data(), &descriptor, sizeof(descriptor));
    }

    PDEVICE_OBJECT Object() { return &object_; }
    void SetBcdUsb(uint16_t bcd) {
        deviceDescriptor[2] = static_cast<uint8_t>(bcd);
        deviceDescriptor[3] = static_cast<uint8_t>(bcd >> 8);
    }
    void SetProductId(uint16_t id) {
        deviceDescriptor[10] = static_cast<uint8_t>(id);
        deviceDescriptor[11] = static_cast<uint8_t>(id >> 8);
    }
    uint8_t EndpointOf(PVOID handle) const {
        for (size_t i = 0; i < handles_.size(); ++i) {
            if (handle == &handles_[i]) return addresses_[i];
        }
        return 0;
    }

    std::vector<uint8_t> deviceDescriptor;
    std::vector<uint8_t> configDescriptor;
    std::optional<uint32_t> deviceBytesSent;  // send fewer bytes than asked
    std::optional<uint32_t> configBytesSent;
    int configReads = 0;
    int selects = 0;
    std::vector<PipeRequest> pipeRequests;

    NTSTATUS DispatchInternalDeviceControl(DEVICE_OBJECT*, PIRP irp) override {
        PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
        NTSTATUS status = STATUS_NOT_SUPPORTED;
        if (location->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_USB_GET_PORT_STATUS) {
            *static_cast<ULONG*>(location->Parameters.Others.Argument1) = USBD_PORT_ENABLED | USBD_PORT_CONNECTED;
            status = STATUS_SUCCESS;
        } else if (location->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_USB_SUBMIT_URB) {
            status = HandleUrb(static_cast<PURB>(location->Parameters.Others.Argument1));
        }
        irp->IoStatus.Status = status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }

private:
    NTSTATUS Fail(PURB urb) {
        urb->UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
        return STATUS_INVALID_PARAMETER;
    }

    NTSTATUS HandleUrb(PURB urb) {
        urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
        switch (urb->UrbHeader.Function) {
            case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
                auto& request = urb->UrbControlDescriptorRequest;
                const std::vector<uint8_t>* source = nullptr;
                std::optional<uint32_t> limit;
                if (request.DescriptorType == USB_DEVICE_DESCRIPTOR_TYPE) {
                    source = &deviceDescriptor;
                    limit = deviceBytesSent;
                } else if (request.DescriptorType == USB_CONFIGURATION_DESCRIPTOR_TYPE) {
                    ++configReads;
                    source = &configDescriptor;
                    limit = configBytesSent;
                } else {
                    return Fail(urb);
                }
                uint32_t bytes = std::min<uint32_t>(request.TransferBufferLength, static_cast<uint32_t>(source->size()));
                if (limit) bytes = std::min(bytes, *limit);
                if (bytes) std::memcpy(request.TransferBuffer, source->data(), bytes);
                request.TransferBufferLength = bytes;
                return STATUS_SUCCESS;
            }
            case URB_FUNCTION_SELECT_CONFIGURATION: return Select(urb);
            case URB_FUNCTION_RESET_PIPE:
            case URB_FUNCTION_ABORT_PIPE:
                pipeRequests.push_back({urb->UrbHeader.Function, EndpointOf(urb->UrbPipeRequest.PipeHandle)});
                return STATUS_SUCCESS;
            default: return Fail(urb);
        }
    }

    NTSTATUS Select(PURB urb) {
        ++selects;
        PUSBD_INTERFACE_INFORMATION interface = &urb->UrbSelectConfiguration.Interface;
        std::vector<const uint8_t*> endpoints;
        const std::vector<uint8_t>& c = configDescriptor;
        size_t position = 0;
        bool inInterface = false;
        while (position + 2 <= c.size() && c[position] >= 2 && position + c[position] <= c.size()) {
            if (c[position + 1] == USB_INTERFACE_DESCRIPTOR_TYPE) {
                if (inInterface) break;
                inInterface = true;
            } else if (c[position + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE && inInterface && c[position] >= 7) {
                endpoints.push_back(&c[position]);
            }
            position += c[position];
        }
        if (interface->NumberOfPipes > endpoints.size()) return Fail(urb);
        handles_.assign(interface->NumberOfPipes, 0);
        addresses_.assign(interface->NumberOfPipes, 0);
        for (ULONG i = 0; i < interface->NumberOfPipes; ++i) {
            const uint8_t* ep = endpoints[i];
            USBD_PIPE_INFORMATION& pipe = interface->Pipes[i];
            pipe.EndpointAddress = ep[2];
            pipe.PipeType = static_cast<USBD_PIPE_TYPE>(ep[3] & USB_ENDPOINT_TYPE_MASK);
            pipe.MaximumPacketSize = static_cast<USHORT>(ep[4] | ep[5] << 8);
            pipe.PipeHandle = &handles_[i];
            addresses_[i] = ep[2];
        }
        return STATUS_SUCCESS;
    }

    DEVICE_OBJECT object_{};
    std::vector<int> handles_;
    std::vector<uint8_t> addresses_;
};

// A lower device that keeps every request until it is cancelled. Its cancel routine
// completes the IRP at once, on the cancelling thread (so the requester's completion routine
// runs inside the cancel call); with ignoreFirstCancel it lets the first cancellation pass.
class CancelOnlyDevice final : public qx::platform::LowerDevice {
public:
    explicit CancelOnlyDevice(bool ignoreFirstCancel) : ignoreFirstCancel_(ignoreFirstCancel) {
        object_.StackSize = 1;
        object_.Lower = this;
    }
    PDEVICE_OBJECT Object() { return &object_; }
    int CancelCalls() const { return cancelCalls_; }
    int Requests() const { return requests_; }

    NTSTATUS DispatchInternalDeviceControl(DEVICE_OBJECT*, PIRP irp) override {
        ++requests_;
        IoMarkIrpPending(irp);
        IoSetCancelRoutine(irp, &CancelOnlyDevice::Cancel);
        return STATUS_PENDING;
    }

private:
    static void Cancel(PDEVICE_OBJECT device, PIRP irp) {
        IoReleaseCancelSpinLock(irp->CancelIrql);
        auto* self = static_cast<CancelOnlyDevice*>(device->Lower);
        if (++self->cancelCalls_ == 1 && self->ignoreFirstCancel_) {
            IoSetCancelRoutine(irp, &CancelOnlyDevice::Cancel);
            return;
        }
        auto* urb = static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
        urb->UrbHeader.Status = USBD_STATUS_CANCELED;
        irp->IoStatus.Status = STATUS_CANCELLED;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }

    DEVICE_OBJECT object_{};
    bool ignoreFirstCancel_;
    int cancelCalls_ = 0;
    int requests_ = 0;
};

// Records the adapter's flags as each transfer reaches the device.
class FlagProbe final : public qx::sim::UsbTransferTap {
public:
    explicit FlagProbe(QXMPAdapter* pAd) : pAd_(pAd) {}
    void OnUsbTransfer(qx::sim::SimUsbDevice&, const qx::sim::UsbTransferEvent& event) override {
        if (event.type == 'S') seen.push_back(QXMPReadFlags(pAd_));
    }
    std::vector<ULONG> seen;

private:
    QXMPAdapter* pAd_;
};

}  // namespace usb_vendor_test
