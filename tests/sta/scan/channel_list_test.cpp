// The scan channel list: the 2.4 GHz part by region or mask, the 5 GHz part by region, mask or
// the EEPROM's custom masks, the bands each wireless mode and band selection allow, the
// copied channel/power entries, reversal, the first channel and the membership test.
// Expected lists are written from the 802.11 channel plan and the regional channel sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "driver/sta/link/ht_negotiation.h"
#include "driver/sta/scan/scan_channel_list.h"
#include "tests/support/channel_table_support.h"
#include "tests/support/driver_test_support.h"

using namespace channel_table;

namespace {

// Checks the scan channel list that BuildChannelList leaves in Sta.Cfg.ChannelList, and the
// functions that read or reverse it. The table-driven tests describe a configuration as a
// ListCase; AdapterFor writes it into a zeroed adapter, and ExpectList builds the list and
// compares it, order included, with the expected channels. The other tests set up an adapter by
// hand and work on one list through several steps. In each of them the channel/power table is
// filled before the build, because a channel missing from that table is left out of the list.
struct ListCase {
    const char* what;
    UCHAR mode;
    // 0 selects 2.4 GHz, 1 both bands and 2 5 GHz; 3 selects nothing. The result is limited
    // further by the bands of the mode.
    UCHAR bandSelect;
    // Bit 7 marks a code that came from the EEPROM and is not part of the number: 0x81 gives the
    // list of region 1.
    UCHAR region24;
    UCHAR region5;
    // Bit n stands for channel n + 1. A mask with any of bits 0-13 set replaces the region, even
    // region 30; otherwise the region decides.
    USHORT mask24;
    // Replaces the 5 GHz region when any of bits 0-27 is set.
    ULONG mask5;
    // Read for region code 30 only, and only where the band's own mask above selects nothing.
    USHORT custom[3];   // the EEPROM's masks: 2.4 GHz, 5 GHz low half, 5 GHz high half
    // The newer table has no entries for 167-173, so the same region or mask can give a shorter
    // list on it than on the older one.
    Numbering table;
    Channels expected;
};

constexpr UCHAR NO_5G_REGION = 18;   // the first 5 GHz code without channels
constexpr UCHAR NO_24G_REGION = 8;   // the first 2.4 GHz code without channels

// Settings that a case does not name stay zero, and each call makes a new adapter, so no case sees
// the list or settings of another.
std::unique_ptr<QXMPAdapter> AdapterFor(const ListCase& c) {
    auto pAd = driver_test::ZeroAdapter();
    FillChannelPowerTable(pAd.get(), c.table);
    StaSettings& cfg = pAd->Sta.Cfg;
    cfg.PhyMode = c.mode;
    cfg.BandSelect = c.bandSelect;
    cfg.CountryRegion = c.region24;
    cfg.CountryRegionABand = c.region5;
    cfg.ChannelMask24 = c.mask24;
    cfg.ChannelMask5 = c.mask5;
    for (int i = 0; i < 3; ++i) pAd->Chip.EepromSettings.ChannelMasks[i] = c.custom[i];
    return pAd;
}

// Builds the list over deliberately stale contents, then checks both the counted entries and the
// rest of the array.
void ExpectList(const ListCase& c) {
    SCOPED_TRACE(c.what);
    auto pAd = AdapterFor(c);
    // Leftovers of an earlier list must not survive the rebuild.
    for (ChannelListEntry& e : pAd->Sta.Cfg.ChannelList.Entry) e.Channel = 0xEE;
    // Starting from a full count exposes a build that appends to the old list instead of starting
    // again at entry 0.
    pAd->Sta.Cfg.ChannelList.Count = MAX_CHANNEL_LIST_ENTRIES;
    BuildChannelList(pAd.get());
    EXPECT_EQ(c.expected, ListChannels(pAd.get()));
    // The rest must read channel 0, so an entry still holding the 0xEE written above fails here.
    for (ULONG i = pAd->Sta.Cfg.ChannelList.Count; i < MAX_CHANNEL_LIST_ENTRIES; ++i)
        EXPECT_EQ(0, pAd->Sta.Cfg.ChannelList.Entry[i].Channel) << "entry " << i << " beyond the count";
}

// Blocks are joined in ascending order because ExpectList compares sequences, not sets.
const Channels ALL_5G_EXCEPT_ABOVE_165 = Concat({U_NII_1, U_NII_2A, U_NII_2C, U_NII_3});

}  // namespace

