// Extension points of the simulated USB device: the behaviours of registers, the MCU, the
// firmware loaders and the bulk pipes plug in here. Hooks run with the device locked, on
// whichever thread drives the device (the submitter, or the host-controller thread for
// delayed requests), at up to dispatch level: they must not block. They may call the
// device's own accessors (the device lock is recursive) and queue bulk-in data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/usb/urb.h"

namespace qx::sim {

class SimUsbDevice;

// The setup stage of a control transfer as the device sees it.
struct ControlSetup {
    uint8_t requestType;  // bmRequestType
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint32_t length;      // data stage bytes (the host's buffer size for device-to-host)
    bool In() const { return (requestType & 0x80) != 0; }
};

enum class PortEvent : uint8_t { RESET, CYCLE };

class DeviceBehaviour {
public:
    virtual ~DeviceBehaviour() = default;

    // A vendor or class control transfer, before the device's own handling. Return true when
    // handled: `status` is the USB result and, for device-to-host, `length` the bytes placed
    // in `data`. Returning false lets the next behaviour or the device handle it.
    virtual bool OnControlRequest(SimUsbDevice& device, const ControlSetup& setup, uint8_t* data,
                                  uint32_t& length, USBD_STATUS& status) {
        return false;
    }
    // Register space accesses by the host (MAC space: requests 0x02, 0x06, 0x07, 0x22; Ext1:
    // 0x42, 0x46, 0x47). Reads: before the bytes are copied out. Writes: after they landed.
    virtual void BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) {}
    virtual void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {}
    virtual void BeforeExt1Read(SimUsbDevice& device, uint16_t offset, uint32_t length) {}
    virtual void AfterExt1Write(SimUsbDevice& device, uint16_t offset, uint32_t length) {}
    // A bulk-out transfer arrived. Return true when consumed; otherwise it is recorded.
    virtual bool OnBulkOut(SimUsbDevice& device, uint8_t endpoint, const uint8_t* data, size_t length) {
        return false;
    }
    virtual void OnPortEvent(SimUsbDevice& device, PortEvent event) {}
};

}  // namespace qx::sim
