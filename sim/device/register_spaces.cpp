#include "sim/device/register_spaces.h"

#include <array>

#include "sim/device/chip_registers.h"
#include "sim/device/rf_registers.h"
#include "sim/device/sim_usb_device.h"
#include "sim/wire/bbp_registers.h"

namespace qx::sim {
namespace {

struct GroupSpaces {
    ChipGroup group;
    bool ext1;
    bool bbp;
    RfAccessPath rfPath;
};

// Only the newer generations have the Ext1 space; only the older chips and E1A4 reach their
// baseband registers over USB; the E1F6 class alone reaches RF through the indirect registers.
// clang-format off
constexpr std::array<GroupSpaces, 4> kGroupSpaces{{
    // group             ext1   bbp    RF path
    {ChipGroup::LEGACY, false, true,  RfAccessPath::CONTROL},
    {ChipGroup::E1A4,   true,  true,  RfAccessPath::CONTROL},
    {ChipGroup::JX4X,   true,  false, RfAccessPath::CONTROL},
    {ChipGroup::E1F6,   true,  false, RfAccessPath::INDIRECT},
}};
// clang-format on

constexpr uint8_t kIndirectRfPaths = 2;  // the one path bit of the indirect command

}  // namespace

RegisterSpaces RegisterSpacesOf(const ChipModel& model) {
    GroupSpaces row = kGroupSpaces[0];
    for (const GroupSpaces& candidate : kGroupSpaces) {
        if (candidate.group == model.group) row = candidate;
    }
    RegisterSpaces spaces{};
    spaces.macBytes = SimUsbDevice::MAC_SPACE_BYTES;
    spaces.ext1Bytes = row.ext1 ? SimUsbDevice::EXT1_SPACE_BYTES : 0;
    spaces.bbpRegisters = row.bbp ? BBP_REGISTER_COUNT : 0;
    spaces.rfPath = row.rfPath;
    if (const SimRfLayout* layout = RfLayoutOf(model); layout && row.rfPath == RfAccessPath::CONTROL) {
        spaces.rfBanks = static_cast<uint8_t>(layout->bankMask + 1);
        spaces.rfRegisters = static_cast<uint16_t>(layout->registerMask + 1);
    } else {
        spaces.rfBanks = kIndirectRfPaths;
        spaces.rfRegisters = SimIndirectRf::REGISTER_MASK + 1;
    }
    spaces.configBytes = model.configMemory == ConfigMemory::EEPROM ? model.eepromBytes : EfuseImageBytes(model);
    return spaces;
}

}  // namespace qx::sim
