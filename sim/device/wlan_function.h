// The WLAN function power of the E1xx chips: MAC 0x0020 bits 22 and 23 read set once the
// function's power is up (always, unless a test holds it down), and the host's writes of the
// function control register (MAC 0x0080, bit 0 enable, bit 1 ready) are recorded.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kernel/mutex.h"
#include "sim/device/device_behaviour.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {

class SimWlanFunction final : public DeviceBehaviour {
public:
    static constexpr uint32_t CONTROL_BITS = 0xF;

    void BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) override;
    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    void SetPowerReady(bool ready);
    // Bits 0-3 of the control register after each host write that reached its low half.
    std::vector<uint32_t> ControlWrites();

private:
    qx::platform::Mutex mutex_;
    bool ready_ = true;
    std::vector<uint32_t> controlWrites_;
};

}  // namespace qx::sim
