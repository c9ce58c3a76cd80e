// The E1A4's measurement block as the device keeps it: the TSSI detector and the temperature
// sensor behind BBP R47 (bit 7 kept, bit 4 start and busy, bits 5-6 mode, bits 0-2 report
// selector) and BBP R49 (the selected report).
//
// - A write of R47 with bit 4 set starts a measurement. With mode 1 (bits 5-6 = 01) it
//   measures the next frame sent; R47 bit 4 reads set until that frame left. A calibration
//   tone started after it (BBP R22 = 0x40: the detector's DC; BBP R244 = 0x31: the DC plus
//   the calibration tone) or mode 0 (the sensor) ends it instead after SETTLE_US or
//   SETTLE_READS host reads of R47, whichever comes first.
// - A start while a measurement is still busy is counted (Overlaps): overlapping
//   measurements show.
// - The detector has two gains, chosen by RF bank 5 R3 bits 0-4 (0x11 high, anything else
//   low): DC codes DC_LOW / DC_HIGH; a frame of P dBm reads DC + g x CODE_AT_REFERENCE x
//   10^((P - REFERENCE_DBM) / 10) (g = 1 low, HIGH_GAIN_FACTOR high), rounded, held to 0-255;
//   the calibration tone reads DC + TONE_CODE_LOW on the low gain and DC + TONE_CODE_HIGH on
//   the high one. A frame's power is what E1A4's law gives it (sim/device/e1a4_frame_power.h).
// - R49's report, by R47 bits 0-2 at the read: 0 the last TSSI code, 1 the measured frame's
//   type (bits 0-1: 0 CCK, 1 OFDM, 2 HT) with the CCK rate index in bits 4-5 or the OFDM
//   SIGNAL rate code in bits 4-7, 2 its HT MCS, 4 the die temperature in whole degrees
//   Celsius as a signed byte.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/kernel/clock.h"
#include "platform/kernel/mutex.h"
#include "sim/air/air_phy.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

class SimE1A4Detector final : public DeviceBehaviour {
public:
    static constexpr uint8_t DC_LOW = 24;
    static constexpr uint8_t DC_HIGH = 31;
    static constexpr double CODE_AT_REFERENCE = 16;
    static constexpr double REFERENCE_DBM = 10;
    static constexpr double HIGH_GAIN_FACTOR = 4;
    // Over the DC: four times the high-gain tone over the low-gain one is the gain step.
    static constexpr uint8_t TONE_CODE_LOW = 3;
    static constexpr uint8_t TONE_CODE_HIGH = 3;
    static constexpr int64_t SETTLE_US = 50;
    static constexpr int SETTLE_READS = 3;

    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    // A frame of `dbm` left at `phy`: an armed frame measurement takes it.
    void FrameSent(SimUsbDevice& device, const AirPhy& phy, std::optional<double> dbm);

    uint64_t Overlaps();       // starts while a measurement was busy
    uint64_t Measurements();   // measurements completed
    bool HighGain(SimUsbDevice& device);

private:
    enum class Tone : uint8_t { NONE, DC, CAL };
    void Start(SimUsbDevice& device, uint8_t r47);
    void SettleIfDue(SimUsbDevice& device, bool readOfR47);
    uint8_t Report(SimUsbDevice& device, uint8_t selector);

    qx::platform::Mutex mutex_;
    bool busy_ = false;
    bool frameMeasurement_ = false;
    Tone tone_ = Tone::NONE;
    qx::platform::Ticks startedAt_ = 0;
    int readsSinceStart_ = 0;
    uint8_t tssi_ = 0;
    uint8_t frameInfo_ = 0;
    uint8_t mcs_ = 0;
    uint64_t overlaps_ = 0;
    uint64_t measurements_ = 0;
};

}  // namespace qx::sim
