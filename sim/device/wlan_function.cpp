/*
 * Keeps the power-ready bits current by rewriting them in the chip configuration register just
 * before a read, and logs the control bits after each write that covers the control register's
 * first byte.
 */
#include "sim/device/wlan_function.h"

#include "sim/device/register_hooks.h"
#include "sim/device/sim_usb_device.h"

namespace qx::sim {

void SimWlanFunction::BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    // An overlap test: a read that touches even one of the register's four bytes refreshes it.
    if (!(uint32_t(offset) < MAC_REG_CHIP_CONFIG_E1XX + 4u && uint32_t(offset) + length > MAC_REG_CHIP_CONFIG_E1XX)) return;
    bool ready;
    {
        qx::platform::MutexLock lock(mutex_);
        ready = ready_;
    }
    const uint32_t value = device.ReadMac32(MAC_REG_CHIP_CONFIG_E1XX);
    device.WriteMac32(MAC_REG_CHIP_CONFIG_E1XX, ready ? (value | WLAN_READY_BITS) : (value & ~WLAN_READY_BITS));
}

void SimWlanFunction::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    // The control bits sit in the low half.
    if (!CoversByte(offset, length, MAC_REG_WLAN_FUNC_CTRL)) return;
    qx::platform::MutexLock lock(mutex_);
    // Taken from the register after the write, so a one-byte write still records all four control
    // bits.
    controlWrites_.push_back(device.ReadMac32(MAC_REG_WLAN_FUNC_CTRL) & CONTROL_BITS);
}

void SimWlanFunction::SetPowerReady(bool ready) {
    qx::platform::MutexLock lock(mutex_);
    ready_ = ready;
}

std::vector<uint32_t> SimWlanFunction::ControlWrites() {
    qx::platform::MutexLock lock(mutex_);
    return controlWrites_;
}

}  // namespace qx::sim
