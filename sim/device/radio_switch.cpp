/*
 * Presents a simulated switch as one bit of a MAC register. The constructor picks register and bit
 * from the chip group, and SetOn only stores the state. The bit reaches the register in the read
 * hook, just ahead of each host read that overlaps it.
 */
#include "sim/device/radio_switch.h"

#include "sim/device/sim_usb_device.h"

namespace qx::sim {

SimRadioSwitch::SimRadioSwitch(ChipGroup group) {
    switch (group) {
        case ChipGroup::E1F6:
            register_ = 0x01C0;
            bit_ = 1u << 2;
            break;
        case ChipGroup::JX4X:
        case ChipGroup::E1A4:
            register_ = 0x0080;
            bit_ = 1u << 10;
            break;
        case ChipGroup::LEGACY:
        default:
            register_ = 0x0228;
            bit_ = 1u << 2;
            break;
    }
}

void SimRadioSwitch::BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (!(uint32_t(offset) < uint32_t(register_) + 4 && uint32_t(offset) + length > register_)) return;
    bool on;
    {
        qx::platform::MutexLock lock(mutex_);
        on = on_;
        ++reads_;
    }
    // Rewrites the whole word but changes only the switch bit. The state was copied out first, so
    // mutex_ is not held during device calls.
    const uint32_t value = device.ReadMac32(register_);
    device.WriteMac32(register_, on ? (value | bit_) : (value & ~bit_));
}

void SimRadioSwitch::SetOn(bool on) {
    qx::platform::MutexLock lock(mutex_);
    on_ = on;
}

bool SimRadioSwitch::On() {
    qx::platform::MutexLock lock(mutex_);
    return on_;
}

uint64_t SimRadioSwitch::ReadCount() {
    qx::platform::MutexLock lock(mutex_);
    return reads_;
}

}  // namespace qx::sim
