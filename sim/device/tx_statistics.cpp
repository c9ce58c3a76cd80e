/*
 * Frame results pile up in 32-bit counters, and a host read of either register moves that
 * register's counters into the device's register image and zeroes them before the read is served,
 * leaving the other register's counts running.
 */
#include "sim/device/tx_statistics.h"

#include <algorithm>

#include "sim/device/register_hooks.h"
#include "sim/device/sim_usb_device.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {
namespace {

uint32_t Half(uint32_t count) { return std::min<uint32_t>(count, 0xFFFF); }

// Tests before adding, because the unsigned sum would wrap to a small number.
uint32_t Add(uint32_t count, uint32_t n) { return count > UINT32_MAX - n ? UINT32_MAX : count + n; }

}  // namespace

void SimTxStatistics::BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (TouchesRegister(offset, length, MAC_REG_TX_STA_CNT0)) {
        uint32_t value;
        {
            qx::platform::MutexLock lock(mutex_);
            ++reads_[0];
            value = Half(fail_);
            fail_ = 0;
        }
        device.WriteMac32(MAC_REG_TX_STA_CNT0, value);
    }
    if (TouchesRegister(offset, length, MAC_REG_TX_STA_CNT1)) {
        uint32_t value;
        {
            qx::platform::MutexLock lock(mutex_);
            ++reads_[1];
            // Three deliveries with two retries read as 0x00020003.
            value = Half(success_) | Half(retry_) << 16;
            success_ = 0;
            retry_ = 0;
        }
        device.WriteMac32(MAC_REG_TX_STA_CNT1, value);
    }
}

void SimTxStatistics::CountFrame(uint32_t tries, bool delivered) {
    // With no tries, tries - 1 would wrap to 0xFFFFFFFF and pin the retry count at its maximum.
    if (tries == 0) return;
    qx::platform::MutexLock lock(mutex_);
    retry_ = Add(retry_, tries - 1);
    if (delivered)
        success_ = Add(success_, 1);
    else
        fail_ = Add(fail_, 1);
}

uint64_t SimTxStatistics::ReadCount(uint16_t reg) {
    qx::platform::MutexLock lock(mutex_);
    return reg == MAC_REG_TX_STA_CNT0 ? reads_[0] : reg == MAC_REG_TX_STA_CNT1 ? reads_[1] : 0;
}

}  // namespace qx::sim
