// How the simulated device shows its requests to the transfer taps.
#include "sim/device/usb_transfer_tap.h"

#include <algorithm>

#include "driver/include/byte_order.h"
#include "sim/device/sim_usb_device.h"

namespace qx::sim {
namespace {

constexpr uint8_t kDirectionIn = 0x80;
constexpr uint8_t kSetConfiguration = 0x09;
constexpr uint8_t kClearFeature = 0x01;
constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kRecipientEndpoint = 0x02;

void PutSetup(UsbTransferEvent& event, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
              uint16_t length) {
    event.hasSetup = true;
    event.setup[0] = requestType;
    event.setup[1] = request;
    PutLe16(&event.setup[2], value);
    PutLe16(&event.setup[4], index);
    PutLe16(&event.setup[6], length);
}

// Gives null for an IRP that is not a URB submission, which makes the caller emit nothing. It
// reads the current stack location, so the IRP must not have been completed yet.
PURB UrbOfIrp(PIRP irp) {
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    if (location->MajorFunction != IRP_MJ_INTERNAL_DEVICE_CONTROL ||
        location->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB) {
        return nullptr;
    }
    return static_cast<PURB>(location->Parameters.Others.Argument1);
}

// Fills the data part: out data travel with the submission, in data with the completion.
void PutData(UsbTransferEvent& event, bool in, PVOID buffer, uint32_t length) {
    event.length = length;
    // True for out data on 'S' and in data on 'C'. The 'S' of an in transfer therefore reports the
    // length asked for but no data, as the buffer is not filled yet.
    if ((event.type == 'S') != in && buffer != nullptr && length > 0) {
        event.data = static_cast<const uint8_t*>(buffer);
        event.dataLength = length;
    }
}

}  // namespace

void SimUsbDevice::AddTransferTap(std::shared_ptr<UsbTransferTap> tap) {
    if (!tap) return;
    std::lock_guard<qx::platform::RecursiveMutex> guard(mutex_);  // nothing completes here
    taps_.push_back(tap);
    // OnAttach runs with the device lock held and the tap already in the list.
    tap->OnAttach(*this);
}

void SimUsbDevice::EmitTransferEvent(PIRP irp, char type) {
    if (taps_.empty()) return;
    PURB urb = UrbOfIrp(irp);
    if (!urb) return;
    UsbTransferEvent event;
    event.type = type;
    // The IRP's address pairs the two events. It can come round again once the request is
    // finished, so it is unique only among requests in flight.
    event.id = reinterpret_cast<uintptr_t>(irp);
    event.time = qx::platform::ClockNow();
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    event.systemTime = now.QuadPart;
    // Both statuses must be set in the IRP and URB before a 'C' is emitted.
    if (type == 'C') {
        event.irpStatus = irp->IoStatus.Status;
        event.usbStatus = urb->UrbHeader.Status;
    }

    switch (urb->UrbHeader.Function) {
        case URB_FUNCTION_VENDOR_DEVICE:
        case URB_FUNCTION_CLASS_DEVICE: {
            auto& request = urb->UrbControlVendorClassRequest;
            const bool in = (request.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
            event.endpoint = in ? kDirectionIn : 0;
            event.transferFlags = request.TransferFlags;
            // Bits 5-6 of bmRequestType tell class (0x20) from vendor (0x40); with the direction
            // bit, a vendor read with no reserved bits set gives 0xC0.
            const uint8_t base = urb->UrbHeader.Function == URB_FUNCTION_CLASS_DEVICE ? 0x20 : 0x40;
            if (type == 'S') {
                // wLength has 16 bits, so a longer buffer is clamped: a plain cast would turn
                // 0x10000 into 0.
                PutSetup(event, static_cast<uint8_t>(base | request.RequestTypeReservedBits | (in ? kDirectionIn : 0)),
                         request.Request, request.Value, request.Index,
                         static_cast<uint16_t>(std::min<ULONG>(request.TransferBufferLength, 0xFFFF)));
            }
            PutData(event, in, request.TransferBuffer, request.TransferBufferLength);
            break;
        }
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
            auto& request = urb->UrbControlDescriptorRequest;
            event.endpoint = kDirectionIn;
            event.transferFlags = USBD_TRANSFER_DIRECTION_IN;
            if (type == 'S') {
                // wValue holds the descriptor type in its high byte and the index in its low byte:
                // type 3, index 2 gives 0x0302.
                PutSetup(event, kDirectionIn, kGetDescriptor,
                         static_cast<uint16_t>(request.DescriptorType << 8 | request.Index), request.LanguageId,
                         static_cast<uint16_t>(std::min<ULONG>(request.TransferBufferLength, 0xFFFF)));
            }
            PutData(event, true, request.TransferBuffer, request.TransferBufferLength);
            break;
        }
        case URB_FUNCTION_SELECT_CONFIGURATION: {
            auto& request = urb->UrbSelectConfiguration;
            // A null descriptor asks to unconfigure the device, which on the wire is configuration
            // value 0.
            uint16_t value = request.ConfigurationDescriptor ? request.ConfigurationDescriptor->bConfigurationValue : 0;
            if (type == 'S') PutSetup(event, 0x00, kSetConfiguration, value, 0, 0);
            break;
        }
        case URB_FUNCTION_RESET_PIPE:
        case URB_FUNCTION_SYNC_RESET_PIPE:
        case URB_FUNCTION_SYNC_CLEAR_STALL: {
            // The three pipe requests look alike on the wire: CLEAR_FEATURE with feature 0,
            // endpoint halt, and the endpoint's address in wIndex, or 0 for an unknown handle.
            // event.endpoint stays 0, since the request travels on the control pipe.
            const Endpoint* endpoint = EndpointByHandle(urb->UrbPipeRequest.PipeHandle);
            if (type == 'S') PutSetup(event, kRecipientEndpoint, kClearFeature, 0, endpoint ? endpoint->address : 0, 0);
            break;
        }
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: {
            auto& request = urb->UrbBulkOrInterruptTransfer;
            const Endpoint* endpoint = EndpointByHandle(request.PipeHandle);
            event.transfer = UsbTransferType::BULK;
            // An unknown handle gives address 0, whose clear bit 7 makes PutData treat the
            // transfer as out.
            event.endpoint = endpoint ? endpoint->address : 0;
            event.transferFlags = request.TransferFlags;
            PutData(event, USB_ENDPOINT_DIRECTION_IN(event.endpoint), request.TransferBuffer,
                    request.TransferBufferLength);
            break;
        }
        default:
            return;  // a pipe abort, or something the device refuses: nothing on the wire
    }
    for (auto& tap : taps_) tap->OnUsbTransfer(*this, event);
}

}  // namespace qx::sim
