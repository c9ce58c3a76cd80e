// A MAC that hangs: a test makes a state machine stick (MAC 0x10F4 bit 29 with bit 7 for
// transmission or bit 5 for reception); the MAC soft reset (a write of 0x1004 with bit 0
// set) clears those bits, and the MAC runs again once the transmit and receive enables
// are written back. Counts the resets and remembers the 0x1004 values written after a hang.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kernel/mutex.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

class SimMacHang final : public DeviceBehaviour {
public:
    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    // ---- fault injection ----
    // Sets bit 29 and `causes` (bit 7 and/or 5; other bits are kept as given) in 0x10F4.
    void Hang(SimUsbDevice& device, uint32_t causes);

    // ---- what happened ----
    bool Hung(SimUsbDevice& device);
    uint32_t ResetCount();
    // The 0x1004 values written since the last Hang().
    std::vector<uint32_t> ControlWritesSinceHang();

private:
    qx::platform::Mutex mutex_;
    uint32_t resets_ = 0;
    std::vector<uint32_t> writes_;
};

}  // namespace qx::sim
