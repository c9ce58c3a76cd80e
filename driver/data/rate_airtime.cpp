#include "driver/data/rate_airtime.h"

#include "driver/include/adapter.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/phy_rates.h"
#include "driver/include/shared_field.h"


namespace {

constexpr USHORT CCK_LONG_PREAMBLE_US = 192;
constexpr USHORT CCK_SHORT_PREAMBLE_US = 96;
// Preamble, SIGNAL and a 6 us signal extension.
constexpr USHORT OFDM_HEADER_US = 26;
constexpr USHORT OFDM_SYMBOL_US = 4;
constexpr ULONG OFDM_SERVICE_TAIL_QUARTER_BYTES = 11;  // 22 bits, counted in units of 2 bits

// The rate table of QXMPGetRateIn500Kbps: rows CCK, OFDM, then HT 20 MHz long GI, 20 MHz
// short GI, 40 MHz long GI, 40 MHz short GI; 16 columns by MCS; 500 kb/s units. The HT rows
// follow the formula at 20 MHz long GI; the 40 MHz rows hold twice the 20 MHz values and
// the short-GI rows the long-GI values x 1.1, truncated.
constexpr ULONG RATE_ROWS = 6;
constexpr ULONG RATE_COLUMNS = 16;
constexpr ULONG RATE_ROW_FIRST_HT = 2;

struct RateUnitsTable {
    ULONG Cell[RATE_ROWS][RATE_COLUMNS];
};

constexpr RateUnitsTable MakeRateUnitsTable() {
    RateUnitsTable t{};
    constexpr ULONG cck[4] = {2, 4, 11, 22};
    constexpr ULONG ofdm[8] = {12, 18, 24, 36, 48, 72, 96, 108};
    for (ULONG i = 0; i < 4; ++i) t.Cell[0][i] = cck[i];
    for (ULONG i = 0; i < 8; ++i) t.Cell[1][i] = ofdm[i];
    for (ULONG mcs = 0; mcs < RATE_COLUMNS; ++mcs) {
        const ULONG base = HtRateKbps(mcs, PHY_BW_20, 0) / RATE_UNIT_KBPS;
        for (ULONG bw = 0; bw <= 1; ++bw) {
            const ULONG longGi = base << bw;
            t.Cell[RATE_ROW_FIRST_HT + 2 * bw][mcs] = longGi;
            t.Cell[RATE_ROW_FIRST_HT + 2 * bw + 1][mcs] = longGi * 11 / 10;
        }
    }
    return t;
}

constexpr RateUnitsTable HtRateUnits = MakeRateUnitsTable();

// McsLegacyFallback: by bandwidth (20, 40 MHz) and MCS 0-15.
constexpr UCHAR McsLegacyFallback[2][RATE_COLUMNS] = {
    {4, 4, 6, 8, 8, 8, 8, 8, 6, 8, 8, 8, 8, 8, 8, 8},
    {4, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8},
};

constexpr ULONG SINGLE_STREAM_MCS_COUNT = 24;
constexpr UCHAR McsSingleStream[SINGLE_STREAM_MCS_COUNT] = {
    0, 1, 2, 3, 4, 5, 6, 7, 1, 3, 4, 5, 7, 7, 7, 7, 2, 4, 6, 7, 7, 7, 7, 7,
};

constexpr ULONG CeilDiv(ULONG a, ULONG b) { return (a + b - 1) / b; }

USHORT Airtime(UCHAR rate, ULONG byteCount, bool shortPreamble) {
    if (rate >= LEGACY_RATE_COUNT) return OFDM_HEADER_US;
    const ULONG units = LegacyRateUnits[rate];
    if (rate < LEGACY_RATE_FIRST_OFDM) {
        const ULONG preamble = (rate != LEGACY_RATE_1M && shortPreamble) ? CCK_SHORT_PREAMBLE_US : CCK_LONG_PREAMBLE_US;
        return static_cast<USHORT>(preamble + CeilDiv(16 * byteCount, units));
    }
    return static_cast<USHORT>(OFDM_HEADER_US +
                               OFDM_SYMBOL_US * CeilDiv(4 * byteCount + OFDM_SERVICE_TAIL_QUARTER_BYTES, units));
}

}  // namespace

