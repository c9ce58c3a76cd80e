// Shared fixtures of the chip identification and firmware tests: a temporary firmware
// folder set as the file sandbox, and the adapter rig brought up as far as a firmware
// download needs (transfer resources, USB configuration, chip id).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/chip/chip_id.h"
#include "driver/include/adapter.h"
#include "driver/usb/bulk_out.h"
#include "driver/usb/usb_config.h"
#include "platform/kernel/files.h"
#include "platform/ndis/ndis_host.h"
#include "sim/device/firmware_images.h"
#include "sim/device/firmware_loaders.h"
#include "sim/device/legacy_fw_loader.h"
#include "sim/device/legacy_mailbox.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/vorn_fw_loader.h"
#include "sim/device/vorn_mcu.h"
#include "sim/device/vorn_rom_patch.h"
#include "tests/support/adapter_rig.h"

namespace chipfw {

// A fresh folder under the temporary directory, set as the file sandbox root for the
// lifetime of the object.
class FirmwareFolder {
public:
    FirmwareFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qx_fw_XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        const char* made = mkdtemp(buffer.data());
        folder_ = made != nullptr ? made : "";
        EXPECT_FALSE(folder_.empty());
        qx::platform::SetFileSandboxRoot(folder_);
    }
    ~FirmwareFolder() {
        qx::platform::SetFileSandboxRoot("");
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    FirmwareFolder(const FirmwareFolder&) = delete;
    FirmwareFolder& operator=(const FirmwareFolder&) = delete;

    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        ASSERT_TRUE(qx::sim::fw::WriteFirmwareFile(folder_, name, bytes));
    }
    void Remove(const std::string& name) const { qx::sim::fw::RemoveFirmwareFile(folder_, name); }
    void WriteStandardSet() const { ASSERT_TRUE(qx::sim::fw::WriteStandardFirmwareSet(folder_)); }
    const std::string& Path() const { return folder_; }

private:
    std::string folder_;
};

// The adapter rig with the USB configuration done and the chip identified, and the
// control log cleared.
class FwAdapter {
public:
    explicit FwAdapter(const char* modelName, const qx::sim::SimUsbDeviceOptions& options = {})
        : rig_(modelName, adapter_rig::Stage::USB_CONFIGURED, {.device = options}) {
        device().ClearControlLog();
    }
    ~FwAdapter() {
        if (get() != nullptr) QXUSBCancelPendingBulkOutIRP(get());
    }
    FwAdapter(const FwAdapter&) = delete;
    FwAdapter& operator=(const FwAdapter&) = delete;

    QXMPAdapter* get() { return rig_.Ad(); }
    QXMPAdapter* operator->() { return rig_.Ad(); }
    qx::sim::SimUsbDevice& device() { return rig_.Device(); }
    QXDriverInstance& driver() { return *rig_.Driver(); }

    qx::sim::SimVornFwLoader& vorn() { return *Found(device().FindBehaviour<qx::sim::SimVornFwLoader>()); }
    qx::sim::SimVornRomPatch& romPatch() { return *Found(device().FindBehaviour<qx::sim::SimVornRomPatch>()); }
    qx::sim::SimLegacyFwLoader& legacy() { return *Found(device().FindBehaviour<qx::sim::SimLegacyFwLoader>()); }
    // The MCU models the device comes with.
    qx::sim::SimVornMcu& mcu() { return *Found(device().FindBehaviour<qx::sim::SimVornMcu>()); }
    qx::sim::SimLegacyMailbox& mailbox() { return *Found(device().FindBehaviour<qx::sim::SimLegacyMailbox>()); }

    // Control transfers with this request code (and value, when given), in order.
    std::vector<qx::sim::ControlLogEntry> Requests(uint8_t request, int value = -1) {
        std::vector<qx::sim::ControlLogEntry> found;
        for (auto& entry : device().ControlLog()) {
            if (entry.setup.request == request && (value < 0 || entry.setup.value == value)) found.push_back(entry);
        }
        return found;
    }

private:
    template <typename T>
    static T* Found(T* behaviour) {
        if (behaviour == nullptr) throw std::runtime_error("device lacks the firmware loader");
        return behaviour;
    }

    adapter_rig::AdapterRig rig_;
};

// Every firmware file that was opened has been released again.
inline void ExpectFilesReleased() {
    EXPECT_EQ(0, qx::platform::ndis::OpenNdisFileCount());
    EXPECT_EQ(0, qx::platform::ndis::MappedNdisFileCount());
}

inline std::vector<uint8_t> Bytes(const UCHAR* data, size_t length) { return std::vector<uint8_t>(data, data + length); }

}  // namespace chipfw
