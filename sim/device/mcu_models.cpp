/*
 * Picks the microcontroller models by chip group. In both branches the command interface is
 * attached first, because the models after it build on it: one reads the mailbox word, the others
 * take the MCU by reference.
 */
#include "sim/device/mcu_models.h"

#include "sim/device/legacy_mailbox.h"
#include "sim/device/mcu_traffic_state.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/usb_speed_switch.h"
#include "sim/device/vorn_calibration.h"
#include "sim/device/vorn_mcu.h"

namespace qx::sim {

void AttachMcuModels(SimUsbDevice& device) {
    if (device.Model().group == ChipGroup::LEGACY) {
        SimLegacyMailbox::Attach(device);
        SimMcuTrafficState::Attach(device);
    } else {
        SimVornMcu& mcu = SimVornMcu::Attach(device);
        SimVornCalibration::Attach(device, mcu);
        SimUsbSpeedSwitch::Attach(device, mcu);
    }
}

}  // namespace qx::sim
