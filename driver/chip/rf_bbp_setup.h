// RF and baseband set-up of the older chip families after the MAC bring-up: the RF register
// set-up per family (with the RF table of the Jx4x and E1A4 chips), the baseband values per
// family, a few RF fix-ups, and the per-band I/Q compensation of D6BC that the channel switch
// asks for. Straight register sequences; passive level only; no step reports a failure.
#pragma once

#include <cstdint>

#include "driver/chip/asic_access.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// ---- Register tables (data: driver/chip/rf_bbp_tables.cpp), written row by row in order ----
constexpr ULONG RF_TABLE_C5XX_ROWS = 20;             // C5A1 and C5A3
constexpr ULONG RF_TABLE_C6B8_ROWS = 31;
constexpr ULONG RF_TABLE_C8D3_ROWS = 32;
constexpr ULONG RF_TABLE_D4B8_A_ROWS = 57;           // antenna word bits 12-13 = 0
constexpr ULONG RF_TABLE_D4B8_B_ROWS = 57;           // ... other than 0
constexpr ULONG RF_TABLE_D4BC_ROWS = 59;             // antenna word bits 12-13 other than 0
constexpr ULONG RF_TABLE_D6BC_ROWS = 59;
constexpr ULONG RF_TABLE_C8F1_ROWS = 33;
constexpr ULONG BBP_TABLE_D6BC_ROWS = 25;
constexpr ULONG BBP_INDIRECT_TABLE_D6BC_ROWS = 77;   // {index, value} through R195 / R196

extern const RegValue8 RF_TABLE_C5XX[RF_TABLE_C5XX_ROWS];
extern const RegValue8 RF_TABLE_C6B8[RF_TABLE_C6B8_ROWS];
extern const RegValue8 RF_TABLE_C8D3[RF_TABLE_C8D3_ROWS];
extern const RegValue8 RF_TABLE_D4B8_A[RF_TABLE_D4B8_A_ROWS];
extern const RegValue8 RF_TABLE_D4B8_B[RF_TABLE_D4B8_B_ROWS];
extern const RegValue8 RF_TABLE_D4BC[RF_TABLE_D4BC_ROWS];
extern const RegValue8 RF_TABLE_D6BC[RF_TABLE_D6BC_ROWS];
extern const RegValue8 RF_TABLE_C8F1[RF_TABLE_C8F1_ROWS];
extern const RegValue8 BBP_TABLE_D6BC[BBP_TABLE_D6BC_ROWS];
extern const RegValue8 BBP_INDIRECT_TABLE_D6BC[BBP_INDIRECT_TABLE_D6BC_ROWS];

// The seven rows of D4B8 RF table B that take other values from revision 0x502 on.
constexpr USHORT D4B8_TABLE_B_PATCH_REVISION = 0x502;
constexpr ULONG D4B8_TABLE_B_PATCH_ROWS = 7;
extern const RegValue8 D4B8_TABLE_B_PATCH[D4B8_TABLE_B_PATCH_ROWS];

// Filter calibration results C6B8 takes without calibrating, and the two C8F1 overrides.
constexpr UCHAR FILTER_CAL_C6B8[FILTER_CAL_RESULTS] = {0x4F, 0x68, 0x4F, 0x6F};
constexpr UCHAR FILTER_CAL_C8F1_BW20 = 0x1F;
constexpr UCHAR FILTER_CAL_C8F1_BW40 = 0x2F;

// Baseband values per band of D6BC (after its tables): direct R79-R82, then indirect pairs.
struct D6bcBandSetting {
    RegValue8 Direct[4];
    RegValue8 Indirect[8];
};
extern const D6bcBandSetting D6BC_BAND_SETTING_24G;
extern const D6bcBandSetting D6BC_BAND_SETTING_5G;

// Baseband values of the D4 family (D4B8, D4BC, D6BC) in order of writing, after R4 and R3;
// BBP_VALUE_NONE: the chip skips the row.
constexpr int16_t BBP_VALUE_NONE = -1;
struct D4FamilyBbpRow {
    UCHAR Register;
    int16_t Value[3];   // D4B8, D4BC, D6BC
};
constexpr ULONG D4_FAMILY_BBP_ROWS = 25;
extern const D4FamilyBbpRow D4_FAMILY_BBP[D4_FAMILY_BBP_ROWS];
// C8F1 baseband values around its beamforming register and indirect rows.
constexpr ULONG C8F1_BBP_FIRST_ROWS = 7;
constexpr ULONG C8F1_BBP_INDIRECT_ROWS = 3;
constexpr ULONG C8F1_BBP_LAST_ROWS = 4;
extern const RegValue8 C8F1_BBP_FIRST[C8F1_BBP_FIRST_ROWS];
extern const RegValue8 C8F1_BBP_INDIRECT[C8F1_BBP_INDIRECT_ROWS];   // through R142 / R143
extern const RegValue8 C8F1_BBP_LAST[C8F1_BBP_LAST_ROWS];
constexpr UCHAR C8F1_BBP_R163_TXBF = 0xBD;
constexpr UCHAR C8F1_BBP_R163_NO_TXBF = 0x9D;

// Indirect baseband pairs.
constexpr UCHAR BBP_R142_INDEX_C8F1 = 142;   // C8F1: R142 index, R143 value
constexpr UCHAR BBP_R195_INDEX_D6BC = 195;   // D6BC: R195 index, R196 value
constexpr UCHAR BBP_R158_INDEX_IQ = 158;     // D6BC I/Q compensation: R158 index, R159 value
constexpr UCHAR IQ_COMP_INDEX[IQ_COMP_BYTES] = {0x2C, 0x2D, 0x4A, 0x4B};
constexpr UCHAR IQ_COMP_ENABLE_INDEX = 0x04;
constexpr UCHAR IQ_COMP_CONTROL_INDEX = 0x03;
constexpr UCHAR IQ_COMP_CONTROL_VALUE = 0x60;

// ---- Entry points ----
// RF set-up of C5A1 ... D6BC and the RF table of the Jx4x and E1A4 chips; the E1F6 class
// returns at once (its MCU sets up its RF).
void QXC5xxInitAsic(QXMPAdapter* pAd);
// Baseband values per family; hands over to the newer baseband code on E1xx chips.
void PostBBPInitialization(QXMPAdapter* pAd);
// RF fix-ups of C6B8 and D6BC.
void PostRFInitialization(QXMPAdapter* pAd);
// D6BC: writes the I/Q compensation of the channel's band (zeros outside the four bands).
void PerformIqCompensation(QXMPAdapter* pAd, UCHAR channel);
// Band of the I/Q compensation data: 0 channels 1-14, 1 36-64, 2 100-138, 3 140-165, -1 other.
LONG IqCompensationBand(UCHAR channel);
