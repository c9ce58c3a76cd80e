// The transmit gate: MAC 0x1328 bits 0-3 switch the power amplifiers on; while all four are
// clear nothing the host hands over goes on the air (the air link asks Open and counts what
// it holds back). The device sets the four bits at power-up. The gate keeps the times it
// closed and opened, for the timeline.
//
// Thread-safe: the hooks run under the device lock, the timeline asks from another thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/mutex.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

class SimTxPaGate final : public DeviceBehaviour {
public:
    // Sets bits 0-3 of MAC 0x1328.
    explicit SimTxPaGate(SimUsbDevice& device);

    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    bool Open();
    // True when the gate was closed at any moment of (from, to].
    bool ClosedDuring(qx::platform::Ticks from, qx::platform::Ticks to);
    // Frame records held back while it was closed.
    void CountHeld(uint64_t records);
    uint64_t Held();

private:
    struct Change {
        qx::platform::Ticks at;
        bool open;
    };
    qx::platform::Mutex mutex_;
    bool open_ = true;
    std::vector<Change> changes_;
    uint64_t held_ = 0;
};

}  // namespace qx::sim
