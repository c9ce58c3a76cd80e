// E1A4 single-SKU limits (power-limit mode 2): the limit table in per-rate register units,
// the per-rate corrections (2-bit codes of MAC 0x121C/0x1220 and the EEPROM's 18 class
// deltas), and the per-rate power registers clipped to a channel's limits at each channel
// switch. Rate class k is the 6-bit field in byte k mod 4 of MAC 0x1314 + 4 (k div 4).
// Passive level; register failures are not checked.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

constexpr USHORT MAC_REG_TX_PWR_CODES_LEGACY = 0x121C;   // 2-bit codes: CCK bits 0-7, OFDM bits 8-23
constexpr USHORT MAC_REG_TX_PWR_CODES_HT = 0x1220;       // 2-bit codes: MCS 0-15
// Offsets of the 2-bit codes, 4096 per register step.
constexpr SHORT TX_PWR_CODE_OFFSETS_E1A4[4] = {0, 8847, -5734, -5734};

// EEPROM-read set-up: the per-rate codes (unless the internal ALC reads them later), then the
// active table in register units: every limit doubled, above 127 saturating at 255. The
// doubling is done once per activation, into the adapter's own limits.
void QXMPSetSingleSKUParameters(QXMPAdapter* pAd);
// RatePowerDeltaE1A4 from EEPROM words 0xDE-0xEE, relative to class 5.
void ReadPerChannelPowerDeltaE1A4(QXMPAdapter* pAd);
// TxPwrOffsetE1A4 from MAC 0x121C and 0x1220.
void ReadTxPowerRegisters(QXMPAdapter* pAd);
// The rate power offset of a class (4096 per step); 0 for classes 18 and above.
LONG GetPerRatePowerRegister(QXMPAdapter* pAd, UCHAR rateClass);
// The limit of one class (0-17) on a channel, bounded by the target power plus the class's
// corrections; bandwidth 0 or 1 picks the HT20 or HT40 limits.
UCHAR GetSkuPower(QXMPAdapter* pAd, UCHAR rateClass, UCHAR channel, UCHAR bandwidth);
// The lowest limit of a channel, from the target power down; the HT40 limits count while the
// bandwidth is 40 MHz, up to the first 0 byte.
UCHAR GetMinSkuPowerOfChannel(QXMPAdapter* pAd, UCHAR channel);
// Rewrites the five per-rate registers and the per-rate tables for a channel under its
// limits, then mirrors them into 0x13D4/0x13DC.
void UpdateSkuRatePwr(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth, CHAR minPower);
// Copies byte 1 of 0x1318 and 0x131C into bytes 0 and 2 of 0x13D4, byte 1 of 0x1324 into
// byte 0 of 0x13DC, from the registers as they are.
void CopyTxPowerCfgRegisters(QXMPAdapter* pAd);
// The CCK filter's power correction (4096 per step) from BBP 4 bit 5 and BBP 178.
LONG CckFilterCorrectionE1A4(QXMPAdapter* pAd);
