/*
 * Measures a low-pass RF filter code for 20 MHz and then one for 40 MHz, and leaves both in
 * Chip.Asic.FilterCalResult. The entry point stores default codes first and then picks a routine
 * by chip. Each search takes a reference level with the tone in band, moves the tone to the edge
 * and raises the code until the level has fallen by more than the target. A Search object carries
 * the counters from the 20 MHz pass to the 40 MHz pass, so what is reset between them matters. The
 * tone and bandwidth settings are undone after the passes, even when a search gives up.
 */
#include "driver/radio/filter_calibration.h"

#include "driver/chip/asic_access.h"
#include "driver/chip/asic_state.h"
#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"
#include "driver/newgen/baseband_ctrl.h"

namespace {

constexpr ULONG TONE_SETTLE_US = 1000;
constexpr ULONG BASEBAND_BW20 = 0;
constexpr ULONG BASEBAND_BW40 = 1;

// ---- Common search: RF R24 holds the code (bits 0-5; bits 6-7 are kept), BBP R55 the level ----
constexpr UCHAR RF_R22_TONE_ENABLE = 22;      // bit 0
constexpr UCHAR RF_R24_FILTER = 24;
constexpr UCHAR RF_R31_FILTER_BW = 31;        // bit 5: the 40 MHz filter
constexpr UCHAR R24_KEEP = 0xC0;
constexpr UCHAR R24_START_BW20 = 0x07;
constexpr UCHAR R24_START_BW40 = 0x27;
constexpr ULONG REFERENCE_READS = 100;

// ---- D6BC search: RF R32 bits 3-7 hold the code, BBP R159 (through index R158) the level ----
constexpr UCHAR RF_R30_FILTER_CTRL = 30;      // bit 1 40 MHz, bit 2 40 MHz set-up, bits 6-7 mode
constexpr UCHAR RF_R32_FILTER = 32;
constexpr UCHAR RF_R36_TONE = 36;             // bit 1
constexpr UCHAR R30_BW40 = 0x02;
constexpr UCHAR R30_BW40_SETUP = 0x04;
constexpr UCHAR R30_MODE_KEEP = 0x3F;
constexpr UCHAR R30_MODE_CAL = 0x40;
constexpr UCHAR R32_KEEP = 0x07;
constexpr UCHAR R32_CODE_SHIFT = 3;
constexpr UCHAR R36_TONE_ON = 0x02;
constexpr ULONG SETTLE_READS_D6BC = 101;

// Starting from 0 means that a read which leaves value untouched yields level 0, which
// SearchCommon takes as no reference yet.
UCHAR ReadBbp(QXMPAdapter* pAd, UCHAR id) {
    UCHAR value = 0;
    QXUSBReadBBPRegister(pAd, id, &value);
    return value;
}
UCHAR ReadRf(QXMPAdapter* pAd, UCHAR reg) {
    UCHAR value = 0;
    QXUSBReadRFReg(pAd, reg, &value);
    return value;
}

enum class Step { LOWER, HIT, BEYOND };
// The subtraction is signed, so a level above the reference gives a negative drop and counts as
// LOWER. With reference 0x50 and target 0x13, level 0x3E is LOWER, 0x3D is HIT and 0x3C is BEYOND.
Step Classify(UCHAR reference, UCHAR level, UCHAR target) {
    const LONG drop = LONG(reference) - LONG(level);
    if (drop < target) return Step::LOWER;
    return drop == target ? Step::HIT : Step::BEYOND;
}

// One search's counters: the iteration count, the exact hits.
struct Search {
    ULONG iterations = 0;
    ULONG hits = 0;
    // Judged after the loop: a search whose count has reached 100 has failed, although Count lets
    // the loop run slightly longer.
    bool Exhausted() const { return iterations >= FILTER_CAL_STEP_BUDGET; }
    // Counts a step; false once the count before it was past the budget.
    bool Count() { return iterations++ <= FILTER_CAL_STEP_BUDGET; }
};

// ---- D6BC ----
void WriteD6bcCode(QXMPAdapter* pAd, UCHAR code) {
    // The code sits above the three kept bits: code 0x0A is written as 0x50. The cast drops
    // whatever is shifted past bit 7.
    AsicRfUpdate(pAd, RF_R32_FILTER, R32_KEEP, UCHAR(code << R32_CODE_SHIFT));
}

// R159 carries whatever R158 selects, so the index has to be written before each access. The index
// is left on the level, and the tone's place must be selected again before it can be changed.
UCHAR MeasureD6bc(QXMPAdapter* pAd) {
    QXUSBWriteBBPRegister(pAd, FILTER_BBP_INDEX_D6BC, FILTER_INDEX_CONTROL);
    QXUSBWriteBBPRegister(pAd, FILTER_BBP_DATA_D6BC, FILTER_CONTROL_MEASURE);
    QXMPusecDelay(TONE_SETTLE_US);
    QXUSBWriteBBPRegister(pAd, FILTER_BBP_INDEX_D6BC, FILTER_INDEX_LEVEL);
    return ReadBbp(pAd, FILTER_BBP_DATA_D6BC);
}

// One pass: the code found, or nothing when the budget ran out.
bool SearchD6bc(QXMPAdapter* pAd, UCHAR pass, Search& s, UCHAR& code) {
    code = 0;
    if (pass == 1) {
        AsicRfUpdate(pAd, RF_R30_FILTER_CTRL, 0xFF, R30_BW40);
        WriteD6bcCode(pAd, code);
        BbSetTxRxBwCtrl(pAd, BASEBAND_BW40);
        AsicRfUpdate(pAd, RF_R30_FILTER_CTRL, 0xFF, R30_BW40_SETUP);
    } else {
        AsicRfUpdate(pAd, RF_R30_FILTER_CTRL, UCHAR(~R30_BW40), 0);
        AsicRfUpdate(pAd, RF_R32_FILTER, R32_KEEP, 0);
        AsicRfUpdate(pAd, RF_R30_FILTER_CTRL, UCHAR(~R30_BW40_SETUP), 0);
    }
    AsicRfUpdate(pAd, RF_R36_TONE, 0xFF, R36_TONE_ON);
    QXUSBWriteBBPRegister(pAd, FILTER_BBP_INDEX_D6BC, FILTER_INDEX_TONE);
    QXUSBWriteBBPRegister(pAd, FILTER_BBP_DATA_D6BC, FILTER_TONE_IN_BAND);
    QXUSBWriteBBPRegister(pAd, FILTER_BBP_INDEX_D6BC, FILTER_INDEX_CONTROL);
    QXUSBWriteBBPRegister(pAd, FILTER_BBP_DATA_D6BC, FILTER_CONTROL_MEASURE);
    // Waits about 1 ms before each poll, so at most about 101 ms. When the busy bit never clears,
    // the search goes on with the level it then reads.
    for (ULONG reads = 0; reads < SETTLE_READS_D6BC; ++reads) {
        QXMPusecDelay(TONE_SETTLE_US);
        if ((ReadBbp(pAd, FILTER_BBP_DATA_D6BC) & FILTER_CONTROL_BUSY) == 0) break;
    }
    QXUSBWriteBBPRegister(pAd, FILTER_BBP_INDEX_D6BC, FILTER_INDEX_LEVEL);
    const UCHAR reference = ReadBbp(pAd, FILTER_BBP_DATA_D6BC);
    QXUSBWriteBBPRegister(pAd, FILTER_BBP_INDEX_D6BC, FILTER_INDEX_TONE);
    QXUSBWriteBBPRegister(pAd, FILTER_BBP_DATA_D6BC, FILTER_TONE_AT_EDGE);

    for (;;) {
        const Step step = Classify(reference, MeasureD6bc(pAd), FILTER_TARGET_D6BC);
        if (step == Step::BEYOND) {
            // Clearing the count marks this pass as successful for Exhausted and gives the next
            // pass a full budget.
            s.iterations = 0;
            break;
        }
        ++code;
        if (step == Step::HIT) ++s.hits;
        if (!s.Count()) break;
        // The bandwidth bit is written again with every code, set in pass 1 and cleared in pass 0.
        AsicRfUpdate(pAd, RF_R30_FILTER_CTRL, UCHAR(~R30_BW40), pass == 1 ? R30_BW40 : 0);
        WriteD6bcCode(pAd, code);
    }
    // Each LOWER or HIT has already moved the code on. Drops of 0x11, 0x13 and 0x15 at codes 0, 1
    // and 2 stop at 2 with one hit, and stepping back gives 1, the exact match. Without a hit the
    // first code beyond the target stands.
    if (s.hits > 0) --code;
    return !s.Exhausted();
}

void FilterCalibrationD6bc(QXMPAdapter* pAd) {
    UCHAR* codes = pAd->Chip.Asic.FilterCalResult;
    // Replaces the defaults of the entry point. They stay when the adapter is asleep, and a failed
    // pass leaves its own entry and later ones at this value.
    codes[FILTER_CAL_BW20] = codes[FILTER_CAL_BW40] = FILTER_CODE_DEFAULT_D6BC;
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_ASLEEP)) return;
    AsicRfUpdate(pAd, RF_R30_FILTER_CTRL, R30_MODE_KEEP, R30_MODE_CAL);
    Search s;
    for (UCHAR pass = 0; pass < 2; ++pass) {
        UCHAR code = 0;
        if (!SearchD6bc(pAd, pass, s, code)) break;
        if (pass == 0) {
            codes[FILTER_CAL_BW20] = code;
            AsicRfUpdate(pAd, RF_R30_FILTER_CTRL, 0xFF, R30_BW40);
            WriteD6bcCode(pAd, code);
            // A hit left over from 20 MHz would wrongly take one step off the 40 MHz code.
            s.hits = 0;
        } else {
            codes[FILTER_CAL_BW40] = UCHAR(code | FILTER_CODE_BW40_FLAG);
        }
    }
    QXUSBWriteBBPRegister(pAd, FILTER_BBP_INDEX_D6BC, FILTER_INDEX_TONE);
    QXUSBWriteBBPRegister(pAd, FILTER_BBP_DATA_D6BC, FILTER_TONE_IN_BAND);
    AsicRfUpdate(pAd, RF_R36_TONE, UCHAR(~R36_TONE_ON), 0);
    BbSetTxRxBwCtrl(pAd, BASEBAND_BW20);
    AsicRfUpdate(pAd, RF_R30_FILTER_CTRL, R30_MODE_KEEP, 0);
}

