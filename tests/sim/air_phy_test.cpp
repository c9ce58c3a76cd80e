// Rates, airtimes and channel frequencies of the simulated air, against the 802.11 PHY
// figures: preamble lengths, bits per symbol, symbol times.
#include <gtest/gtest.h>

#include "sim/air/air_phy.h"

using qx::sim::AirMode;
using qx::sim::AirPhy;

// Walks a table of PHY settings and compares the computed rate of each with the expected one.
// EXPECT_EQ lets the loop go on after a mismatch, so one run reports every bad row by its name.
TEST(AirPhy, DataRatesOfEachMode) {
    struct Case {
        const char* name;
        // Brace order is mode, MCS, streams, width in MHz, short guard interval, short preamble;
        // trailing members left out take their defaults.
        AirPhy phy;
        // Units of 100 kb/s keep 5.5 Mb/s whole, as 55. Finer fractions are cut, not rounded:
        // 866.67 Mb/s is 8666. Empty means the mode has no such rate, which differs from a rate of
        // 0.
        std::optional<uint32_t> rate100Kbps;
    };
    // HT takes its stream count from the MCS index: MCS 15 reaches 300 Mb/s although its streams
    // member is 1. VHT takes it from that member, so MCS 9 doubles from 4333 to 8666 with 2.
    const Case cases[] = {
        {"CCK 1 Mb/s", {AirMode::CCK, 0}, 10},
        {"CCK 5.5 Mb/s", {AirMode::CCK, 2}, 55},
        {"CCK 11 Mb/s", {AirMode::CCK, 3}, 110},
        {"CCK has no MCS 4", {AirMode::CCK, 4}, std::nullopt},
        {"OFDM 6 Mb/s", {AirMode::OFDM, 0}, 60},
        {"OFDM 54 Mb/s", {AirMode::OFDM, 7}, 540},
        {"OFDM has no MCS 8", {AirMode::OFDM, 8}, std::nullopt},
        {"HT MCS 7, 20 MHz, long GI", {AirMode::HT_MIXED, 7, 1, 20, false}, 650},
        {"HT MCS 7, 40 MHz, short GI", {AirMode::HT_MIXED, 7, 1, 40, true}, 1500},
        {"HT MCS 15, 40 MHz, short GI", {AirMode::HT_GREENFIELD, 15, 1, 40, true}, 3000},
        {"HT MCS 0, 20 MHz", {AirMode::HT_MIXED, 0, 1, 20, false}, 65},
        {"HT has no 80 MHz", {AirMode::HT_MIXED, 7, 1, 80, false}, std::nullopt},
        {"HT has no MCS 32", {AirMode::HT_MIXED, 32, 1, 20, false}, std::nullopt},
        {"VHT MCS 9, 80 MHz, short GI, 1 stream", {AirMode::VHT, 9, 1, 80, true}, 4333},
        {"VHT MCS 9, 80 MHz, short GI, 2 streams", {AirMode::VHT, 9, 2, 80, true}, 8666},
        {"VHT has no MCS 9 at 20 MHz", {AirMode::VHT, 9, 1, 20, false}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(c.rate100Kbps, qx::sim::DataRate100Kbps(c.phy)) << c.name;
}

TEST(AirPhy, AirtimeOfAFrame) {
    struct Case {
        const char* name;
        AirPhy phy;
        // Bytes on the air with the FCS included: an ACK is 14, hence the 112 bits below.
        uint32_t length;
        std::optional<uint32_t> us;
    };
    // The 22 extra bits are the 16 SERVICE and 6 tail bits. Short guard intervals round twice:
    // 12022 / 1080 gives 12 symbols, 43.2 us, counted as 44, so 32 + 4 + 44 = 80.
    const Case cases[] = {
        // 192 us long preamble + 112 bits at 1 Mb/s.
        {"ACK, CCK 1 Mb/s", {AirMode::CCK, 0}, 14, 304},
        // The short preamble is never used at 1 Mb/s.
        {"ACK, CCK 1 Mb/s, short preamble asked", {AirMode::CCK, 0, 1, 20, false, true}, 14, 304},
        // 96 us short preamble + ceil(800 / 11) us.
        {"100 bytes, CCK 11 Mb/s, short preamble", {AirMode::CCK, 3, 1, 20, false, true}, 100, 169},
        // 20 us + 4 us x ceil((112 + 22) / 24 bits per symbol).
        {"ACK, OFDM 6 Mb/s", {AirMode::OFDM, 0}, 14, 44},
        // 20 us + 4 us x ceil((12000 + 22) / 216).
        {"1500 bytes, OFDM 54 Mb/s", {AirMode::OFDM, 7}, 1500, 244},
        // 32 us + 4 us x ceil(12022 / 260).
        {"1500 bytes, HT MCS 7, 20 MHz", {AirMode::HT_MIXED, 7, 1, 20, false}, 1500, 220},
        // 32 us + one more training field (4 us) + ceil(ceil(12022 / 1080) x 3.6 us).
        {"1500 bytes, HT MCS 15, 40 MHz, short GI", {AirMode::HT_MIXED, 15, 1, 40, true}, 1500, 80},
        // 24 us + 4 us x ceil(12022 / 260).
        {"1500 bytes, HT greenfield MCS 7", {AirMode::HT_GREENFIELD, 7, 1, 20, false}, 1500, 212},
        // 36 us + 4 us x ceil(12022 / 1560).
        {"1500 bytes, VHT MCS 9, 80 MHz", {AirMode::VHT, 9, 1, 80, false}, 1500, 68},
        {"unknown rate", {AirMode::OFDM, 9}, 100, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(c.us, qx::sim::AirtimeUs(c.phy, c.length)) << c.name;
}

TEST(AirPhy, LegacyRatesInRadiotapUnitsAndBack) {
    struct Case {
        AirPhy phy;
        // In steps of 500 kb/s, so 5.5 Mb/s is 11 and 54 Mb/s is 108.
        uint8_t rate500Kbps;
    };
    const Case cases[] = {
        {{AirMode::CCK, 0}, 2}, {{AirMode::CCK, 1}, 4}, {{AirMode::CCK, 2}, 11}, {{AirMode::CCK, 3}, 22},
        {{AirMode::OFDM, 0}, 12}, {{AirMode::OFDM, 1}, 18}, {{AirMode::OFDM, 4}, 48}, {{AirMode::OFDM, 7}, 108},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.rate500Kbps, qx::sim::LegacyRate500Kbps(c.phy));
        const std::optional<AirPhy> back = qx::sim::PhyOfLegacyRate(c.rate500Kbps);
        // Must stop the test here, since the next lines dereference the result. The cast prints a
        // number where uint8_t would print a character.
        ASSERT_TRUE(back) << int(c.rate500Kbps);
        EXPECT_EQ(c.phy.mode, back->mode);
        EXPECT_EQ(c.phy.mcs, back->mcs);
    }
    // 3 would be 1.5 Mb/s, which is no legacy rate.
    EXPECT_FALSE(qx::sim::PhyOfLegacyRate(3));
    // 65 Mb/s would fit the byte as 130; the HT mode is what rules it out.
    EXPECT_FALSE(qx::sim::LegacyRate500Kbps({AirMode::HT_MIXED, 7}));
}

TEST(AirPhy, ChannelFrequencies) {
    struct Case {
        uint8_t channel;
        uint16_t mhz;
    };
    // Channels step by 5 MHz from 2407 or 5000: 6 gives 2437, 36 gives 5180. Channel 14 breaks the
    // rule, at 2484 instead of 2477.
    const Case cases[] = {{1, 2412}, {6, 2437}, {13, 2472}, {14, 2484}, {36, 5180}, {149, 5745}, {165, 5825}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.mhz, qx::sim::ChannelToMhz(c.channel)) << int(c.channel);
        EXPECT_EQ(c.channel, qx::sim::MhzToChannel(c.mhz)) << c.mhz;
    }
    // 0 stands for no channel: 2413 falls between channels 1 and 2, and 900 lies outside both
    // bands.
    EXPECT_EQ(0, qx::sim::MhzToChannel(2413));
    EXPECT_EQ(0, qx::sim::MhzToChannel(900));
}
