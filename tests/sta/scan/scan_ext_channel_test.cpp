// The 40 MHz secondary channel of a network the station starts or joins, chosen against the
// scan channel list and the 802.11 channel plan's 40 MHz pairs, and the coexistence-scan marks
// of the list.
#include <gtest/gtest.h>

#include <string>

#include "driver/include/ht_cap_record.h"
#include "driver/include/ht_elements.h"
#include "driver/sta/scan/scan_engine.h"
#include "tests/support/channel_table_support.h"
#include "tests/support/driver_test_support.h"

using channel_table::Channels;

namespace {

constexpr UCHAR NONE = 0;
constexpr UCHAR ABOVE = 1;   // secondary channel offset of 802.11: above the primary
constexpr UCHAR BELOW = 3;   // below

// Appending through Count keeps it equal to the number of filled entries, in the order given, so a
// case controls exactly which channels count as present. Everything not set here stays zero from
// ZeroAdapter.
std::unique_ptr<QXMPAdapter> Adapter(const Channels& list, UCHAR mode, ULONG bandwidth) {
    auto pAd = driver_test::ZeroAdapter();
    ScanChannelList& l = pAd->Sta.Cfg.ChannelList;
    for (UCHAR c : list) l.Entry[l.Count++].Channel = c;
    pAd->Sta.Cfg.PhyMode = mode;
    // The shift binds tighter than the OR, so bandwidth lands in its own field and 0x5 fills bits
    // outside it; code that compared the whole word with a bandwidth would fail.
    pAd->Rate.Cfg.HtTransmitSetting.Write(bandwidth << TX_SETTING_BW_SHIFT | 0x5);   // other fields set
    return pAd;
}

// The side shares its byte with other settings, so it is masked out before shifting down to
// compare with NONE, ABOVE and BELOW.
UCHAR ConfiguredSide(const QXMPAdapter* pAd) {
    return static_cast<UCHAR>((pAd->Mlme.Cfg.CfgHt.AmpduChannel & HT_REC_EXT_CHANNEL_MASK) >> HT_REC_EXT_CHANNEL_SHIFT);
}

struct SideCase {
    const char* what;
    Channels list;
    UCHAR channel;
    UCHAR ch14Allowed;
    // Also selects which set of checks the test runs: NONE means a fallback to 20 MHz, the other
    // two a 40 MHz setup.
    UCHAR expected;
};

// Must stay above kSideCases, which copies it: objects at namespace scope in one file are
// initialised in order of declaration.
const Channels FULL_24G = channel_table::Range(1, 13);
const Channels FULL_5G = channel_table::Concat({channel_table::U_NII_1, channel_table::U_NII_2A,
                                                channel_table::U_NII_2C, channel_table::U_NII_3});

// On 2.4 GHz the partner is four channels up if listed, otherwise four down: 9 takes 13, while 11
// would need 15 and so takes 7. On 5 GHz the plan's partner comes first, so 44 takes 48 although
// 40 is listed too. If that partner is absent the other neighbour serves: 40 in {40, 44} takes 44.
// 140 and 165 get none even with 136 and 161 listed.
const SideCase kSideCases[] = {
    {"1: above", FULL_24G, 1, 0, ABOVE},
    {"6: above first", FULL_24G, 6, 0, ABOVE},
    {"11 of 1-13: below (15 is absent)", FULL_24G, 11, 0, BELOW},
    {"9 of 1-13: above", FULL_24G, 9, 0, ABOVE},
    {"10 of 1-11: below", channel_table::Range(1, 11), 10, 0, BELOW},
    {"3 of 1-7: above", channel_table::Range(1, 7), 3, 0, ABOVE},
    {"3 of 1-6: none (7 absent, -1 no channel)", channel_table::Range(1, 6), 3, 0, NONE},
    {"3 of {3}: none", {3}, 3, 0, NONE},
    {"4 of {4, 8}: above", {4, 8}, 4, 0, ABOVE},
    {"14: 20 MHz", channel_table::Range(1, 14), 14, 0, NONE},
    {"14 allowed: below", channel_table::Range(1, 14), 14, 1, BELOW},
    {"36: above", FULL_5G, 36, 0, ABOVE},
    {"40 with 36 and 44: below first", FULL_5G, 40, 0, BELOW},
    {"40 without 36: above", {40, 44}, 40, 0, ABOVE},
    {"36 without 40: below would be 32, absent", {36, 44}, 36, 0, NONE},
    {"44: above", FULL_5G, 44, 0, ABOVE},
    {"48: below", FULL_5G, 48, 0, BELOW},
    {"64: below", FULL_5G, 64, 0, BELOW},
    {"100: above", FULL_5G, 100, 0, ABOVE},
    {"136: below", FULL_5G, 136, 0, BELOW},
    {"140: no pair", FULL_5G, 140, 0, NONE},
    {"149: above", FULL_5G, 149, 0, ABOVE},
    {"161: below", FULL_5G, 161, 0, BELOW},
    {"165: no pair", FULL_5G, 165, 0, NONE},
    {"157 without 161: below (153)", {149, 153, 157}, 157, 0, BELOW},
};

}  // namespace

