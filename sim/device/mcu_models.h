// Attaches the command interface of the chip's microcontroller: the legacy mailbox on the
// older chips, the Vorn MCU on the E1xx chips, whose firmware also re-enumerates the device
// at a new USB speed when asked (SimUsbSpeedSwitch). The device attaches it when it is built;
// tests reach it with SimUsbDevice::FindBehaviour<SimLegacyMailbox>() or <SimVornMcu>().
#pragma once

namespace qx::sim {

class SimUsbDevice;

void AttachMcuModels(SimUsbDevice& device);

}  // namespace qx::sim
