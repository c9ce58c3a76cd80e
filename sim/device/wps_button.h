// The board's WPS push button, as a GPIO input the host reads: MAC 0x0080 bit 10 on E1A4
// (the pin the radio switch uses too), MAC 0x00C0 bit 9 on the Jx4x chips, MAC 0x01C0 bit 11
// on the E1F6 class, and MAC 0x0228 bit 3 on the older chips (bit 2, the radio-switch input,
// on boards that wire the button there). The bit reads clear while the button is down.
// Until a test or qxsim first presses or releases it the button leaves the register alone,
// so tests that write the GPIO word themselves keep working.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/kernel/mutex.h"
#include "sim/device/chip_models.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

class SimWpsButton final : public DeviceBehaviour {
public:
    explicit SimWpsButton(ChipGroup group);

    void BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    void Press();
    void Release();
    // Older chips: the button is wired to the radio-switch input (bit 2) instead of bit 3.
    void WireToRadioInput();
    bool Pressed();
    uint16_t Register() const { return register_; }
    uint32_t Bit();
    uint64_t ReadCount();  // host reads of the button register

private:
    ChipGroup group_;
    uint16_t register_;
    uint32_t bit_;
    qx::platform::Mutex mutex_;
    std::optional<bool> pressed_;  // nullopt: never driven
    uint64_t reads_ = 0;
};

}  // namespace qx::sim
