// A simulated device's beacon generator: while MAC 0x1114 has its TSF timer and beacon
// generation bits set, the chip sends the beacon of slot 0 of its beacon memory
// (sim/device/beacon_memory.h) at every TBTT: once every beacon interval (bits 0-15, in 1/16
// TU) from the moment the TSF timer starts, at the PHY setting of the slot's TxWI, with the
// TBTT's TSF (the virtual clock in microseconds) written into the frame's timestamp field.
// The TBTT grid stays while beacon generation pauses; a beacon missed in a pause goes out when
// generation resumes, late, with its TBTT's TSF. A slot holding less than a beacon's header and
// timestamp sends nothing.
//
// Lifetime: add it to its device (AddBehaviour); Stop() before the device goes (the
// destructor stops too).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/kernel/host_thread.h"
#include "platform/kernel/mutex.h"
#include "sim/air/air.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

class SimUsbDevice;

class DeviceAirBeacons final : public DeviceBehaviour {
public:
    DeviceAirBeacons(SimUsbDevice& device, Air& air, RadioId radio);
    ~DeviceAirBeacons() override;
    DeviceAirBeacons(const DeviceAirBeacons&) = delete;
    DeviceAirBeacons& operator=(const DeviceAirBeacons&) = delete;

    void Stop();
    uint64_t BeaconsSent();

    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

private:
    void Run();
    void SendBeacon(qx::platform::Ticks tbtt);

    SimUsbDevice& device_;
    Air& air_;
    const RadioId radio_;
    qx::platform::Mutex mutex_;  // a leaf: taken under the device lock by the hook
    qx::platform::Condition changed_;
    bool configChanged_ = false;
    bool stop_ = false;
    uint64_t sent_ = 0;
    std::unique_ptr<qx::platform::HostThread> thread_;
};

}  // namespace qx::sim
