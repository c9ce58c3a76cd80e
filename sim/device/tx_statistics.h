// The MAC's transmit statistic registers, cleared when read: MAC 0x170C (low half: frames
// given up after their last try) and 0x1710 (low half: frames acknowledged, or sent when
// they expect no acknowledgement; high half: retries, every try after a frame's first).
// So success + retry + fail is the number of tries, and retry + fail the failed ones. The
// counts accumulate until the host reads the register; the read returns them and starts
// again from 0. Each half saturates at 0xFFFF; the high half of 0x170C stays 0.
#pragma once

#include <cstdint>

#include "platform/kernel/mutex.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

class SimTxStatistics final : public DeviceBehaviour {
public:
    void BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    // One frame's fate: its tries (1 + retries) and whether it got through.
    void CountFrame(uint32_t tries, bool delivered);
    uint64_t ReadCount(uint16_t reg);  // host reads of 0x170C or 0x1710

private:
    qx::platform::Mutex mutex_;
    uint32_t success_ = 0;
    uint32_t retry_ = 0;
    uint32_t fail_ = 0;
    uint64_t reads_[2] = {};
};

}  // namespace qx::sim
