// Rate and airtime helpers: durations per rate, length and preamble; rates in 500 kb/s units;
// the OFDM and single-stream stand-ins; arguments outside the tables (VHT, 80 MHz, large MCS)
// stay inside them.
#include <gtest/gtest.h>

#include "driver/data/rate_airtime.h"
#include "driver/include/phy_rates.h"
#include "tests/support/driver_test_support.h"

namespace {

struct DurationCase {
    UCHAR rate;
    ULONG bytes;
    bool shortPreamble;
    USHORT us;
};

// CCK: preamble (192 long, 96 short; 1 Mb/s always long) + ceil(16 n / units).
// OFDM: 26 + 4 ceil((4 n + 11) / units).
const DurationCase kDurations[] = {
    {0, 14, false, 304},  {0, 14, true, 304},   {1, 14, false, 192 + 56}, {1, 14, true, 96 + 56},
    {2, 14, true, 96 + 21}, {3, 14, true, 107}, {3, 14, false, 192 + 11}, {4, 14, false, 50},
    {4, 14, true, 50},    {5, 14, false, 26 + 4 * 4}, {8, 14, false, 26 + 4 * 2}, {11, 14, false, 30},
    {4, 0, false, 26 + 4}, {11, 1500, false, 26 + 4 * 56}, {3, 1500, true, 96 + 1091},
    {12, 14, false, 26},  {12, 1500, true, 26},  {255, 14, false, 26},
};

TEST(RateAirtimeTest, DurationFromConfiguredPreamble) {
    auto pAd = driver_test::ZeroAdapter();
    for (const DurationCase& c : kDurations) {
        pAd->Data.Cfg.TxPreamble = c.shortPreamble ? PREAMBLE_SHORT : PREAMBLE_LONG;
        // The status bit says the opposite: it must not be consulted.
        pAd->Mlme.OpStatusFlags.Write(c.shortPreamble ? 0 : OP_STATUS_SHORT_PREAMBLE);
        EXPECT_EQ(QXMPCalcDuration(pAd.get(), c.rate, c.bytes), c.us) << "rate " << int(c.rate) << " bytes " << c.bytes;
    }
}

TEST(RateAirtimeTest, DurationFromPreambleStatus) {
    auto pAd = driver_test::ZeroAdapter();
    for (const DurationCase& c : kDurations) {
        pAd->Mlme.OpStatusFlags.Write(c.shortPreamble ? OP_STATUS_SHORT_PREAMBLE : 0);
        pAd->Data.Cfg.TxPreamble = c.shortPreamble ? PREAMBLE_LONG : PREAMBLE_SHORT;
        EXPECT_EQ(QXMPCalcDurationByStatus(pAd.get(), c.rate, c.bytes), c.us)
            << "rate " << int(c.rate) << " bytes " << c.bytes;
    }
}

struct RateCase {
    ULONG mcs, mode, bw, sgi, units;
};

const RateCase kRates[] = {
    // The design's table.
    {3, PHYCFG_MODE_CCK, 0, 0, 22},   {0, PHYCFG_MODE_CCK, 0, 0, 2},    {5, PHYCFG_MODE_CCK, 0, 0, 0},
    {0, PHYCFG_MODE_OFDM, 0, 0, 12},  {7, PHYCFG_MODE_OFDM, 0, 0, 108}, {8, PHYCFG_MODE_OFDM, 0, 0, 0},
    {0, PHYCFG_MODE_HTMIX, 0, 0, 13}, {7, PHYCFG_MODE_HTMIX, 0, 0, 130}, {15, PHYCFG_MODE_HTMIX, 0, 0, 260},
    {3, PHYCFG_MODE_HTMIX, 0, 1, 57}, {4, PHYCFG_MODE_HTMIX, 0, 1, 85}, {7, PHYCFG_MODE_HTMIX, 0, 1, 143},
    {12, PHYCFG_MODE_HTMIX, 0, 1, 171}, {7, PHYCFG_MODE_HTMIX, 1, 0, 260}, {11, PHYCFG_MODE_HTGF, 1, 0, 208},
    {7, PHYCFG_MODE_HTMIX, 1, 1, 286}, {12, PHYCFG_MODE_HTMIX, 1, 1, 343}, {15, PHYCFG_MODE_HTGF, 1, 1, 572},
    {0, PHYCFG_MODE_HTGF, 1, 1, 28},
    // Outside the table: the real rates (MCS 16 20 MHz 19.5 Mb/s, MCS 23 40 MHz SGI 450 Mb/s,
    // MCS 7 80 MHz 292.5 Mb/s, VHT MCS 9 80 MHz SGI 433.3 Mb/s, VHT MCS 0 20 MHz 6.5 Mb/s).
    {16, PHYCFG_MODE_HTMIX, 0, 0, 39}, {23, PHYCFG_MODE_HTMIX, 1, 1, 900}, {7, PHYCFG_MODE_HTMIX, 2, 0, 585},
    {9, PHYCFG_MODE_VHT, 2, 1, 866},   {0, PHYCFG_MODE_VHT, 0, 0, 13},
    // Settings that name no rate.
    {40, PHYCFG_MODE_HTMIX, 0, 0, 0},  {10, PHYCFG_MODE_VHT, 2, 0, 0},  {9, PHYCFG_MODE_VHT, 7, 0, 0},
    {0, 5, 0, 0, 0},                    {0, 7, 1, 1, 0},
};

TEST(RateAirtimeTest, RateIn500Kbps) {
    for (const RateCase& c : kRates)
        EXPECT_EQ(QXMPGetRateIn500Kbps(c.mcs, c.mode, c.bw, c.sgi), c.units)
            << "mcs " << c.mcs << " mode " << c.mode << " bw " << c.bw << " sgi " << c.sgi;
}

TEST(RateAirtimeTest, OfdmStandInForHtMcs) {
    const struct { ULONG mcs, bw; UCHAR index; } cases[] = {
        {0, 0, 4}, {1, 0, 4}, {2, 0, 6}, {3, 0, 8}, {7, 0, 8}, {8, 0, 6}, {9, 0, 8}, {15, 0, 8},
        {0, 1, 4}, {1, 1, 8}, {8, 1, 8}, {15, 1, 8},
        // Outside the table: 80 MHz counts as 40, large MCS as 15.
        {0, 2, 4}, {1, 2, 8}, {9, 2, 8}, {23, 0, 8}, {127, 7, 8}, {0xFFFFFFFF, 0xFFFFFFFF, 8},
    };
    for (const auto& c : cases) EXPECT_EQ(QXMPLookupPerMcsValue(c.mcs, c.bw), c.index) << c.mcs << "/" << c.bw;
}

TEST(RateAirtimeTest, SingleStreamStandIn) {
    const UCHAR expected[24] = {0, 1, 2, 3, 4, 5, 6, 7, 1, 3, 4, 5, 7, 7, 7, 7, 2, 4, 6, 7, 7, 7, 7, 7};
    for (ULONG mcs = 0; mcs < 24; ++mcs) EXPECT_EQ(QXMPLookupPerMcsGroupValue(mcs), expected[mcs]) << mcs;
    EXPECT_EQ(QXMPLookupPerMcsGroupValue(32), 0);
    EXPECT_EQ(QXMPLookupPerMcsGroupValue(31), 7);
    EXPECT_EQ(QXMPLookupPerMcsGroupValue(0xFFFFFFFF), 7);
}

// Each legacy rate's PhyCfg code maps back to a rate of the same speed or, for the codes CCK
// and OFDM share, to the CCK rate.
TEST(RateAirtimeTest, LegacyRateCodes) {
    const UCHAR mcs[12] = {0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 7};
    const USHORT units[12] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
    for (UCHAR r = 0; r < LEGACY_RATE_COUNT; ++r) {
        EXPECT_EQ(LegacyRateMcs[r], mcs[r]);
        EXPECT_EQ(LegacyRateUnits[r], units[r]);
    }
    const UCHAR back[8] = {0, 1, 2, 3, 8, 9, 10, 11};
    for (UCHAR code = 0; code < 8; ++code) EXPECT_EQ(McsToLegacyRateIndex[code], back[code]);
    for (ULONG code = 8; code < PHY_CFG_MCS_VALUES; ++code) EXPECT_EQ(McsToLegacyRateIndex[code], LEGACY_RATE_6M);
}

// Published 802.11 rates (kb/s) against the formula all tables come from.
TEST(PhyRatesTest, FormulaGivesPublishedRates) {
    EXPECT_EQ(HtRateKbps(7, PHY_BW_20, 0), 65000u);
    EXPECT_EQ(HtRateKbps(7, PHY_BW_20, 1), 72222u);
    EXPECT_EQ(HtRateKbps(15, PHY_BW_40, 1), 300000u);
    EXPECT_EQ(HtRateKbps(0, PHY_BW_40, 0), 13500u);
    EXPECT_EQ(HtRateKbps(31, PHY_BW_40, 1), 600000u);
    EXPECT_EQ(PhyRateKbps(9, 1, PHY_BW_80, 1), 433333u);
    EXPECT_EQ(PhyRateKbps(9, 2, PHY_BW_80, 0), 780000u);
    EXPECT_EQ(PhyRateKbps(8, 1, PHY_BW_20, 0), 78000u);
    EXPECT_EQ(PhyRateKbps(10, 1, PHY_BW_20, 0), 0u);
    EXPECT_EQ(HtRateKbps(32, PHY_BW_40, 0), 0u);
}

TEST(PhyRatesTest, HtRateTableEntries) {
    // Base 16 for MCS 0-15, 64 for MCS 16-23; + BW x 16 + SGI x 32 + MCS; 500 kb/s units.
    const struct { ULONG index; USHORT units; } cases[] = {
        {16 + 7, 130},            // MCS 7 20 MHz long GI: 65 Mb/s
        {16 + 32 + 7, 144},       // short GI: 72.2 Mb/s
        {16 + 16 + 7, 270},       // 40 MHz: 135 Mb/s
        {16 + 16 + 32 + 15, 600}, // MCS 15 40 MHz short GI: 300 Mb/s
        {16 + 15, 260},           // MCS 15 20 MHz: 130 Mb/s
        {64 + 23, 390},           // MCS 23 20 MHz: 195 Mb/s
        {64 + 16 + 32 + 23, 900}, // MCS 23 40 MHz short GI: 450 Mb/s
        {16, 13},                 // MCS 0: 6.5 Mb/s
        {0, 0},   {15, 0},   {136, 0},   {255, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(HtRateTable.Entry[c.index], c.units) << "index " << c.index;
}

TEST(PhyRatesTest, TableIndexStaysInTheTable) {
    EXPECT_EQ(HtRateTableIndex(7, 2, 0), HtRateTableIndex(7, 1, 0));
    EXPECT_EQ(HtRateTableIndex(40, 0, 0), HtRateTableIndex(23, 0, 0));
    EXPECT_LT(HtRateTableIndex(0xFFFFFFFF, 0xFFFFFFFF, 1), HT_RATE_TABLE_SIZE);
}

}  // namespace
