// The per-rate power words of the older chips as the compensation sees them: eight 4-bit
// powers a word, the band's ceiling, and the bounds the written powers are held to. Shared by
// the periodic compensation and the C6B8 channel switch's DAC step.
#pragma once

#include "driver/include/chip_power_tables.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

constexpr ULONG POWER_NIBBLES = 8;
constexpr ULONG CCK_NIBBLES = 4;               // nibbles 0-3 of the first word (C8F1: of the first two)
constexpr ULONG UNUSED_POWER_WORD = 0xFFFFFFFF;  // neither adjusted nor written

inline LONG PowerNibble(ULONG word, ULONG j) { return LONG((word >> (4 * j)) & 0xF); }
inline ULONG WithPowerNibble(ULONG word, ULONG j, LONG v) {
    return (word & ~(0xFul << (4 * j))) | (ULONG(v) & 0xF) << (4 * j);
}

// The target power base and the regulatory cap of the band of the operating channel; false
// when either is above 80 (an unprogrammed byte), which skips the ceiling.
struct PowerCeiling {
    LONG Base;
    LONG Cap;
};
bool TxPowerCeiling(QXMPAdapter* pAd, bool withOverride, PowerCeiling* out);

// Highest power a nibble of `reg` may be written with: 12, or with the internal ALC on 14 for
// the rates whose headroom allows it.
LONG TxPowerNibbleBound(const QXMPAdapter* pAd, USHORT reg, ULONG j);
// v + delta held to 0 .. the nibble's bound.
LONG ClampedPowerNibble(const QXMPAdapter* pAd, USHORT reg, ULONG j, LONG value);
