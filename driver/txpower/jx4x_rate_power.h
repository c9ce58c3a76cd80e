// Per-rate transmit power of the E1B3/E1D9 with TSSI control: where each (tx type, rate index)
// keeps its 6-bit field in a per-rate register set, the clipping of one rate group to a limit
// and to the country ceiling, the building of the per-channel and default sets under the
// regulatory limits, and the writing of the active set. Fields are half-dB steps; limits,
// ceilings and the RF/PA offsets whole dB. Passive level; nothing reports a failure.
#pragma once

#include "driver/include/chip_power_tables.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// ---- Tx types and the per-rate fields ----
constexpr UCHAR TX_TYPE_CCK = 0;      // rate indices 0-3: 1, 2, 5.5, 11 Mbit/s
constexpr UCHAR TX_TYPE_OFDM = 1;     // 0-7: 6 ... 54 Mbit/s
constexpr UCHAR TX_TYPE_HT = 2;       // MCS 0-7
constexpr UCHAR TX_TYPE_HT_ALT = 3;   // known to the RF/PA offsets only (as HT); no field
constexpr UCHAR TX_TYPE_VHT = 4;      // MCS 0-9

// Pair positions of the registers in every E1B3/E1D9 set (0x13D8 in 5 GHz sets only).
constexpr ULONG JX4X_PAIR_1314 = 0;
constexpr ULONG JX4X_PAIR_1318 = 1;
constexpr ULONG JX4X_PAIR_131C = 2;
constexpr ULONG JX4X_PAIR_13D4 = 5;
constexpr ULONG JX4X_PAIR_13D8 = 7;

constexpr LONG JX4X_FIELD_MIN = -32;
constexpr LONG JX4X_FIELD_MAX = 31;
constexpr UCHAR JX4X_NO_LIMIT = 50;   // a limit or ceiling of 50 dB: none

// A field's place: the pair of the set and the shift of its bits.
struct Jx4xRateField {
    UCHAR Pair;
    UCHAR Shift;
};
// The field of (tx type, rate index); false when the combination has none.
bool Jx4xRateFieldOf(UCHAR txType, UCHAR rateIndex, Jx4xRateField* field);
// A 6-bit field value sign-extended (0x20 is -32, 0x1F is 31).
CHAR Jx4xSignedField(ULONG bits);

// The field in whole dB (sign-extended, halved toward zero); 0 without a field. Band unused.
CHAR GetPerRateTxPowerE1XXTssi(QXMPAdapter* pAd, const TxPwrRegSet* set, UCHAR band, UCHAR txType, UCHAR rateIndex);
// Stores `value` (half-dB steps) into the field, held to -32..31 first so a cut never wraps to
// a high power; the register's other bits stay. Nothing without a field. Band unused.
void SetPerRateTxPowerE1XXTssi(QXMPAdapter* pAd, TxPwrRegSet* set, UCHAR band, UCHAR txType, UCHAR rateIndex, CHAR value);
// 0 for every tx type.
UCHAR GetTxTypePowerE1XXTssi(QXMPAdapter* pAd, UCHAR txType);
// The RF/PA power offset (dB) of a rate on a band (0 2.4 GHz, 1 5 GHz).
UCHAR GetRfPaPowerE1XXTssi(QXMPAdapter* pAd, UCHAR band, UCHAR txType, UCHAR rateIndex);

// Clips the group of one leader to min(limit, the channel's ceiling) and rewrites its field in
// whole dB.
void CheckTxPowerBoundaryE1XXTssi(QXMPAdapter* pAd, TxPwrRegSet* set, UCHAR band, UCHAR channel, UCHAR txType,
                                  UCHAR rateIndex, UCHAR limit);
// Clips every CCK (2.4 GHz), OFDM and HT group of the set to the limits ActivePwrTabJx4x gives
// the channel at a bandwidth (0 20, 1 40, 2 80 MHz); nothing without a table.
void TxPowerBoundaryTable(QXMPAdapter* pAd, TxPwrRegSet* set, UCHAR channel, UCHAR bandwidth);
// Builds ChannelPowerSet and DefaultPowerSet from the EEPROM's two sets (power-on calibration).
void CheckTxPowerConstraintOnRegulatoryE1XXTssi(QXMPAdapter* pAd);
// Writes the pairs of ActivePowerSet to the chip, in set order. The caller holds
// TxPower.PowerSetLock.
void AdjustPerRateTxPowerE1XXTssi(QXMPAdapter* pAd);
