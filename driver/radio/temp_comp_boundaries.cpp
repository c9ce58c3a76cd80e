// Temperature-compensation boundaries of D4BC and D6BC: where the temperature reading moves
// the compensation a step. They widen away from the reference step, by one more level after
// each run of steps the EEPROM's counts give.
#include "driver/chip/asic_access.h"
#include "driver/include/adapter.h"
#include "driver/newgen/baseband_ctrl.h"
#include "driver/radio/desired_tssi.h"
#include "driver/usb/eeprom.h"

namespace {

constexpr ULONG STEP_LEVELS = 8;
constexpr UCHAR RF_R27 = 27;

// The EEPROM words of one band: two of upward counts, two of downward counts, then trim,
// step width and reference offset.
struct BoundaryWords {
    USHORT Up[2];
    USHORT Down[2];
    USHORT Config;
};
constexpr BoundaryWords WORDS_2G = {{0x6E, 0x70}, {0x72, 0x74}, 0x76};
constexpr BoundaryWords WORDS_5G = {{0xD4, 0xD6}, {0xD8, 0xDA}, 0xDC};

void Counts(QXMPAdapter* pAd, const USHORT (&words)[2], LONG (&out)[STEP_LEVELS]) {
    for (ULONG w = 0; w < 2; ++w) {
        const USHORT word = QXUSBReadEEPROMWord(pAd, words[w]);
        for (ULONG n = 0; n < 4; ++n) out[4 * w + n] = (word >> (4 * n)) & 0x0F;
    }
}

// Writes T[to] = T[from] + delta when both indexes are inside the table.
void Step(LONG (&t)[TEMP_COMP_BOUNDARIES], LONG to, LONG from, LONG delta) {
    if (to >= 0 && to < LONG(TEMP_COMP_BOUNDARIES) && from >= 0 && from < LONG(TEMP_COMP_BOUNDARIES))
        t[to] = t[from] + delta;
}

void Build(QXMPAdapter* pAd, const BoundaryWords& words, LONG (&t)[TEMP_COMP_BOUNDARIES], LONG* offset) {
    LONG up[STEP_LEVELS];
    LONG down[STEP_LEVELS];
    Counts(pAd, words.Up, up);
    Counts(pAd, words.Down, down);
    const USHORT config = QXUSBReadEEPROMWord(pAd, words.Config);
    const UCHAR trim = config & 0x0F;
    const LONG width = (config >> 4) & 0x0F;
    *offset = static_cast<CHAR>(config >> 8);

    const DesiredTssiTables& tables = pAd->Radio.Tssi;
    const LONG ref = tables.TempCompRefIndex;
    const LONG steps = tables.TempCompStepCount;
    if (ref + 1 < LONG(TEMP_COMP_BOUNDARIES)) t[ref + 1] = width / 2;
    Step(t, ref, ref + 1, -width);

    ULONG level = 0;
    LONG sum = 1;
    for (LONG k = 2; k < steps - ref;) {
        if (level < STEP_LEVELS && up[level] == 0) {
            ++level;
            continue;
        }
        Step(t, ref + k, ref + k - 1, width - LONG(level));
        if (level < STEP_LEVELS && k >= sum + up[level]) sum += up[level++];
        ++k;
    }
    level = 0;
    sum = 1;
    for (LONG k = 1; k <= ref;) {
        if (level < STEP_LEVELS && down[level] == 0) {
            ++level;
            continue;
        }
        Step(t, ref - k, ref - k + 1, -(width + LONG(level)));
        if (level < STEP_LEVELS && k + 1 >= sum + down[level]) sum += down[level++];
        ++k;
    }

    BbEnableAdc6(pAd);
    AsicRfUpdate(pAd, RF_R27, 0x70, static_cast<UCHAR>(trim | 0x40));   // ((R27 & 0xF0) | trim) & 0x7F | 0x40
}

}  // namespace

void InitTssiDeltaTable2G(QXMPAdapter* pAd) {
    DesiredTssiTables& t = pAd->Radio.Tssi;
    Build(pAd, WORDS_2G, t.TempCompBoundary2G, &t.TempCompOffset2G);
}

void InitTssiDeltaTable5G(QXMPAdapter* pAd) {
    DesiredTssiTables& t = pAd->Radio.Tssi;
    Build(pAd, WORDS_5G, t.TempCompBoundary5G, &t.TempCompOffset5G);
}
