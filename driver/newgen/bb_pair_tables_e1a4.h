// E1A4 baseband pair tables: (BBP register, value) pairs written in order when the bandwidth
// changes, per bandwidth and temperature level (R195 selects an indirect register that the
// next R196 write fills). The bandwidth switch and the E1A4 temperature compensation write
// them. Constant data.
#pragma once

#include "driver/chip/asic_access.h"
#include "platform/kernel/nt_types.h"

struct BbPairTableE1A4 {
    const RegValue8* Pairs;
    ULONG Count;
};

// Temperature levels of the E1A4 temperature compensation.
constexpr UCHAR E1A4_TEMPERATURE_NORMAL = 0;
constexpr UCHAR E1A4_TEMPERATURE_LOW = 1;
constexpr UCHAR E1A4_TEMPERATURE_HIGH = 2;

// The table for 20 MHz (wide40 false) or 40 MHz at a temperature level: level 1 has its own
// tables; the high-temperature level uses the normal ones (same contents); any other level
// takes the normal tables.
const BbPairTableE1A4& BbPairTableE1A4For(bool wide40, UCHAR temperatureLevel);

// The common list of a temperature level, written before its bandwidth table when the level
// changes: level 1 its own, every other level the normal one.
const BbPairTableE1A4& BbCommonTableE1A4For(UCHAR temperatureLevel);

// Writes the table's pairs in order. Passive level.
void WriteBbPairTableE1A4(QXMPAdapter* pAd, const BbPairTableE1A4& table);
