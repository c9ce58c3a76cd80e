// The full receive DC-offset calibration of E1B3/E1D9: a write of the calibration control
// register with its busy bit set starts it, and the bit reads set until the calibration's
// run time has passed on the device's clock; then the device clears it. The run time is the
// model's own (settable by tests; NEVER keeps the bit set). A finished calibration takes the
// DC offset off the receiver (sim/device/rx_impairments.h).
#pragma once

#include <cstdint>

#include "platform/kernel/clock.h"
#include "platform/kernel/mutex.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

class SimFullDcoc final : public DeviceBehaviour {
public:
    static constexpr int64_t DEFAULT_RUN_US = 1200;
    static constexpr int64_t NEVER = -1;

    void SetRunUs(int64_t us);
    // Calibrations started so far.
    uint32_t Runs();

    void BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) override;
    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

private:
    qx::platform::Mutex mutex_;
    int64_t runUs_ = DEFAULT_RUN_US;
    bool running_ = false;
    qx::platform::Ticks due_ = 0;
    uint32_t runs_ = 0;
};

}  // namespace qx::sim
