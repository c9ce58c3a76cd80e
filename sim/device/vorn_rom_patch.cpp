/*
 * Applies a patch when two class requests to start the firmware arrive in order, and shows the
 * result in a status register. OnControlRequest is a small state machine on firstSeen_, driven by
 * the length of the data stage alone; it decides under the mutex and writes the register after
 * releasing it. The revision taken in Attach selects the register and the bit.
 */
#include "sim/device/vorn_rom_patch.h"

#include <memory>

#include "sim/device/sim_usb_device.h"
#include "sim/wire/usb_requests.h"

namespace qx::sim {
namespace {


}  // namespace

SimVornRomPatch& SimVornRomPatch::Attach(SimUsbDevice& device) {
    auto patch = std::unique_ptr<SimVornRomPatch>(new SimVornRomPatch(static_cast<uint16_t>(device.VersionWord())));
    SimVornRomPatch& ref = *patch;
    device.AddBehaviour(std::move(patch));
    return ref;
}

bool SimVornRomPatch::OnControlRequest(SimUsbDevice& device, const ControlSetup& setup, uint8_t* data,
                                       uint32_t& length, USBD_STATUS& status) {
    if ((setup.requestType & USB_REQUEST_TYPE_MASK) != USB_REQUEST_TYPE_CLASS || setup.In() || setup.request != VENDOR_REQUEST_DEVICE ||
        setup.value != DEVICE_REQUEST_START_VORN_FW) {
        return false;
    }
    bool apply = false;
    {
        qx::platform::MutexLock lock(mutex_);
        commands_.emplace_back(data, data + length);
        // Other lengths are recorded but leave firstSeen_ alone. The 8-byte request uses the first
        // one up, even while refused, so lengths 11, 8, 8 apply the patch once.
        if (length == FIRST_COMMAND_BYTES) {
            firstSeen_ = true;
        } else if (length == SECOND_COMMAND_BYTES && firstSeen_) {
            firstSeen_ = false;
            apply = !refuse_;
            if (apply) ++applied_;
        }
    }
    if (apply) {
        if (revision_ >= NEW_STATUS_REVISION) {
            // Read first and written back with the bit added, so the register's other bits
            // survive.
            device.WriteExt1_32(EXT1_REG_ROM_PATCH_STATUS, device.ReadExt1_32(EXT1_REG_ROM_PATCH_STATUS) | PATCH_APPLIED);
        } else {
            device.WriteExt1_32(EXT1_REG_FW_STATUS, device.ReadExt1_32(EXT1_REG_FW_STATUS) | PATCH_APPLIED_OLD_REVISION);
        }
    }
    status = USBD_STATUS_SUCCESS;
    return true;
}

void SimVornRomPatch::RefuseApply(bool refuse) {
    qx::platform::MutexLock lock(mutex_);
    refuse_ = refuse;
}

std::vector<std::vector<uint8_t>> SimVornRomPatch::Commands() {
    qx::platform::MutexLock lock(mutex_);
    return commands_;
}

uint64_t SimVornRomPatch::AppliedCount() {
    qx::platform::MutexLock lock(mutex_);
    return applied_;
}

}  // namespace qx::sim
