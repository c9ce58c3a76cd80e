// Wrapper and miniport registration, adapter attributes, device properties, error log.
#include <cstdarg>
#include <cstddef>
#include <map>
#include <memory>

#include "platform/ndis/ndis_internal.h"

using namespace qx::platform::ndis;

namespace {

// Keeps a process-wide table of drivers known to the NDIS wrapper and stores what a miniport
// reports about its adapter. A driver goes through it in order: wrapper initialisation makes an
// entry keyed by driver object and hands out the address of its block as the handle, registration
// finds the entry by that handle and stores a checked copy of the characteristics, and termination
// marks the entry but leaves it in the table until it is forgotten. The table and the one-shot
// failure switches share one mutex. The adapter calls bypass the table and work on the adapter
// their handle resolves to.
struct WrapperBlock {
    uint32_t magic = detail::MAGIC_WRAPPER;
    PDRIVER_OBJECT driverObject = nullptr;
};

struct DriverEntryRecord {
    DriverRegistration registration;
    std::unique_ptr<WrapperBlock> wrapper;
};

struct RegistrationState {
    qx::platform::Mutex mutex;
    std::map<PDRIVER_OBJECT, DriverEntryRecord> drivers;
    bool failNextWrapper = false;
    // NDIS_STATUS_SUCCESS means that no failure is pending; another value is returned by one
    // registration call and then reset.
    NDIS_STATUS failNextRegistration = NDIS_STATUS_SUCCESS;
};

// The state is allocated on first use and never deleted, so calls made during static destruction
// still find a live mutex and map.
RegistrationState& R() {
    static RegistrationState* state = new RegistrationState;
    return *state;
}

// The caller must hold R().mutex, also for as long as it uses the returned pointer. The handle is
// only compared by address, never dereferenced, so an unknown one just yields nullptr.
DriverEntryRecord* FindByWrapperLocked(NDIS_HANDLE wrapperHandle) {
    for (auto& [driver, record] : R().drivers)
        if (record.wrapper.get() == wrapperHandle) return &record;
    return nullptr;
}

// Size of the 5.0 layout: the bytes of the 5.1 structure that come before
// CancelSendPacketsHandler.
constexpr UINT kNdis50CharacteristicsLength = offsetof(NDIS51_MINIPORT_CHARACTERISTICS, CancelSendPacketsHandler);

}  // namespace

void NdisMInitializeWrapper(PNDIS_HANDLE wrapperHandle, PVOID systemSpecific1, PVOID systemSpecific2, PVOID) {
    *wrapperHandle = nullptr;
    auto* driverObject = static_cast<PDRIVER_OBJECT>(systemSpecific1);
    qx::platform::MutexLock guard(R().mutex);
    // The switch is cleared as it fires, so one call fails with a null handle and the next one
    // proceeds.
    if (R().failNextWrapper) {
        R().failNextWrapper = false;
        return;
    }
    if (!driverObject) return;
    DriverEntryRecord& record = R().drivers[driverObject];
    // A repeated call for the same driver object starts from a fresh registration, dropping
    // earlier characteristics and the terminated mark.
    record.registration = DriverRegistration{};
    record.registration.driverObject = driverObject;
    record.registration.registryPath = detail::FromNdisString(static_cast<PUNICODE_STRING>(systemSpecific2));
    // An existing block is kept, so a handle given out earlier for this driver object stays valid
    // and equal to the new one.
    if (!record.wrapper) {
        record.wrapper = std::make_unique<WrapperBlock>();
        record.wrapper->driverObject = driverObject;
    }
    record.registration.wrapperHandle = record.wrapper.get();
    *wrapperHandle = record.wrapper.get();
}

NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE wrapperHandle, PNDIS_MINIPORT_CHARACTERISTICS characteristics,
                                  UINT characteristicsLength) {
    qx::platform::MutexLock guard(R().mutex);
    DriverEntryRecord* record = FindByWrapperLocked(wrapperHandle);
    if (!record || record->registration.wrapperTerminated) return NDIS_STATUS_FAILURE;
    // Tested after the handle, so a call with an unknown or terminated handle does not use up the
    // pending failure.
    if (R().failNextRegistration != NDIS_STATUS_SUCCESS) {
        NDIS_STATUS status = R().failNextRegistration;
        R().failNextRegistration = NDIS_STATUS_SUCCESS;
        return status;
    }
    if (!characteristics) return NDIS_STATUS_BAD_CHARACTERISTICS;
    const NDIS51_MINIPORT_CHARACTERISTICS& c = *characteristics;
    if (c.MajorNdisVersion != 5 || c.MinorNdisVersion > 1) return NDIS_STATUS_BAD_VERSION;
    // Version 5.0 needs only the shorter prefix, while 5.1 needs the whole structure; a longer
    // length is accepted in both cases.
    UINT needed = c.MinorNdisVersion == 1 ? sizeof(NDIS51_MINIPORT_CHARACTERISTICS) : kNdis50CharacteristicsLength;
    if (characteristicsLength < needed) return NDIS_STATUS_BAD_CHARACTERISTICS;
    if (!c.InitializeHandler || !c.HaltHandler || !c.QueryInformationHandler || !c.SetInformationHandler ||
        !c.ResetHandler || (!c.SendHandler && !c.SendPacketsHandler))
        return NDIS_STATUS_BAD_CHARACTERISTICS;
    // Zeroed first because only the needed bytes are copied: for a 5.0 driver the handlers from
    // CancelSendPacketsHandler on stay null, whatever lies behind its structure.
    NDIS51_MINIPORT_CHARACTERISTICS copy{};
    std::memcpy(&copy, characteristics, needed);
    record->registration.characteristics = copy;
    record->registration.characteristicsLength = characteristicsLength;
    record->registration.registered = true;
    return NDIS_STATUS_SUCCESS;
}

