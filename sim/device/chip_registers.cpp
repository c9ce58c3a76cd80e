/*
 * Chooses, from the chip model and the device's register spaces, which register behaviours a
 * simulated device gets, and attaches them. RfLayoutOf supplies the RF layout that decides between
 * the control-register path and the indirect one.
 */
#include "sim/device/chip_registers.h"

#include <memory>

#include "sim/device/sim_usb_device.h"
#include "sim/device/tuning_legacy_rf.h"

namespace qx::sim {

const SimRfLayout* RfLayoutOf(const ChipModel& model) {
    switch (model.group) {
        case ChipGroup::LEGACY: {
            const uint16_t id = model.chipId;
            // These four legacy chips use the 6-bit layout; every other legacy id falls to the
            // 5-bit one.
            const bool sixBit = id == 0xD4B8 || id == 0xD4BC || id == 0xC8F1 || id == 0xD6BC;
            return sixBit ? &SIM_RF_LAYOUT_LEGACY_6BIT : &SIM_RF_LAYOUT_LEGACY_5BIT;
        }
        case ChipGroup::E1A4: return &SIM_RF_LAYOUT_E1A4;
        case ChipGroup::JX4X: return &SIM_RF_LAYOUT_JX4X;
        case ChipGroup::E1F6: return nullptr;
    }
    return nullptr;
}

void AttachChipRegisters(SimUsbDevice& device) {
    const ChipModel& model = device.Model();
    if (device.Spaces().bbpRegisters != 0) {
        const bool legacy = model.group == ChipGroup::LEGACY;
        device.AddBehaviour(std::make_unique<SimBbpRegisters>(legacy ? SimBbpRegisters::CONTROL_LEGACY
                                                                     : SimBbpRegisters::CONTROL_E1A4));
    }
    if (model.group == ChipGroup::LEGACY) device.AddBehaviour(std::make_unique<SimSerialRf>());
    const SimRfLayout* layout = RfLayoutOf(model);
    // Both conditions are needed: a chip with a layout still gets the indirect registers when its
    // spaces name another RF path.
    if (layout && device.Spaces().rfPath == RfAccessPath::CONTROL) {
        device.AddBehaviour(std::make_unique<SimRfControl>(*layout));
    } else {
        device.AddBehaviour(std::make_unique<SimIndirectRf>());
    }
    device.AddBehaviour(std::make_unique<SimEfuseController>(model));
    AttachLegacyRfTuning(device);
}

}  // namespace qx::sim
