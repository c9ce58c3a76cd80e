// The transmit power of the older chips' frames and their power detector, on the device's own
// laws (it never reads the driver's tables).
//
// Power of a frame (dBm), per chain: OLDER_POWER_BASE_DBM + PER_RATE_STEP_DB x the rate's
// 4-bit value in the per-rate registers (0x1314-0x1324) + RF_GAIN_STEP_DB x (RF gain code -
// RF_GAIN_REFERENCE) - STATIC_REDUCTION_STEP_DB x BBP R1 bits 0-1 - PA_LOSS_DB_PER_C x (die -
// PA_REFERENCE_C). The RF gain code is RF R49 bits 0-5 (chain 0) and R50 (chain 1) on D4B8,
// D4BC and D6BC, RF R12 bits 0-4 on C5A1, C5A3, C5A9 and C6B8, and the reference elsewhere;
// with two transmit paths (BBP R1 bits 3-4 = 2 on the D4 chips) the chains' powers add.
//
// The detector, law: code = TSSI_CODE_AT_REFERENCE x 10^((P - TSSI_REFERENCE_DBM) / 10)
// (it reads linear power), rounded, held to the chip's field (5 bits on C6B8 and C8D3, else
// up to TSSI_CODE_MAX).
// - Without ADC6 (BBP R47 bit 7 clear) it taps the PA at its analog drive: after every frame
//   BBP R49 holds the code of chain 0's power without the per-rate and baseband steps (the
//   5-bit chips keep R49 bits 5-7 as written).
// - With ADC6 on, R47 bits 3-4 select: 0 the die temperature (whole degrees Celsius, a signed
//   byte) on every read of R49; 2 the measured frame: setting R47 bit 2 measures the next
//   frame sent (the frame's whole power) and clears the bit; R49 then gives, as R47 bits 0-1
//   select at the read, 0 its TSSI code, 1 its type (bits 0-1: 0 CCK, 1 OFDM, 2 HT) with the
//   CCK rate index in bits 4-5 or the OFDM SIGNAL RATE code in bits 4-7, 2 its HT MCS (bit 7:
//   40 MHz).
// - The E1F6 class's baseband block gives the same: MAC 0x2088 bit 7 ADC6, bits 5-6 the mode,
//   bit 2 measure, bits 0-1 the selector; the report in the low byte of MAC 0x208C. E1B3/E1D9
//   measure in their own block (sim/device/jx4x_measurement.h), which this hands their frames.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/kernel/clock.h"
#include "platform/kernel/mutex.h"
#include "sim/air/air_phy.h"
#include "sim/device/chip_models.h"
#include "sim/device/device_behaviour.h"
#include "sim/device/eeprom_images.h"

namespace qx::sim {

constexpr double OLDER_POWER_BASE_DBM = 11;
constexpr double PER_RATE_STEP_DB = 0.5;
constexpr double RF_GAIN_STEP_DB = 0.5;
constexpr int RF_GAIN_REFERENCE = 15;
constexpr double STATIC_REDUCTION_STEP_DB = 3;
constexpr double PA_LOSS_DB_PER_C = 0.06;
constexpr double PA_REFERENCE_C = 25;
constexpr double TSSI_REFERENCE_DBM = 10;
constexpr double TSSI_CODE_AT_REFERENCE = 60;
constexpr double TSSI_CODE_AT_REFERENCE_5BIT = 20;
constexpr int TSSI_CODE_MAX = 124;
constexpr int TSSI_CODE_MAX_5BIT = 31;

// A frame's power: the whole frame and chain 0's analog drive the plain detector sees.
struct OlderFramePower {
    double frameDbm = 0;
    double analogDbm = 0;
};

// What the detector and the radio show, for the run's timeline.
struct TxPowerView {
    std::optional<int> tssi;           // the last code the detector gave
    std::optional<int> staticReduction;  // BBP R1 bits 0-1
    std::optional<int> alcRf;          // the RF gain code of chain 0
    std::optional<double> lastDataDbm; // the last data frame's power
    qx::platform::Ticks lastDataAt = 0;
    std::optional<AirPhy> lastDataPhy; // and its rate
};

class SimTxPowerModel final : public DeviceBehaviour {
public:
    explicit SimTxPowerModel(const ChipModel& model) : model_(model) {}

    // The power a frame at `phy` leaves with now (device lock held); nothing outside the
    // older chips.
    std::optional<OlderFramePower> FramePower(SimUsbDevice& device, const AirPhy& phy);
    // A frame left: the detector measures it; `dbm` is its power when a model gives one.
    void FrameSent(SimUsbDevice& device, const AirPhy& phy, std::optional<double> dbm, std::optional<double> analogDbm,
                   bool data);

    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;
    void BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    TxPowerView View(SimUsbDevice& device);

    // The TSSI code of a power on this chip's detector.
    int TssiCode(double dbm) const;
    // The RF gain code of chain `chain` (0 or 1) as the registers hold it; nothing on a chip
    // without one.
    std::optional<int> RfGainCode(SimUsbDevice& device, int chain) const;

private:
    struct Measurement {
        uint8_t tssi = 0;
        uint8_t typeRate = 0;
        uint8_t htMcs = 0;
    };
    std::optional<uint8_t> Report(SimUsbDevice& device, uint8_t control);

    const ChipModel& model_;
    qx::platform::Mutex mutex_;
    std::optional<Measurement> measured_;
    std::optional<int> lastCode_;
    std::optional<double> lastDataDbm_;
    qx::platform::Ticks lastDataAt_ = 0;
    std::optional<AirPhy> lastDataPhy_;
};

// The factory's calibration of a board of the model, into its configuration image: D4BC and
// D6BC get temperature-compensation boundaries that step the RF gain once per RF step of PA
// loss, C6B8 the TSSI reference of its internal ALC, C5A3 TSSI bounds a step of power apart,
// all at 25 C and channel 1 (channel 36 for 5 GHz).
void CalibrateTxPower(ConfigImage& image, const ChipModel& model);
// The same board with its transmit-power compensation switched off: NIC configuration word 1
// without the compensation (bit 1) and internal ALC (bit 13) bits.
void SwitchOffTxPowerCompensation(ConfigImage& image);

}  // namespace qx::sim
