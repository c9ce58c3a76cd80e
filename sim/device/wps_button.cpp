/*
 * Presents a push button as one bit of a MAC register whose address and bit position depend on the
 * chip group. Press and Release only store the state; BeforeMacRead puts it into the register just
 * before the host's read takes place.
 */
#include "sim/device/wps_button.h"

#include "sim/device/sim_usb_device.h"

namespace qx::sim {

namespace {
constexpr uint32_t LEGACY_BUTTON_BIT = 1u << 3;
constexpr uint32_t LEGACY_RADIO_INPUT_BIT = 1u << 2;
}  // namespace

SimWpsButton::SimWpsButton(ChipGroup group) : group_(group) {
    switch (group) {
        case ChipGroup::E1A4:
            register_ = 0x0080;
            bit_ = 1u << 10;
            break;
        case ChipGroup::JX4X:
            register_ = 0x00C0;
            bit_ = 1u << 9;
            break;
        case ChipGroup::E1F6:
            register_ = 0x01C0;
            bit_ = 1u << 11;
            break;
        case ChipGroup::LEGACY:
        default:
            register_ = 0x0228;
            bit_ = LEGACY_BUTTON_BIT;
            break;
    }
}

void SimWpsButton::BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    // Any overlap counts: with the register at 0x0080, a 2-byte read at 0x0082 matches and one at
    // 0x0084 does not.
    if (!(uint32_t(offset) < uint32_t(register_) + 4 && uint32_t(offset) + length > register_)) return;
    std::optional<bool> pressed;
    uint32_t bit;
    {
        qx::platform::MutexLock lock(mutex_);
        ++reads_;
        pressed = pressed_;
        bit = bit_;
    }
    // Until the first Press or Release the register keeps its own value, though the read was
    // counted.
    if (!pressed) return;
    const uint32_t value = device.ReadMac32(register_);
    // The button is active low: pressed clears the bit, released sets it.
    device.WriteMac32(register_, *pressed ? (value & ~bit) : (value | bit));
}

void SimWpsButton::Press() {
    qx::platform::MutexLock lock(mutex_);
    pressed_ = true;
}

void SimWpsButton::Release() {
    qx::platform::MutexLock lock(mutex_);
    pressed_ = false;
}

void SimWpsButton::WireToRadioInput() {
    qx::platform::MutexLock lock(mutex_);
    // Groups other than LEGACY keep the bit chosen in the constructor.
    if (group_ == ChipGroup::LEGACY) bit_ = LEGACY_RADIO_INPUT_BIT;
}

bool SimWpsButton::Pressed() {
    qx::platform::MutexLock lock(mutex_);
    return pressed_.value_or(false);
}

uint32_t SimWpsButton::Bit() {
    qx::platform::MutexLock lock(mutex_);
    return bit_;
}

uint64_t SimWpsButton::ReadCount() {
    qx::platform::MutexLock lock(mutex_);
    return reads_;
}

}  // namespace qx::sim
