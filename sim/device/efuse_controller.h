// The chip's eFuse controller over the device's eFuse image (SimUsbDevice::Efuse()).
//
// Control register (MAC 0x24 on the newer chips, 0x580 on the older ones): bits 0-5 result
// of a logical read, bits 6-7 mode (0 logical read, 1 physical read, 3 program), bits 16-25
// the byte address of a 16-byte block, bit 30 kick, bit 31 eFuse in use. A command runs when
// a write with the kick bit lands; the controller then clears the kick bit.
//
// Four data registers hold one 16-byte block: bytes 4k .. 4k + 3 in the register at
// base - 4k (base 0x34 or 0x59C), byte (i & 3) in bits 8 x (i & 3) upwards. A logical read
// on the newer chips answers in the same four registers in the other order: bytes 4k ..
// 4k + 3 at 0x28 + 4k.
//
// The image holds physical blocks of 16 bytes below the data size and one block-map byte per
// block from there up to the map end. A map byte names logical block L (bits 0-5) with two
// check bits: bit 6 set when bits 0-3 of L have an even number of ones, bit 7 when bits 2-5
// do. A logical read answers the physical block whose map byte is valid for the requested
// block, or 0x3F. Programming only sets bits.
#pragma once

#include <cstdint>

#include "platform/kernel/mutex.h"
#include "sim/device/chip_models.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

class SimEfuseController final : public DeviceBehaviour {
public:
    static constexpr uint16_t CONTROL_NEW = 0x0024;
    static constexpr uint16_t CONTROL_LEGACY = 0x0580;
    static constexpr uint16_t DATA_BASE_NEW = 0x0034;
    static constexpr uint16_t DATA_BASE_LEGACY = 0x059C;
    static constexpr uint16_t LOGICAL_DATA_NEW = 0x0028;
    static constexpr uint32_t RESULT_MASK = 0x3F;
    static constexpr uint8_t RESULT_NONE = 0x3F;
    static constexpr uint32_t KICK = 0x40000000u;
    static constexpr uint8_t MODE_LOGICAL_READ = 0;
    static constexpr uint8_t MODE_PHYSICAL_READ = 1;
    static constexpr uint8_t MODE_PROGRAM = 3;
    static constexpr uint16_t BLOCK_BYTES = 16;

    explicit SimEfuseController(const ChipModel& model);

    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    // The map byte the chip accepts for logical block L.
    static uint8_t MapByte(uint8_t logicalBlock);
    uint16_t ControlRegister() const { return control_; }
    uint16_t DataSize() const { return dataSize_; }
    uint16_t MapEnd() const { return mapEnd_; }
    uint16_t BlockCount() const { return static_cast<uint16_t>(mapEnd_ - dataSize_ + 1); }

    // Fault: programming of the data blocks has no effect (the block map still programs).
    void SetDataProgramBlocked(bool blocked);
    uint64_t ProgramCount();  // program commands carried out

private:
    uint8_t LogicalLookup(SimUsbDevice& device, uint8_t logicalBlock);

    const uint16_t control_;
    const uint16_t dataBase_;
    const bool logicalUpward_;
    const uint16_t dataSize_;
    const uint16_t mapEnd_;
    qx::platform::Mutex mutex_;
    bool dataProgramBlocked_ = false;
    uint64_t programs_ = 0;
};

}  // namespace qx::sim
