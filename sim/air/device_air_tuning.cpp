#include "sim/air/device_air_tuning.h"

#include "sim/device/sim_usb_device.h"

namespace qx::sim {

DeviceAirTuning::DeviceAirTuning(SimUsbDevice& device, Air& air, RadioId radio) : air_(air), radio_(radio) {
    // Both this follower and the tuning record belong to the device, so the listener never
    // outlives what it points at.
    SimRadioTuning::Of(device).Listen([this](const SimTuning& tuning) { Follow(tuning); });
}

void DeviceAirTuning::Follow(const SimTuning& tuning) {
    const uint8_t channel = tuning.PrimaryChannel();
    if (stopped_ || channel == 0) return;  // no switch completed yet: the scenario's channel holds
    chipTuned_ = true;
    air_.Tune(radio_, channel);
}

}  // namespace qx::sim
