// The hardware radio switch of the board, as a GPIO input bit the host can read: MAC 0x01C0
// bit 2 on the E1F6 class, MAC 0x0080 bit 10 on the Jx4x chips and E1A4, MAC 0x0228 bit 2 on
// the older chips; set while the switch is on. A test flips the switch with SetOn.
#pragma once

#include <cstdint>

#include "platform/kernel/mutex.h"
#include "sim/device/chip_models.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

class SimRadioSwitch final : public DeviceBehaviour {
public:
    explicit SimRadioSwitch(ChipGroup group);

    void BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    void SetOn(bool on);
    bool On();
    uint16_t Register() const { return register_; }
    uint32_t Bit() const { return bit_; }
    uint64_t ReadCount();   // host reads of the switch register

private:
    uint16_t register_;
    uint32_t bit_;
    qx::platform::Mutex mutex_;
    bool on_ = true;
    uint64_t reads_ = 0;
};

}  // namespace qx::sim
