// qxsim's own account of the power an E1B3/E1D9 frame should leave with under TSSI control:
// the per-rate power of its rate as the device's per-rate registers hold it, moved by the base
// power the EEPROM image gives the band and bandwidth (target power, bandwidth delta, less the
// target adjustment; half-dB steps) against the factory's calibration target, and by the power
// code of baseband 0x2710. Worked from the image and the device's registers, never read from
// the driver.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/air/air_phy.h"
#include "sim/device/eeprom_images.h"

namespace qx::sim {
class SimUsbDevice;
}

namespace qxsim {

class Jx4xPowerTarget {
public:
    explicit Jx4xPowerTarget(const qx::sim::ConfigImage& image);
    // The power (dBm) of a frame at `phy` with the radio on `centre` at bandwidth code
    // `bandwidth` (0 20, 1 40, 2 80 MHz), from the registers now; nothing for a rate without a
    // per-rate field.
    std::optional<double> Dbm(qx::sim::SimUsbDevice& device, uint8_t centre, uint8_t bandwidth,
                              const qx::sim::AirPhy& phy) const;
    // The base power (half-dB steps) of a band and bandwidth.
    int BasePower(bool on5G, uint8_t bandwidth) const;

private:
    int target2G_ = 0, target5G_ = 0;
    int bw40Delta2G_ = 0, bw40Delta5G_ = 0, bw80Delta5G_ = 0;
    int adjust2G_ = 0, adjust5G_ = 0;
};

}  // namespace qxsim
