/*
 * Keeps the hang in the device's MAC status register and not in a member, so host reads and Hung()
 * see the same bits. Hang() sets them, and a control write with the reset bit clears them in
 * AfterMacWrite. The mutex guards the reset count and the log of control writes.
 */
#include "sim/device/mac_hang.h"

#include "sim/device/register_hooks.h"
#include "sim/device/sim_usb_device.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {

namespace {
constexpr uint32_t HANG_BITS = MAC_STATUS_HUNG | MAC_STATUS_HANG_TX | MAC_STATUS_HANG_RX;
}

void SimMacHang::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (!WroteUpperHalf(offset, length, MAC_REG_SYS_CTRL)) return;   // the whole value has landed
    const uint32_t control = device.ReadMac32(MAC_REG_SYS_CTRL);
    qx::platform::MutexLock lock(mutex_);
    writes_.push_back(control);
    if ((control & SYS_CTRL_MAC_RESET) == 0) return;
    const uint32_t status = device.ReadMac32(MAC_REG_MAC_STATUS);
    // A reset of a MAC with no hang bit set is logged but not counted.
    if ((status & HANG_BITS) != 0) ++resets_;
    device.WriteMac32(MAC_REG_MAC_STATUS, status & ~HANG_BITS);
}

void SimMacHang::Hang(SimUsbDevice& device, uint32_t causes) {
    device.WriteMac32(MAC_REG_MAC_STATUS, device.ReadMac32(MAC_REG_MAC_STATUS) | MAC_STATUS_HUNG | causes);
    qx::platform::MutexLock lock(mutex_);
    // Each hang starts a fresh log, while the reset count runs on across hangs.
    writes_.clear();
}

bool SimMacHang::Hung(SimUsbDevice& device) {
    const uint32_t status = device.ReadMac32(MAC_REG_MAC_STATUS);
    // Bit 29 needs a cause beside it: after Hang(device, 0) on a MAC without causes this is false,
    // yet a reset still counts.
    return (status & MAC_STATUS_HUNG) != 0 && (status & (MAC_STATUS_HANG_TX | MAC_STATUS_HANG_RX)) != 0;
}

uint32_t SimMacHang::ResetCount() {
    qx::platform::MutexLock lock(mutex_);
    return resets_;
}

std::vector<uint32_t> SimMacHang::ControlWritesSinceHang() {
    qx::platform::MutexLock lock(mutex_);
    return writes_;
}

}  // namespace qx::sim
