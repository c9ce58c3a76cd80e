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

// Rate in 500 kb/s units, rounded to the nearest unit (halves up): the exact rate is
// data subcarriers x bits x code rate x streams / symbol time, so a truncated kb/s value
// would lose up to one unit. 0 outside the formula's range.
constexpr USHORT PhyRateUnits(ULONG mcsInStream, ULONG nss, ULONG bw, ULONG sgi) {
    if (mcsInStream > VHT_MCS_MAX || nss == 0 || nss > VHT_NSS_MAX || bw > 3) return 0;
    const McsModulation& m = MCS_MODULATION[mcsInStream];
    // bits per symbol x 10^9 ns/s / (500,000 b/s per unit) = bits per symbol x 2000
    const ULONGLONG num = ULONGLONG(DATA_SUBCARRIERS[bw]) * m.BitsPerSubcarrier * m.CodeNumerator * nss * 2000;
    const ULONGLONG den = ULONGLONG(m.CodeDenominator) * (sgi ? SYMBOL_NS_SHORT_GI : SYMBOL_NS_LONG_GI);
    return static_cast<USHORT>((2 * num + den) / (2 * den));
}

// The HT rate table of rate adaptation and the link-speed report: 256 entries in 500 kb/s
// units (rounded), HT MCS 0-15 at 16 + BW x 16 + SGI x 32 + MCS and MCS 16-23 at 64 + BW x 16 +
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
                t.Entry[HtRateTableIndex(mcs, bw, sgi)] =
                    PhyRateUnits(mcs % HT_MCS_PER_STREAM, mcs / HT_MCS_PER_STREAM + 1, bw, sgi);
    return t;
}

inline constexpr HtRateTableData HtRateTable = MakeHtRateTable();

// The VHT rate table: 320 entries in 500 kb/s units at SGI x 160 + BW x 40 + NSS x 10 + MCS,
// for BW codes 0-3 (20, 40, 80, 160 MHz), NSS codes 0-3 (one to four streams) and VHT MCS
// 0-9. A combination the 802.11 VHT MCS tables leave out reads 0.
constexpr ULONG VHT_RATE_TABLE_SIZE = 320;
constexpr ULONG VHT_RATE_TABLE_BW_CODES = 4;
constexpr ULONG VHT_RATE_TABLE_NSS_CODES = 4;

struct PhyRateCombination {
    ULONG Bw;
    ULONG NssCode;   // streams - 1
    ULONG Mcs;
};

// Combinations whose bits per symbol are whole but do not split evenly over the BCC
// encoders the rate needs; the VHT MCS tables leave them out.
constexpr PhyRateCombination VHT_EXCLUDED_COMBINATIONS[] = {
    {2, 2, 6},   // 80 MHz, three streams, MCS 6
    {3, 2, 9},   // 160 MHz, three streams, MCS 9
};

// A VHT combination is valid when its data bits per symbol are a whole number and it is not
// one of the exclusions (20 MHz MCS 9 fails the first test for one, two and four streams).
constexpr bool VhtCombinationValid(ULONG bw, ULONG nssCode, ULONG mcs) {
    if (bw >= VHT_RATE_TABLE_BW_CODES || nssCode >= VHT_RATE_TABLE_NSS_CODES || mcs > VHT_MCS_MAX) return false;
    const McsModulation& m = MCS_MODULATION[mcs];
    if ((DATA_SUBCARRIERS[bw] * m.BitsPerSubcarrier * (nssCode + 1) * m.CodeNumerator) % m.CodeDenominator != 0)
        return false;
    for (const PhyRateCombination& c : VHT_EXCLUDED_COMBINATIONS)
        if (c.Bw == bw && c.NssCode == nssCode && c.Mcs == mcs) return false;
    return true;
}

struct QXMPAdapter;

// Index of a VHT rate table entry; 0 for an MCS above 9, a stream or bandwidth code above 3
// (any of which would land on another combination's entry) and an index beyond the table.
constexpr ULONG GetVhtRateTableIdx(const QXMPAdapter*, ULONG bw, ULONG nss, ULONG sgi, ULONG mcs) {
    if (mcs > VHT_MCS_MAX || nss >= VHT_RATE_TABLE_NSS_CODES || bw >= VHT_RATE_TABLE_BW_CODES) return 0;
    const ULONGLONG index = ULONGLONG(sgi) * 160 + ULONGLONG(bw) * 40 + ULONGLONG(nss) * 10 + mcs;
    return index >= VHT_RATE_TABLE_SIZE ? 0 : static_cast<ULONG>(index);
}

struct VhtRateTableData {
    USHORT Entry[VHT_RATE_TABLE_SIZE];
};

constexpr VhtRateTableData MakeVhtRateTable() {
    VhtRateTableData t{};
    for (ULONG sgi = 0; sgi <= 1; ++sgi)
        for (ULONG bw = 0; bw < VHT_RATE_TABLE_BW_CODES; ++bw)
            for (ULONG nss = 0; nss < VHT_RATE_TABLE_NSS_CODES; ++nss)
                for (ULONG mcs = 0; mcs <= VHT_MCS_MAX; ++mcs)
                    if (VhtCombinationValid(bw, nss, mcs))
                        t.Entry[GetVhtRateTableIdx(nullptr, bw, nss, sgi, mcs)] = PhyRateUnits(mcs, nss + 1, bw, sgi);
    return t;
}

inline constexpr VhtRateTableData VhtRateTable = MakeVhtRateTable();
constexpr UCHAR CCK_RATE_COUNT = 4;
constexpr ULONG HT_MCS_32 = 32;
constexpr UCHAR LAST_CCK_RATE_INDEX = 3;   // 11 Mb/s: above it the OFDM rates
constexpr ULONG RX_PATHS = 3;   // receive paths of the widest chip
constexpr ULONG TX_STBC_PATHS = 2;   // STBC needs at least two transmit paths
