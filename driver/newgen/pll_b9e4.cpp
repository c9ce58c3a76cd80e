// Synthesiser programming of E1B3/E1D9 from the two PLL tables.
#include "driver/newgen/switch_channel_b9e4.h"

#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/newgen/jx4x_rf_regs.h"
#include "driver/newgen/pll_table_b9e4.h"
#include "driver/usb/register_access.h"

namespace {

constexpr ULONG PLL_RESTART_WAIT_US = 1;

bool Matches(const RfChFreqParamB9E4& row, UCHAR channel) { return row.Channel == channel && row.Enable == 1; }

// Keeps only the low eight bits, which lets callers pass Div9 or a shifted Frac18 whole.
void WriteSynth(QXMPAdapter* pAd, UCHAR reg, ULONG value) {
    WriteRfRegExt(pAd, RF_BANK_SYNTH, reg, UCHAR(value));
}

// Changes the one bit by read-modify-write, so the other R30 fields just programmed from the row
// survive the restart.
void ChangeR30(QXMPAdapter* pAd, bool on) {
    UCHAR value = 0;
    ReadRfRegExt(pAd, RF_BANK_SYNTH, RF_R30_PLL_CTRL, &value);
    value = on ? UCHAR(value | RF_R30_PLL_ON) : UCHAR(value & ~RF_R30_PLL_ON);
    WriteRfRegExt(pAd, RF_BANK_SYNTH, RF_R30_PLL_CTRL, value);
}

}  // namespace

void SetRfChFreqParametersB9E4(QXMPAdapter* pAd, UCHAR channel) {
    if (CHIP_GROUP_OF(pAd) != CHIP_GROUP_JX4X) return;
    const RfChFreqParamB9E4* row = nullptr;
    bool fromB = false;
    // Both tables are searched in step and the search ends at the first index with a match. At the
    // same index table B replaces table A; a B row at a later index is not reached.
    for (ULONG i = 0; i < RF_CH_FREQ_ROWS_B9E4 && row == nullptr; ++i) {
        if (Matches(RfChFreqTableB9E4A[i], channel)) row = &RfChFreqTableB9E4A[i];
        if (Matches(RfChFreqTableB9E4B[i], channel)) {
            row = &RfChFreqTableB9E4B[i];
            fromB = true;
        }
    }
    // An unlisted channel leaves the synthesiser registers as they were, and the caller is not
    // told.
    if (row == nullptr) return;

    const ULONG div9 = row->Div9;
    const ULONG frac18 = row->Frac18;
    WriteSynth(pAd, 37, row->R37);
    WriteSynth(pAd, 36, row->R36);
    WriteSynth(pAd, 35, row->R35);
    WriteSynth(pAd, 34, row->R34);
    WriteSynth(pAd, 33, row->R33);
    WriteSynth(pAd, 32, ULONG(row->R32Hi) << 5 | row->R32Lo);
    WriteSynth(pAd, 31, ULONG(row->R31Hi) << 5 | row->R31Lo);
    // Div9 spans two registers: 0x12C puts 1 into bit 0 of R30 and 0x2C into R29.
    WriteSynth(pAd, 30, ULONG(row->R30A) << 7 | ULONG(row->R30B) << 2 | ULONG(row->R30C) << 1 | (div9 >> 8 & 1));
    WriteSynth(pAd, 29, div9);
    // Frac18 spans three: 0x2ABCD puts 2 into bits 0-1 of R28, 0xAB into R27 and 0xCD into R26.
    WriteSynth(pAd, 28, ULONG(row->R28A) << 6 | ULONG(row->R28B) << 4 | ULONG(row->R28C) << 2 | (frac18 >> 16 & 3));
    WriteSynth(pAd, 27, frac18 >> 8);
    WriteSynth(pAd, 26, frac18);
    UCHAR r24 = 0;
    ReadRfRegExt(pAd, RF_BANK_SYNTH, RF_R24_PLL_REF, &r24);
    WriteSynth(pAd, RF_R24_PLL_REF, (r24 & ~RF_R24_PLL_REF_MASK) | (row->R24 & RF_R24_PLL_REF_MASK));

    // Comes last, so that the synthesiser is switched back on with the complete set of new words.
    if (fromB) {
        ChangeR30(pAd, false);
        QXMPusecDelay(PLL_RESTART_WAIT_US);
        ChangeR30(pAd, true);
    }
}