// Band selection 0 keeps the 5 GHz part out, although 5 GHz region 0 has channels of its own.
TEST(ChannelList24G, RegionsMasksAndTheEepromMask) {
    const Numbering N = Numbering::NEWER;
    // Masks are traced bit by bit: 0x2005 has bits 0, 2 and 13, hence channels 1, 3 and 14; 0x0401
    // has bits 0 and 10, hence 1 and 11. Region 33 is the one code here whose list depends on the
    // mode: channel 14 is present in pure 11b only.
    const ListCase cases[] = {
        {"region 0", PHYMODE_B_G, 0, 0, 0, 0, 0, {}, N, Range(1, 11)},
        {"region 1", PHYMODE_B_G, 0, 1, 0, 0, 0, {}, N, Range(1, 13)},
        {"region 2", PHYMODE_B_G, 0, 2, 0, 0, 0, {}, N, Range(10, 11)},
        {"region 3", PHYMODE_B_G, 0, 3, 0, 0, 0, {}, N, Range(10, 13)},
        {"region 4", PHYMODE_B_G, 0, 4, 0, 0, 0, {}, N, {14}},
        {"region 5", PHYMODE_B_G, 0, 5, 0, 0, 0, {}, N, Range(1, 14)},
        {"region 6", PHYMODE_B_G, 0, 6, 0, 0, 0, {}, N, Range(3, 9)},
        {"region 7", PHYMODE_B_G, 0, 7, 0, 0, 0, {}, N, Range(5, 13)},
        {"region 31", PHYMODE_B_G, 0, 31, 0, 0, 0, {}, N, Range(1, 14)},
        {"region 32", PHYMODE_B_G, 0, 32, 0, 0, 0, {}, N, Range(1, 13)},
        {"region 33 in 11b", PHYMODE_B, 0, 33, 0, 0, 0, {}, N, Range(1, 14)},
        {"region 33 in 11b/g", PHYMODE_B_G, 0, 33, 0, 0, 0, {}, N, Range(1, 13)},
        {"region 33 in 11g", PHYMODE_G, 0, 33, 0, 0, 0, {}, N, Range(1, 13)},
        {"region 8", PHYMODE_B_G, 0, NO_24G_REGION, 0, 0, 0, {}, N, {}},
        {"region 29", PHYMODE_B_G, 0, 29, 0, 0, 0, {}, N, {}},
        {"region 34", PHYMODE_B_G, 0, 34, 0, 0, 0, {}, N, {}},
        {"region 127", PHYMODE_B_G, 0, 127, 0, 0, 0, {}, N, {}},
        {"region 1 from the EEPROM (bit 7)", PHYMODE_B_G, 0, 0x81, 0, 0, 0, {}, N, Range(1, 13)},
        {"region 30: channels 1, 3, 14 of the EEPROM mask", PHYMODE_B_G, 0, 30, 0, 0, 0, {0x2005, 0, 0}, N,
         {1, 3, 14}},
        {"region 30: mask bits above 13 ignored", PHYMODE_B_G, 0, 30, 0, 0, 0, {0xC001, 0, 0}, N, {1}},
        {"mask 0x0401: channels 1 and 11 whatever the region", PHYMODE_B_G, 0, 5, 0, 0x0401, 0, {}, N, {1, 11}},
        {"mask over region 30", PHYMODE_B_G, 0, 30, 0, 0x2000, 0, {0x0001, 0, 0}, N, {14}},
        {"mask with only bits 14-15 counts as none", PHYMODE_B_G, 0, 2, 0, 0xC000, 0, {}, N, Range(10, 11)},
    };
    for (const ListCase& c : cases) ExpectList(c);
}

