// The MAC's receive statistic registers, cleared when read: MAC 0x1700 (low half FCS errors),
// 0x1704 (low half false CCA), 0x1708 (low half duplicates, high half frames dropped for want
// of a buffer). Events a test adds accumulate until the host reads the register; the read
// returns them and starts the count again from 0. Each half saturates at 0xFFFF.
#pragma once

#include <cstdint>

#include "platform/kernel/mutex.h"
#include "sim/device/device_behaviour.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {

class SimRxStatistics final : public DeviceBehaviour {
public:

    void BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    void AddFcsErrors(uint32_t n);
    void AddFalseCca(uint32_t n);
    void AddDuplicates(uint32_t n);
    void AddNoBufferDrops(uint32_t n);
    uint64_t ReadCount(uint16_t reg);   // host reads of the register

private:
    qx::platform::Mutex mutex_;
    uint32_t fcs_ = 0;
    uint32_t cca_ = 0;
    uint32_t duplicates_ = 0;
    uint32_t noBuffer_ = 0;
    uint64_t reads_[3] = {};
};

}  // namespace qx::sim
