// Banked RF registers and baseband registers that the E1B3/E1D9 and E1A4 channel switches
// program (banked RF through ReadRfRegExt / WriteRfRegExt; baseband registers in the MAC
// space of E1B3/E1D9).
#pragma once

#include "driver/include/mac_regs.h"   // the AGC words
#include "platform/kernel/nt_types.h"

// ---- RF banks ----
constexpr UCHAR RF_BANK_SYNTH = 0;        // synthesiser, crystal trim, VCO calibration
constexpr UCHAR RF_BANK_5 = 5;
constexpr UCHAR RF_BANK_6 = 6;
constexpr UCHAR RF_BANK_FILTER = 7;       // RF filter AFC, DC offset

// ---- Bank 0 ----
constexpr UCHAR RF_R4_VCO_CAL_E1A4 = 4;   // E1A4: bit 7 starts the VCO calibration
constexpr UCHAR RF_R4_VCO_CAL_START = 0x80;
constexpr UCHAR RF_R5_VCO_CAL_E1A4 = 5;
constexpr UCHAR RF_R12_XO_TRIM_E1A4 = 12;
constexpr UCHAR RF_R17_PLL_E1A4 = 17;     // R17-R20: E1A4 PLL words
constexpr UCHAR RF_R22_XO_TRIM_JX4X = 22;
constexpr UCHAR RF_R24_PLL_REF = 24;      // bits 0-1 from the PLL row
constexpr UCHAR RF_R24_PLL_REF_MASK = 0x03;
constexpr UCHAR RF_R26_PLL_FRAC_LOW = 26; // R26-R37: E1B3/E1D9 PLL words
constexpr UCHAR RF_R30_PLL_CTRL = 30;     // bit 7: synthesiser on
constexpr UCHAR RF_R30_PLL_ON = 0x80;

// ---- Banks 5, 6, 7 ----
constexpr UCHAR RF_R0_BAND_SELECT = 0;    // banks 5 and 6
constexpr UCHAR RF_R2_STATIC_CFG = 2;     // banks 5 and 6
constexpr UCHAR RF_R8_FILTER_BW_E1A4 = 8; // E1A4 bank 5
constexpr UCHAR RF_R44_BAND_TRIM = 44;    // bank 5
constexpr UCHAR RF_R6_RX_FILTER1 = 6;     // bank 7 ...
constexpr UCHAR RF_R7_RX_FILTER2 = 7;
constexpr UCHAR RF_R8_AFC_SHIFT = 8;
constexpr UCHAR RF_R58_TX_FILTER = 58;
constexpr UCHAR RF_R59_TX_FILTER = 59;
constexpr UCHAR RF_R72_BAND_TRIM = 72;
constexpr UCHAR RF_R76_TX_FILTER = 76;
constexpr UCHAR RF_R77_TX_FILTER = 77;

// ---- Register-0x500 RF registers of the bandwidth-calibration results ----
constexpr UCHAR RF_R31_FILTER_CODE = 31;
constexpr UCHAR RF_R32_FILTER_CODE = 32;

// ---- E1B3/E1D9 baseband (MAC space) ----
constexpr USHORT BB_REG_IQ_COMP_CTRL = 0x2C04;   // bit 7
constexpr USHORT BB_REG_IQ_COMP_SEL = 0x2C14;    // bits 0-3
constexpr ULONG BB_AGC_VGA_SHIFT = 8;
constexpr ULONG BB_AGC_VGA_MASK = 0x7F;
constexpr USHORT BB_REG_DCOC_CTRL = 0x2CB8;      // full DC-offset calibration: bits 0-7 start code
constexpr ULONG BB_DCOC_BUSY = 1u << 6;          // held while the calibration runs
// The measurement block of the TSSI detector and the temperature sensor (the RF routing picks
// which): bit 4 starts and reads 1 while busy, bits 0-2 the report selector, bits 5-6 the
// mode; the result register gives the selected report in bits 0-7. 0x2718 bit 31 holds the
// detector's input quiet for its DC.
constexpr USHORT BB_REG_TSSI_MEAS_CTRL = 0x2088;
constexpr ULONG BB_TSSI_MEAS_BUSY = 1u << 4;
constexpr ULONG BB_TSSI_MEAS_SELECT = 0x7;
constexpr USHORT BB_REG_TSSI_MEAS_RESULT = 0x208C;
constexpr USHORT BB_REG_TSSI_DC_INPUT = 0x2718;
constexpr ULONG BB_TSSI_DC_INPUT_QUIET = 0x80000000;

// ---- E1A4 BBP registers ----
constexpr UCHAR BBP_R4_BW_CTRL = 4;              // bit 5 channel-14 filter
constexpr UCHAR BBP_R62_AGC_BIAS = 62;           // R62-R64 receive gain