// Band selection 2 with a 5 GHz mode: 2.4 GHz region 0 would add channels 1-11 if the selection
// were ignored.
TEST(ChannelList5G, RegionsMasksAndTheEepromMasks) {
    const Numbering N = Numbering::NEWER;
    const Numbering O = Numbering::OLDER;
    // Example: 0x008D0000 has the high half 0x008D, bits 0, 2, 3 and 7, which are 132, 140, 149
    // and 165. In 0x0F010000 bit 16 gives 132, while bits 24-27 ask for 167-173 and drop out on
    // the newer table.
    const ListCase cases[] = {
        {"region 0: U-NII-1, 2A and 3", PHYMODE_A, 2, 0, 0, 0, 0, {}, N, Concat({U_NII_1, U_NII_2A, U_NII_3})},
        {"region 1: U-NII-1, 2A and 2C", PHYMODE_A, 2, 0, 1, 0, 0, {}, N, Concat({U_NII_1, U_NII_2A, U_NII_2C})},
        {"region 2: U-NII-1 and 2A", PHYMODE_A, 2, 0, 2, 0, 0, {}, N, Concat({U_NII_1, U_NII_2A})},
        {"region 4: U-NII-3", PHYMODE_A, 2, 0, 4, 0, 0, {}, N, U_NII_3},
        {"region 6: U-NII-1", PHYMODE_A, 2, 0, 6, 0, 0, {}, N, U_NII_1},
        {"region 7: every block up to 165", PHYMODE_A, 2, 0, 7, 0, 0, {}, N, ALL_5G_EXCEPT_ABOVE_165},
        {"region 18: none", PHYMODE_A, 2, 0, NO_5G_REGION, 0, 0, {}, N, {}},
        {"region 29: none", PHYMODE_A, 2, 0, 29, 0, 0, {}, N, {}},
        {"region 127: none", PHYMODE_A, 2, 0, 127, 0, 0, {}, N, {}},
        {"region 2 from the EEPROM (bit 7)", PHYMODE_A, 2, 0, 0x82, 0, 0, {}, N, Concat({U_NII_1, U_NII_2A})},
        // Mask: low half bits 0-7 = 36-64, 8-15 = 100-128; high half bits 0-2 = 132-140,
        // 3-7 = 149-165, 8-11 = 167-173.
        {"mask: 36 and 100", PHYMODE_A, 2, 0, 7, 0, 0x00000101, {}, N, {36, 100}},
        {"mask: 64 and 128", PHYMODE_A, 2, 0, 7, 0, 0x00008080, {}, N, {64, 128}},
        {"mask: 132, 140, 149, 165", PHYMODE_A, 2, 0, 7, 0, 0x008D0000, {}, N, {132, 140, 149, 165}},
        {"mask: every bit", PHYMODE_A, 2, 0, NO_5G_REGION, 0, 0x0FFFFFFF, {}, O,
         Concat({Range(36, 64, 4), Range(100, 128, 4), Range(132, 140, 4), U_NII_3, ABOVE_165})},
        {"mask: 167-173 on a table without them", PHYMODE_A, 2, 0, 7, 0, 0x0F010000, {}, N, {132}},
        {"mask: bits 28-31 alone count as none", PHYMODE_A, 2, 0, 6, 0, 0xF0000000, {}, N, U_NII_1},
        {"region 30: the EEPROM's two masks", PHYMODE_A, 2, 0, 30, 0, 0, {0xFFFF, 0x0003, 0x0010}, N, {36, 40, 153}},
        {"region 30: 167 and 173 from the high mask", PHYMODE_A, 2, 0, 30, 0, 0, {0, 0, 0x0900}, O, {167, 173}},
        {"region 16 on the older table: 169 and 173 included", PHYMODE_A, 2, 0, 16, 0, 0, {}, O,
         Concat({ALL_5G_EXCEPT_ABOVE_165, {169, 173}})},
        {"region 16 on the newer table: 169 and 173 left out", PHYMODE_A, 2, 0, 16, 0, 0, {}, N,
         ALL_5G_EXCEPT_ABOVE_165},
    };
    for (const ListCase& c : cases) ExpectList(c);
}

