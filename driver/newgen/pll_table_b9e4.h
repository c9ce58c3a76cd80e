// The two PLL tables of E1B3/E1D9: one packed row per channel with the words of RF bank 0
// R24-R37. Rows of table B restart the synthesiser after programming.
#pragma once

#include "platform/kernel/nt_types.h"

#pragma pack(push, 1)
struct RfChFreqParamB9E4 {
    UCHAR Enable;       // the row is used only when 1
    UCHAR Channel;
    UCHAR R37;
    UCHAR R36;
    UCHAR R35;
    UCHAR R34;
    UCHAR R33;
    UCHAR R32Hi;        // R32 = hi << 5 | lo
    UCHAR R32Lo;
    UCHAR R31Hi;        // R31 = hi << 5 | lo
    UCHAR R31Lo;
    UCHAR R30A;         // R30 = a << 7 | b << 2 | c << 1 | bit 8 of Div9
    UCHAR R30B;
    UCHAR R30C;
    USHORT Div9;        // bits 0-7 to R29, bit 8 to R30 bit 0
    UCHAR R28A;         // R28 = a << 6 | b << 4 | c << 2 | bits 16-17 of Frac18
    UCHAR R28B;
    UCHAR R28C;
    ULONG Frac18;       // bits 0-7 to R26, 8-15 to R27, 16-17 to R28 bits 0-1
    UCHAR R24;          // into R24 bits 0-1
};
#pragma pack(pop)
static_assert(sizeof(RfChFreqParamB9E4) == 24);

constexpr ULONG RF_CH_FREQ_ROWS_B9E4 = 60;
extern const RfChFreqParamB9E4 RfChFreqTableB9E4A[RF_CH_FREQ_ROWS_B9E4];
extern const RfChFreqParamB9E4 RfChFreqTableB9E4B[RF_CH_FREQ_ROWS_B9E4];
