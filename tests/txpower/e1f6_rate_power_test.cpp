// E1F6-class per-rate power: channel groups and sub-groups, the EEPROM's correction bytes and
// per-rate values, the rate-group accessors and the maximum target power.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "driver/include/e1f6_channel_group.h"
#include "driver/include/phy_cfg.h"
#include "driver/txpower/e1f6_rate_power.h"
#include "tests/support/chip_eeprom_support.h"

using namespace chip_eeprom_test;
using qx::sim::ConfigImage;

namespace {

// Both tables built from this type run from 0 to 255 without a gap, so each value a UCHAR channel
// can hold is checked once per function. A new range has to be cut out of its neighbours, or a
// channel would be expected to have two values.
struct ChannelCase {
    int first, last;   // every channel of the range
    int value;
};

// Groups: 184-196 0, 36-48 1, 52-64 2, 98-114 3, 116-144 4, 149-165 5; any other channel 0.
const std::vector<ChannelCase> kGroups = {
    {0, 35, 0},    {36, 48, 1},   {49, 51, 0},   {52, 64, 2},   {65, 97, 0},   {98, 114, 3},  {115, 115, 0},
    {116, 144, 4}, {145, 148, 0}, {149, 165, 5}, {166, 183, 0}, {184, 196, 0}, {197, 255, 0},
};
// Sub-groups: 2.4 GHz 1-5 0, 6-10 1, 11-14 2; 5 GHz the lower and upper halves of each group.
const std::vector<ChannelCase> kSubGroups = {
    {0, 5, 0},      {6, 10, 1},     {11, 14, 2},    {15, 43, 0},    {44, 48, 1},    {49, 57, 0},
    {58, 64, 1},    {65, 105, 0},   {106, 114, 1},  {115, 129, 0},  {130, 144, 1},  {145, 156, 0},
    {157, 165, 1},  {166, 191, 0},  {192, 196, 1},  {197, 255, 0},
};

}  // namespace

TEST(E1F6ChannelGroup, EveryChannelHasItsGroupAndSubGroup) {
    // The counter is an int because the last range ends at 255: a UCHAR would wrap to 0 there and
    // the loop would not end.
    for (const ChannelCase& c : kGroups)
        for (int ch = c.first; ch <= c.last; ++ch) EXPECT_EQ(c.value, GetChannelGroupE1F6(UCHAR(ch))) << "channel " << ch;
    for (const ChannelCase& c : kSubGroups)
        for (int ch = c.first; ch <= c.last; ++ch)
            EXPECT_EQ(c.value, GetChannelSubGroupE1F6(UCHAR(ch))) << "channel " << ch;
}

TEST(E1F6ChannelGroup, EdgeChannels) {
    // Group 0 is both the group of 184-196 and the answer for a channel outside the ranges, so 14,
    // 169 and 200 cannot be told from 184 by the group alone.
    const std::vector<std::pair<int, int>> groups = {{1, 0}, {14, 0}, {169, 0}, {200, 0}, {144, 4}, {98, 3}, {97, 0}};
    for (auto [ch, g] : groups) EXPECT_EQ(g, GetChannelGroupE1F6(UCHAR(ch))) << "channel " << ch;
    const std::vector<std::pair<int, int>> subs = {{0, 0},   {43, 0},  {57, 0},  {105, 0},
                                                   {129, 0}, {189, 0}, {191, 0}, {14, 2},  {157, 1}};
    for (auto [ch, s] : subs) EXPECT_EQ(s, GetChannelSubGroupE1F6(UCHAR(ch))) << "channel " << ch;
}

TEST(E1F6DeltaByte, Decoding) {
    // Bit 7 marks the byte as valid, bit 6 set means positive, and bits 0-5 are the magnitude:
    // 0xC5 is +5, 0x85 is -5, and 0x45 gives 0 because bit 7 is clear. 0xFF would read as +63 by
    // that rule but counts as absent and gives 0, so 0xFE, +62, is the largest value.
    const std::vector<std::pair<UCHAR, int>> cases = {
        {0x00, 0}, {0xFF, 0}, {0x7F, 0}, {0x45, 0}, {0xC5, 5}, {0x85, -5}, {0xBF, -63}, {0xC0, 0}, {0xFE, 62},
    };
    for (auto [b, v] : cases) EXPECT_EQ(v, DecodeDeltaByteE1F6(b)) << std::hex << int(b);
}

