/*
 * Runs eFuse commands against the device's image when a register write leaves the kick bit set.
 * AfterMacWrite takes mode and block address from the control register, moves 16 bytes between the
 * image and the data registers, and writes the control word back without the kick. Logical reads
 * go through the block map, which LogicalLookup searches for the byte MapByte computes. The mutex
 * guards the programming fault and the command count.
 */
#include "sim/device/efuse_controller.h"

#include <bit>

#include "sim/device/register_hooks.h"
#include "sim/device/sim_usb_device.h"

namespace qx::sim {

namespace {

constexpr uint32_t kModeShift = 6;
constexpr uint32_t kAddressShift = 16;
constexpr uint32_t kBlockAddressMask = 0x3F0;

}  // namespace

SimEfuseController::SimEfuseController(const ChipModel& model)
    : control_(model.group == ChipGroup::LEGACY ? CONTROL_LEGACY : CONTROL_NEW),
      dataBase_(model.group == ChipGroup::LEGACY ? DATA_BASE_LEGACY : DATA_BASE_NEW),
      logicalUpward_(model.group != ChipGroup::LEGACY),
      dataSize_(model.efuseDataSize),
      mapEnd_(model.efuseMapEnd) {}

// Block 0 gives 0xC0 (both groups even), block 1 gives 0x81 and block 4 gives 0x04, since bit 2
// lies in both groups. An unprogrammed map byte of 0 therefore matches no block.
uint8_t SimEfuseController::MapByte(uint8_t logicalBlock) {
    const uint8_t l = logicalBlock & 0x3F;
    const bool lowEven = std::popcount(static_cast<unsigned>(l & 0x0F)) % 2 == 0;
    const bool highEven = std::popcount(static_cast<unsigned>((l >> 2) & 0x0F)) % 2 == 0;
    return static_cast<uint8_t>(l | (lowEven ? 0x40 : 0) | (highEven ? 0x80 : 0));
}

uint8_t SimEfuseController::LogicalLookup(SimUsbDevice& device, uint8_t logicalBlock) {
    const std::vector<uint8_t>& image = device.Efuse();
    const uint8_t wanted = MapByte(logicalBlock);
    // The lowest physical block wins when two map bytes name the same logical block.
    for (uint16_t block = 0; block < BlockCount(); ++block) {
        const size_t at = dataSize_ + block;
        if (at < image.size() && image[at] == wanted) return static_cast<uint8_t>(block);
    }
    return RESULT_NONE;
}

void SimEfuseController::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (!WroteUpperHalf(offset, length, control_)) return;
    uint32_t control = device.ReadMac32(control_);
    if ((control & KICK) == 0) return;

    const uint8_t mode = (control >> kModeShift) & 3;
    // Dropping the low four bits aligns the address to a block: 0x25 becomes 0x20.
    const uint16_t address = (control >> kAddressShift) & kBlockAddressMask;
    std::vector<uint8_t>& image = device.Efuse();
    auto dataAddress = [&](uint16_t i, bool upward) {
        // With base 0x34, byte 6 sits at 0x34 - 4 + 2 = 0x32 downward, but at 0x28 + 6 = 0x2E
        // upward.
        return static_cast<uint16_t>(upward ? LOGICAL_DATA_NEW + i : dataBase_ - (i & 0xC) + (i & 3));
    };
    auto loadBlock = [&](uint16_t start, bool upward) {
        // Bytes past the end of the image read as 0, the unprogrammed state.
        std::vector<uint8_t> block(BLOCK_BYTES, 0);
        for (uint16_t i = 0; i < BLOCK_BYTES; ++i) {
            if (start + i < image.size()) block[i] = image[start + i];
        }
        for (uint16_t i = 0; i < BLOCK_BYTES; ++i) device.WriteMacBytes(dataAddress(i, upward), {block[i]});
    };

    switch (mode) {
        case MODE_LOGICAL_READ: {
            device.RecordRegisterAccess({RegisterSpace::EFUSE, 0, address, BLOCK_BYTES * 8, false});
            const uint8_t found = LogicalLookup(device, static_cast<uint8_t>(address >> 4));
            // When the map has no match the data registers keep their contents, and only the
            // result field (0x3F) tells the reader.
            if (found != RESULT_NONE) loadBlock(static_cast<uint16_t>(found * BLOCK_BYTES), logicalUpward_);
            control = (control & ~RESULT_MASK) | found;
            break;
        }
        case MODE_PHYSICAL_READ:
            loadBlock(address, false);
            break;
        case MODE_PROGRAM: {
            device.RecordRegisterAccess({RegisterSpace::EFUSE, 0, address, BLOCK_BYTES * 8, true});
            qx::platform::MutexLock lock(mutex_);
            ++programs_;
            for (uint16_t i = 0; i < BLOCK_BYTES; ++i) {
                const size_t at = size_t(address) + i;
                if (at >= image.size()) continue;
                // Map bytes start at dataSize_, so under the fault a block can still be mapped
                // while its data stays unwritten.
                if (dataProgramBlocked_ && at < dataSize_) continue;
                // The OR can set bits but not clear them: 0x41 programmed with 0x06 becomes 0x47.
                image[at] |= device.ReadMacBytes(dataAddress(i, false), 1)[0];
            }
            break;
        }
        default:
            break;
    }
    // The kick is cleared for every mode, even one the switch does not handle, and the lookup
    // result goes out in the same write.
    device.WriteMac32(control_, control & ~KICK);
}

void SimEfuseController::SetDataProgramBlocked(bool blocked) {
    qx::platform::MutexLock lock(mutex_);
    dataProgramBlocked_ = blocked;
}

uint64_t SimEfuseController::ProgramCount() {
    qx::platform::MutexLock lock(mutex_);
    return programs_;
}

}  // namespace qx::sim
