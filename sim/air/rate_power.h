// The transmit power of a frame on the chips whose per-rate registers hold a signed six-bit
// power per rate pair (E1B3, E1D9, E1A4), read from the device's own registers as the frame
// leaves (on E1B3/E1D9 with their gain offset, power code and PA, sim/device/jx4x_frame_power.h),
// on the older chips as their power model gives it (sim/device/tx_power_model.h), on the E1F6
// class as its chain power law gives it (sim/device/e1f6_frame_power.h), and on E1A4 as its law
// gives it (sim/device/e1a4_frame_power.h).
#pragma once

#include <cstdint>
#include <optional>

#include "sim/air/air_phy.h"

namespace qx::sim {

class SimUsbDevice;
class SimTxPowerModel;
class SimE1F6FramePower;
class SimE1A4FramePower;
class SimTssiLoopE1F6;

// The power scale of the per-rate fields: a field f (signed six bits) puts
// RATE_POWER_REFERENCE_DBM + f x RATE_POWER_DB_PER_STEP at the antenna, before the chip's own
// offsets. The maximum-power bytes and the regulatory limit bytes count in steps twice as
// large: they are whole dBm.
constexpr int RATE_POWER_REFERENCE_DBM = 10;
constexpr double RATE_POWER_DB_PER_STEP = 0.5;
constexpr double PerRateFieldDbm(int field) { return RATE_POWER_REFERENCE_DBM + RATE_POWER_DB_PER_STEP * field; }

// The register and byte of the rate's power; nothing for a rate without one.
struct RatePowerByte {
    uint16_t reg;
    uint8_t byte;
};
std::optional<RatePowerByte> RatePowerByteOf(const AirPhy& phy, uint8_t channel);

// The per-rate registers as they stood when a transfer reached the air (read once, under the
// device's hooks), and the power each rate of it goes out at.
class RatePowerRegisters {
public:
    explicit RatePowerRegisters(SimUsbDevice& device);
    // The power of a frame at `phy` on `channel` in whole dBm (rounded down); nothing on chips
    // outside the per-rate byte family or for a rate without a byte.
    std::optional<int8_t> PowerDbm(const AirPhy& phy, uint8_t channel) const;
    // The power in dBm before rounding (the older chips', the E1F6 class's and E1A4's models;
    // on the E1F6 class with what its power loop and PA add; E1B3/E1D9 their frame power law).
    std::optional<double> ExactDbm(const AirPhy& phy, uint8_t channel) const;

    // E1B3/E1D9 and E1A4: the power the rate's per-rate field alone gives (unrounded).
    std::optional<double> PerRateDbm(const AirPhy& phy, uint8_t channel) const;

    // The E1F6 class: the power its registers alone give; nothing elsewhere.
    std::optional<double> RegisterDbm(const AirPhy& phy) const;
    SimTssiLoopE1F6* PowerLoop() const { return loop_; }

private:
    SimUsbDevice& device_;
    SimTxPowerModel* older_ = nullptr;   // the older chips' model
    SimE1F6FramePower* e1f6_ = nullptr;  // the E1F6 class's
    SimTssiLoopE1F6* loop_ = nullptr;    // and its power loop
    SimE1A4FramePower* e1a4_ = nullptr;  // E1A4's law
    bool perRate_ = false;
    bool jx4x_ = false;        // E1B3/E1D9: their frame power law (sim/device/jx4x_frame_power.h)
    uint32_t words_[3] = {};   // 0x1314, 0x1318, 0x131C
    uint32_t vhtWord_ = 0;     // 0x13D8
};

}  // namespace qx::sim
