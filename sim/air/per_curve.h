// The air's packet error rate: the share of frames a receiver loses at a given SNR, per PHY
// rate. Each rate has a 10 % point at the SNR implied by the receiver minimum sensitivity of
// IEEE 802.11-2020 for it (clause 15/16 DSSS and HR/DSSS, 17 OFDM, 19 HT, 21 VHT) over the
// thermal noise of the frame's bandwidth and the receiver's noise figure; around that point
// the curve is logistic:
//
//   PER(snr) = 1 / (1 + 9 * exp(PER_SLOPE_PER_DB * (snr - RequiredSnrDb)))
//
// so PER is 10 % at RequiredSnrDb, falls towards 0 above it and rises towards 1 below it.
// The curve knows nothing of the driver's rate-switch thresholds.
#pragma once

#include <optional>

#include "sim/air/air_phy.h"

namespace qx::sim {

constexpr double THERMAL_NOISE_DBM_PER_HZ = -174.0;
constexpr double NOISE_FIGURE_DB = 6.0;        // with 20 MHz of thermal noise: the air's -95 dBm floor
constexpr double PER_AT_SENSITIVITY = 0.10;    // the sensitivity levels' error target
constexpr double PER_SLOPE_PER_DB = 1.0;       // logistic slope (natural log of the odds per dB)
constexpr double LINK_SNR_BANDWIDTH_MHZ = 20;  // the bandwidth a link's SNR is measured in

// Thermal noise of `bandwidthMhz` plus the noise figure, in dBm.
double NoiseFloorDbm(double bandwidthMhz);

// The receiver minimum sensitivity of the rate at its bandwidth (3 dB higher per doubling of
// the width above 20 MHz); nothing for a rate the tables lack.
std::optional<double> SensitivityDbm(const AirPhy& phy);

// The SNR in the frame's bandwidth at which the rate loses PER_AT_SENSITIVITY of its frames.
std::optional<double> RequiredSnrDb(const AirPhy& phy);

// The share of frames lost at `snrDb` (in the frame's own bandwidth); 1 for an unknown rate.
double PacketErrorRate(const AirPhy& phy, double snrDb);

// Of the frames of `phy` heard at `snrDb` (the frame's bandwidth), the share a receiver that
// loses `lossDb` of the SNR loses too: those that decode at the SNR but not `lossDb` below it,
// (PER(snr - loss) - PER(snr)) / (1 - PER(snr)); 0 for an unknown rate or no loss.
double ImpairedLossShare(const AirPhy& phy, double snrDb, double lossDb);

// A link SNR (measured in LINK_SNR_BANDWIDTH_MHZ) as a frame of the phy's bandwidth sees it:
// the same signal over the noise of the wider band.
double FrameSnrDb(double linkSnrDb, const AirPhy& phy);

}  // namespace qx::sim
