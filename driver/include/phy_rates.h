// HT and VHT data rates from the 802.11 rate formula: data subcarriers x coded bits per
// subcarrier x coding rate x spatial streams / symbol time (4.0 us, 3.6 us with the short
// guard interval). Every rate table of the driver is generated from this one formula at
// compile time, so no two tables can disagree.
#pragma once

#include "platform/kernel/nt_types.h"

struct McsModulation {
    ULONG BitsPerSubcarrier;
    ULONG CodeNumerator;
    ULONG CodeDenominator;
};

// By the MCS within one stream: HT MCS % 8 (0-7), VHT MCS 0-9.
constexpr McsModulation MCS_MODULATION[10] = {
    {1, 1, 2}, {2, 1, 2}, {2, 3, 4}, {4, 1, 2}, {4, 3, 4}, {6, 2, 3}, {6, 3, 4}, {6, 5, 6}, {8, 3, 4}, {8, 5, 6},
};
// By bandwidth code: 20, 40, 80 and 160 MHz.
constexpr ULONG DATA_SUBCARRIERS[4] = {52, 108, 234, 468};
constexpr ULONG SYMBOL_NS_LONG_GI = 4000;
constexpr ULONG SYMBOL_NS_SHORT_GI = 3600;

constexpr ULONG HT_MCS_PER_STREAM = 8;
constexpr ULONG HT_MCS_MAX = 31;        // four streams
constexpr ULONG VHT_MCS_MAX = 9;
constexpr ULONG VHT_NSS_MAX = 8;
constexpr ULONG RATE_UNIT_KBPS = 500;   // the unit of the rate tables

// Rate in kb/s (truncated) of one MCS within a stream (0-9) at `nss` streams; 0 when an
// argument lies outside the formula's range.
constexpr ULONG PhyRateKbps(ULONG mcsInStream, ULONG nss, ULONG bw, ULONG sgi) {
    if (mcsInStream > VHT_MCS_MAX || nss == 0 || nss > VHT_NSS_MAX || bw > 3) return 0;
    const McsModulation& m = MCS_MODULATION[mcsInStream];
    const ULONGLONG bits = ULONGLONG(DATA_SUBCARRIERS[bw]) * m.BitsPerSubcarrier * m.CodeNumerator * nss * 1000000;
    return static_cast<ULONG>(bits / (ULONGLONG(m.CodeDenominator) * (sgi ? SYMBOL_NS_SHORT_GI : SYMBOL_NS_LONG_GI)));
}

// An HT MCS (0-31) in kb/s; 0 for any other MCS.
constexpr ULONG HtRateKbps(ULONG mcs, ULONG bw, ULONG sgi) {
    if (mcs > HT_MCS_MAX) return 0;
    return PhyRateKbps(mcs % HT_MCS_PER_STREAM, mcs / HT_MCS_PER_STREAM + 1, bw, sgi);
}

// The HT rate table of rate adaptation and the link-speed report: 256 entries in 500 kb/s
// units, HT MCS 0-15 at 16 + BW x 16 + SGI x 32 + MCS and MCS 16-23 at 64 + BW x 16 +
// SGI x 32 + MCS (20 and 40 MHz); every other entry is 0.
constexpr ULONG HT_RATE_TABLE_SIZE = 256;
constexpr ULONG HT_RATE_TABLE_MCS_MAX = 23;

// Index of an entry. Values outside the table's range are brought into it: a bandwidth
// above 40 MHz counts as 40 MHz and an MCS above 23 as 23, so no index leaves the table.
constexpr ULONG HtRateTableIndex(ULONG mcs, ULONG bw, ULONG sgi) {
    if (mcs > HT_RATE_TABLE_MCS_MAX) mcs = HT_RATE_TABLE_MCS_MAX;
    const ULONG base = mcs > 15 ? 64 : 16;
    return base + (bw > 1 ? 1 : bw) * 16 + (sgi ? 1 : 0) * 32 + mcs;
}

struct HtRateTableData {
    USHORT Entry[HT_RATE_TABLE_SIZE];
};

constexpr HtRateTableData MakeHtRateTable() {
    HtRateTableData t{};
    for (ULONG mcs = 0; mcs <= HT_RATE_TABLE_MCS_MAX; ++mcs)
        for (ULONG bw = 0; bw <= 1; ++bw)
            for (ULONG sgi = 0; sgi <= 1; ++sgi)
                t.Entry[HtRateTableIndex(mcs, bw, sgi)] = static_cast<USHORT>(HtRateKbps(mcs, bw, sgi) / RATE_UNIT_KBPS);
    return t;
}

inline constexpr HtRateTableData HtRateTable = MakeHtRateTable();