const USHORT LegacyRateUnits[LEGACY_RATE_COUNT] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
const UCHAR LegacyRateMcs[LEGACY_RATE_COUNT] = {0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 7};

namespace {
constexpr std::array<UCHAR, PHY_CFG_MCS_VALUES> MakeMcsToLegacyRateIndex() {
    std::array<UCHAR, PHY_CFG_MCS_VALUES> t{};
    t.fill(LEGACY_RATE_6M);
    for (UCHAR mcs = 0; mcs < 4; ++mcs) t[mcs] = mcs;                                // 1 - 11 Mb/s
    for (UCHAR mcs = 4; mcs < 8; ++mcs) t[mcs] = UCHAR(LEGACY_RATE_24M + mcs - 4);   // 24 - 54 Mb/s
    return t;
}
}  // namespace

const std::array<UCHAR, PHY_CFG_MCS_VALUES> McsToLegacyRateIndex = MakeMcsToLegacyRateIndex();

USHORT QXMPCalcDuration(const QXMPAdapter* pAd, UCHAR legacyRateIndex, ULONG byteCount) {
    return Airtime(legacyRateIndex, byteCount, pAd->Data.Cfg.TxPreamble == PREAMBLE_SHORT);
}

USHORT QXMPCalcDurationByStatus(const QXMPAdapter* pAd, UCHAR legacyRateIndex, ULONG byteCount) {
    return Airtime(legacyRateIndex, byteCount, (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_SHORT_PREAMBLE) != 0);
}

// Inside the table: CCK and OFDM rows by MCS, HT rows by bandwidth (20, 40) and guard
// interval. Settings the table lacks (HT MCS 16-31 or 80 MHz and up, VHT) take the rate of
// the formula, VHT counted as one stream; a setting that names no rate answers 0.
ULONG QXMPGetRateIn500Kbps(ULONG mcs, ULONG phyMode, ULONG bw, ULONG shortGi) {
    const ULONG sgi = shortGi ? 1 : 0;
    switch (phyMode) {
    case PHYCFG_MODE_CCK:
    case PHYCFG_MODE_OFDM:
        return mcs < RATE_COLUMNS ? HtRateUnits.Cell[phyMode][mcs] : 0;
    case PHYCFG_MODE_HTMIX:
    case PHYCFG_MODE_HTGF:
        if (mcs < RATE_COLUMNS && bw <= PHY_BW_40) return HtRateUnits.Cell[RATE_ROW_FIRST_HT + 2 * bw + sgi][mcs];
        return HtRateKbps(mcs, bw, sgi) / RATE_UNIT_KBPS;
    case PHYCFG_MODE_VHT:
        return PhyRateKbps(mcs, 1, bw, sgi) / RATE_UNIT_KBPS;
    default:
        return 0;
    }
}

// A bandwidth above 40 MHz counts as 40 MHz and an MCS above 15 as 15 (24 Mb/s on both rows).
UCHAR QXMPLookupPerMcsValue(ULONG mcs, ULONG bw) {
    return McsLegacyFallback[bw > PHY_BW_40 ? PHY_BW_40 : bw][mcs < RATE_COLUMNS ? mcs : RATE_COLUMNS - 1];
}

// MCS 32 (6 Mb/s) stands for MCS 0; four-stream and unknown MCS values for MCS 7.
UCHAR QXMPLookupPerMcsGroupValue(ULONG mcs) {
    if (mcs < SINGLE_STREAM_MCS_COUNT) return McsSingleStream[mcs];
    return mcs == HT_MCS_32 ? 0 : 7;
}