// Every fixed 5 GHz region has the length of its code and only 20 MHz channels of the band's
// regulatory blocks, each once, in ascending order.
TEST(ChannelList5G, FixedRegionsHaveTheirLengthsAndOnlyRegulatoryChannels) {
    // Indexed by region code, so it needs one length for each code below NO_5G_REGION. Region 0,
    // for example, is 4 + 4 + 5 = 13 channels: 36-48, 52-64 and 149-165.
    const size_t lengths[] = {13, 19, 8, 8, 5, 4, 4, 24, 4, 21, 9, 18, 19, 19, 20, 7, 26, 11};
    const Channels allowed = Concat({U_NII_1, U_NII_2A, U_NII_2C, U_NII_3, {169, 173}});
    for (UCHAR region = 0; region < 18; ++region) {
        SCOPED_TRACE("region " + std::to_string(region));
        auto pAd = driver_test::ZeroAdapter();
        // The older table is needed for the full lengths: on the newer one region 16 loses 169 and
        // 173 and would have 24 channels instead of 26.
        FillChannelPowerTable(pAd.get(), Numbering::OLDER);
        pAd->Sta.Cfg.PhyMode = PHYMODE_A;
        pAd->Sta.Cfg.BandSelect = 2;
        pAd->Sta.Cfg.CountryRegionABand = region;
        BuildChannelList(pAd.get());
        const Channels got = ListChannels(pAd.get());
        EXPECT_EQ(lengths[region], got.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NE(allowed.end(), std::find(allowed.begin(), allowed.end(), got[i])) << "channel " << int(got[i]);
            // Strictly less, so a repeated channel fails as well as one out of order.
            if (i > 0) EXPECT_LT(got[i - 1], got[i]);
        }
    }
}

TEST(ChannelListBands, ModesAndBandSelection) {
    const Numbering N = Numbering::NEWER;
    const Channels ch1to11 = Range(1, 11);
    const Channels region1_5g = Concat({U_NII_1, U_NII_2A, U_NII_2C});
    // The 2.4 GHz channels come first in a list that covers both bands.
    const Channels both = Concat({ch1to11, region1_5g});
    // The list holds the bands that both the mode and the selection allow, which may be none. In
    // the last case the 5 GHz mask 0x00080001 has bit 0 for 36 and bit 19, bit 3 of the high half,
    // for 149.
    const ListCase cases[] = {
        {"the Part's case: mode 5, no 5 GHz region", PHYMODE_A_B_G_N, 1, 0, NO_5G_REGION, 0, 0, {}, N, ch1to11},
        {"mode 0", PHYMODE_B_G, 1, 0, 1, 0, 0, {}, N, ch1to11},
        {"mode 1", PHYMODE_B, 1, 0, 1, 0, 0, {}, N, ch1to11},
        {"mode 2", PHYMODE_A, 1, 0, 1, 0, 0, {}, N, region1_5g},
        {"mode 3", PHYMODE_A_B_G, 1, 0, 1, 0, 0, {}, N, both},
        {"mode 4", PHYMODE_G, 1, 0, 1, 0, 0, {}, N, ch1to11},
        {"mode 5", PHYMODE_A_B_G_N, 1, 0, 1, 0, 0, {}, N, both},
        {"mode 6", PHYMODE_N_24G, 1, 0, 1, 0, 0, {}, N, ch1to11},
        {"mode 7", PHYMODE_G_N, 1, 0, 1, 0, 0, {}, N, ch1to11},
        {"mode 8", PHYMODE_A_N, 1, 0, 1, 0, 0, {}, N, region1_5g},
        {"mode 9", PHYMODE_B_G_N, 1, 0, 1, 0, 0, {}, N, ch1to11},
        {"mode 10", PHYMODE_A_G_N, 1, 0, 1, 0, 0, {}, N, both},
        {"mode 11", PHYMODE_A_B_G_N_AC, 1, 0, 1, 0, 0, {}, N, both},
        {"mode 12", PHYMODE_A_N_AC, 1, 0, 1, 0, 0, {}, N, region1_5g},
        {"mode 13: 2.4 GHz only", PHYMODE_UNNAMED_13, 1, 0, 1, 0, 0, {}, N, ch1to11},
        {"dual-band mode, 2.4 GHz selected", PHYMODE_A_B_G_N, 0, 0, 1, 0, 0, {}, N, ch1to11},
        {"dual-band mode, 5 GHz selected", PHYMODE_A_B_G_N, 2, 0, 1, 0, 0, {}, N, region1_5g},
        {"2.4 GHz mode, 5 GHz selected: nothing", PHYMODE_B_G, 2, 0, 1, 0, 0, {}, N, {}},
        {"5 GHz mode, 2.4 GHz selected: nothing", PHYMODE_A, 0, 0, 1, 0, 0, {}, N, {}},
        {"band selection 3: nothing", PHYMODE_A_B_G, 3, 0, 1, 0, 0, {}, N, {}},
        {"both masks", PHYMODE_A_B_G, 1, 0, 1, 0x0401, 0x00080001, {}, N, {1, 11, 36, 149}},
    };
    for (const ListCase& c : cases) ExpectList(c);
}

