// Rate and airtime helpers of the transmit paths: the airtime of a frame at a legacy rate
// (Duration fields), the rate of a PHY setting in 500 kb/s units (comparing peers), the
// mandatory OFDM rate standing in for an HT MCS and the single-stream MCS standing in for a
// multi-stream one. Pure functions of their arguments and two adapter fields; any IRQL, no
// lock. Every table index is brought into its table first, so a VHT, 80 MHz or out-of-range
// argument never reads past a table.
#pragma once

#include <array>

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// LegacyRateIndex: 0-3 CCK 1, 2, 5.5, 11 Mb/s; 4-11 OFDM 6, 9, 12, 18, 24, 36, 48, 54 Mb/s.
constexpr UCHAR LEGACY_RATE_COUNT = 12;
constexpr UCHAR LEGACY_RATE_1M = 0;
constexpr UCHAR LEGACY_RATE_6M = 4;
constexpr UCHAR LEGACY_RATE_12M = 6;
constexpr UCHAR LEGACY_RATE_24M = 8;
constexpr UCHAR LEGACY_RATE_54M = 11;
constexpr UCHAR LEGACY_RATE_FIRST_OFDM = LEGACY_RATE_6M;

// Each legacy rate in 500 kb/s units.
extern const USHORT LegacyRateUnits[LEGACY_RATE_COUNT];
// The PhyCfg MCS code of each legacy rate (CCK 0-3, OFDM 0-7).
extern const UCHAR LegacyRateMcs[LEGACY_RATE_COUNT];
// LegacyRateIndex of a PhyCfg MCS field alone (any 7-bit value; the mode is not consulted):
// codes 0-3 give the CCK rates, 4-7 the OFDM rates 24-54 Mb/s, anything else 6 Mb/s.
constexpr ULONG PHY_CFG_MCS_VALUES = 128;
extern const std::array<UCHAR, PHY_CFG_MCS_VALUES> McsToLegacyRateIndex;

// Airtime in microseconds of `byteCount` bytes at a legacy rate, preamble included. CCK:
// 192 us long or 96 us short preamble (1 Mb/s always long) + 16 x n / units; OFDM:
// 26 us + 4 us per symbol for n bytes plus 22 service and tail bits. An index above 11
// answers 26.
// QXMPCalcDuration takes the preamble from the configuration (TxPreamble);
// QXMPCalcDurationByStatus from OP_STATUS_SHORT_PREAMBLE, which every TxWI write clears.
USHORT QXMPCalcDuration(const QXMPAdapter* pAd, UCHAR legacyRateIndex, ULONG byteCount);
USHORT QXMPCalcDurationByStatus(const QXMPAdapter* pAd, UCHAR legacyRateIndex, ULONG byteCount);

// Rate of a PHY setting in 500 kb/s units; 0 for a setting that names no rate.
ULONG QXMPGetRateIn500Kbps(ULONG mcs, ULONG phyMode, ULONG bw, ULONG shortGi);

// The LegacyRateIndex of the OFDM rate (6, 12 or 24 Mb/s) sent in place of an HT MCS.
UCHAR QXMPLookupPerMcsValue(ULONG mcs, ULONG bw);

// The single-stream MCS of the same 20 MHz long-GI rate, or 7 when none reaches it.
UCHAR QXMPLookupPerMcsGroupValue(ULONG mcs);
