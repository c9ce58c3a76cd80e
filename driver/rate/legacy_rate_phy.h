// Legacy rates as the rate sets handle them: the LegacyRateIndex of a Supported Rates entry
// and the PhyCfg word that sends at a legacy rate index. Pure functions; any IRQL.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Answer of LegacyRateIndexOf for a byte that names none of the twelve rates.
constexpr UCHAR LEGACY_RATE_NONE = 0xFF;

// The LegacyRateIndex of a rate byte (500 kb/s units; the basic bit is ignored), or
// LEGACY_RATE_NONE.
UCHAR LegacyRateIndexOf(UCHAR rateByte);

// The whole PhyCfg word of a legacy rate index: CCK with the index as MCS for 0-3, OFDM with
// the rate's OFDM MCS for 4-11, every other field 0. An index above 11 is taken as 11.
ULONG LegacyRatePhyWord(const QXMPAdapter* pAd, UCHAR legacyRateIndex);