// Each entry is the whole channel/power entry of its channel, the power bytes included.
TEST(ChannelListEntries, CopyTheChannelPowerEntry) {
    auto pAd = driver_test::ZeroAdapter();
    FillChannelPowerTable(pAd.get(), Numbering::OLDER);
    pAd->Sta.Cfg.PhyMode = PHYMODE_A_B_G;
    pAd->Sta.Cfg.BandSelect = 1;
    pAd->Sta.Cfg.CountryRegion = 5;
    pAd->Sta.Cfg.CountryRegionABand = 16;
    BuildChannelList(pAd.get());
    const ScanChannelList& list = pAd->Sta.Cfg.ChannelList;
    // 2.4 GHz region 5 gives channels 1-14, and 5 GHz region 16 gives 26 on the older table.
    ASSERT_EQ(14u + 26u, list.Count);
    for (ULONG i = 0; i < list.Count; ++i) {
        const ChannelListEntry& e = list.Entry[i];
        SCOPED_TRACE("channel " + std::to_string(e.Channel));
        ChannelPowerEntry copied;
        // Reads the list entry as a channel/power entry from its first byte, so the test also
        // requires the two layouts to agree over that length.
        std::memcpy(&copied, &e, sizeof(copied));
        EXPECT_EQ(PowerOf(e.Channel), copied.Power);
        // The second power differs from the first by one, so a copy that used one value for both
        // would fail.
        EXPECT_EQ(PowerOf(e.Channel) + 1, copied.Power2);
        EXPECT_EQ(0, copied.ScanMark);
    }
}

// The steps build on each other: the membership checks run on the reversed list, and the shortened
// count at the end relies on that order.
TEST(ChannelListWalk, ReverseFirstChannelAndMembership) {
    auto pAd = driver_test::ZeroAdapter();
    FillChannelPowerTable(pAd.get(), Numbering::NEWER);
    StaSettings& cfg = pAd->Sta.Cfg;
    cfg.PhyMode = PHYMODE_A_B_G_N_AC;
    cfg.BandSelect = 1;
    cfg.CountryRegion = 2;        // 10, 11
    cfg.CountryRegionABand = 6;   // 36-48
    BuildChannelList(pAd.get());
    ASSERT_EQ((Channels{10, 11, 36, 40, 44, 48}), ListChannels(pAd.get()));

    // A non-zero index makes the reset by FirstChannel visible.
    cfg.ScanChannelIndex = 4;
    EXPECT_EQ(10, FirstChannel(pAd.get()));
    EXPECT_EQ(0, cfg.ScanChannelIndex);

    ReverseChannelList(pAd.get());
    EXPECT_EQ((Channels{48, 44, 40, 36, 11, 10}), ListChannels(pAd.get()));
    // Reversal has to move whole entries: the power of 48 must arrive at the front together with
    // its channel number.
    EXPECT_EQ(PowerOf(48), reinterpret_cast<const ChannelPowerEntry*>(&cfg.ChannelList.Entry[0])->Power);
    EXPECT_EQ(48, FirstChannel(pAd.get()));
    // With six entries, index 6 is the first one beyond the list. A reversal that took Count as
    // its last index would put channel 10 there.
    EXPECT_EQ(0, cfg.ChannelList.Entry[6].Channel) << "entries beyond the count stay where they were";

    struct Member {
        UCHAR channel;
        BOOLEAN in;
    };
    // Channel 0 is the telling case: the unused entries hold 0, so a search past the count would
    // find it.
    const Member members[] = {{10, TRUE}, {11, TRUE}, {36, TRUE}, {48, TRUE}, {1, FALSE},
                              {12, FALSE}, {52, FALSE}, {0, FALSE}, {255, FALSE}};
    for (const Member& m : members) EXPECT_EQ(m.in, ChannelIsInList(pAd.get(), m.channel)) << int(m.channel);

    // Only the first Count entries count.
    cfg.ChannelList.Count = 2;
    // The reversed list starts 48, 44, 40. Channel 40 is still stored at index 2, but a count of 2
    // ends the list before it.
    EXPECT_FALSE(ChannelIsInList(pAd.get(), 40));
    EXPECT_TRUE(ChannelIsInList(pAd.get(), 44));
}

