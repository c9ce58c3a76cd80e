// The baseband register file of the chip, reached through its BBP control register (MAC
// 0x7028 on the older chips, 0x101C on E1A4): bits 0-7 value, 8-15 register id, bit 16
// read, bit 17 busy. A write command stores its value when it lands; every command then
// stays busy for a few host reads of the control register (SetBusyReads; default
// BusyCountdown::DEFAULT_READS), and a read command places the register's value in bits 0-7
// only when its busy bit clears. The register id stays in bits 8-15.
#pragma once

#include <array>
#include <cstdint>
#include "platform/kernel/mutex.h"

#include "sim/device/busy_countdown.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

class SimBbpRegisters final : public DeviceBehaviour {
public:
    static constexpr uint16_t CONTROL_LEGACY = 0x7028;
    static constexpr uint16_t CONTROL_E1A4 = 0x101C;
    static constexpr uint32_t VALUE_MASK = 0x000000FF;
    static constexpr uint32_t READ = 0x00010000;
    static constexpr uint32_t BUSY = 0x00020000;

    explicit SimBbpRegisters(uint16_t control) : control_(control) {}

    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;
    void BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    // Host reads a command stays busy for (BusyCountdown::NEVER: the chip never finishes).
    void SetBusyReads(int reads);

    uint16_t ControlRegister() const { return control_; }
    uint8_t Register(uint8_t id);
    void SetRegister(uint8_t id, uint8_t value);
    uint64_t CommandCount();  // commands carried out (writes when they land, reads when done)
    uint64_t ControlReads();  // host reads of the control register

private:
    void Finish(SimUsbDevice& device);

    const uint16_t control_;
    qx::platform::Mutex mutex_;
    std::array<uint8_t, 256> registers_{};
    BusyCountdown busy_;
    uint64_t commands_ = 0;
    uint64_t controlReads_ = 0;
};

}  // namespace qx::sim
