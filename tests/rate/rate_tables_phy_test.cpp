// The HT and VHT rate tables against the data rates of the 802.11 HT and VHT MCS tables
// (IEEE 802.11-2020, 19.5 and 21.5), copied by hand in Mb/s. An entry holds 500 kb/s units;
// it must lie within 0.25 Mb/s of the published value, and combinations the VHT tables
// leave out must read 0.
#include <gtest/gtest.h>

#include "driver/include/phy_rates.h"

namespace {

struct PublishedRate {
    const char* what;
    ULONG index;     // worked out by hand from the table's index rule
    double mbps;     // 0: a combination the standard leaves out
};

void ExpectRate(USHORT units, const PublishedRate& c) {
    if (c.mbps == 0) {
        EXPECT_EQ(0u, units) << c.what;
    } else {
        EXPECT_NEAR(units * 0.5, c.mbps, 0.25) << c.what << " (entry " << units << ")";
    }
}

// HT: 16 + BW x 16 + SGI x 32 + MCS for MCS 0-15, 64 + BW x 16 + SGI x 32 + MCS for 16-23.
TEST(RateTablesPhy, HtEntriesMatchThePublishedRates) {
    const PublishedRate cases[] = {
        {"MCS 0, 20 MHz, long GI", 16, 6.5},
        {"MCS 0, 20 MHz, short GI", 48, 7.2},
        {"MCS 3, 20 MHz, short GI", 51, 28.9},
        {"MCS 7, 20 MHz, long GI", 23, 65.0},
        {"MCS 7, 20 MHz, short GI", 55, 72.2},
        {"MCS 7, 40 MHz, long GI", 39, 135.0},
        {"MCS 7, 40 MHz, short GI", 71, 150.0},
        {"MCS 10, 40 MHz, long GI", 42, 81.0},
        {"MCS 13, 20 MHz, short GI", 61, 115.6},
        {"MCS 15, 20 MHz, long GI", 31, 130.0},
        {"MCS 15, 40 MHz, short GI", 79, 300.0},
        {"MCS 16, 20 MHz, long GI", 80, 19.5},
        {"MCS 20, 40 MHz, long GI", 100, 243.0},
        {"MCS 21, 20 MHz, short GI", 117, 173.3},
        {"MCS 23, 40 MHz, short GI", 135, 450.0},
        {"below the first entry", 15, 0},
        {"beyond MCS 23", 136, 0},
        {"last entry", 255, 0},
    };
    for (const auto& c : cases) ExpectRate(HtRateTable.Entry[c.index], c);
}

// VHT: SGI x 160 + BW x 40 + (streams - 1) x 10 + MCS.
TEST(RateTablesPhy, VhtEntriesMatchThePublishedRates) {
    const PublishedRate cases[] = {
        {"20 MHz, 1 stream, MCS 0, long GI", 0, 6.5},
        {"20 MHz, 1 stream, MCS 0, short GI", 160, 7.2},
        {"20 MHz, 1 stream, MCS 8, long GI", 8, 78.0},
        {"20 MHz, 1 stream, MCS 8, short GI", 168, 86.7},
        {"20 MHz, 3 streams, MCS 9, long GI", 29, 260.0},
        {"20 MHz, 3 streams, MCS 9, short GI", 189, 288.9},
        {"40 MHz, 1 stream, MCS 9, long GI", 49, 180.0},
        {"40 MHz, 1 stream, MCS 9, short GI", 209, 200.0},
        {"40 MHz, 2 streams, MCS 7, short GI", 217, 300.0},
        {"40 MHz, 4 streams, MCS 9, long GI", 79, 720.0},
        {"80 MHz, 1 stream, MCS 0, long GI", 80, 29.3},
        {"80 MHz, 1 stream, MCS 0, short GI", 240, 32.5},
        {"80 MHz, 1 stream, MCS 9, long GI", 89, 390.0},
        {"80 MHz, 1 stream, MCS 9, short GI", 249, 433.3},
        {"80 MHz, 2 streams, MCS 9, short GI", 259, 866.7},
        {"80 MHz, 3 streams, MCS 9, long GI", 109, 1170.0},
        {"80 MHz, 3 streams, MCS 9, short GI", 269, 1300.0},
        {"80 MHz, 4 streams, MCS 9, short GI", 279, 1733.3},
        {"160 MHz, 1 stream, MCS 9, short GI", 289, 866.7},
        {"160 MHz, 4 streams, MCS 9, long GI", 159, 3120.0},
        {"160 MHz, 4 streams, MCS 9, short GI", 319, 3466.7},
        // Left out of the standard's tables.
        {"20 MHz, 1 stream, MCS 9, long GI", 9, 0},
        {"20 MHz, 1 stream, MCS 9, short GI", 169, 0},
        {"20 MHz, 2 streams, MCS 9, long GI", 19, 0},
        {"20 MHz, 4 streams, MCS 9, short GI", 199, 0},
        {"80 MHz, 3 streams, MCS 6, long GI", 106, 0},
        {"80 MHz, 3 streams, MCS 6, short GI", 266, 0},
        {"160 MHz, 3 streams, MCS 9, long GI", 149, 0},
        {"160 MHz, 3 streams, MCS 9, short GI", 309, 0},
    };
    for (const auto& c : cases) ExpectRate(VhtRateTable.Entry[c.index], c);
}

// Five combinations per guard interval are left out (20 MHz MCS 9 with one, two and four
// streams; 80 MHz three streams MCS 6; 160 MHz three streams MCS 9): every other entry of
// the 320 holds a rate.
TEST(RateTablesPhy, VhtTableIsZeroOnlyWhereTheStandardLeavesCombinationsOut) {
    ULONG zeros = 0;
    for (USHORT units : VhtRateTable.Entry) zeros += units == 0 ? 1 : 0;
    EXPECT_EQ(10u, zeros);
}

TEST(RateTablesPhy, VhtIndexFollowsTheRuleAndStaysInTheTable) {
    const struct {
        ULONG bw, nss, sgi, mcs, index;
    } cases[] = {
        {0, 0, 0, 0, 0},
        {2, 1, 1, 9, 259},
        {1, 3, 1, 9, 239},
        {3, 3, 1, 9, 319},
        {0, 0, 2, 0, 0},                    // 320: beyond the table
        {4, 0, 1, 0, 0},                    // 320
        {0xFFFFFFFF, 0, 0, 0, 0},
        {0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0},
        // Inside the table, but another combination's entry: refused.
        {0, 0, 0, 10, 0},                   // would be 20 MHz, two streams, MCS 0
        {1, 2, 0, 15, 0},                   // would be 40 MHz, four streams, MCS 5
        {0, 4, 0, 0, 0},                    // would be 40 MHz, one stream
        {2, 4, 1, 9, 0},                    // would be 160 MHz, one stream, MCS 9
        {4, 0, 0, 0, 0},                    // would be short GI, 20 MHz
        {5, 3, 0, 9, 0},                    // would be short GI, 40 MHz, four streams, MCS 9
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.index, GetVhtRateTableIdx(nullptr, c.bw, c.nss, c.sgi, c.mcs))
            << c.bw << "/" << c.nss << "/" << c.sgi << "/" << c.mcs;
}

}  // namespace
