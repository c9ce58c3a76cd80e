// The RF filter's test tone on the older chips. In band (the reference) the tone measures the
// full level whatever the filter; moved to the filter's edge (tone select bits 1-2 set: BBP
// R24 on the common chips, the byte behind R158 = 0x02 on D6BC) its level stays full while
// the filter code is at or below the device's corner and falls by a fixed step per code above
// it, down to a floor. Each device has a 20 MHz and a 40 MHz curve (corner and step),
// chosen from a seed (the run's seed) so that runs differ, and settable in tests.
//
// Codes: the common chips' RF R24 bits 0-5 with the 40 MHz filter selected by RF R31 bit 5;
// D6BC's RF R32 bits 3-7 with the 40 MHz filter selected by RF R30 bit 1. The tone is on with
// RF R22 bit 0 (D6BC: RF R36 bit 1); without it the level reads 0. The level is taken when a
// measurement starts (sim/wire/bbp_registers.h); on D6BC the busy bit clears MEASURE_SETTLE_US
// later. Runs under the device lock; reads of the RF registers go to SimRfControl.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/kernel/clock.h"
#include "platform/kernel/mutex.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

struct SimFilterCurve {
    int corner = 0;       // the last code with the full level (below 0: none)
    uint8_t step = 1;     // level lost per code above the corner
};

class SimFilterTone final : public DeviceBehaviour {
public:
    static constexpr uint8_t FULL_LEVEL = 0x60;
    static constexpr uint8_t FLOOR_LEVEL = 0x04;
    static constexpr uint64_t MEASURE_SETTLE_US = 1500;
    // Corner ranges of the seeded curves (the steps are 1 to 6).
    static constexpr int COMMON_CORNER_20_LOW = 0x00, COMMON_CORNER_20_HIGH = 0x1F;
    static constexpr int COMMON_CORNER_40_LOW = 0x20, COMMON_CORNER_40_HIGH = 0x3F;
    static constexpr int D6BC_CORNER_LOW = -8, D6BC_CORNER_HIGH = 0x1C;
    static constexpr uint8_t TONE_AT_EDGE = 0x06;

    SimFilterTone(uint16_t chipId, uint16_t bbpControl, uint64_t seed);

    // The level a code measures on a curve; the code is the filter field alone.
    static uint8_t LevelOf(const SimFilterCurve& curve, uint8_t code);
    // The two curves {20 MHz, 40 MHz} a seed gives this chip.
    static std::array<SimFilterCurve, 2> CurvesOf(uint16_t chipId, uint64_t seed);

    void SetCurves(const std::array<SimFilterCurve, 2>& curves);
    std::array<SimFilterCurve, 2> Curves();
    uint64_t Measurements();

    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

private:
    uint8_t Measure(SimUsbDevice& device, uint8_t toneSelect);
    uint8_t ControlView(int64_t now);

    const bool d6bc_;
    const uint16_t bbpControl_;
    qx::platform::Mutex mutex_;
    std::array<SimFilterCurve, 2> curves_;
    uint64_t measurements_ = 0;
    uint8_t level_ = 0;                     // of the last measurement
    uint8_t control_ = 0;                   // D6BC: R159 behind index 0
    uint8_t toneSelect_ = 0;                // D6BC: R159 behind index 2
    std::optional<int64_t> settledAt_;      // D6BC: when the running measurement settles
};

}  // namespace qx::sim