namespace {

// An image whose per-rate bytes at 0xA0-0xB5 and 0xBE are valid, distinct and alternately
// signed, with traps in the words the reader must not take.
ConfigImage PerRateImage(UCHAR vht24G) {
    ConfigImage image = BlankImage("E1F6");
    // The loop also fills the words that must be skipped, so a read from a wrong offset yields
    // another number. 0xA0 gets 0xC1 (+1), 0xA1 gets 0x82 (-2), and 0xBE gets 0xDF (+31), which
    // still fits the six magnitude bits.
    for (int offset = 0xA0; offset <= 0xBE; ++offset) {
        const int n = offset - 0x9F;   // 1 ...
        SetImageByte(image, uint16_t(offset), UCHAR(0x80 | (n % 2 == 1 ? 0x40 : 0) | n));
    }
    SetImageByte(image, 0xBF, vht24G);
    return image;
}

// The value the image above gives its byte at `offset`.
int ByteValue(int offset) {
    // This has to follow the same numbering and sign rule as PerRateImage; changing one without
    // the other breaks the expectations.
    const int n = offset - 0x9F;
    return n % 2 == 1 ? n : -n;
}

}  // namespace

// Each entry takes the byte the map names; the words 0xAE, 0xB0 and 0xB6-0xBC are not read.
TEST(E1F6PerRateEeprom, EntriesFromTheirBytes) {
    // 0xC9 decodes to +9, while 0xBE holds +31, so entries 29 and 30 would show 31 if the 5 GHz
    // fallback were taken by mistake.
    auto ad = AdapterWith("E1F6", PerRateImage(0xC9));
    LoadTxPowerInfoFromEepromE1F6(ad->get());
    // A reference, not a copy: the last check compares the address of the table inside the
    // adapter's own block.
    const E1F6CalBlock& cal = *(*ad)->Lifecycle.E1F6Cal;
    // entry -> byte offset
    const std::vector<std::pair<int, int>> map = {
        {0, 0xA0},  {1, 0xA1},  {2, 0xA2},  {3, 0xA3},  {4, 0xA4},  {5, 0xA5},  {6, 0xA5},  {7, 0xA6},
        {22, 0xA6}, {8, 0xA7},  {23, 0xA7}, {9, 0xA8},  {24, 0xA8}, {10, 0xA9}, {11, 0xA9}, {25, 0xA9},
        {26, 0xA9}, {12, 0xAA}, {13, 0xAB}, {14, 0xAC}, {15, 0xAD}, {16, 0xAD}, {17, 0xB2}, {18, 0xB3},
        {19, 0xB4}, {20, 0xB5}, {21, 0xB5}, {27, 0xBE}, {28, 0xBE},
    };
    for (auto [entry, offset] : map) EXPECT_EQ(ByteValue(offset), cal.DefaultRatePower.Value[entry]) << "entry " << entry;
    EXPECT_EQ(9, cal.DefaultRatePower.Value[29]);
    EXPECT_EQ(9, cal.DefaultRatePower.Value[30]);
    EXPECT_EQ(&cal.DefaultRatePower, cal.ActiveRatePower);
}

// The 0xBF byte: absent gives the 5 GHz value of entry 27; any other byte decodes normally.
TEST(E1F6PerRateEeprom, Vht24GFallsBackToThe5GValue) {
    for (UCHAR absent : {UCHAR(0xFF), UCHAR(0x00)}) {
        ConfigImage image = BlankImage("E1F6");
        SetImageByte(image, 0xBE, 0xC3);
        SetImageByte(image, 0xBF, absent);
        auto ad = AdapterWith("E1F6", image);
        LoadTxPowerInfoFromEepromE1F6(ad->get());
        const RatePowerE1F6& r = (*ad)->Lifecycle.E1F6Cal->DefaultRatePower;
        for (int e : {27, 28, 29, 30}) EXPECT_EQ(3, r.Value[e]) << "entry " << e << " byte " << int(absent);
    }
    // The fallback depends on the raw byte, not on the decoded result. 0x7F has bit 7 clear and
    // decodes to 0, and that 0 must stay rather than become the +3 of 0xBE.
    ConfigImage image = BlankImage("E1F6");
    SetImageByte(image, 0xBE, 0xC3);
    SetImageByte(image, 0xBF, 0x7F);   // present but not valid: 0, not the fallback
    auto ad = AdapterWith("E1F6", image);
    LoadTxPowerInfoFromEepromE1F6(ad->get());
    EXPECT_EQ(0, (*ad)->Lifecycle.E1F6Cal->DefaultRatePower.Value[29]);
}

TEST(E1F6PerRateEeprom, BlankImageGivesZeros) {
    auto ad = AdapterWith("E1F6", BlankImage("E1F6"));
    LoadTxPowerInfoFromEepromE1F6(ad->get());
    for (CHAR v : (*ad)->Lifecycle.E1F6Cal->DefaultRatePower.Value) EXPECT_EQ(0, v);
}

