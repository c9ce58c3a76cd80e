// E1F6-class per-rate power: the EEPROM's per-rate values, the rate-group accessors of a
// per-rate table and the maximum target power of a channel. Powers are half-dB steps; a
// per-rate value is an offset from the target power, a 6-bit two's-complement number
// wherever it reaches a register. All run at PASSIVE_LEVEL.
//
// Entries of RatePowerE1F6 (band: 2.4 GHz, 5 GHz or both):
//   0 CCK 1/2, 1 CCK 5.5/11, 2-6 OFDM 6/9, 12/18, 24/36, 48, 54 (2.4 GHz),
//   7-16 HT MCS 0/1, 2/3, 4/5, 6, 7, 8/9, 10/11, 12/13, 14, 15 (both),
//   17-21 OFDM 6/9, 12/18, 24/36, 48, 54 (5 GHz), 22-26 VHT MCS 0/1, 2/3, 4/5, 6, 7 (both),
//   27-28 VHT MCS 8, 9 (5 GHz), 29-30 VHT MCS 8, 9 (2.4 GHz).
#pragma once

#include "driver/include/side_blocks.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

constexpr CHAR E1F6_RATE_POWER_MIN = -32;
constexpr CHAR E1F6_RATE_POWER_MAX = 31;
constexpr CHAR E1F6_TARGET_POWER_MAX = 47;

// An EEPROM correction byte: 0x00 and 0xFF (absent) and a clear bit 7 give 0; otherwise
// bit 6 is the sign (1 plus) and bits 0-5 the magnitude.
CHAR DecodeDeltaByteE1F6(UCHAR b);

// Reads the per-rate values of EEPROM words 0xA0-0xB4, 0xBE and the byte at 0xBF into
// DefaultRatePower and makes it the active table. Once per initialise, from the EEPROM read.
void LoadTxPowerInfoFromEepromE1F6(QXMPAdapter* pAd);

// The value of a rate group: band5G 1 above channel 14, txType 0 CCK, 1 OFDM, 2 HT, 4 VHT,
// rate the CCK rate 0-3, OFDM rate 0-7, HT MCS 0-15 or VHT MCS 0-9. 0 for a group that does
// not exist; a set bit 5 of the entry reads as negative.
CHAR GetPerRateTxPowerE1F6(QXMPAdapter* pAd, const RatePowerE1F6* table, UCHAR band5G, UCHAR txType, UCHAR rate);
// Stores a value, held to -32..31, into a rate group; nothing for a group that does not
// exist; CCK on 5 GHz stores 0 into the 2.4 GHz CCK entry instead.
void SetPerRateTxPowerE1F6(QXMPAdapter* pAd, RatePowerE1F6* table, UCHAR band5G, UCHAR txType, UCHAR rate, CHAR value);

// The larger of the two paths' target powers with the bandwidth correction (bandwidth 0 20,
// 1 40, 2 80 MHz), each held to 0..47.
CHAR GetMaxTxPowerTargetE1F6(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth);
