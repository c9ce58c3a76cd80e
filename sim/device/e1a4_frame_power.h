// The transmit power of E1A4's frames on the device's own law (it never reads the driver's
// tables). Powers are in half-dB steps; a sum of n steps puts E1A4_POWER_BASE_DBM + n / 2 dBm
// at the antenna.
//
// A frame's power = the channel gain code (MAC 0x13B0 bits 0-5) + the automatic gain offset
// (MAC 0x13B4 bits 0-5, signed six bits) + the per-rate field of the frame's rate (signed six
// bits: 0x1314 byte 0 CCK 1/2, byte 1 CCK 5.5/11, byte 2 OFDM 6/9, byte 3 OFDM 12/18; 0x1318
// byte 0 OFDM 24/36, byte 1 OFDM 48/54, byte 2 MCS 0/1, byte 3 MCS 2/3; 0x131C byte 0 MCS 4/5,
// byte 1 MCS 6/7), then the static reduction of BBP R1 bits 0-1 (0 none, 1 -6 dB, 2 -12 dB,
// 3 +6 dB), less E1A4_PA_LOSS_DB_PER_C for every degree of die above E1A4_PA_REFERENCE_C (more
// below it). One stream only: an MCS above 7 has no field and no power.
//
// The requested power is the same sum without the gain offset and the PA's drift: what the
// registers ask for, which the closed loop holds the frame to.
#pragma once

#include <optional>

#include "sim/air/air_phy.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

class SimUsbDevice;

constexpr double E1A4_POWER_BASE_DBM = 0;
constexpr double E1A4_DBM_PER_STEP = 0.5;
constexpr double E1A4_PA_LOSS_DB_PER_C = 0.06;
constexpr double E1A4_PA_REFERENCE_C = 25;
constexpr double E1A4_STATIC_REDUCTION_DB[4] = {0, -6, -12, 6};

class SimE1A4FramePower final : public DeviceBehaviour {
public:
    // The power (dBm) a frame at `phy` leaves with now (device lock held); nothing for a rate
    // without a field.
    std::optional<double> FrameDbm(SimUsbDevice& device, const AirPhy& phy) const;
    // What the registers ask for that frame: no gain offset, no drift.
    std::optional<double> RequestedDbm(SimUsbDevice& device, const AirPhy& phy) const;

private:
    std::optional<double> RegisterDbm(SimUsbDevice& device, const AirPhy& phy, bool withOffset) const;
};

}  // namespace qx::sim
