// The E1F6 class's power detector and the transmit-power loop its microcontroller closes, on
// the device's own laws (it never reads the driver's tables).
//
// Detector, per transmit path and band group (2.4 GHz, or the 5 GHz groups of the chip's
// calibration: 184-196, 36-48, 52-64, 98-114, 116-144, 149-165), a log detector:
//   code = codesPerDb x P(dBm) + codeAt0Dbm, rounded, held to 0..255.
// The microcontroller's estimate with the slope and offset bytes it is sent:
//   P^ = (code - offset) x SLOPE_SCALE / slope          (a path with slope 0 gives none)
// so a factory slope byte is SLOPE_SCALE codes per dB and an offset byte the code at 0 dBm.
//
// Gain: every frame leaves with its register law's power plus GainDb(): the loop's correction
// and the PA's drift, -PA_LOSS_DB_PER_C x (die - PA_REFERENCE_C) (sim/device/tx_power_model.h).
// Compensation mode 1 (CAL_ID_TSSI_COMP, parameter bits 8-15) measures the last frame sent on
// every path with a slope, estimates its power, and moves the correction by the mean of
// (register power - estimate); mode 2 prepares and changes nothing. Without a frame sent since
// power-up there is nothing to measure. The correction stays within +-MAX_CORRECTION_DB.
//
// The factory calibration writes each path's and group's slope and offset from two test powers
// measured on this detector, the TSSI switch (NIC configuration 1 bit 13) and the temperature
// sensor's reference reading at the factory's temperature.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/kernel/mutex.h"
#include "sim/device/device_behaviour.h"
#include "sim/device/eeprom_images.h"

namespace qx::sim {

constexpr int E1F6_DETECTOR_PATHS = 2;
constexpr double E1F6_SLOPE_SCALE = 32;          // slope byte per code/dB
constexpr double E1F6_MAX_CORRECTION_DB = 16;
constexpr double E1F6_FACTORY_LOW_DBM = 0;       // the factory's two test powers
constexpr double E1F6_FACTORY_HIGH_DBM = 20;
constexpr double E1F6_FACTORY_CELSIUS = 25;
// The temperature sensor: a code per E1F6_SENSOR_C_PER_CODE degrees from E1F6_SENSOR_CODE_AT_0C.
constexpr double E1F6_SENSOR_CODE_AT_0C = 30;
constexpr double E1F6_SENSOR_C_PER_CODE = 1.789;

struct DetectorLawE1F6 {
    double codesPerDb = 0;
    double codeAt0Dbm = 0;
};

// The detector of a path for a channel (any channel number; unknown 5 GHz ones take group 0).
DetectorLawE1F6 DetectorLawOfE1F6(int path, uint8_t channel);
int DetectorCodeE1F6(int path, uint8_t channel, double dbm);
// The microcontroller's estimate of a code with the bytes it was sent; none for slope 0.
std::optional<double> EstimateDbmE1F6(int code, uint8_t slope, uint8_t offset);

class SimTssiLoopE1F6 final : public DeviceBehaviour {
public:
    static SimTssiLoopE1F6* Of(SimUsbDevice& device);

    // What the loop and the PA add to a frame's register power now (device lock held).
    double GainDb(SimUsbDevice& device);
    double CorrectionDb();
    // A frame left on `channel` at `registerDbm` by the register law and `actualDbm` in the air.
    void FrameSent(uint8_t channel, double registerDbm, double actualDbm);
    // A compensation request once settled: parameter (mode << 8 | b) and the parameter word
    // (offset1 << 24 | offset0 << 16 | slope1 << 8 | slope0).
    void Compensate(uint32_t parameter, uint32_t word);

private:
    struct Frame {
        uint8_t channel;
        double registerDbm;
        double actualDbm;
    };
    qx::platform::Mutex mutex_;
    std::optional<Frame> last_;
    double correctionDb_ = 0;
};

// The factory's TSSI calibration of an E1F6-class board into its image (bytes only: the words
// they share keep their other byte).
void CalibrateTssiE1F6(ConfigImage& image);

}  // namespace qx::sim
