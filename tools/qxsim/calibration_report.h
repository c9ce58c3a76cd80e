// The MCU calibration commands of every device of a run, for `--json`'s "calibrations": one
// line {"calibrations":[...]} with, per command 31 in the order the devices took them, the
// adapter, command, calibration id, band of the radio when it arrived ("2.4", "5", or null
// before the first channel switch), its tag, and the virtual milliseconds (the clock since the
// run began) when the device took it and when its answer left (null: never answered).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/device/vorn_calibration.h"

namespace qxsim {

class CalibrationReport {
public:
    // Follows the device's calibrations (nothing on a chip without the Vorn MCU); the log
    // outlives the device.
    void Follow(qx::sim::SimUsbDevice& device, const std::string& adapter);
    void Print() const;

private:
    struct Followed {
        std::string adapter;
        std::shared_ptr<qx::sim::SimCalibrationLog> log;
    };
    std::vector<Followed> followed_;
};

}  // namespace qxsim
