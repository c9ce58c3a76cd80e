// Observers of the simulated device's USB traffic. A tap sees every transfer twice: when the
// request reaches the device ('S', submitted) and when the device finishes it ('C', completed,
// also after a cancellation or a failure). Standard requests the USB stack turns into control
// transfers (descriptors, select configuration, pipe reset) appear as such; a pipe abort and
// the port requests carry no transfer and are not shown.
#pragma once

#include <cstdint>

#include "platform/kernel/clock.h"
#include "platform/kernel/nt_types.h"

namespace qx::sim {

class SimUsbDevice;

enum class UsbTransferType : uint8_t { CONTROL, BULK };

struct UsbTransferEvent {
    char type = 'S';                 // 'S' submitted, 'C' completed
    uint64_t id = 0;                 // the same for both events of one request
    UsbTransferType transfer = UsbTransferType::CONTROL;
    uint8_t endpoint = 0;            // endpoint address; bit 7: device to host (control too)
    bool hasSetup = false;           // 'S' of a control transfer
    uint8_t setup[8] = {};           // bmRequestType, bRequest, wValue, wIndex, wLength (LE)
    uint32_t length = 0;             // 'S': bytes asked for or sent; 'C': bytes transferred
    const uint8_t* data = nullptr;   // payload carried by this event (out on 'S', in on 'C')
    uint32_t dataLength = 0;
    NTSTATUS irpStatus = 0;          // 'C': the IRP's status
    int32_t usbStatus = 0;           // 'C': the URB's USB status
    uint32_t transferFlags = 0;      // the URB's transfer flags
    qx::platform::Ticks time = 0;    // ClockNow() of the event
    int64_t systemTime = 0;          // KeQuerySystemTime() of the event (100 ns since 1601)
};

class UsbTransferTap {
public:
    virtual ~UsbTransferTap() = default;
    // The device the tap was added to (in the order of adding).
    virtual void OnAttach(SimUsbDevice& device) {}
    // Runs with the device locked, on the thread that drives the device, up to dispatch
    // level: it must not wait on platform objects. `data` is valid during the call only.
    virtual void OnUsbTransfer(SimUsbDevice& device, const UsbTransferEvent& event) = 0;
};

}  // namespace qx::sim
