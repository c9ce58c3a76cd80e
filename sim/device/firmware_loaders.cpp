/*
 * Maps a device's chip group to the firmware loaders it needs, and looks the same loaders up again
 * later.
 */
#include "sim/device/firmware_loaders.h"

#include "sim/device/legacy_fw_loader.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/vorn_fw_loader.h"
#include "sim/device/vorn_rom_patch.h"

namespace qx::sim {

FirmwareLoaders AttachFirmwareLoaders(SimUsbDevice& device) {
    // Pointers for loaders the group lacks stay null, so callers must check before use.
    FirmwareLoaders loaders;
    switch (device.Model().group) {
        case ChipGroup::LEGACY:
            loaders.legacy = &SimLegacyFwLoader::Attach(device);
            break;
        case ChipGroup::E1F6:
            loaders.vorn = &SimVornFwLoader::Attach(device);
            loaders.romPatch = &SimVornRomPatch::Attach(device);
            break;
        case ChipGroup::JX4X:
        case ChipGroup::E1A4:
            loaders.vorn = &SimVornFwLoader::Attach(device);
            break;
    }
    return loaders;
}

FirmwareLoaders FindFirmwareLoaders(SimUsbDevice& device) {
    FirmwareLoaders loaders;
    // Searches by type and attaches nothing, so it can be called repeatedly after the device is
    // built.
    loaders.legacy = device.FindBehaviour<SimLegacyFwLoader>();
    loaders.vorn = device.FindBehaviour<SimVornFwLoader>();
    loaders.romPatch = device.FindBehaviour<SimVornRomPatch>();
    return loaders;
}

}  // namespace qx::sim
