/*
 * Keeps receive event counts under a mutex until the host reads the register that reports them.
 * Just before such a read the pending count is stored in the device's register memory and reset,
 * so the read that follows picks it up.
 */
#include "sim/device/rx_statistics.h"

#include <algorithm>

#include "sim/device/sim_usb_device.h"

namespace qx::sim {
namespace {

uint32_t Half(uint32_t count) { return std::min<uint32_t>(count, 0xFFFF); }

}  // namespace

void SimRxStatistics::BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    const uint16_t regs[3] = {MAC_REG_RX_STA_CNT0, MAC_REG_RX_STA_CNT1, MAC_REG_RX_STA_CNT2};
    for (int i = 0; i < 3; ++i) {
        const uint16_t reg = regs[i];
        // Tests for overlap, not equality: 4 bytes read at 0x1702 touch both 0x1700 and 0x1704, so
        // both are refreshed and cleared.
        if (!(uint32_t(offset) < uint32_t(reg) + 4 && uint32_t(offset) + length > reg)) continue;
        uint32_t value;
        {
            qx::platform::MutexLock lock(mutex_);
            ++reads_[i];
            if (reg == MAC_REG_RX_STA_CNT0) {
                value = Half(fcs_);
                fcs_ = 0;
            } else if (reg == MAC_REG_RX_STA_CNT1) {
                value = Half(cca_);
                cca_ = 0;
            } else {
                // 5 duplicates and 2 drops give 0x00020005. A count above 0xFFFF is cleared whole,
                // so its excess is lost.
                value = Half(duplicates_) | Half(noBuffer_) << 16;
                duplicates_ = 0;
                noBuffer_ = 0;
            }
        }
        // Runs after mutex_ is released, because WriteMac32 takes the device lock.
        device.WriteMac32(reg, value);
    }
}

void SimRxStatistics::AddFcsErrors(uint32_t n) {
    qx::platform::MutexLock lock(mutex_);
    fcs_ += n;
}

void SimRxStatistics::AddFalseCca(uint32_t n) {
    qx::platform::MutexLock lock(mutex_);
    cca_ += n;
}

void SimRxStatistics::AddDuplicates(uint32_t n) {
    qx::platform::MutexLock lock(mutex_);
    duplicates_ += n;
}

void SimRxStatistics::AddNoBufferDrops(uint32_t n) {
    qx::platform::MutexLock lock(mutex_);
    noBuffer_ += n;
}

uint64_t SimRxStatistics::ReadCount(uint16_t reg) {
    qx::platform::MutexLock lock(mutex_);
    return reg == MAC_REG_RX_STA_CNT0 ? reads_[0] : reg == MAC_REG_RX_STA_CNT1 ? reads_[1] : reg == MAC_REG_RX_STA_CNT2 ? reads_[2] : 0;
}

}  // namespace qx::sim
