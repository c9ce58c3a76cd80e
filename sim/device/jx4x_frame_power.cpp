#include "sim/device/jx4x_frame_power.h"

#include <cmath>

#include "sim/air/rate_power.h"
#include "sim/device/die_temperature.h"
#include "sim/device/jx4x_measurement.h"
#include "sim/device/sim_usb_device.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {
namespace {

constexpr uint16_t BB_REG_POWER_CODE = 0x2710;
constexpr double POWER_CODE_DB[4] = {0, -6, -12, 6};
constexpr uint16_t BB_REG_CTRL = 0x2004;
constexpr uint32_t BB_CCK_SHAPED = 1u << 5;

// ---- The factory's words ----
constexpr uint16_t EE_TSSI_2G = 0x6E;           // low slope, high offset (signed)
constexpr uint16_t EE_TSSI_2G_FIX = 0x76;       // low byte added to the offset
constexpr uint16_t EE_TARGET_2G = 0xD0;         // low byte
constexpr uint16_t EE_TARGET_5G = 0xD2;         // low byte
constexpr uint16_t EE_ADJUST_2G = 0xE2;         // bits 8-13
constexpr uint16_t EE_ADJUST_5G = 0x122;
constexpr uint16_t EE_TSSI_5G = 0xF0;           // eight words: low slope, high offset
constexpr int GROUPS_5G = 8;
constexpr uint16_t ADJUST_FIELD = 0x3F00;
// The loop's estimate is slope x 64 per dB of (reading - DC); with slope 128 a dB is two of the
// loop's steps. Its offset term is 512 a unit on 2.4 GHz and 1024 (around 50) on 5 GHz.
constexpr uint8_t SLOPE = 128;
constexpr double ESTIMATE_PER_DB = 64.0 * SLOPE;
constexpr double STEP = 4096;
constexpr double OFFSET_UNIT_2G = 512, OFFSET_UNIT_5G = 1024, OFFSET_CENTRE_5G = 50;

int SignedSix(uint32_t bits) {
    const int v = static_cast<int>(bits & 0x3F);
    return v > 31 ? v - 64 : v;
}

// The offset that makes the estimate of a frame at the per-rate power equal its target: the
// detector reads counts-per-mW x mW, i.e. the frame's dBm + 10 log10(counts per mW).
double OffsetUnits(double unit) {
    const double perRateAtTarget = RATE_POWER_REFERENCE_DBM;
    const double estimate = ESTIMATE_PER_DB * (perRateAtTarget + 10 * std::log10(SimJx4xMeasurement::DETECTOR_COUNTS_PER_MW));
    return (STEP * JX4X_FACTORY_TARGET - estimate) / unit;
}

}  // namespace

double Jx4xFrameDbm(SimUsbDevice& device, double perRateDbm) {
    double dbm = perRateDbm + 0.5 * SignedSix(device.ReadMac32(MAC_REG_TX_ALC_CFG));
    dbm += POWER_CODE_DB[device.ReadMac32(BB_REG_POWER_CODE) & 3];
    if (SimDieTemperature* die = device.FindBehaviour<SimDieTemperature>())
        dbm -= JX4X_PA_LOSS_DB_PER_C * (die->DieCelsius() - JX4X_PA_REFERENCE_C);
    return dbm;
}

double Jx4xDetectorCouplingDb(SimUsbDevice& device, const AirPhy& phy, bool on5G) {
    if (phy.mode == AirMode::CCK) {
        const bool shaped = (device.ReadMac32(BB_REG_CTRL) & BB_CCK_SHAPED) != 0;
        return JX4X_COUPLING_CCK_DB + (shaped ? JX4X_COUPLING_CCK_SHAPED_DB : 0);
    }
    if (on5G) return 0;
    switch (phy.mode) {
        case AirMode::OFDM: return phy.mcs <= 3 ? JX4X_COUPLING_LINEAR_DB : 0;
        case AirMode::HT_MIXED:
        case AirMode::HT_GREENFIELD: return (phy.mcs & 0x7F) <= 3 || (phy.mcs & 0x7F) == 32 ? JX4X_COUPLING_LINEAR_DB : 0;
        case AirMode::VHT: return phy.mcs <= 3 || phy.mcs >= 8 ? JX4X_COUPLING_LINEAR_DB : 0;
        case AirMode::CCK: break;
    }
    return 0;
}

void CalibrateTssiJx4x(ConfigImage& image) {
    const auto offset2G = static_cast<int>(std::lround(OffsetUnits(OFFSET_UNIT_2G)));
    const auto offset5G = static_cast<int>(std::lround(OFFSET_CENTRE_5G + OffsetUnits(OFFSET_UNIT_5G)));
    SetImageWord(image, EE_TSSI_2G, static_cast<uint16_t>((offset2G & 0xFF) << 8 | SLOPE));
    SetImageWord(image, EE_TSSI_2G_FIX, static_cast<uint16_t>(ImageWord(image, EE_TSSI_2G_FIX) & 0xFF00));
    for (int g = 0; g < GROUPS_5G; ++g)
        SetImageWord(image, static_cast<uint16_t>(EE_TSSI_5G + 2 * g), static_cast<uint16_t>((offset5G & 0xFF) << 8 | SLOPE));
    for (uint16_t word : {EE_TARGET_2G, EE_TARGET_5G})
        SetImageWord(image, word, static_cast<uint16_t>((ImageWord(image, word) & 0xFF00) | JX4X_FACTORY_TARGET));
    for (uint16_t word : {EE_ADJUST_2G, EE_ADJUST_5G})
        SetImageWord(image, word, static_cast<uint16_t>(ImageWord(image, word) & ~ADJUST_FIELD));
}

}  // namespace qx::sim
