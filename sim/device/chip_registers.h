// The register behaviours every chip has, by model: the BBP register file (older chips and
// E1A4), the RF register path of the chip's layout (RfControlRegister on the older chips,
// E1A4 and Jx4x; the indirect registers on the E1F6 class), the serial RF register of the
// older chips, and the eFuse controller. The device attaches them when it is built; tests
// reach them with SimUsbDevice::FindBehaviour<T>().
#pragma once

#include "sim/device/bbp_registers.h"
#include "sim/device/efuse_controller.h"
#include "sim/device/rf_registers.h"

namespace qx::sim {

class SimUsbDevice;
struct ChipModel;

// The RF control layout of a chip model, or null (E1F6 class).
const SimRfLayout* RfLayoutOf(const ChipModel& model);

void AttachChipRegisters(SimUsbDevice& device);

}  // namespace qx::sim