// ---- Common ----
UCHAR MeasureCommon(QXMPAdapter* pAd) {
    QXUSBWriteBBPRegister(pAd, FILTER_BBP_MEASURE, FILTER_MEASURE_START);
    QXMPusecDelay(TONE_SETTLE_US);
    return ReadBbp(pAd, FILTER_BBP_LEVEL);
}

bool LowTargets(QXMPAdapter* pAd) { return AsicChipIsOneOf(pAd, {CHIP_ID_C5A3, CHIP_ID_C8D3, CHIP_ID_C6B8}); }

// One pass; `referenceReads` counts across the passes, as does the search's iteration count.
bool SearchCommon(QXMPAdapter* pAd, UCHAR pass, Search& s, ULONG& referenceReads, UCHAR& v) {
    const bool low = LowTargets(pAd);
    UCHAR target = 0;
    // The code is the whole R24 byte, kept bits included: a register value of 0xC5 starts pass 0
    // at 0xC7 and pass 1 at 0xE7.
    v = UCHAR((ReadRf(pAd, RF_R24_FILTER) & R24_KEEP) | (pass == 1 ? R24_START_BW40 : R24_START_BW20));
    QXUSBWriteRFReg(pAd, RF_R24_FILTER, v);
    if (pass == 1) {
        target = low ? FILTER_TARGET_BW40_LOW : FILTER_TARGET_BW40;
        BbSetTxRxBwCtrl(pAd, BASEBAND_BW40);
        AsicRfUpdate(pAd, RF_R31_FILTER_BW, 0xFF, FILTER_CODE_BW40_FLAG);
    } else {
        target = low ? FILTER_TARGET_BW20_LOW : FILTER_TARGET_BW20;
        AsicRfUpdate(pAd, RF_R31_FILTER_BW, UCHAR(~FILTER_CODE_BW40_FLAG), 0);
    }
    AsicRfUpdate(pAd, RF_R22_TONE_ENABLE, 0xFF, 0x01);
    QXUSBWriteBBPRegister(pAd, FILTER_BBP_TONE_SELECT, FILTER_TONE_IN_BAND);
    UCHAR reference = 0;
    // A zero level is measured again, and the retries are shared by both passes: 30 used at 20 MHz
    // leave 70 for 40 MHz. If the reference stays 0, no drop can reach the target, so the search
    // runs out its budget and stores nothing.
    do {
        reference = MeasureCommon(pAd);
    } while (reference == 0 && referenceReads++ < REFERENCE_READS);
    QXUSBWriteBBPRegister(pAd, FILTER_BBP_TONE_SELECT, FILTER_TONE_AT_EDGE);

    for (;;) {
        const Step step = Classify(reference, MeasureCommon(pAd), target);
        if (step == Step::BEYOND) break;
        ++v;
        if (step == Step::HIT) ++s.hits;
        if (!s.Count()) break;
        QXUSBWriteRFReg(pAd, RF_R24_FILTER, v);
    }
    // Same step back as in SearchD6bc: after exact hits, the last code before the one that went
    // beyond is the result.
    if (s.hits > 0) --v;
    return !s.Exhausted();
}

