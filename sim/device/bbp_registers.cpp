#include "sim/device/bbp_registers.h"

#include "sim/device/register_hooks.h"
#include "sim/device/sim_usb_device.h"

namespace qx::sim {

void SimBbpRegisters::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (!WroteUpperHalf(offset, length, control_)) return;
    uint32_t command = device.ReadMac32(control_);
    if ((command & BUSY) == 0) return;
    const uint8_t id = static_cast<uint8_t>(command >> 8);
    {
        qx::platform::MutexLock lock(mutex_);
        if (command & READ) {
            command = (command & ~VALUE_MASK) | registers_[id];
        } else {
            registers_[id] = static_cast<uint8_t>(command & VALUE_MASK);
        }
        ++commands_;
    }
    device.WriteMac32(control_, command & ~BUSY);
}

uint8_t SimBbpRegisters::Register(uint8_t id) {
    qx::platform::MutexLock lock(mutex_);
    return registers_[id];
}

void SimBbpRegisters::SetRegister(uint8_t id, uint8_t value) {
    qx::platform::MutexLock lock(mutex_);
    registers_[id] = value;
}

uint64_t SimBbpRegisters::CommandCount() {
    qx::platform::MutexLock lock(mutex_);
    return commands_;
}

}  // namespace qx::sim
