// Transmit power from the configuration memory: the per-channel, per-chain powers of the
// channel list, the per-rate power words (with their 40 MHz variants, and the packed C8F1
// register values), and the per-rate limit registers of the current channel from the
// regulatory power-limit tables. The readers run once, from the EEPROM parameter read, at
// PASSIVE_LEVEL; none returns a status: unusable bytes become the documented defaults.
#pragma once

#include "driver/include/chip_power_tables.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// ---- Registers ----
constexpr ULONG TX_PWR_MAX_E1A4_SHIFT = 16;
constexpr ULONG TX_PWR_MAX_E1A4_MASK = 0x3F;

// Register order of a C8F1 per-rate group and of a row of the legacy limit table.
extern const USHORT POWER_REG_ORDER_EXT[TX_PWR_EXT_REGS];
// Registers of the E1xx limit rows: the first seven at 2.4 GHz, all eight at 5 GHz.
extern const USHORT POWER_REG_ORDER_E1XX[LIMIT_E1XX_REGS_5G];

// ---- Configuration-memory words ----
constexpr USHORT EEPROM_BASE_POWER_E1A4 = 0xD0;       // low byte; high byte the factory temperature reading
constexpr USHORT EEPROM_TX_PWR_DELTA_40M = 0x50;      // low: 2.4 GHz, high: 5 GHz
constexpr USHORT EEPROM_TX_PWR_PER_RATE = 0xDE;       // word pairs 0xDE + 4 i (low half), 0xE0 + 4 i
constexpr USHORT EEPROM_TX_PWR_PER_RATE_C8F1 = 0x140; // eight words per group, four groups

constexpr CHAR LEGACY_MAX_CHANNEL_POWER = 39;
constexpr CHAR DEFAULT_BASE_POWER_E1A4 = 32;
constexpr UCHAR C8F1_PER_RATE_CAP = 12;
constexpr UCHAR C8F1_POWER_EXT_MAX = 4;
constexpr USHORT NIC_CONFIG1_FIXED_POWER_E1A4 = 0x2000;  // E1A4: one base power for all 2.4 GHz channels

// ---- Readers ----
// Fills the powers (older chips and E1A4 also the channel numbers) of the channel list.
// E1B3, E1D9 and the E1F6 class read theirs elsewhere and return at once.
void QXMPReadChannelPwr(QXMPAdapter* pAd);
// Per-rate power words: C8F1 through QXMPReadTxPwrPerRateExt, the E1F6 class through its own
// reader; E1B3/E1D9 and E1A4 have theirs called by the EEPROM read (nothing here); the other
// chips fill TxPwrPerRate and write each non-blank word to the chip.
void QXMPReadTxPwrPerRate(QXMPAdapter* pAd);
// C8F1: packs the words at 0x140-0x17E into TxPwrPerRateExt; writes nothing to the chip.
void QXMPReadTxPwrPerRateExt(QXMPAdapter* pAd);
// Caps *value at C8F1_PER_RATE_CAP.
void QXMPVerifyTxPwrPerRateExt(QXMPAdapter* pAd, PUCHAR value);

// Per-rate limit registers for a centre channel and bandwidth (0 20 MHz, 1 40 MHz, 2 80 MHz):
// the row of the chip's limit table (C8F1 and the older chips: LimitRegWordTable, E1xx:
// LimitRegWordTableEx). Count is 0 when the table is absent or the bandwidth has no row.
// (QXMPGetChannelTxPwrRegs, which takes both from the common configuration, wraps this once
// that configuration carries its bandwidth byte.)
void GetChannelTxPwrRegsFor(const QXMPAdapter* pAd, UCHAR centralChannel, UCHAR bandwidth, TxPwrRegSet* out);

// ---- Packing helpers ----
constexpr ULONG C8F1_PER_RATE_NIBBLES = 32;
// The fifteen register values of C8F1 per-rate group `group` (0-3) from its 32 nibbles
// (already capped), in POWER_REG_ORDER_EXT order.
void PackTxPwrPerRateExt(const UCHAR nibbles[C8F1_PER_RATE_NIBBLES], ULONG group, ULONG values[TX_PWR_EXT_REGS]);
// A per-rate word with each of its eight 4-bit values moved by a 40 MHz delta byte: bit 7
// enables, bit 6 adds (else subtracts), bits 0-3 size; 0xFF: no delta. Adding stops at 15,
// subtracting at 0.
ULONG ApplyPowerDelta40M(ULONG raw, UCHAR delta);
