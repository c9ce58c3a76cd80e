// The E1B3/E1D9 transmit power on the device's own laws (it never reads the driver's tables).
//
// A frame leaves at its per-rate power (RATE_POWER_REFERENCE_DBM + half a dB a step of its
// per-rate field) moved by the gain offset (MAC 0x13B4 bits 0-5, signed half-dB steps), the
// power code of baseband 0x2710 bits 0-1 (0, -6, -12 or +6 dB) and the PA, which loses
// JX4X_PA_LOSS_DB_PER_C a degree of die above JX4X_PA_REFERENCE_C.
//
// The power detector's output coupler reads a little high on some frames: by
// JX4X_COUPLING_LINEAR_DB on 2.4 GHz frames the PA sends in its linear mode (OFDM 6-18 Mb/s, HT
// and VHT MCS 0-3, VHT MCS 8-9), by JX4X_COUPLING_CCK_DB on CCK frames, and by
// JX4X_COUPLING_CCK_SHAPED_DB more on CCK frames while baseband 0x2004 bit 5 is set.
//
// The factory calibrated each board at 25 C (CalibrateTssiJx4x): target powers of
// JX4X_FACTORY_TARGET half-dB steps on both bands, and detector slopes and offsets that put the
// TSSI loop's estimate of a frame at its per-rate power when the base power is that target.
#pragma once

#include <cstdint>

#include "sim/air/air_phy.h"
#include "sim/device/eeprom_images.h"

namespace qx::sim {

class SimUsbDevice;

constexpr double JX4X_PA_LOSS_DB_PER_C = 0.06;
constexpr double JX4X_PA_REFERENCE_C = 25;
constexpr double JX4X_COUPLING_LINEAR_DB = 3.6;
constexpr double JX4X_COUPLING_CCK_DB = 0.54;
constexpr double JX4X_COUPLING_CCK_SHAPED_DB = 0.8;
constexpr uint8_t JX4X_FACTORY_TARGET = 20;

// The power a frame whose per-rate field gives `perRateDbm` leaves with now (device lock held).
double Jx4xFrameDbm(SimUsbDevice& device, double perRateDbm);
// How much above a frame's power the detector reads it.
double Jx4xDetectorCouplingDb(SimUsbDevice& device, const AirPhy& phy, bool on5G);
// The factory's TSSI calibration words into a board image (NIC configuration bit 13 stays as
// the board has it).
void CalibrateTssiJx4x(ConfigImage& image);

}  // namespace qx::sim
