// The older chips' filter calibration against the device's test-tone model: the codes stored
// are the ones the search rule gives on the device's curve (hand-worked curves, then curves
// from seeds that end early, on an exact hit and out of budget), the top bits of RF R24 travel
// with the common search's codes, and the baseband is left at 20 MHz. The VCO calibration
// start sets its chip's bit.
#include <gtest/gtest.h>

#include "driver/chip/asic_state.h"
#include "driver/radio/filter_calibration.h"
#include "sim/device/bbp_registers.h"
#include "sim/device/filter_tone.h"
#include "sim/device/radio_tuning.h"
#include "sim/device/rf_registers.h"
#include "tests/support/chip_asic_support.h"

using namespace asic_test;
using qx::sim::SimFilterCurve;
using qx::sim::SimFilterTone;

namespace {

using Curves = std::array<SimFilterCurve, 2>;

struct Codes {
    uint8_t bw20, bw40;
    bool operator==(const Codes&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Codes& c) {
    return os << std::hex << "{0x" << int(c.bw20) << ", 0x" << int(c.bw40) << "}";
}

// The search rule on a curve. Common chips: V starts at (R24 top bits) | 0x07 or | 0x27 and the
// device's code is V's low six bits; D6BC: the code starts at 0 and the device reads bits 3-7
// of the byte code << 3. The reference is the untouched tone (the full level). The first code
// whose drop exceeds the target ends a pass; it is stored, or the code below it when some
// code dropped exactly by the target. More than 100 steps (counted over both passes on the
// common chips) store nothing more.
enum class Ending { BEYOND, EXHAUSTED };
struct Pass {
    Ending ending;
    uint8_t code;
    int steps;
};
Pass SearchRule(const SimFilterCurve& curve, uint8_t start, int target, bool d6bc, int& iterations, int& hits) {
    uint8_t v = start;
    int steps = 0;
    for (;;) {
        const uint8_t deviceCode = d6bc ? uint8_t(uint8_t(v << 3) >> 3) : uint8_t(v & 0x3F);
        const int drop = SimFilterTone::FULL_LEVEL - SimFilterTone::LevelOf(curve, deviceCode);
        ++steps;
        if (drop > target) {
            if (d6bc) iterations = 0;
            break;
        }
        if (drop == target) ++hits;
        ++v;
        if (iterations++ > 100) break;
    }
    if (hits > 0) --v;
    return {iterations >= 100 ? Ending::EXHAUSTED : Ending::BEYOND, v, steps};
}

struct Rule {
    Codes codes;
    Ending ending20, ending40;
    bool early20, hit20;
};
Rule ExpectedCommon(const Curves& curves, uint8_t r24Top, int target20, int target40) {
    int iterations = 0, hits = 0;
    Rule r{{FILTER_CODE_DEFAULT_BW20, FILTER_CODE_DEFAULT_BW40}, Ending::BEYOND, Ending::BEYOND, false, false};
    const Pass p0 = SearchRule(curves[0], uint8_t(r24Top | 0x07), target20, false, iterations, hits);
    r.ending20 = p0.ending;
    r.early20 = p0.steps == 1;
    r.hit20 = hits > 0;
    if (p0.ending == Ending::EXHAUSTED) return r;
    r.codes.bw20 = p0.code;
    hits = 0;
    const Pass p1 = SearchRule(curves[1], uint8_t(r24Top | 0x27), target40, false, iterations, hits);
    r.ending40 = p1.ending;
    if (p1.ending == Ending::BEYOND) r.codes.bw40 = p1.code;
    return r;
}
Rule ExpectedD6bc(const Curves& curves) {
    int iterations = 0, hits = 0;
    Rule r{{FILTER_CODE_DEFAULT_D6BC, FILTER_CODE_DEFAULT_D6BC}, Ending::BEYOND, Ending::BEYOND, false, false};
    const Pass p0 = SearchRule(curves[0], 0, FILTER_TARGET_D6BC, true, iterations, hits);
    r.ending20 = p0.ending;
    r.early20 = p0.steps == 1;
    r.hit20 = hits > 0;
    if (p0.ending == Ending::EXHAUSTED) return r;
    r.codes.bw20 = p0.code;
    hits = 0;
    const Pass p1 = SearchRule(curves[1], 0, FILTER_TARGET_D6BC, true, iterations, hits);
    r.ending40 = p1.ending;
    if (p1.ending == Ending::BEYOND) r.codes.bw40 = uint8_t(p1.code | FILTER_CODE_BW40_FLAG);
    return r;
}

struct Outcome {
    Codes codes;
    uint8_t bbpBandwidthField;     // BBP R4 bits 3-4 afterwards
    uint8_t tunedBandwidth;
    uint64_t measurements;
};

Outcome Calibrate(const char* model, const Curves& curves, uint8_t r24 = 0, bool preset40 = true) {
    AsicRig rig(model);
    SimFilterTone* tone = rig.Device().FindBehaviour<SimFilterTone>();
    EXPECT_NE(nullptr, tone);
    if (tone == nullptr) return {};
    tone->SetCurves(curves);
    auto* rf = rig.Device().FindBehaviour<qx::sim::SimRfControl>();
    auto* bbp = rig.Device().FindBehaviour<qx::sim::SimBbpRegisters>();
    rf->SetRegister(0, 24, r24);
    if (preset40) bbp->SetRegister(4, 0x10);   // the baseband at 40 MHz before
    QXUSBFilterCalibration(rig.Ad());
    const UCHAR* stored = rig->Chip.Asic.FilterCalResult;
    return {{stored[FILTER_CAL_BW20], stored[FILTER_CAL_BW40]}, uint8_t((bbp->Register(4) >> 3) & 3),
            qx::sim::SimRadioTuning::Of(rig.Device()).Current().bandwidth, tone->Measurements()};
}

}  // namespace

TEST(FilterCalibration, HandWorkedCurves) {
    struct Case {
        const char* name;
        const char* model;
        Curves curves;
        uint8_t r24;
        Codes codes;
    };
    const Case cases[] = {
        // 20 MHz: drops 2 per code above 0x0A, 22 at 0x15 (hit), 24 at 0x16: 0x15. 40 MHz:
        // 5 per code above 0x30, 25 at 0x35 (hit), 30 at 0x36: 0x35.
        {"C3E4, exact hits", "C3E4", {{{0x0A, 2}, {0x30, 5}}}, 0x00, {0x15, 0x35}},
        {"C3E4, R24's top bits stay in the codes", "C3E4", {{{0x0A, 2}, {0x30, 5}}}, 0xC0, {0xD5, 0xF5}},
        // Targets 0x13 / 0x15. 20 MHz: 14 at 0x07, 21 at 0x08: 0x08. 40 MHz: the start code
        // already drops 42: the start value.
        {"C5A3, low targets, 40 MHz early", "C5A3", {{{0x05, 7}, {0x20, 6}}}, 0x00, {0x08, 0x27}},
        // 20 MHz: one per code above 0x30 never passes 22 before the code wraps: the budget
        // runs out, nothing is stored.
        {"C3E4, 20 MHz out of budget", "C3E4", {{{0x30, 1}, {0x30, 5}}}, 0x00, {0x16, 0x36}},
        // C8D3's 20 MHz target is 0x13: 18 at 0x13, 20 at 0x14, no hit: 0x14. 40 MHz: nothing
        // drops before the code wraps: out of budget, the default stays.
        {"C8D3, 40 MHz out of budget", "C8D3", {{{0x0A, 2}, {0x3F, 1}}}, 0x00, {0x14, 0x36}},
        // D6BC, target 0x13: 20 MHz one per code above 4: 19 at 23 (hit), 20 at 24: 23.
        // 40 MHz: code 0 already drops 20: 0 | 0x20.
        {"D6BC, hit and early", "D6BC", {{{4, 1}, {-1, 20}}}, 0x00, {0x17, 0x20}},
        {"D6BC, out of budget", "D6BC", {{{28, 1}, {0, 20}}}, 0x00, {0x10, 0x10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = Calibrate(c.model, c.curves, c.r24);
        EXPECT_EQ(c.codes, run.codes);
        EXPECT_EQ(0, run.bbpBandwidthField) << "the baseband is left at 20 MHz";
        EXPECT_EQ(qx::sim::SIM_BW_20, run.tunedBandwidth);
        EXPECT_GT(run.measurements, 0u);
    }
}

// Curves from seeds: the first seeds whose curve ends the 20 MHz pass early, on an exact
// hit, and out of budget, on a common chip and on D6BC.
TEST(FilterCalibration, SeededCornersStoreWhatTheRuleGives) {
    struct Chip {
        const char* model;
        uint16_t id;
    };
    for (const Chip& chip : {Chip{"C3E4", 0xC3E4}, Chip{"C6B8", 0xC6B8}, Chip{"D6BC", 0xD6BC}}) {
        const bool d6bc = chip.id == 0xD6BC;
        const bool low = chip.id == 0xC6B8;
        std::optional<uint64_t> early, hit, exhausted;
        for (uint64_t seed = 1; seed < 5000 && !(early && hit && exhausted); ++seed) {
            const Curves curves = SimFilterTone::CurvesOf(chip.id, seed);
            const Rule r = d6bc ? ExpectedD6bc(curves)
                                : ExpectedCommon(curves, 0, low ? FILTER_TARGET_BW20_LOW : FILTER_TARGET_BW20,
                                                 low ? FILTER_TARGET_BW40_LOW : FILTER_TARGET_BW40);
            if (!early && r.early20) early = seed;
            if (!hit && r.hit20 && r.ending20 == Ending::BEYOND) hit = seed;
            if (!exhausted && (r.ending20 == Ending::EXHAUSTED || r.ending40 == Ending::EXHAUSTED)) exhausted = seed;
        }
        ASSERT_TRUE(early && hit && exhausted) << chip.model << ": the seeds cover every ending";
        for (uint64_t seed : {*early, *hit, *exhausted}) {
            SCOPED_TRACE(testing::Message() << chip.model << " seed " << seed);
            const Curves curves = SimFilterTone::CurvesOf(chip.id, seed);
            const Rule r = d6bc ? ExpectedD6bc(curves)
                                : ExpectedCommon(curves, 0, low ? FILTER_TARGET_BW20_LOW : FILTER_TARGET_BW20,
                                                 low ? FILTER_TARGET_BW40_LOW : FILTER_TARGET_BW40);
            const Outcome run = Calibrate(chip.model, curves);
            EXPECT_EQ(r.codes, run.codes);
            EXPECT_EQ(0, run.bbpBandwidthField);
        }
    }
}

TEST(FilterCalibration, ChipsThatKeepTheDefaultsTouchNothing) {
    for (const char* model : {"D4B8", "D4BC", "C8F1"}) {
        SCOPED_TRACE(model);
        AsicRig rig(model);
        rig->Chip.Asic.FilterCalResult[FILTER_CAL_BW20] = 0x01;
        rig->Chip.Asic.FilterCalResult[FILTER_CAL_BW40] = 0x02;
        rig.Writes().Clear();
        QXUSBFilterCalibration(rig.Ad());
        EXPECT_EQ((Codes{0x16, 0x36}), (Codes{rig->Chip.Asic.FilterCalResult[0], rig->Chip.Asic.FilterCalResult[1]}));
        EXPECT_TRUE(rig.Writes().All().empty());
    }
}

TEST(FilterCalibration, D6bcAsleepKeepsItsDefaultsAndMeasuresNothing) {
    AsicRig rig("D6BC");
    QXMPSetFlag(rig.Ad(), ADAPTER_FLAG_ASLEEP);
    rig.Writes().Clear();
    QXUSBFilterCalibration(rig.Ad());
    EXPECT_EQ((Codes{0x10, 0x10}), (Codes{rig->Chip.Asic.FilterCalResult[0], rig->Chip.Asic.FilterCalResult[1]}));
    EXPECT_TRUE(rig.Writes().All().empty());
    QXMPClearFlag(rig.Ad(), ADAPTER_FLAG_ASLEEP);
}

TEST(VcoCalibration, EachChipSetsItsStartBit) {
    struct Case {
        const char* model;
        UCHAR rfIc;
        int reg;        // -1: nothing written
        uint8_t bit;
    };
    const Case cases[] = {
        {"C8D3", 9, 7, 0x01}, {"C8D3", 6, -1, 0},  {"C5A1", 5, 7, 0x01}, {"C5A3", 11, 7, 0x01},
        {"C6B8", 8, 7, 0x01}, {"C5A1", 3, -1, 0},  {"D4B8", 0, 3, 0x80}, {"D4BC", 0, 3, 0x80},
        {"D6BC", 0, 3, 0x80}, {"C8F1", 0, 3, 0x80}, {"C3E4", 5, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " RF IC " << int(c.rfIc));
        AsicRig rig(c.model);
        rig->Chip.EepromSettings.RfIcType = c.rfIc;
        auto* rf = rig.Device().FindBehaviour<qx::sim::SimRfControl>();
        if (c.reg >= 0) rf->SetRegister(0, uint8_t(c.reg), 0x22);
        rig.Writes().Clear();
        AsicVCOCalibration(rig.Ad());
        if (c.reg < 0) {
            EXPECT_TRUE(rig.Writes().All().empty());
        } else {
            EXPECT_EQ(std::vector<Write>{Rf(uint8_t(c.reg), uint8_t(0x22 | c.bit))}, rig.Writes().All());
        }
    }
}