void NdisTerminateWrapper(NDIS_HANDLE wrapperHandle, PVOID) {
    qx::platform::MutexLock guard(R().mutex);
    DriverEntryRecord* record = FindByWrapperLocked(wrapperHandle);
    QX_PLATFORM_ASSERT(record != nullptr, "NdisTerminateWrapper with an invalid wrapper handle");
    if (!record) return;
    // The record stays in the table, so FindDriverRegistration still reports the driver, while a
    // new registration through this handle fails.
    record->registration.wrapperTerminated = true;
    record->registration.registered = false;
}

void NdisMSetAttributesEx(NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE miniportAdapterContext,
                          UINT checkForHangTimeInSeconds, ULONG attributeFlags, NDIS_INTERFACE_TYPE adapterType) {
    MiniportAdapter::Impl* impl = detail::AdapterFromHandle(miniportAdapterHandle, "NdisMSetAttributesEx");
    if (!impl) return;
    qx::platform::MutexLock guard(impl->mutex);
    impl->attributes.set = true;
    impl->attributes.adapterContext = miniportAdapterContext;
    impl->attributes.checkForHangSeconds = checkForHangTimeInSeconds;
    impl->attributes.flags = attributeFlags;
    impl->attributes.interfaceType = adapterType;
}

void NdisMGetDeviceProperty(NDIS_HANDLE miniportAdapterHandle, PDEVICE_OBJECT* physicalDeviceObject,
                            PDEVICE_OBJECT* functionalDeviceObject, PDEVICE_OBJECT* nextDeviceObject,
                            PCM_RESOURCE_LIST* allocatedResources, PCM_RESOURCE_LIST* allocatedResourcesTranslated) {
    MiniportAdapter::Impl* impl = detail::AdapterFromHandle(miniportAdapterHandle, "NdisMGetDeviceProperty");
    if (!impl) return;
    // Each output is optional, and a null pointer skips it. The two resource lists are always
    // reported as null.
    if (physicalDeviceObject) *physicalDeviceObject = impl->setup.physicalDeviceObject;
    if (functionalDeviceObject) *functionalDeviceObject = impl->setup.functionalDeviceObject;
    if (nextDeviceObject) *nextDeviceObject = impl->setup.nextDeviceObject;
    if (allocatedResources) *allocatedResources = nullptr;
    if (allocatedResourcesTranslated) *allocatedResourcesTranslated = nullptr;
}

void NdisWriteErrorLogEntry(NDIS_HANDLE miniportAdapterHandle, NDIS_ERROR_CODE errorCode,
                            ULONG numberOfErrorValues, ...) {
    MiniportAdapter::Impl* impl = detail::AdapterFromHandle(miniportAdapterHandle, "NdisWriteErrorLogEntry");
    if (!impl) return;
    ErrorLogEntry entry;
    entry.code = errorCode;
    va_list args;
    va_start(args, numberOfErrorValues);
    // Keeps at most 16 values: a call with 20 stores the first 16. Each argument is read as a
    // ULONG, so callers must pass that type.
    for (ULONG i = 0; i < numberOfErrorValues && i < 16; ++i) entry.values.push_back(va_arg(args, ULONG));
    va_end(args);
    qx::platform::MutexLock guard(impl->mutex);
    impl->errorLog.push_back(std::move(entry));
}

namespace qx::platform::ndis {

// Returns a copy made under the lock, so later changes to the table do not show in it.
std::optional<DriverRegistration> FindDriverRegistration(PDRIVER_OBJECT driverObject) {
    qx::platform::MutexLock guard(R().mutex);
    auto it = R().drivers.find(driverObject);
    if (it == R().drivers.end()) return std::nullopt;
    return it->second.registration;
}

// Erasing the record also frees its WrapperBlock, so the handle must not be used after this.
void ForgetDriverRegistration(PDRIVER_OBJECT driverObject) {
    qx::platform::MutexLock guard(R().mutex);
    R().drivers.erase(driverObject);
}

void FailNextWrapperInitialization() {
    qx::platform::MutexLock guard(R().mutex);
    R().failNextWrapper = true;
}

void FailNextMiniportRegistration(NDIS_STATUS status) {
    qx::platform::MutexLock guard(R().mutex);
    R().failNextRegistration = status;
}

}  // namespace qx::platform::ndis
