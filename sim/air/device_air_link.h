// A simulated device's radio on the air. Transmit side: each frame record of a bulk-out
// transfer (sim/device/bulk_out_records.h) goes on the air on the radio's channel at the
// radio's power, with the PHY mode, MCS, bandwidth and guard interval its TxWI names.
// Records the decoder finds malformed stay off the air. The link only watches: the transfer
// goes on to the next behaviour, so add it before a BulkOutRecordParser.
//
// Receive side: frames the radio hears wait in the air's queue for the radio
// (Air::TakeHeard). The device has no bulk-in frame builder yet (receive descriptors and
// buffer); when it has, it takes them from there.
//
// The radio's channel is set by whoever runs the scenario (Air::Tune); the device does not
// yet derive it from its RF registers.
#pragma once

#include <cstdint>

#include "sim/air/air.h"
#include "sim/device/bulk_out_records.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

// The PHY setting in TxWI word 0 of the given descriptor layout.
AirPhy PhyOfTxWiWord0(const TxDescriptorFormat& format, uint32_t word0);

class DeviceAirLink final : public DeviceBehaviour {
public:
    DeviceAirLink(Air& air, RadioId radio, TxDescriptorFormat format) : air_(air), radio_(radio), format_(format) {}

    bool OnBulkOut(SimUsbDevice& device, uint8_t endpoint, const uint8_t* data, size_t length) override;

    RadioId Radio() const { return radio_; }

private:
    Air& air_;
    RadioId radio_;
    TxDescriptorFormat format_;
};

}  // namespace qx::sim
