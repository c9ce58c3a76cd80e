// A device that leaves the bus while the host reads its configuration memory: at the first
// EEPROM read request (0x09), or the first eFuse read command (a write of the eFuse control
// register that sets the kick bit in a read mode), the device goes away
// (SimUsbDevice::LeaveBus). The request that triggered it is still answered; every later one
// fails as on a device pulled from its port.
#pragma once

#include <atomic>
#include <cstdint>

#include "sim/device/chip_models.h"
#include "sim/device/device_behaviour.h"
#include "sim/wire/usb_requests.h"

namespace qx::sim {

class ConfigReadDeparture final : public DeviceBehaviour {
public:

    explicit ConfigReadDeparture(const ChipModel& model);

    bool OnControlRequest(SimUsbDevice& device, const ControlSetup& setup, uint8_t* data, uint32_t& length,
                          USBD_STATUS& status) override;

    bool Departed() const { return departed_.load(); }

private:
    void Depart(SimUsbDevice& device);
    // TRUE when the host writes `upperHalf` (bits 16-31) into the control register and that
    // starts a read: the kick bit set, the mode (bits 6-7 as the register holds them) not program.
    bool StartsEfuseRead(SimUsbDevice& device, uint16_t upperHalf);

    const uint16_t efuseControl_;  // the eFuse control register of the chip's layout
    std::atomic<bool> departed_{false};
};

}  // namespace qx::sim
