// Attaches the firmware loaders a chip has: the legacy program loader on the older chips,
// the Vorn chunk loader on the E1xx chips, and the ROM patch on the E1F6 class.
#pragma once

namespace qx::sim {

class SimUsbDevice;
class SimLegacyFwLoader;
class SimVornFwLoader;
class SimVornRomPatch;

struct FirmwareLoaders {
    SimLegacyFwLoader* legacy = nullptr;   // legacy group only
    SimVornFwLoader* vorn = nullptr;       // E1xx groups
    SimVornRomPatch* romPatch = nullptr;   // E1F6 group only
};

// By the device model's group. The device attaches them when it is built; tests reach them
// with SimUsbDevice::FindBehaviour<T>() or FindFirmwareLoaders.
FirmwareLoaders AttachFirmwareLoaders(SimUsbDevice& device);
FirmwareLoaders FindFirmwareLoaders(SimUsbDevice& device);

}  // namespace qx::sim
