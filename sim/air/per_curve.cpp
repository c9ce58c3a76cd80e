#include "sim/air/per_curve.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qx::sim {
namespace {

// Minimum sensitivities at 20 MHz, dBm, by the air's MCS codes.
// DSSS and HR/DSSS: 1 and 2 Mb/s at -80, 5.5 and 11 Mb/s at -76 (their target is 8 % FER;
// the curve takes it as its 10 % point).
constexpr std::array<double, 4> CCK_SENSITIVITY{-80, -80, -76, -76};
// OFDM 6, 9, 12, 18, 24, 36, 48, 54 Mb/s.
constexpr std::array<double, 8> OFDM_SENSITIVITY{-82, -81, -79, -77, -74, -70, -66, -65};
// HT and VHT, by the per-stream MCS (VHT 8 and 9: 256-QAM).
constexpr std::array<double, 10> HT_VHT_SENSITIVITY{-82, -79, -77, -74, -70, -66, -65, -64, -59, -57};
constexpr double WIDTH_DOUBLING_DB = 3.0;

// How many times the width doubles from 20 MHz; nothing for a width the air lacks.
std::optional<double> DoublingsAbove20(uint16_t bandwidthMhz) {
    switch (bandwidthMhz) {
        case 20: return 0.0;
        case 40: return 1.0;
        case 80: return 2.0;
        case 160: return 3.0;
        default: return std::nullopt;
    }
}

}  // namespace

double NoiseFloorDbm(double bandwidthMhz) {
    return THERMAL_NOISE_DBM_PER_HZ + 10.0 * std::log10(bandwidthMhz * 1e6) + NOISE_FIGURE_DB;
}

std::optional<double> SensitivityDbm(const AirPhy& phy) {
    switch (phy.mode) {
        case AirMode::CCK:
            if (phy.mcs < CCK_SENSITIVITY.size()) return CCK_SENSITIVITY[phy.mcs];
            return std::nullopt;
        case AirMode::OFDM:
            if (phy.mcs < OFDM_SENSITIVITY.size()) return OFDM_SENSITIVITY[phy.mcs];
            return std::nullopt;
        case AirMode::HT_MIXED:
        case AirMode::HT_GREENFIELD:
        case AirMode::VHT: {
            if (!DataRate100Kbps(phy)) return std::nullopt;  // no such MCS at this width
            const std::optional<double> doublings = DoublingsAbove20(phy.bandwidthMhz);
            if (!doublings) return std::nullopt;
            const uint8_t perStream = phy.mode == AirMode::VHT ? phy.mcs : phy.mcs % 8;
            return HT_VHT_SENSITIVITY[perStream] + WIDTH_DOUBLING_DB * *doublings;
        }
    }
    return std::nullopt;
}

std::optional<double> RequiredSnrDb(const AirPhy& phy) {
    const std::optional<double> sensitivity = SensitivityDbm(phy);
    if (!sensitivity) return std::nullopt;
    return *sensitivity - NoiseFloorDbm(phy.bandwidthMhz);
}

double PacketErrorRate(const AirPhy& phy, double snrDb) {
    const std::optional<double> required = RequiredSnrDb(phy);
    if (!required) return 1.0;
    // Odds of a loss at the 10 % point: 0.1 / 0.9.
    const double oddsAtSensitivity = PER_AT_SENSITIVITY / (1.0 - PER_AT_SENSITIVITY);
    return 1.0 / (1.0 + std::exp(PER_SLOPE_PER_DB * (snrDb - *required)) / oddsAtSensitivity);
}

double ImpairedLossShare(const AirPhy& phy, double snrDb, double lossDb) {
    if (lossDb <= 0 || !RequiredSnrDb(phy)) return 0;
    const double intact = PacketErrorRate(phy, snrDb);
    if (intact >= 1.0) return 0;
    return std::max(0.0, PacketErrorRate(phy, snrDb - lossDb) - intact) / (1.0 - intact);
}

double FrameSnrDb(double linkSnrDb, const AirPhy& phy) {
    return linkSnrDb - 10.0 * std::log10(phy.bandwidthMhz / LINK_SNR_BANDWIDTH_MHZ);
}

}  // namespace qx::sim
