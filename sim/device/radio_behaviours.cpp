/*
 * Adds the radio-related models to the device by chip group and hands over ownership of each.
 */
#include "sim/device/radio_behaviours.h"

#include <memory>

#include "sim/device/mac_drain.h"
#include "sim/device/radio_switch.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/wlan_function.h"

namespace qx::sim {

void AttachRadioBehaviours(SimUsbDevice& device) {
    const ChipGroup group = device.Model().group;
    device.AddBehaviour(std::make_unique<SimMacDrain>(group));
    device.AddBehaviour(std::make_unique<SimRadioSwitch>(group));
    // Legacy chips get no WLAN function model, so code shared between chip groups must not count
    // on it.
    if (group != ChipGroup::LEGACY) device.AddBehaviour(std::make_unique<SimWlanFunction>());
}

}  // namespace qx::sim