void FilterCalibrationCommon(QXMPAdapter* pAd) {
    UCHAR* codes = pAd->Chip.Asic.FilterCalResult;
    Search s;
    ULONG referenceReads = 0;
    for (UCHAR pass = 0; pass < 2; ++pass) {
        UCHAR v = 0;
        if (!SearchCommon(pAd, pass, s, referenceReads, v)) break;
        if (pass == 0) {
            codes[FILTER_CAL_BW20] = v;
            QXUSBWriteRFReg(pAd, RF_R24_FILTER, v);
            // Only the hits are cleared. The iteration count runs on, so 12 steps at 20 MHz leave
            // 87 for 40 MHz; one more makes 100 and the pass counts as exhausted.
            s.hits = 0;
        } else {
            codes[FILTER_CAL_BW40] = v;
        }
    }
    QXUSBWriteBBPRegister(pAd, FILTER_BBP_TONE_SELECT, FILTER_TONE_IN_BAND);
    AsicRfUpdate(pAd, RF_R22_TONE_ENABLE, UCHAR(~0x01), 0);
    BbSetTxRxBwCtrl(pAd, BASEBAND_BW20);
}

}  // namespace

void QXUSBFilterCalibration(QXMPAdapter* pAd) {
    UCHAR* codes = pAd->Chip.Asic.FilterCalResult;
    // Stored before the chip is examined, so that the chips returning early below, and a search
    // that fails, still leave codes for the channel switch.
    codes[FILTER_CAL_BW20] = FILTER_CODE_DEFAULT_BW20;
    codes[FILTER_CAL_BW40] = FILTER_CODE_DEFAULT_BW40;
    if (IS_E1XX_CHIP(pAd)) {
        PerformFilterCalibration(pAd);
        return;
    }
    if (AsicChipIsOneOf(pAd, {CHIP_ID_D4B8, CHIP_ID_D4BC, CHIP_ID_C8F1})) return;
    if (AsicChipOf(pAd) == CHIP_ID_D6BC) {
        FilterCalibrationD6bc(pAd);
        return;
    }
    FilterCalibrationCommon(pAd);
}
