// The start-up's decision tables and the configuration request's channel choice, as pure
// functions: the bandwidth asked per channel and chip, the receive gain of the older chips per
// band, the channel of a frequency and the random channel choice (also with a list that holds
// no channel of the band asked for, which keeps the channel in use).
#include <gtest/gtest.h>

#include <vector>

#include "driver/ap/ap_ext_channel.h"
#include "driver/ap/ap_startup_tables.h"
#include "driver/oid/ap_channel_choice.h"

namespace {

// The force flag wins over everything: channel 36 on a wide chip drops from 2 to 0. Otherwise the
// channel limits the result first, then the chip.
TEST(ApStartupTables, BandwidthAskedPerChannelAndChip) {
    struct Case {
        UCHAR channel;
        bool wideChip;
        bool force20;
        UCHAR bandwidth;
    };
    // Channels 14, 140 and 165 get 0 even on a wide chip, and 13 and 132 stop at 1; only 36, 128
    // and 149 reach 2 there, while a narrow chip gets 1 on 36.
    const Case cases[] = {
        {1, false, false, 1},   {13, true, false, 1},   {14, true, false, 0},   {36, true, false, 2},
        {36, false, false, 1},  {128, true, false, 2},  {132, true, false, 1},  {136, false, false, 1},
        {140, true, false, 0},  {149, true, false, 2},  {161, false, false, 1}, {165, true, false, 0},
        {36, true, true, 0},    {6, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << int(c.channel) << " wide " << c.wideChip << " force " << c.force20);
        EXPECT_EQ(c.bandwidth, ApStartBandwidthFor(c.channel, c.wideChip, c.force20));
    }
}

TEST(ApStartupTables, ReceiveGainOfTheOlderChipsPerBand) {
    struct Case {
        USHORT chip;
        UCHAR channel;
        UCHAR bandwidth;
        // Signed, since a negative gain has to lower the register value rather than wrap.
        CHAR g;
        RxGainWrite write;
        UCHAR value;
    };
    // The 5 GHz rows at bandwidth 0 with per-path writes add 5 x g / 3 to a base that depends on
    // the channel. The division must truncate: g = -4 gives -20 / 3 = -6 and 0x20 - 6 = 0x1A,
    // where rounding down would give 0x19.
    const Case cases[] = {
        {0xC5A1, 6, 0, 3, RxGainWrite::ONE_WRITE, 0x22},    // 0x1C + 2 x 3
        {0xD4B8, 1, 1, 0, RxGainWrite::ONE_WRITE, 0x1C},
        {0xD4BC, 1, 0, -2, RxGainWrite::PER_PATH, 0x18},    // 0x1C - 4
        {0xC8F1, 11, 0, 1, RxGainWrite::PER_PATH, 0x1E},
        {0xE1B3, 6, 0, 5, RxGainWrite::NONE, 0},
        {0xC8F1, 36, 0, 4, RxGainWrite::PER_PATH, 0x26},    // 20 / 3 = 6, + 0x20
        {0xC8F1, 36, 0, -4, RxGainWrite::PER_PATH, 0x1A},   // -20 / 3 = -6 toward zero
        {0xC8D3, 100, 0, 7, RxGainWrite::PER_PATH, 0x2D},   // 35 / 3 = 11, + 0x22
        {0xD6BC, 149, 1, 5, RxGainWrite::PER_PATH, 0x2E},   // 0x24 + 10
        {0xE1B3, 36, 0, 5, RxGainWrite::ONE_WRITE, 0x40},
        {0xC5A1, 36, 1, 5, RxGainWrite::ONE_WRITE, 0x48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.chip << std::dec << " channel " << int(c.channel));
        const RxGainSetting s = ApRxGainFor(c.chip, c.channel, c.bandwidth, c.g);
        EXPECT_EQ(c.write, s.Write);
        EXPECT_EQ(c.value, s.Value);
    }
    // Both ends of the 36 to 64 and 100 to 128 groups are checked, so a shifted boundary shows up
    // here.
    EXPECT_EQ(0u, ApLnaGainIndex(14));
    EXPECT_EQ(1u, ApLnaGainIndex(36));
    EXPECT_EQ(1u, ApLnaGainIndex(64));
    EXPECT_EQ(2u, ApLnaGainIndex(100));
    EXPECT_EQ(2u, ApLnaGainIndex(128));
    EXPECT_EQ(3u, ApLnaGainIndex(149));
}

// The position is 1 when the secondary channel lies above (36 with 40) and 3 when it lies below
// (40 with 36).
TEST(ApStartupTables, SecondaryChannelOfThe5GhzPlan) {
    struct Case {
        UCHAR channel;
        UCHAR position;   // 7: left as the caller set it
    };
    const Case cases[] = {{36, 1}, {40, 3}, {60, 1}, {64, 3}, {132, 1}, {136, 3}, {140, 7},
                          {144, 7}, {149, 1}, {153, 3}, {157, 1}, {161, 3}, {165, 0}, {34, 7}};
    for (const Case& c : cases) {
        // Set afresh for each row, because the function leaves it unwritten for 34, 140 and 144.
        // The 7 tells that apart from the 0 written for 165, and callers must likewise initialise
        // their variable.
        UCHAR position = 7;
        ApGetExtChannel5G(c.channel, &position);
        EXPECT_EQ(c.position, position) << int(c.channel);
    }
}

// Only exact table frequencies match, and anything else yields channel 1, so a result of 1 does
// not prove that the frequency was known.
TEST(ApChannelChoice, ChannelOfEachFrequencyRowAndOfOthers) {
    struct Case {
        ULONG kHz;
        UCHAR channel;
    };
    // 5250000 would be channel 50 by the 5 MHz spacing but has no row, and 2417500 is not rounded
    // to a neighbour; both give 1.
    const Case cases[] = {
        {2412000, 1},   {2437000, 6},   {2472000, 13},  {2484000, 14},  {5170000, 34},  {5180000, 36},
        {5230000, 46},  {5240000, 48},  {5260000, 52},  {5320000, 64},  {5500000, 100}, {5700000, 140},
        {5745000, 149}, {5825000, 165}, {5835000, 167}, {5865000, 173},
        {0, 1},         {5250000, 1},   {2417500, 1},   {5720000, 1},   {5340000, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.channel, ApChannelOfFrequency(c.kHz)) << c.kHz;
}

TEST(ApChannelChoice, RandomChoiceAvoidsThePreviousChannel) {
    const std::vector<UCHAR> g13 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    const std::vector<UCHAR> both = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 36, 40, 44};
    const std::vector<UCHAR> odd = {2, 3, 4, 5};
    const std::vector<UCHAR> only5 = {36, 40, 44};
    struct Case {
        const char* name;
        const std::vector<UCHAR>* list;
        UCHAR band;
        // Serves both as the channel to avoid and as the result when the list offers no candidate.
        UCHAR previous;
        // The random number is passed in, which makes each choice repeatable.
        ULONGLONG r;
        UCHAR channel;
    };
    // The expected picks follow r modulo the number of candidates, moving one on, with
    // wrap-around, if that is the previous channel. With 1, 6 and 11, r = 4 gives index 1, channel
    // 6; as 6 is taken, 11 results. In the plain list of four, r = 3 gives index 3, channel 5,
    // which is taken, so it wraps to 2.
    const Case cases[] = {
        {"1, 6 or 11: 6 taken, so 11", &g13, 1, 6, 4, 11},
        {"1, 6 or 11: 11 taken, so 1", &g13, 1, 11, 5, 1},
        {"1, 6 or 11: free", &g13, 0, 6, 3, 1},
        {"5 GHz pick", &both, 2, 0, 1, 40},
        {"5 GHz pick taken, next", &both, 2, 40, 1, 44},
        {"5 GHz last taken, first 5 GHz", &both, 2, 44, 2, 36},
        {"plain list pick", &odd, 1, 0, 5, 3},
        {"plain list taken, next", &odd, 1, 3, 5, 4},
        {"plain list last taken, first", &odd, 1, 5, 3, 2},
        {"5 GHz asked, none listed: keep", &g13, 2, 6, 7, 6},
        {"2.4 GHz asked, none listed: keep", &only5, 1, 40, 7, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.channel, ApAutoChannel(c.list->data(), ULONG(c.list->size()), c.band, c.previous, c.r));
    }
    // A null list with count 0 is valid input for either band, so the count has to be checked
    // before the list is read or used as a divisor.
    EXPECT_EQ(9, ApAutoChannel(nullptr, 0, 1, 9, 12345)) << "an empty list keeps the channel";
    EXPECT_EQ(9, ApAutoChannel(nullptr, 0, 2, 9, 12345));
}

}  // namespace
