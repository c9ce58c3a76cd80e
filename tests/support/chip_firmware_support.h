// Shared fixtures of the chip identification and firmware tests: a temporary firmware
// folder set as the file sandbox, and an adapter brought up against a simulated device as
// far as a firmware download needs (transfer resources, USB configuration, chip id).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/chip/chip_id.h"
#include "driver/include/adapter.h"
#include "driver/lifecycle/adapter_resources.h"
#include "driver/usb/bulk_out.h"
#include "driver/usb/usb_config.h"
#include "platform/kernel/files.h"
#include "platform/ndis/ndis_host.h"
#include "sim/device/firmware_images.h"
#include "sim/device/firmware_loaders.h"
#include "sim/device/legacy_mailbox.h"
#include "sim/device/legacy_fw_loader.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/vorn_fw_loader.h"
#include "sim/device/vorn_mcu.h"
#include "sim/device/vorn_rom_patch.h"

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

// An adapter on a simulated device of the given model: context, transfer resources, the
// USB configuration and the chip id (GET_ASIC_VERSION_ID, InitHwVersion once the product
// id is known), with a driver-instance record of its own for the diagnostic codes.
class FwAdapter {
public:
    explicit FwAdapter(const char* modelName, const qx::sim::SimUsbDeviceOptions& options = {}) {
        const qx::sim::ChipModel* model = qx::sim::FindChipModel(modelName);
        if (model == nullptr) {
            ADD_FAILURE() << "no chip model " << modelName;
            model = qx::sim::FindChipModel("E1F6");
        }
        device_ = std::make_unique<qx::sim::SimUsbDevice>(*model, options);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, QXMPAllocAdapterBlock(&pAd_));
        if (pAd_ == nullptr) return;
        pAd_->Lifecycle.Driver = &driver_;
        pAd_->Usb.Device.LowerDeviceObject = device_->LowerDeviceObject();
        EXPECT_EQ(NDIS_STATUS_SUCCESS, NICInitResources(pAd_));
        // As initialise does: the chip id first (it decides the pipe table), then the USB
        // configuration; the record again once the product id is known.
        GET_ASIC_VERSION_ID(pAd_);
        EXPECT_TRUE(QXUSB_InitDevice(pAd_));
        GET_ASIC_VERSION_ID(pAd_);
        InitHwVersion(pAd_);
        device_->ClearControlLog();
    }
    ~FwAdapter() {
        if (pAd_ == nullptr) return;
        QXUSBCancelPendingBulkOutIRP(pAd_);
        QXUSB_FreeDescriptors(pAd_);
        NICFreeAdapterResources(pAd_);
    }
    FwAdapter(const FwAdapter&) = delete;
    FwAdapter& operator=(const FwAdapter&) = delete;

    QXMPAdapter* get() { return pAd_; }
    QXMPAdapter* operator->() { return pAd_; }
    qx::sim::SimUsbDevice& device() { return *device_; }
    QXDriverInstance& driver() { return driver_; }

    qx::sim::SimVornFwLoader& vorn() { return *Found(device_->FindBehaviour<qx::sim::SimVornFwLoader>()); }
    qx::sim::SimVornRomPatch& romPatch() { return *Found(device_->FindBehaviour<qx::sim::SimVornRomPatch>()); }
    qx::sim::SimLegacyFwLoader& legacy() { return *Found(device_->FindBehaviour<qx::sim::SimLegacyFwLoader>()); }
    // The MCU models the device comes with.
    qx::sim::SimVornMcu& mcu() { return *Found(device_->FindBehaviour<qx::sim::SimVornMcu>()); }
    qx::sim::SimLegacyMailbox& mailbox() { return *Found(device_->FindBehaviour<qx::sim::SimLegacyMailbox>()); }

    // Control transfers with this request code (and value, when given), in order.
    std::vector<qx::sim::ControlLogEntry> Requests(uint8_t request, int value = -1) {
        std::vector<qx::sim::ControlLogEntry> found;
        for (auto& entry : device_->ControlLog()) {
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

    QXDriverInstance driver_{};
    std::unique_ptr<qx::sim::SimUsbDevice> device_;
    QXMPAdapter* pAd_ = nullptr;
};

// Every firmware file that was opened has been released again.
inline void ExpectFilesReleased() {
    EXPECT_EQ(0, qx::platform::ndis::OpenNdisFileCount());
    EXPECT_EQ(0, qx::platform::ndis::MappedNdisFileCount());
}

inline std::vector<uint8_t> Bytes(const UCHAR* data, size_t length) { return std::vector<uint8_t>(data, data + length); }

}  // namespace chipfw
