/*
 * Builds a simulated computer around one driver object and takes the driver through its life the
 * way NDIS would. LoadDriver runs the entry point, AddAdapter stacks the device objects and
 * creates the NDIS record, and Initialize and Halt start and stop that record. The initialized
 * flag ties these together: Initialize sets it on success, and Halt and the destructor act on an
 * adapter only while it is set.
 */
#include "sim/host/machine.h"

#include "driver/lifecycle/miniport.h"
#include "platform/trace/trace.h"

namespace qx::sim {

OidClient& HostAdapter::Oids() {
    if (!oidClient) oidClient = std::make_unique<OidClient>(*this);
    return *oidClient;
}

Machine::Machine(std::string name) : name_(std::move(name)) { driverObject_.HostContext = this; }

Machine::~Machine() {
    for (auto& adapter : adapters_) {
        if (adapter->initialized) Halt(*adapter);
    }
    // Adapters go before the driver's records, because their functional device objects and NDIS
    // set-up point at driverObject_.
    adapters_.clear();
    if (loaded_) {
        if (auto registration = platform::ndis::FindDriverRegistration(&driverObject_);
            registration && !registration->wrapperTerminated && registration->wrapperHandle) {
            NdisTerminateWrapper(registration->wrapperHandle, nullptr);
        }
        platform::ndis::ForgetDriverRegistration(&driverObject_);
        platform::FreeDriverObjectExtensions(&driverObject_);
        qx::trace::ForgetTraceProvider(&driverObject_);
    }
}

NTSTATUS Machine::LoadDriver() {
    UNICODE_STRING registryPath;
    RtlInitUnicodeString(&registryPath, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\qxwlan");
    NTSTATUS status = DriverEntry(&driverObject_, &registryPath);
    // Set whatever the status, so that the destructor drops the driver's records after a failed
    // entry point too.
    loaded_ = true;
    return status;
}

bool Machine::DriverRegistered() const {
    auto registration = platform::ndis::FindDriverRegistration(const_cast<PDRIVER_OBJECT>(&driverObject_));
    return registration && registration->registered;
}

HostAdapter& Machine::AddAdapter(const ChipModel& model, const SimUsbDeviceOptions& options,
                                 const std::string& registryText, bool attachLowerDevice) {
    auto adapter = std::make_unique<HostAdapter>();
    // The suffix is the zero-based position in adapters_, so the second device plugged in ends in
    // #1.
    adapter->name = name_ + "/" + model.name + "#" + std::to_string(adapters_.size());
    adapter->device = std::make_unique<SimUsbDevice>(model, options);
    PDEVICE_OBJECT lower = adapter->device->LowerDeviceObject();
    adapter->physicalDeviceObject.DriverObject = nullptr;
    adapter->physicalDeviceObject.StackSize = 1;
    adapter->functionalDeviceObject.DriverObject = &driverObject_;
    adapter->functionalDeviceObject.AttachedDevice = lower;
    adapter->functionalDeviceObject.StackSize = static_cast<char>(lower->StackSize + 1);

    platform::ndis::AdapterSetup setup;
    setup.driverObject = &driverObject_;
    setup.physicalDeviceObject = &adapter->physicalDeviceObject;
    setup.functionalDeviceObject = &adapter->functionalDeviceObject;
    // Only the pointer given to NDIS is withheld; AttachedDevice above still names the lower
    // object.
    setup.nextDeviceObject = attachLowerDevice ? lower : nullptr;
    setup.name = adapter->name;
    adapter->ndis = std::make_unique<platform::ndis::MiniportAdapter>(setup);
    if (!registryText.empty()) adapter->ndis->Registry().LoadText(registryText);
    // The vector holds pointers, so the returned reference and the device object addresses in the
    // set-up stay valid when adapters_ grows.
    adapters_.push_back(std::move(adapter));
    return *adapters_.back();
}

NDIS_STATUS Machine::Initialize(HostAdapter& adapter, const std::vector<NDIS_MEDIUM>& media) {
    adapter.initStatus = adapter.ndis->Initialize(media, &adapter.selectedMedium);
    adapter.initialized = adapter.initStatus == NDIS_STATUS_SUCCESS;
    return adapter.initStatus;
}

void Machine::Halt(HostAdapter& adapter) {
    if (!adapter.initialized) return;
    adapter.ndis->Halt();
    adapter.initialized = false;
}

}  // namespace qx::sim