namespace {

struct GroupCase {
    UCHAR band5G, txType, rate;
    int entry;   // -1: no group
};
// The rate groups and their entries.
const std::vector<GroupCase> kGroupEntries = {
    {0, PHYCFG_MODE_CCK, 0, 0},   {0, PHYCFG_MODE_CCK, 1, 0},   {0, PHYCFG_MODE_CCK, 2, 1},
    {0, PHYCFG_MODE_CCK, 3, 1},   {0, PHYCFG_MODE_CCK, 4, -1},  {1, PHYCFG_MODE_CCK, 0, -1},
    {0, PHYCFG_MODE_OFDM, 0, 2},  {0, PHYCFG_MODE_OFDM, 1, 2},  {0, PHYCFG_MODE_OFDM, 3, 3},
    {0, PHYCFG_MODE_OFDM, 5, 4},  {0, PHYCFG_MODE_OFDM, 6, 5},  {0, PHYCFG_MODE_OFDM, 7, 6},
    {1, PHYCFG_MODE_OFDM, 0, 17}, {1, PHYCFG_MODE_OFDM, 2, 18}, {1, PHYCFG_MODE_OFDM, 4, 19},
    {1, PHYCFG_MODE_OFDM, 6, 20}, {1, PHYCFG_MODE_OFDM, 7, 21}, {1, PHYCFG_MODE_OFDM, 8, -1},
    {0, PHYCFG_MODE_HTMIX, 0, 7}, {1, PHYCFG_MODE_HTMIX, 3, 8}, {0, PHYCFG_MODE_HTMIX, 5, 9},
    {0, PHYCFG_MODE_HTMIX, 6, 10}, {1, PHYCFG_MODE_HTMIX, 7, 11}, {0, PHYCFG_MODE_HTMIX, 9, 12},
    {1, PHYCFG_MODE_HTMIX, 10, 13}, {0, PHYCFG_MODE_HTMIX, 13, 14}, {0, PHYCFG_MODE_HTMIX, 14, 15},
    {1, PHYCFG_MODE_HTMIX, 15, 16}, {0, PHYCFG_MODE_HTMIX, 16, -1}, {0, PHYCFG_MODE_VHT, 1, 22},
    {1, PHYCFG_MODE_VHT, 2, 23},  {0, PHYCFG_MODE_VHT, 4, 24},  {1, PHYCFG_MODE_VHT, 6, 25},
    {0, PHYCFG_MODE_VHT, 7, 26},  {1, PHYCFG_MODE_VHT, 8, 27},  {1, PHYCFG_MODE_VHT, 9, 28},
    {0, PHYCFG_MODE_VHT, 8, 29},  {0, PHYCFG_MODE_VHT, 9, 30},  {0, PHYCFG_MODE_VHT, 10, -1},
    {0, PHYCFG_MODE_HTGF, 0, -1}, {1, 5, 0, -1},
};

}  // namespace

TEST(E1F6RateGroups, ReadAndWriteTheirEntry) {
    auto ad = AdapterWith("E1F6", BlankImage("E1F6"));
    for (const GroupCase& c : kGroupEntries) {
        // The table is rebuilt for each case, so an earlier write cannot hide a wrong one.
        RatePowerE1F6 table{};
        // These values need no six-bit sign correction, so a read returns them unchanged, and none
        // equals the 12 written below. Entries 16 apart share a value, for example 0 and 16, both
        // -8.
        for (int e = 0; e < 31; ++e) table.Value[e] = CHAR(e % 16 - 8);   // all within -8..7
        const RatePowerE1F6 before = table;
        const CHAR expected = c.entry < 0 ? 0 : table.Value[c.entry];
        EXPECT_EQ(expected, GetPerRateTxPowerE1F6(ad->get(), &table, c.band5G, c.txType, c.rate))
            << "band " << int(c.band5G) << " type " << int(c.txType) << " rate " << int(c.rate);
        SetPerRateTxPowerE1F6(ad->get(), &table, c.band5G, c.txType, c.rate, 12);
        for (int e = 0; e < 31; ++e) {
            // CCK on 5 GHz has no entry to read, yet a write still clears the CCK entry of that
            // rate: rate 0 turns entry 0 from -8 into 0, and the 12 is dropped.
            const bool cck5G = c.band5G == 1 && c.txType == PHYCFG_MODE_CCK && c.rate < 4 && e == (c.rate < 2 ? 0 : 1);
            const CHAR want = e == c.entry ? 12 : cck5G ? 0 : before.Value[e];
            EXPECT_EQ(want, table.Value[e]) << "entry " << e << " after type " << int(c.txType) << " rate "
                                            << int(c.rate) << " band " << int(c.band5G);
        }
    }
}

