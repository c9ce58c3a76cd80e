// A simulated computer: one loaded driver instance and the adapters NDIS created for it.
// Several machines can live in one process; they share the platform's clock (and, later,
// the air) but each has its own driver object and so its own driver-wide state.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ndis/ndis_host.h"
#include "sim/device/sim_usb_device.h"
#include "sim/host/oid_client.h"

namespace qx::sim {

// One adapter: the simulated USB device, the device objects above it, and NDIS's record.
struct HostAdapter {
    std::string name;
    std::unique_ptr<SimUsbDevice> device;
    DEVICE_OBJECT physicalDeviceObject{};
    DEVICE_OBJECT functionalDeviceObject{};
    std::unique_ptr<platform::ndis::MiniportAdapter> ndis;
    bool initialized = false;  // initialise succeeded and halt has not run
    NDIS_STATUS initStatus = NDIS_STATUS_SUCCESS;
    UINT selectedMedium = 0;
    std::unique_ptr<OidClient> oidClient;

    // The host's OID requests to this adapter (made on first use).
    OidClient& Oids();
};

class Machine {
public:
    explicit Machine(std::string name);
    // Halts every adapter still running, then unloads the driver.
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const std::string& Name() const { return name_; }
    PDRIVER_OBJECT DriverObject() { return &driverObject_; }

    // Calls the driver's entry point for this machine's driver object.
    NTSTATUS LoadDriver();
    bool DriverRegistered() const;

    // Plugs in a device of the given chip model; registryText is the adapter's registry key.
    // Without attachLowerDevice NDIS reports no lower device object (a broken stack).
    HostAdapter& AddAdapter(const ChipModel& model, const SimUsbDeviceOptions& options = {},
                            const std::string& registryText = "", bool attachLowerDevice = true);
    // NDIS calls initialise with the given media (802.3 by default).
    NDIS_STATUS Initialize(HostAdapter& adapter,
                           const std::vector<NDIS_MEDIUM>& media = {NdisMedium802_3});
    // NDIS calls halt on an initialised adapter.
    void Halt(HostAdapter& adapter);

    std::vector<std::unique_ptr<HostAdapter>>& Adapters() { return adapters_; }

private:
    std::string name_;
    DRIVER_OBJECT driverObject_{};
    bool loaded_ = false;
    std::vector<std::unique_ptr<HostAdapter>> adapters_;
};

}  // namespace qx::sim
