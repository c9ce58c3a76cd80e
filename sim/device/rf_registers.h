// The RF register paths of the chip:
// - RfControlRegister (MAC 0x500) in the layout of the chip: a command with its busy bit set
//   and the write bit set stores its data byte when it lands; every command then stays busy
//   for a few host reads of 0x500 (SetBusyReads; default BusyCountdown::DEFAULT_READS), and
//   a read command (write bit clear) places the register's value in bits 0-7 only when its
//   busy bit clears. The register and bank fields stay as written.
// - the indirect RF registers of the E1F6 class (0x524 value, 0x528 command, 0x52C result):
//   a command is carried out when it lands, and its busy bit (13) reads clear.
// - the serial RF register of the older chips (0x1020): each word written is taken at once
//   (bit 31, "still going out", reads clear) and recorded.
#pragma once

#include <cstdint>
#include <map>
#include "platform/kernel/mutex.h"
#include <utility>
#include <vector>

#include "sim/device/busy_countdown.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

struct SimRfLayout {
    const char* name;
    uint8_t registerShift;
    uint8_t registerMask;
    uint8_t bankShift;
    uint8_t bankMask;  // 0: no bank field
    uint32_t writeBit;
    uint32_t busyBit;
};
extern const SimRfLayout SIM_RF_LAYOUT_LEGACY_5BIT;
extern const SimRfLayout SIM_RF_LAYOUT_LEGACY_6BIT;
extern const SimRfLayout SIM_RF_LAYOUT_E1A4;
extern const SimRfLayout SIM_RF_LAYOUT_JX4X;

class SimRfControl final : public DeviceBehaviour {
public:
    static constexpr uint16_t CONTROL = 0x0500;

    explicit SimRfControl(const SimRfLayout& layout) : layout_(layout) {}

    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;
    void BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    // Host reads a command stays busy for (BusyCountdown::NEVER: the chip never finishes).
    void SetBusyReads(int reads);

    const SimRfLayout& Layout() const { return layout_; }
    uint8_t Register(uint8_t bank, uint8_t reg);
    void SetRegister(uint8_t bank, uint8_t reg, uint8_t value);
    uint64_t WriteCount();    // write commands carried out
    uint64_t ControlReads();  // host reads of 0x500

private:
    std::pair<uint8_t, uint8_t> AddressOf(uint32_t command) const;  // {bank, register}
    void Finish(SimUsbDevice& device);

    const SimRfLayout& layout_;
    qx::platform::Mutex mutex_;
    std::map<std::pair<uint8_t, uint8_t>, uint8_t> registers_;
    BusyCountdown busy_;
    uint64_t writes_ = 0;
    uint64_t controlReads_ = 0;
};

class SimIndirectRf final : public DeviceBehaviour {
public:
    static constexpr uint16_t VALUE = 0x0524;
    static constexpr uint16_t COMMAND = 0x0528;
    static constexpr uint16_t RESULT = 0x052C;
    static constexpr uint32_t REGISTER_MASK = 0x00000FFF;
    static constexpr uint32_t WRITE = 0x00001000;
    static constexpr uint32_t BUSY = 0x00002000;
    static constexpr uint32_t PATH = 0x00010000;

    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    uint32_t Register(uint8_t path, uint16_t reg);
    void SetRegister(uint8_t path, uint16_t reg, uint32_t value);

private:
    qx::platform::Mutex mutex_;
    std::map<std::pair<uint8_t, uint16_t>, uint32_t> registers_;
};

class SimSerialRf final : public DeviceBehaviour {
public:
    static constexpr uint16_t SERIAL = 0x1020;
    static constexpr uint32_t BUSY = 0x80000000u;

    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    std::vector<uint32_t> Words();  // every word taken, in order

private:
    qx::platform::Mutex mutex_;
    std::vector<uint32_t> words_;
};

}  // namespace qx::sim
