// The fill level of the chip's receive queue as the host sees it: the upper byte of MAC
// 0x0438 counts frames that arrived and wait for a bulk-in transfer to carry them. A test
// sets the level (frames stuck in the chip) and the driver's receive-stall watchdog reads it.
// Attach it after the chip's own register behaviours, which own the lower bytes.
#pragma once

#include <cstdint>

#include "platform/kernel/mutex.h"
#include "sim/device/device_behaviour.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {

class SimRxQueueLevel final : public DeviceBehaviour {
public:

    static SimRxQueueLevel& Attach(SimUsbDevice& device);

    void BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    void SetFramesWaiting(uint8_t frames);
    uint64_t ReadCount();   // host reads of the register

private:
    SimRxQueueLevel() = default;
    qx::platform::Mutex mutex_;
    uint8_t frames_ = 0;
    uint64_t reads_ = 0;
};

}  // namespace qx::sim