TEST(ChooseExtChannelSide, PairsOfThePlanAndTheList) {
    for (const SideCase& c : kSideCases) {
        SCOPED_TRACE(c.what);
        auto pAd = Adapter(c.list, PHYMODE_A_B_G_N, 1);
        pAd->Sta.Cfg.AdhocN14Ch40MHzAllowed = c.ch14Allowed;
        MlmeSettings& cfg = pAd->Mlme.Cfg;
        cfg.CfgHt.AmpduChannel = 0x83;                 // factor and recommended width kept
        // The low two bits start as 2, which is none of the three expected sides, so a side left
        // unwritten is noticed.
        cfg.HtOperation[HT_OP_INFO_BYTE] = 0xF8 | 0x2;   // a stale side, upper bits kept
        // Bit 0x0002 starts opposite to the expected result, so the call has to change it in
        // either direction.
        cfg.OwnHtCapability.HtCapInfo = c.expected == NONE ? 0x01F2 : 0x01F0;
        ChooseExtChannel(pAd.get(), c.channel);
        EXPECT_EQ(c.expected, ConfiguredSide(pAd.get()));
        EXPECT_EQ(0x83, cfg.CfgHt.AmpduChannel & ~HT_REC_EXT_CHANNEL_MASK);
        const UCHAR op = cfg.HtOperation[HT_OP_INFO_BYTE];
        EXPECT_EQ(0xF8, op & 0xF8);
        if (c.expected == NONE) {
            EXPECT_EQ(0, op & 0x07) << "20 MHz: no side, no width";
            EXPECT_EQ(0x01F0, cfg.OwnHtCapability.HtCapInfo) << "40 MHz capability withdrawn";
            EXPECT_EQ(0, cfg.CfgHt.CapBits & HT_REC_CAP_WIDTH_MASK);
        } else {
            // Above gives 0x04 | 1 = 0x05 and below gives 0x04 | 3 = 0x07.
            EXPECT_EQ(0x04 | c.expected, op & 0x07) << "any width, the side";
            EXPECT_EQ(0x01F2, cfg.OwnHtCapability.HtCapInfo) << "40 MHz capability";
            EXPECT_EQ(HT_REC_CAP_WIDTH_40, cfg.CfgHt.CapBits & HT_REC_CAP_WIDTH_MASK);
        }
    }
}

// Only a 40 MHz configuration in an HT mode is touched.
TEST(ChooseExtChannelSide, NothingChangesOutsideAFortyMegahertzHtConfiguration) {
    struct Case {
        const char* what;
        UCHAR mode;
        ULONG bandwidth;
    };
    const Case cases[] = {{"20 MHz configured", PHYMODE_A_B_G_N, 0},
                          {"80 MHz configured", PHYMODE_A_B_G_N_AC, 2},
                          {"legacy mode", PHYMODE_A_B_G, 1},
                          {"mode 13", PHYMODE_UNNAMED_13, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto pAd = Adapter(FULL_5G, c.mode, c.bandwidth);
        MlmeSettings& cfg = pAd->Mlme.Cfg;
        // Channel 36 in this list would get the side above if the call acted, so starting from
        // below makes a write visible: the side would go from 3 to 1 and the operation byte from
        // 0x07 to 0x05.
        cfg.CfgHt.AmpduChannel = 3 << HT_REC_EXT_CHANNEL_SHIFT;
        cfg.HtOperation[HT_OP_INFO_BYTE] = 0x07;
        cfg.OwnHtCapability.HtCapInfo = 0x0002;
        ChooseExtChannel(pAd.get(), 36);
        EXPECT_EQ(BELOW, ConfiguredSide(pAd.get()));
        EXPECT_EQ(0x07, cfg.HtOperation[HT_OP_INFO_BYTE]);
        EXPECT_EQ(0x0002, cfg.OwnHtCapability.HtCapInfo);
    }
}

TEST(ScanChannelMarks, TwoPointFourGigahertzChannelsAreMarkedAndAllCleared) {
    auto pAd = Adapter({1, 6, 14, 36, 165}, PHYMODE_A_B_G_N, 1);
    ScanChannelList& list = pAd->Sta.Cfg.ChannelList;
    // Channel 2 would earn a mark if the loop ran past Count, which is 5 here; the last expected 0
    // catches that.
    list.Entry[5].Channel = 2;   // beyond the count: not part of the list
    for (ChannelListEntry& e : list.Entry) e.Detail[1] = 0x77;   // the power byte after the mark
    MarkBgChannelsFlag(pAd.get());
    // 14 is the last channel to be marked and 36 the first that is not.
    const UCHAR expected[] = {1, 1, 1, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(expected[i], list.Entry[i].Detail[0]) << "entry " << i;
        EXPECT_EQ(0x77, list.Entry[i].Detail[1]) << "entry " << i;
    }
    ClearChannelsFlag(pAd.get());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(0, list.Entry[i].Detail[0]) << "entry " << i;
    // Clearing resets the marks only; the channel numbers stay in the list.
    EXPECT_EQ(1, list.Entry[0].Channel);
}