TEST(E1F6RateGroups, SixBitReadingAndClampedWrites) {
    auto ad = AdapterWith("E1F6", BlankImage("E1F6"));
    RatePowerE1F6 table{};
    // The value is put in directly because the setter would clamp it to 31. With bit 5 set the
    // reader extends the sign from six bits: 40 - 64 = -24.
    table.Value[7] = 40;   // 0x28: bit 5 set
    EXPECT_EQ(-24, GetPerRateTxPowerE1F6(ad->get(), &table, 0, PHYCFG_MODE_HTMIX, 0));
    table.Value[7] = -40;  // 0xD8: bit 5 clear, returned as it is
    EXPECT_EQ(-40, GetPerRateTxPowerE1F6(ad->get(), &table, 0, PHYCFG_MODE_HTMIX, 0));
    // Writes are held to -32..31, the range of a signed six-bit number; both limits pass
    // unchanged.
    const std::vector<std::pair<int, int>> writes = {{-40, -32}, {35, 31}, {-32, -32}, {31, 31}, {-3, -3}};
    for (auto [value, stored] : writes) {
        SetPerRateTxPowerE1F6(ad->get(), &table, 1, PHYCFG_MODE_OFDM, 7, CHAR(value));
        EXPECT_EQ(stored, table.Value[21]) << value;
    }
    table.Value[0] = 9;
    table.Value[1] = 9;
    SetPerRateTxPowerE1F6(ad->get(), &table, 1, PHYCFG_MODE_CCK, 3, 5);
    EXPECT_EQ(9, table.Value[0]);
    EXPECT_EQ(0, table.Value[1]) << "CCK on 5 GHz stores 0";
}

namespace {

struct TargetCase {
    const char* name;
    UCHAR channel, bandwidth;
    UCHAR path0, path1;            // the targets of the band (5 GHz: of the channel's group)
    CHAR bw40_2G, bw40_5G, bw80_5G;
    int expected;
};

// The correction is added to each path before the larger is taken, and each sum is kept within
// 0..47. In the last row path 0 becomes 0x81, which is negative and counts as 0, so path 1 wins
// with 10 + 2 = 12. The corrections a row must not use mostly differ from the right one, so
// picking the wrong field shows.
const std::vector<TargetCase> kTargets = {
    {"2.4 GHz, larger path 1", 6, 0, 20, 26, 5, 5, 5, 26},
    {"2.4 GHz 40 MHz correction", 6, 1, 20, 26, 5, -9, -9, 31},
    {"2.4 GHz code 2: no correction", 6, 2, 20, 26, 5, 5, 5, 26},
    {"negative as a signed byte", 11, 0, 0xF0, 0xF0, 0, 0, 0, 0},
    {"45 + 6 held to 47", 1, 1, 45, 10, 6, 0, 0, 47},
    {"5 GHz 40 MHz", 40, 1, 30, 28, 9, -4, 9, 26},
    {"5 GHz 80 MHz", 42, 2, 30, 28, 9, 9, -6, 24},
    {"5 GHz 20 MHz", 36, 0, 30, 33, -9, -9, -9, 33},
    {"0x7F + 2 wraps negative: 0, path 1 wins", 149, 2, 0x7F, 10, 0, 0, 2, 12},
};

}  // namespace

TEST(E1F6MaxTarget, LargerPathWithBandwidthCorrection) {
    auto ad = AdapterWith("E1F6", BlankImage("E1F6"));
    for (const TargetCase& c : kTargets) {
        E1F6CalBlock& cal = *(*ad)->Lifecycle.E1F6Cal;
        // Clearing the whole block keeps targets and corrections of the previous case, perhaps of
        // the other band, out of this one.
        cal = E1F6CalBlock{};
        const int g = GetChannelGroupE1F6(c.channel);
        if (c.channel <= 14) {
            cal.PathTargetPower2G[0] = c.path0;
            cal.PathTargetPower2G[1] = c.path1;
        } else {
            cal.PathTargetPower5G[0][g] = c.path0;
            cal.PathTargetPower5G[1][g] = c.path1;
            // The modulo turns group 5 into group 0 for channel 149. 46 is above the highest 5 GHz
            // result expected here, 33, so using the wrong group would show.
            cal.PathTargetPower5G[0][(g + 1) % 6] = 46;   // another group's targets count for nothing
            cal.PathTargetPower5G[1][(g + 1) % 6] = 46;
        }
        cal.Bw40Delta2G = c.bw40_2G;
        cal.Bw40Delta5G = c.bw40_5G;
        cal.Bw80Delta5G = c.bw80_5G;
        // Channel 6 lies in sub-group 1, so adding this 7 to path 0 would make 27 in the first row
        // and beat the expected 26.
        cal.SubGroupDelta2G[0][1] = 7;   // sub-group corrections are not part of the value
        cal.SubGroupDelta5G[0][g][0] = 7;
        EXPECT_EQ(c.expected, GetMaxTxPowerTargetE1F6(ad->get(), c.channel, c.bandwidth)) << c.name;
    }
}
