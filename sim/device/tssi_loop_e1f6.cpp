/*
 * Models a closed power loop: a log detector turns a frame's real power into a code, and the
 * correction moves until the estimate from that code matches the power the registers asked for.
 * The caller reads GainDb for a frame, reports the result through FrameSent, and a later
 * Compensate call measures that stored frame. CalibrateTssiE1F6 writes the slope and offset bytes
 * from the same detector laws, so estimates made with them come out close to the true power. The
 * last frame and the correction are shared under mutex_.
 */
#include "sim/device/tssi_loop_e1f6.h"

#include <algorithm>
#include <cmath>

#include "sim/device/die_temperature.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/tx_power_model.h"

namespace qx::sim {
namespace {

constexpr int BAND_GROUPS_5G = 6;

struct ChannelRange {
    uint8_t first, last;
};
// The chip's 5 GHz calibration groups, by channel.
constexpr ChannelRange GROUPS_5G[BAND_GROUPS_5G] = {{184, 196}, {36, 48}, {52, 64}, {98, 114}, {116, 144}, {149, 165}};

int GroupOf5G(uint8_t channel) {
    for (int g = 0; g < BAND_GROUPS_5G; ++g) {
        if (channel >= GROUPS_5G[g].first && channel <= GROUPS_5G[g].last) return g;
    }
    // A channel in none of the ranges, such as 50, falls back to group 0 so that every channel has
    // a law.
    return 0;
}

// This board's detectors: each path and band group a little apart.
DetectorLawE1F6 Law2G(int path) { return {3.60 + 0.06 * path, 44.0 - 3.0 * path}; }
DetectorLawE1F6 Law5G(int path, int group) { return {3.72 + 0.04 * group + 0.03 * path, 8.0 + 3.0 * group - 2.0 * path}; }

// ---- Factory image bytes ----
constexpr uint16_t NIC_CONFIG1 = 0x36;
constexpr uint16_t NIC_CONFIG1_TSSI = 0x2000;
constexpr uint16_t TEMP_SENSOR_REF = 0x55;
constexpr uint8_t TEMP_SENSOR_REF_VALID = 0x80;
constexpr uint16_t PATH_2G[E1F6_DETECTOR_PATHS] = {0x56, 0x5C};   // slope, then offset
constexpr uint16_t PATH_5G[E1F6_DETECTOR_PATHS] = {0x62, 0x80};   // runs of five words per group pair

// Where a 5 GHz group's slope byte sits; its offset is the next byte.
uint16_t SlopeByte5G(int path, int group) {
    const uint16_t run = static_cast<uint16_t>(PATH_5G[path] + 5 * (group & ~1));
    return (group & 1) == 0 ? run : static_cast<uint16_t>(run + 5);
}

// Slope and offset bytes from the detector at the two test powers, each the mean of many
// frames' codes (the factory's averaging reads the detector's analog level).
void TwoPoint(ConfigImage& image, uint16_t at, const DetectorLawE1F6& law) {
    auto level = [&](double dbm) { return law.codesPerDb * dbm + law.codeAt0Dbm; };
    const double low = level(E1F6_FACTORY_LOW_DBM), high = level(E1F6_FACTORY_HIGH_DBM);
    const double slope = std::round(E1F6_SLOPE_SCALE * (high - low) / (E1F6_FACTORY_HIGH_DBM - E1F6_FACTORY_LOW_DBM));
    const double offset = std::round(low - slope / E1F6_SLOPE_SCALE * E1F6_FACTORY_LOW_DBM);
    // The lower limit of 1 matters for the slope: EstimateDbmE1F6 takes 0 as a path without
    // calibration.
    image[at] = static_cast<uint8_t>(std::clamp(slope, 1.0, 254.0));
    image[at + 1] = static_cast<uint8_t>(std::clamp(offset, 1.0, 254.0));
}

}  // namespace

DetectorLawE1F6 DetectorLawOfE1F6(int path, uint8_t channel) {
    return channel <= 14 ? Law2G(path) : Law5G(path, GroupOf5G(channel));
}

int DetectorCodeE1F6(int path, uint8_t channel, double dbm) {
    const DetectorLawE1F6 law = DetectorLawOfE1F6(path, channel);
    // The code saturates at both ends, so powers beyond the detector's range can't be told apart.
    return static_cast<int>(std::clamp(std::round(law.codesPerDb * dbm + law.codeAt0Dbm), 0.0, 255.0));
}

std::optional<double> EstimateDbmE1F6(int code, uint8_t slope, uint8_t offset) {
    if (slope == 0) return std::nullopt;
    // With slope 115 and offset 44, code 116 gives 72 * 32 / 115, about 20.03 dBm; the small error
    // comes from rounding the slope.
    return (code - double(offset)) * E1F6_SLOPE_SCALE / slope;
}

SimTssiLoopE1F6* SimTssiLoopE1F6::Of(SimUsbDevice& device) { return device.FindBehaviour<SimTssiLoopE1F6>(); }

double SimTssiLoopE1F6::GainDb(SimUsbDevice& device) {
    SimDieTemperature* die = device.FindBehaviour<SimDieTemperature>();
    const double celsius = die != nullptr ? die->DieCelsius() : PA_REFERENCE_C;
    // A die hotter than the reference lowers the gain and a colder one raises it. Without a
    // temperature model the drift is zero. CorrectionDb() takes mutex_ itself, so don't hold it
    // here.
    return CorrectionDb() - PA_LOSS_DB_PER_C * (celsius - PA_REFERENCE_C);
}

double SimTssiLoopE1F6::CorrectionDb() {
    qx::platform::MutexLock lock(mutex_);
    return correctionDb_;
}

void SimTssiLoopE1F6::FrameSent(uint8_t channel, double registerDbm, double actualDbm) {
    qx::platform::MutexLock lock(mutex_);
    last_ = Frame{channel, registerDbm, actualDbm};
}

// Acts as an integrator: each request adds the mean error to the correction already held. A frame
// asked for at 20 dBm but estimated at 18 raises it by 2 dB. The stored frame isn't consumed, so a
// new FrameSent must come between requests for the loop to see the effect of its last step.
void SimTssiLoopE1F6::Compensate(uint32_t parameter, uint32_t word) {
    constexpr uint32_t MODE_APPLY = 1;
    if (((parameter >> 8) & 0xFF) != MODE_APPLY) return;
    qx::platform::MutexLock lock(mutex_);
    if (!last_) return;
    double error = 0;
    int paths = 0;
    for (int p = 0; p < E1F6_DETECTOR_PATHS; ++p) {
        const uint8_t slope = static_cast<uint8_t>(word >> (8 * p));
        const uint8_t offset = static_cast<uint8_t>(word >> (16 + 8 * p));
        const std::optional<double> estimate =
            EstimateDbmE1F6(DetectorCodeE1F6(p, last_->channel, last_->actualDbm), slope, offset);
        // A path without a slope is left out of the mean as well as the sum, so it doesn't dilute
        // the other path's error.
        if (!estimate) continue;
        error += last_->registerDbm - *estimate;
        ++paths;
    }
    if (paths == 0) return;
    correctionDb_ = std::clamp(correctionDb_ + error / paths, -E1F6_MAX_CORRECTION_DB, E1F6_MAX_CORRECTION_DB);
}

void CalibrateTssiE1F6(ConfigImage& image) {
    // OR keeps the other switches in this word as they were.
    SetImageWord(image, NIC_CONFIG1, static_cast<uint16_t>(ImageWord(image, NIC_CONFIG1) | NIC_CONFIG1_TSSI));
    for (int p = 0; p < E1F6_DETECTOR_PATHS; ++p) {
        TwoPoint(image, PATH_2G[p], Law2G(p));
        for (int g = 0; g < BAND_GROUPS_5G; ++g) TwoPoint(image, SlopeByte5G(p, g), Law5G(p, g));
    }
    // At 25 degrees this is 30 + 25 / 1.789 = 43.97, rounded to 44 (0x2C), and stored with the
    // valid bit as 0xAC.
    const double sensor = std::round(E1F6_SENSOR_CODE_AT_0C + E1F6_FACTORY_CELSIUS / E1F6_SENSOR_C_PER_CODE);
    if (TEMP_SENSOR_REF < image.size()) image[TEMP_SENSOR_REF] = static_cast<uint8_t>(TEMP_SENSOR_REF_VALID | int(sensor));
}

}  // namespace qx::sim
