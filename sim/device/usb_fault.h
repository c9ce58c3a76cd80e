// Faults a test can inject into the simulated USB device: which requests they hit and what
// happens to them.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/kernel/clock.h"
#include "platform/usb/urb.h"

namespace qx::sim {

struct UsbFault {
    enum class Target : uint8_t {
        CONTROL_REQUEST,  // vendor or class control transfers with `request` (and value/index if set)
        ENDPOINT,         // bulk transfers on the endpoint with address `endpoint`
        URB_FUNCTION,     // URBs of `function` (descriptor, select configuration, pipe requests)
        PORT_REQUEST,     // port requests with the control code `ioctl`
    };
    enum class Action : uint8_t {
        FAIL,   // completes at once with `status` (and `urbStatus` in the URB)
        STALL,  // never answers; only a cancellation (or an abort of its pipe) completes it
        DELAY,  // carried out and answered `delay` later on the clock
    };

    Target target = Target::CONTROL_REQUEST;
    uint8_t request = 0;
    std::optional<uint16_t> value;
    std::optional<uint16_t> index;
    uint8_t endpoint = 0;
    uint16_t function = 0;
    ULONG ioctl = 0;

    Action action = Action::FAIL;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    // URB status of a FAIL; 0 derives it from `status` (a stall for a plain failure, device
    // gone for the device-gone statuses, cancelled for STATUS_CANCELLED).
    USBD_STATUS urbStatus = 0;
    qx::platform::Ticks delay = 0;
    int count = 1;  // how many matching requests it hits; -1 = every one

    // Targets.
    static UsbFault ControlRequest(uint8_t request) {
        UsbFault f;
        f.target = Target::CONTROL_REQUEST;
        f.request = request;
        return f;
    }
    static UsbFault Endpoint(uint8_t endpointAddress) {
        UsbFault f;
        f.target = Target::ENDPOINT;
        f.endpoint = endpointAddress;
        return f;
    }
    static UsbFault Urb(uint16_t urbFunction) {
        UsbFault f;
        f.target = Target::URB_FUNCTION;
        f.function = urbFunction;
        return f;
    }
    static UsbFault PortRequest(ULONG ioControlCode) {
        UsbFault f;
        f.target = Target::PORT_REQUEST;
        f.ioctl = ioControlCode;
        return f;
    }

    // Narrowing of a control-request target.
    UsbFault& WithValue(uint16_t v) {
        value = v;
        return *this;
    }
    UsbFault& WithIndex(uint16_t i) {
        index = i;
        return *this;
    }

    // Actions.
    UsbFault& Fail(NTSTATUS irpStatus, USBD_STATUS usbStatus = 0) {
        action = Action::FAIL;
        status = irpStatus;
        urbStatus = usbStatus;
        return *this;
    }
    UsbFault& Stall() {
        action = Action::STALL;
        return *this;
    }
    UsbFault& Delay(qx::platform::Ticks ticks) {
        action = Action::DELAY;
        delay = ticks;
        return *this;
    }

    // How often.
    UsbFault& Once() {
        count = 1;
        return *this;
    }
    UsbFault& Times(int n) {
        count = n;
        return *this;
    }
    UsbFault& Always() {
        count = -1;
        return *this;
    }
};

}  // namespace qx::sim
