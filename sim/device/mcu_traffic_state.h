// What the older chips' firmware was told of the adapter's traffic: every mailbox command
// 0x90 (argument 0 = 1, argument 1 the state: 0 idle, 1 idle in the alternate mode, 2 busy),
// with the virtual time the host posted it. Attached after the mailbox, whose word it reads.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/mutex.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

class SimUsbDevice;

struct McuTrafficState {
    qx::platform::Ticks at = 0;
    uint8_t state = 0;
};

class SimMcuTrafficState final : public DeviceBehaviour {
public:
    static constexpr uint8_t TRAFFIC_STATE_COMMAND = 0x90;

    // Creates the log and adds it to the device; the device owns it.
    static SimMcuTrafficState& Attach(SimUsbDevice& device);

    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    std::vector<McuTrafficState> States();
    // The state last posted at or before `at` (none before the first).
    std::optional<uint8_t> StateAt(qx::platform::Ticks at);

private:
    SimMcuTrafficState() = default;

    qx::platform::Mutex mutex_;
    std::vector<McuTrafficState> states_;
};

}  // namespace qx::sim
