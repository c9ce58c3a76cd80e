#include "sim/device/wlan_function.h"

#include "sim/device/sim_usb_device.h"

namespace qx::sim {

void SimWlanFunction::BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (!(uint32_t(offset) < READY_REGISTER + 4u && uint32_t(offset) + length > READY_REGISTER)) return;
    bool ready;
    {
        qx::platform::MutexLock lock(mutex_);
        ready = ready_;
    }
    const uint32_t value = device.ReadMac32(READY_REGISTER);
    device.WriteMac32(READY_REGISTER, ready ? (value | READY_BITS) : (value & ~READY_BITS));
}

void SimWlanFunction::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    // The control bits sit in the low half.
    if (!(uint32_t(offset) <= CONTROL_REGISTER && uint32_t(offset) + length > CONTROL_REGISTER)) return;
    qx::platform::MutexLock lock(mutex_);
    controlWrites_.push_back(device.ReadMac32(CONTROL_REGISTER) & CONTROL_BITS);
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
