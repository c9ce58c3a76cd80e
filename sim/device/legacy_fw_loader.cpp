/*
 * Models the start of the legacy MCU's firmware. Writes into the program area are only counted;
 * the vendor start request then copies the program out of MAC memory and sets the running mode
 * bits. The mutex guards the counters and the copy that tests read.
 */
#include "sim/device/legacy_fw_loader.h"

#include <algorithm>
#include <memory>

#include "sim/device/sim_usb_device.h"
#include "sim/wire/usb_requests.h"

namespace qx::sim {
namespace {

constexpr uint16_t kChipC3D1 = 0xC3D1;
constexpr uint16_t kChipC3E8 = 0xC3E8;

}  // namespace

SimLegacyFwLoader& SimLegacyFwLoader::Attach(SimUsbDevice& device) {
    auto loader = std::unique_ptr<SimLegacyFwLoader>(new SimLegacyFwLoader(device.Model().chipId));
    SimLegacyFwLoader& ref = *loader;
    device.AddBehaviour(std::move(loader));
    return ref;
}

uint32_t SimLegacyFwLoader::RunningModeBits(uint16_t chipId) {
    return chipId == kChipC3D1 || chipId == kChipC3E8 ? 3u : 2u;
}

bool SimLegacyFwLoader::OnControlRequest(SimUsbDevice& device, const ControlSetup& setup, uint8_t*, uint32_t&,
                                         USBD_STATUS& status) {
    // Any other request returns false with the status untouched.
    if ((setup.requestType & USB_REQUEST_TYPE_MASK) != USB_REQUEST_TYPE_VENDOR || setup.In() || setup.request != VENDOR_REQUEST_DEVICE ||
        setup.value != DEVICE_REQUEST_START_LEGACY_MCU) {
        return false;
    }
    std::vector<uint8_t> program = device.ReadMacBytes(MAC_REG_MCU_PROGRAM_BASE, PROGRAM_BYTES);
    // Replaces only the mode bits and keeps the rest of the word.
    device.SetDeviceModeWord((device.DeviceModeWord() & ~MODE_BITS) | RunningModeBits(chipId_));
    {
        qx::platform::MutexLock lock(mutex_);
        ++starts_;
        startedProgram_ = std::move(program);
    }
    status = USBD_STATUS_SUCCESS;
    return true;
}

void SimLegacyFwLoader::AfterMacWrite(SimUsbDevice&, uint16_t offset, uint32_t length) {
    const uint32_t begin = std::max<uint32_t>(offset, MAC_REG_MCU_PROGRAM_BASE);
    // The sum is made in 32 bits so that it cannot wrap at 16. An 8-byte write starting 4 bytes
    // below the program base counts as 4.
    const uint32_t end = std::min<uint32_t>(uint32_t(offset) + length, MAC_REG_MCU_PROGRAM_BASE + PROGRAM_BYTES);
    if (begin >= end) return;
    qx::platform::MutexLock lock(mutex_);
    // Bytes written twice count twice, so this is the write volume and not the program's size.
    programBytes_ += end - begin;
}

uint64_t SimLegacyFwLoader::StartCount() {
    qx::platform::MutexLock lock(mutex_);
    return starts_;
}

uint64_t SimLegacyFwLoader::ProgramBytesWritten() {
    qx::platform::MutexLock lock(mutex_);
    return programBytes_;
}

std::vector<uint8_t> SimLegacyFwLoader::StartedProgram() {
    qx::platform::MutexLock lock(mutex_);
    return startedProgram_;
}

}  // namespace qx::sim
