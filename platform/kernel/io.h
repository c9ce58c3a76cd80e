// Driver and device objects. The IRP model and its calls live in platform/usb/irp.h.
#pragma once

#include "platform/kernel/nt_types.h"

struct IRP;
using PIRP = IRP*;
struct DEVICE_OBJECT;
struct DRIVER_OBJECT;

namespace qx::platform {
// What a lower device object does with the IRPs passed to it (the simulated USB device).
class LowerDevice {
public:
    virtual ~LowerDevice() = default;
    // Handles an IRP at the lower device's current stack location; returns STATUS_PENDING
    // when the IRP completes later, or its final status once it has been completed.
    virtual NTSTATUS DispatchInternalDeviceControl(DEVICE_OBJECT* device, PIRP irp) = 0;
};
}  // namespace qx::platform

struct DRIVER_OBJECT {
    PVOID DriverExtensionRecords;  // platform-owned list of driver object extensions
    PVOID HostContext;             // the simulated machine that loaded the driver
};
using PDRIVER_OBJECT = DRIVER_OBJECT*;

struct DEVICE_OBJECT {
    PDRIVER_OBJECT DriverObject;
    DEVICE_OBJECT* AttachedDevice;   // the next lower device object
    char StackSize;                  // stack locations an IRP sent here needs
    ULONG Flags;
    PVOID DeviceExtension;
    qx::platform::LowerDevice* Lower;  // set on a lower device object: who answers its IRPs
};
using PDEVICE_OBJECT = DEVICE_OBJECT*;

// Driver-wide records hang off the driver object (one per loaded driver instance).
NTSTATUS IoAllocateDriverObjectExtension(PDRIVER_OBJECT driverObject, PVOID clientIdentificationAddress,
                                         ULONG driverObjectExtensionSize, PVOID* driverObjectExtension);
PVOID IoGetDriverObjectExtension(PDRIVER_OBJECT driverObject, PVOID clientIdentificationAddress);
// Releases every extension of a driver object (the host calls it when it unloads the driver).
namespace qx::platform {
void FreeDriverObjectExtensions(PDRIVER_OBJECT driverObject);
}
