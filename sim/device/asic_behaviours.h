// Attaches the behaviours the MAC bring-up and the radio switching rely on: the drain
// registers, the hardware radio switch, the clear-on-read receive statistics and, on the E1xx
// chips, the WLAN function power. The device attaches them when it is built; tests reach them
// with SimUsbDevice::FindBehaviour<T>().
#pragma once

namespace qx::sim {

class SimUsbDevice;

void AttachAsicBehaviours(SimUsbDevice& device);

}  // namespace qx::sim
