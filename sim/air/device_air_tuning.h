// A simulated device's radio on the air follows the device's own tuning: whenever a channel
// or bandwidth switch completes on the chip (sim/device/radio_tuning.h), the radio is retuned
// to the primary 20 MHz channel the chip's programming left, so it sends and hears there
// only. Until the chip completes its first switch the radio stays on the channel the
// scenario gave it (Air::AddRadio / Air::Tune).
//
// Locking: the tuning record calls back with the device locked and the retune takes the
// air's lock, so the order is device, then air. The air never calls into a device while it
// holds its own lock (a radio's responder takes only a leaf lock of its own), so the
// reverse order does not arise.
//
// Lifetime: owned by the device it follows (AddBehaviour); the air must outlive the device.
// Stop() before the radio leaves the air: later switches no longer move it.
//
//   device.AddBehaviour(std::make_unique<DeviceAirTuning>(device, air, radio));
#pragma once

#include <atomic>

#include "sim/air/air.h"
#include "sim/device/device_behaviour.h"
#include "sim/device/radio_tuning.h"

namespace qx::sim {

class SimUsbDevice;

class DeviceAirTuning final : public DeviceBehaviour {
public:
    DeviceAirTuning(SimUsbDevice& device, Air& air, RadioId radio);
    DeviceAirTuning(const DeviceAirTuning&) = delete;
    DeviceAirTuning& operator=(const DeviceAirTuning&) = delete;

    void Stop() { stopped_ = true; }
    // True once the chip has completed a switch (its radio follows the chip from then on).
    bool ChipTuned() const { return chipTuned_; }
    RadioId Radio() const { return radio_; }

private:
    void Follow(const SimTuning& tuning);

    Air& air_;
    const RadioId radio_;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> chipTuned_{false};
};

}  // namespace qx::sim