TEST(ChannelListWalk, EmptyListAndOddCounts) {
    auto pAd = driver_test::ZeroAdapter();
    FillChannelPowerTable(pAd.get(), Numbering::NEWER);
    StaSettings& cfg = pAd->Sta.Cfg;
    cfg.PhyMode = PHYMODE_A;
    cfg.BandSelect = 0;   // a 5 GHz mode with 2.4 GHz selected: no channel
    BuildChannelList(pAd.get());
    EXPECT_EQ(0, cfg.ChannelList.Count);
    cfg.ScanChannelIndex = 3;
    // With no entries the result is 0, and the scan index is reset all the same.
    EXPECT_EQ(0, FirstChannel(pAd.get()));
    EXPECT_EQ(0, cfg.ScanChannelIndex);
    // Nothing to swap: a last index of Count - 1 would not be a valid one here.
    ReverseChannelList(pAd.get());
    EXPECT_EQ(0, cfg.ChannelList.Count);
    // Entry 0 itself holds channel 0, so only the count of 0 can make this false.
    EXPECT_FALSE(ChannelIsInList(pAd.get(), 0));

    // Band selection is still 0, so changing to a 2.4 GHz mode is enough to get channels again.
    cfg.PhyMode = PHYMODE_B_G;
    cfg.CountryRegion = 6;   // 3-9: an odd count keeps its middle entry
    BuildChannelList(pAd.get());
    ReverseChannelList(pAd.get());
    // Of seven entries, channel 6 at index 3 is the middle one and stays in place.
    EXPECT_EQ((Channels{9, 8, 7, 6, 5, 4, 3}), ListChannels(pAd.get()));
}

// The 40 MHz pair check asks the list: both 20 MHz halves must be in it.
TEST(ChannelListWalk, Ht40PairCheckUsesTheList) {
    auto pAd = driver_test::ZeroAdapter();
    FillChannelPowerTable(pAd.get(), Numbering::NEWER);
    pAd->Sta.Cfg.PhyMode = PHYMODE_A_B_G_N;
    pAd->Sta.Cfg.BandSelect = 1;
    pAd->Sta.Cfg.CountryRegion = 0;        // 1-11
    pAd->Sta.Cfg.CountryRegionABand = 6;   // 36-48
    // The pair check reads the list built here, so the build has to come first.
    BuildChannelList(pAd.get());
    // The primary lies two channels below or above the centre, and the other half is 2 * centre -
    // primary.
    struct Pair {
        UCHAR centre;
        UCHAR primary;
        BOOLEAN ok;
    };
    // For 3 and 1 the other half is 5, which region 0 has; for 11 and 9 it is 13, which it lacks.
    // With 54 and 52 neither half is in 5 GHz region 6, and a primary equal to the centre is no 40
    // MHz pair.
    const Pair pairs[] = {
        {3, 1, TRUE},     // 1 + 5
        {9, 11, TRUE},    // 7 + 11
        {11, 9, FALSE},   // 13 is not in region 0
        {38, 36, TRUE},   {46, 48, TRUE}, {54, 52, FALSE}, {6, 6, FALSE},
        {1, 3, FALSE},    // the lower half would be channel -1
    };
    for (const Pair& p : pairs)
        EXPECT_EQ(p.ok, QXMPCheckHt40ChannelPair(pAd.get(), p.centre, p.primary))
            << "centre " << int(p.centre) << " primary " << int(p.primary);
}
