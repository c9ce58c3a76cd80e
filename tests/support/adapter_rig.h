// One adapter on a simulated machine, brought up to a named stage of initialise: the
// driver loaded, a device of a chip model plugged in with NDIS's record of it, and the
// adapter context built in the driver's own order as far as the stage asks (or initialised
// by NDIS in full). Options choose the chip, the USB speed and configuration memory, the
// registry key, device behaviours and faults.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/lifecycle/miniport.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/usb_fault.h"
#include "sim/host/machine.h"

namespace adapter_rig {

// How far the rig brings the adapter, named after the initialise stage just passed and
// numbered as initialise numbers its failure stages.
enum class Stage : ULONG {
    PLUGGED = INIT_STAGE_NONE,                  // no context: the test calls Initialize itself
    CONTEXT_ALLOCATED = INIT_STAGE_ADAPTER_BLOCK,
    CHIP_IDENTIFIED = INIT_STAGE_LOWER_DEVICE,  // lower device bound, version word read
    RESOURCES_CREATED = INIT_STAGE_RESOURCES,   // transfer resources, events, locks
    USB_CONFIGURED = INIT_STAGE_USB_DEVICE,     // descriptors read, pipes selected
    FULLY_INITIALISED = INIT_STAGE_SYSTEM_THREADS + 1,  // NDIS's initialise succeeded
};

struct Options {
    qx::sim::SimUsbDeviceOptions device;  // USB speed, revision, configuration memory, ...
    std::string registry;                 // the adapter's registry key, as text
    bool attachLowerDevice = true;        // false: NDIS reports no lower device object
    bool legacyMailbox = false;           // legacy chips: add the mailbox model to the device
    std::vector<qx::sim::UsbFault> faults;
    // Runs on the plugged device before the bring-up (extra behaviours, register values).
    std::function<void(qx::sim::SimUsbDevice&)> prepare;
};

const qx::sim::ChipModel& ModelOf(const char* chip);

// The standard firmware files in a temporary folder, set as the file sandbox while no other
// folder is; initialise of the E1F6 class has no firmware without its file.
class RigFirmware;

class AdapterRig {
    // First: it outlives the machine, whose halt still runs on the adapter.
    std::unique_ptr<RigFirmware> firmware_;

public:
    AdapterRig(const char* chip, Stage stage, const Options& options = {});
    // Releases a context the rig built; NDIS halts one it initialised.
    ~AdapterRig();
    AdapterRig(const AdapterRig&) = delete;
    AdapterRig& operator=(const AdapterRig&) = delete;

    // NDIS calls initialise (with the given media) or halt. Initialise reads the firmware
    // files of the sandbox the test set, or else the rig's standard set.
    NDIS_STATUS Initialize(const std::vector<NDIS_MEDIUM>& media = {NdisMedium802_3});
    void Halt();

    // The context: the rig's own below FULLY_INITIALISED, else the one NDIS holds.
    QXMPAdapter* Ad();
    QXDriverInstance* Driver() { return QXGetDriverInstance(machine.DriverObject()); }
    ULONG FailureStage() { return Driver()->InitFailureStage.Read(); }
    bool Initialized() const { return host->initialized; }
    const qx::sim::ChipModel& Model() const { return host->device->Model(); }
    qx::sim::SimUsbDevice& Device() { return *host->device; }
    qx::platform::ndis::MiniportAdapter& Ndis() { return *host->ndis; }

    qx::sim::Machine machine;
    qx::sim::HostAdapter* host = nullptr;

private:
    void BringUp(Stage stage);

    QXMPAdapter* own_ = nullptr;  // the context the rig built
};

}  // namespace adapter_rig
