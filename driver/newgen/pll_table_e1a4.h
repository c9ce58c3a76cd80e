// The PLL table of E1A4: one row per 2.4 GHz channel with the words of RF bank 0 R17-R20.
#pragma once

#include "platform/kernel/nt_types.h"

struct RfChFreqRowE1A4 {
    UCHAR Channel;
    UCHAR R17;
    UCHAR R18;
    UCHAR R19;
    UCHAR R20;
};
static_assert(sizeof(RfChFreqRowE1A4) == 5);

constexpr ULONG RF_CH_FREQ_ROWS_E1A4 = 14;
extern const RfChFreqRowE1A4 RfChFreqTableE1A4[RF_CH_FREQ_ROWS_E1A4];
