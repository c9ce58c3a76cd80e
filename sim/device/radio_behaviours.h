// Attaches the behaviours the radio switching relies on: the drain registers, the hardware
// radio switch and, on the E1xx chips, the WLAN function power. The device attaches them when
// it is built; tests reach them with SimUsbDevice::FindBehaviour<T>().
#pragma once

namespace qx::sim {

class SimUsbDevice;

void AttachRadioBehaviours(SimUsbDevice& device);

}  // namespace qx::sim
