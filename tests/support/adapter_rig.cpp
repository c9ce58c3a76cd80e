#include "tests/support/adapter_rig.h"

#include <stdlib.h>

#include <filesystem>

#include "driver/chip/chip_id.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/lifecycle/adapter_resources.h"
#include "driver/usb/usb_config.h"
#include "platform/kernel/files.h"
#include "platform/usb/host_controller.h"
#include "sim/device/firmware_images.h"
#include "sim/device/legacy_mailbox.h"

namespace adapter_rig {

class RigFirmware {
public:
    RigFirmware() {
        char pattern[] = "/tmp/qx-rig-fw-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            ADD_FAILURE() << "no folder for the firmware files";
            return;
        }
        folder_ = pattern;
        EXPECT_TRUE(qx::sim::fw::WriteStandardFirmwareSet(folder_));
        qx::platform::SetFileSandboxRoot(folder_);
    }
    ~RigFirmware() {
        if (folder_.empty()) return;
        if (qx::platform::FileSandboxRoot() == folder_) qx::platform::SetFileSandboxRoot("");
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    RigFirmware(const RigFirmware&) = delete;
    RigFirmware& operator=(const RigFirmware&) = delete;

private:
    std::string folder_;
};

const qx::sim::ChipModel& ModelOf(const char* chip) {
    const qx::sim::ChipModel* model = qx::sim::FindChipModel(chip);
    if (model == nullptr) ADD_FAILURE() << "no chip model " << chip;
    return model != nullptr ? *model : qx::sim::ChipModels()[0];
}

AdapterRig::AdapterRig(const char* chip, Stage stage, const Options& options) : machine(std::string("rig-") + chip) {
    EXPECT_EQ(STATUS_SUCCESS, machine.LoadDriver());
    host = &machine.AddAdapter(ModelOf(chip), options.device, options.registry, options.attachLowerDevice);
    qx::sim::SimUsbDevice& device = *host->device;
    if (options.legacyMailbox && device.Model().group == qx::sim::ChipGroup::LEGACY &&
        device.FindBehaviour<qx::sim::SimLegacyMailbox>() == nullptr)
        qx::sim::SimLegacyMailbox::Attach(device);
    for (const qx::sim::UsbFault& fault : options.faults) device.InjectFault(fault);
    if (options.prepare) options.prepare(device);
    BringUp(stage);
}

// Initialise's own steps in its order, as far as `stage`.
void AdapterRig::BringUp(Stage stage) {
    if (stage == Stage::PLUGGED) return;
    if (stage == Stage::FULLY_INITIALISED) {
        ASSERT_EQ(NDIS_STATUS_SUCCESS, Initialize()) << "initialise failed at stage " << FailureStage();
        return;
    }
    EXPECT_EQ(NDIS_STATUS_SUCCESS, QXMPAllocAdapterBlock(&own_));
    if (own_ == nullptr) return;
    own_->Lifecycle.Driver = Driver();
    own_->Lifecycle.MiniportAdapterHandle = host->ndis->MiniportHandle();
    own_->Lifecycle.DriverObject = machine.DriverObject();
    if (stage == Stage::CONTEXT_ALLOCATED) return;

    own_->Usb.Device.LowerDeviceObject = host->device->LowerDeviceObject();
    GET_ASIC_VERSION_ID(own_);
    InitHwVersion(own_);
    if (stage == Stage::CHIP_IDENTIFIED) return;

    EXPECT_EQ(NDIS_STATUS_SUCCESS, NICInitResources(own_));
    if (stage == Stage::RESOURCES_CREATED) return;

    EXPECT_TRUE(QXUSB_InitDevice(own_));
    InitHwVersion(own_);  // again, now that the product id is known
}

namespace {

bool SingleFrameInFlight(QXMPAdapter* pAd) {
    if (pAd->Usb.NullTx.TransferPending.Read() || pAd->Usb.PsPollTx.TransferPending.Read()) return true;
    for (TxContext& tx : pAd->Usb.MgmtTx)
        if (tx.TransferPending.Read()) return true;
    return false;
}

}  // namespace

AdapterRig::~AdapterRig() {
    if (own_ == nullptr) return;
    // A frame the driver sent on its own (a Null frame after a power-save change, say)
    // completes before its context is freed.
    for (int i = 0; i < 1000 && SingleFrameInFlight(own_); ++i) NdisMSleep(100);
    // The completion clears its pending mark before it has finished (it dequeues and kicks
    // afterwards): wait until the host controller has returned from every completion.
    qx::platform::FlushHostController();
    NICFreeAdapterResources(own_);
}

NDIS_STATUS AdapterRig::Initialize(const std::vector<NDIS_MEDIUM>& media) {
    if (firmware_ == nullptr && qx::platform::FileSandboxRoot().empty()) firmware_ = std::make_unique<RigFirmware>();
    return machine.Initialize(*host, media);
}

void AdapterRig::Halt() { machine.Halt(*host); }

QXMPAdapter* AdapterRig::Ad() {
    if (own_ != nullptr) return own_;
    // A failed initialise has freed the context NDIS was told of: there is none to hand out.
    if (!host->initialized) return nullptr;
    return static_cast<QXMPAdapter*>(host->ndis->Attributes().adapterContext);
}

}  // namespace adapter_rig
