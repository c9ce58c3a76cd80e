// The energy-detect gate of every device of a run, for `--json`'s "edcca_gates": one line
// {"edcca_gates":[...]} with, per entry of each device's gate log in the order of the virtual
// clock, the adapter, kind ("change": the gate bits or the threshold moved; "retune": a channel
// switch completed, with the gate as it stood), ms (virtual milliseconds since the run began),
// gate ("open" or "closed"), the bits "r1608" (MAC 0x1608 bit 1) and "r1340" (MAC 0x1340 bit 20),
// threshold (MAC 0x2308 bits 0-7), channel (retune; null for a change) and calibrations_before
// (the MCU calibration commands the device had taken, the index of "calibrations" the entry
// precedes). Devices without the newer baseband have none.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/device/energy_detect_gate.h"
#include "sim/device/sim_usb_device.h"

namespace qxsim {

class EdccaGateReport {
public:
    // Follows the device's gate (nothing on a chip without the newer baseband); the log
    // outlives the device.
    void Follow(qx::sim::SimUsbDevice& device, const std::string& adapter);
    void Print() const;

private:
    struct Followed {
        std::string adapter;
        std::shared_ptr<qx::sim::SimEnergyDetectGateLog> log;
    };
    std::vector<Followed> followed_;
};

}  // namespace qxsim
