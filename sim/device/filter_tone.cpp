/*
 * Watches the commands written to the BBP control register and answers the ones that concern the
 * test tone. When a measurement starts, the level is worked out at once from the RF registers and
 * the curve for the selected bandwidth, so tone, filter code and tone select must be set before
 * the start. Common chips get the level straight in R55. D6BC reaches tone select, control and
 * level through the R158/R159 pair, and R159 is refreshed whenever the index or the data register
 * is accessed. The curves, the counter and the D6BC state share one mutex.
 */
#include "sim/device/filter_tone.h"

#include "sim/device/bbp_registers.h"
#include "sim/device/register_hooks.h"
#include "sim/device/rf_registers.h"
#include "sim/device/sim_usb_device.h"
#include "sim/wire/bbp_registers.h"

namespace qx::sim {

namespace {

constexpr uint16_t CHIP_D6BC = 0xD6BC;

// Common chips.
constexpr uint8_t RF_R22_TONE = 22, R22_TONE_ON = 0x01;
constexpr uint8_t RF_R24_FILTER = 24, R24_CODE_MASK = 0x3F;
constexpr uint8_t RF_R31_FILTER_BW = 31, R31_BW40 = 0x20;
// D6BC.
constexpr uint8_t RF_R30_FILTER_CTRL = 30, R30_BW40 = 0x02;
constexpr uint8_t RF_R32_FILTER = 32, R32_CODE_SHIFT = 3;
constexpr uint8_t RF_R36_TONE = 36, R36_TONE_ON = 0x02;

constexpr uint8_t MAX_STEP = 6;

uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The corner comes from the low bits and the step from bits 16 up, so one 64-bit value gives both.
// Both ends of the range can occur: with low -8 and high 28 there are 37 values, remainder 0
// giving -8 and remainder 36 giving 28.
SimFilterCurve CurveFrom(uint64_t bits, int low, int high) {
    SimFilterCurve curve;
    curve.corner = low + int(bits % uint64_t(high - low + 1));
    curve.step = uint8_t(1 + (bits >> 16) % MAX_STEP);
    return curve;
}

}  // namespace

SimFilterTone::SimFilterTone(uint16_t chipId, uint16_t bbpControl, uint64_t seed)
    : d6bc_(chipId == CHIP_D6BC), bbpControl_(bbpControl), curves_(CurvesOf(chipId, seed)) {}

uint8_t SimFilterTone::LevelOf(const SimFilterCurve& curve, uint8_t code) {
    if (int(code) <= curve.corner) return FULL_LEVEL;
    // Worked in int because the result can go below zero before the floor is applied. With corner
    // 10 and step 6, code 12 gives 96 - 12 = 84, while code 26 gives 0 and is raised to 4. A
    // corner of -8 puts even code 0 on the slope.
    const int level = int(FULL_LEVEL) - int(curve.step) * (int(code) - curve.corner);
    return uint8_t(level < FLOOR_LEVEL ? FLOOR_LEVEL : level);
}

std::array<SimFilterCurve, 2> SimFilterTone::CurvesOf(uint16_t chipId, uint64_t seed) {
    // The chip id goes into bits 32-47, so chips sharing a seed still start from different values.
    // The second curve is drawn from a further mix of the first, and the same arguments give the
    // same pair again.
    const uint64_t a = Mix(seed ^ (uint64_t(chipId) << 32));
    const uint64_t b = Mix(a);
    if (chipId == CHIP_D6BC) return {CurveFrom(a, D6BC_CORNER_LOW, D6BC_CORNER_HIGH), CurveFrom(b, D6BC_CORNER_LOW, D6BC_CORNER_HIGH)};
    return {CurveFrom(a, COMMON_CORNER_20_LOW, COMMON_CORNER_20_HIGH), CurveFrom(b, COMMON_CORNER_40_LOW, COMMON_CORNER_40_HIGH)};
}

void SimFilterTone::SetCurves(const std::array<SimFilterCurve, 2>& curves) {
    qx::platform::MutexLock lock(mutex_);
    curves_ = curves;
}

std::array<SimFilterCurve, 2> SimFilterTone::Curves() {
    qx::platform::MutexLock lock(mutex_);
    return curves_;
}

uint64_t SimFilterTone::Measurements() {
    qx::platform::MutexLock lock(mutex_);
    return measurements_;
}

// The tone's level through the filter as the RF registers set it now.
uint8_t SimFilterTone::Measure(SimUsbDevice& device, uint8_t toneSelect) {
    // The caller holds mutex_, since this changes measurements_ and reads curves_.
    SimRfControl* rf = device.FindBehaviour<SimRfControl>();
    if (rf == nullptr) return 0;
    // Counted before the tone is checked, so a measurement with the tone off counts too and reads
    // 0.
    ++measurements_;
    // Both bits of 0x06 must be set; a select with just one of them is still in band and gives the
    // full level.
    const bool atEdge = (toneSelect & TONE_AT_EDGE) == TONE_AT_EDGE;
    if (d6bc_) {
        if ((rf->Register(0, RF_R36_TONE) & R36_TONE_ON) == 0) return 0;
        if (!atEdge) return FULL_LEVEL;
        const bool bw40 = (rf->Register(0, RF_R30_FILTER_CTRL) & R30_BW40) != 0;
        return LevelOf(curves_[bw40 ? 1 : 0], uint8_t(rf->Register(0, RF_R32_FILTER) >> R32_CODE_SHIFT));
    }
    if ((rf->Register(0, RF_R22_TONE) & R22_TONE_ON) == 0) return 0;
    if (!atEdge) return FULL_LEVEL;
    const bool bw40 = (rf->Register(0, RF_R31_FILTER_BW) & R31_BW40) != 0;
    return LevelOf(curves_[bw40 ? 1 : 0], uint8_t(rf->Register(0, RF_R24_FILTER) & R24_CODE_MASK));
}

uint8_t SimFilterTone::ControlView(int64_t now) {
    // No timer runs: the measuring bit is dropped by the first look at or after the settle time.
    // Clearing settledAt_ then keeps later looks from touching a control byte that has no
    // measurement pending.
    if (settledAt_ && now >= *settledAt_) {
        control_ &= uint8_t(~BBP_TONE_MEASURING);
        settledAt_.reset();
    }
    return control_;
}

// Runs after the register file took the command (a write has landed; a read is still busy).
void SimFilterTone::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (!WroteUpperHalf(offset, length, bbpControl_)) return;
    const uint32_t command = device.ReadMac32(bbpControl_);
    if ((command & SimBbpRegisters::BUSY) == 0) return;
    SimBbpRegisters* bbp = device.FindBehaviour<SimBbpRegisters>();
    if (bbp == nullptr) return;
    const bool write = (command & SimBbpRegisters::READ) == 0;
    const uint8_t reg = uint8_t(command >> 8);
    const uint8_t value = uint8_t(command);
    const int64_t now = qx::platform::ClockNow();
    qx::platform::MutexLock lock(mutex_);
    // Here there is no busy phase: the level is in R55 as soon as the start value has been written
    // to R25. Other values written to R25 start nothing.
    if (!d6bc_) {
        if (write && reg == BBP_R25_TONE && value == BBP_R25_TONE_MEASURE)
            bbp->SetRegister(BBP_R55_TONE_LEVEL, Measure(device, bbp->Register(BBP_R24_TONE_SELECT)));
        return;
    }
    // A write to R158 has already landed, so this is the new index and the refresh at the end
    // shows the right byte straight away.
    const uint8_t index = bbp->Register(BBP_R158_INDEX);
    if (write && reg == BBP_R159_DATA && index == BBP_TONE_INDEX_SELECT) {
        toneSelect_ = value;
        return;
    }
    if (write && reg == BBP_R159_DATA && index == BBP_TONE_INDEX_CONTROL) {
        control_ = value;
        // Any control write drops the pending settle time. One without the measuring bit therefore
        // ends a running measurement but leaves level_ as it was.
        settledAt_.reset();
        if (value & BBP_TONE_MEASURING) {
            // Taken at the start, not when the busy bit clears, so RF writes made during the 1500
            // us do not change this result.
            level_ = Measure(device, toneSelect_);
            settledAt_ = now + int64_t(MEASURE_SETTLE_US) * qx::platform::kTicksPerUs;
        }
        return;
    }
    // What R159 shows follows the index: the measurement's control byte or its level.
    if (index == BBP_TONE_INDEX_CONTROL && (reg == BBP_R158_INDEX || reg == BBP_R159_DATA))
        bbp->SetRegister(BBP_R159_DATA, ControlView(now));
    else if (index == BBP_TONE_INDEX_LEVEL && (reg == BBP_R158_INDEX || (reg == BBP_R159_DATA && !write)))
        bbp->SetRegister(BBP_R159_DATA, level_);
}

}  // namespace qx::sim
