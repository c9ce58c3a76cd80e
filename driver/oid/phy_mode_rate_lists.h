// The configured legacy rate lists of each wireless mode, as data: supported and extended
// lists (500 kb/s units, bit 7 = basic rate), the desired rates, and the mode the adapter's
// transmit setting takes with them.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG RATE_LISTS_SUP_MAX = 8;
constexpr ULONG RATE_LISTS_EXT_MAX = 4;
constexpr ULONG RATE_LISTS_DESIRED = 12;

struct LegacyRateLists {
    const char* Name;
    UCHAR SupRate[RATE_LISTS_SUP_MAX];
    UCHAR SupRateLen;
    UCHAR ExtRate[RATE_LISTS_EXT_MAX];
    UCHAR ExtRateLen;
    UCHAR DesiredRates[RATE_LISTS_DESIRED];   // zero-filled
    bool SetsTxMode;                          // false: the transmit setting's mode is left alone
    ULONG TxMode;                             // PHYCFG_MODE_* when SetsTxMode
};

// The lists of a wireless mode; null for a mode with none (13 and above).
const LegacyRateLists* LegacyRateListsOfMode(UCHAR mode);
