// The PHY configuration word: field positions in both layouts, cutting to the field width,
// writers that leave every other bit alone, and the stream count of the older layout.
#include <gtest/gtest.h>

#include "tests/support/driver_test_support.h"

namespace {

enum Field { MCS, BW, SGI, STBC, ITXBF, ETXBF, MODE, NSS };

struct FieldCase {
    Field field;
    UCHAR macGen;
    ULONG value;     // written into a zero word
    ULONG word;      // the expected word
    ULONG readBack;  // the expected reading of that word
};

// Positions from the field table: newer MCS 0-6, BW 7-9, SGI 10, STBC 11, ITXBF 12, ETXBF 13,
// MODE 14-16, NSS 17-18; older MCS 0-6, BW 7, SGI 8, STBC 9-10, ITXBF 11, ETXBF 12, MODE 14-15.
const FieldCase kFieldCases[] = {
    {MCS, 2, 0x85, 0x5, 5},          {MCS, 1, 0x85, 0x5, 5},
    {MCS, 2, 0x7F, 0x7F, 0x7F},      {BW, 2, 2, 0x100, 2},
    {BW, 2, 7, 0x380, 7},            {BW, 1, 1, 0x80, 1},
    {BW, 1, 2, 0x0, 0},              {SGI, 2, 1, 0x400, 1},
    {SGI, 1, 1, 0x100, 1},           {SGI, 1, 2, 0x0, 0},
    {STBC, 2, 1, 0x800, 1},          {STBC, 2, 2, 0x0, 0},
    {STBC, 1, 3, 0x600, 3},          {ITXBF, 2, 1, 0x1000, 1},
    {ITXBF, 1, 1, 0x800, 1},         {ETXBF, 2, 1, 0x2000, 1},
    {ETXBF, 1, 1, 0x1000, 1},        {MODE, 2, PHYCFG_MODE_VHT, 0x10000, 4},
    {MODE, 2, 7, 0x1C000, 7},        {MODE, 1, PHYCFG_MODE_HTGF, 0xC000, 3},
    {MODE, 1, PHYCFG_MODE_VHT, 0x0, PHYCFG_MODE_CCK},
    {NSS, 2, 1, 0x20000, 1},         {NSS, 2, 5, 0x20000, 1},
    {NSS, 2, 3, 0x60000, 3},         {NSS, 1, 3, 0x0, 0},
};

void WriteField(const QXMPAdapter* pAd, PhyCfg* phy, Field field, ULONG value) {
    switch (field) {
    case MCS: WRITE_PHY_CFG_MCS(pAd, phy, value); break;
    case BW: WRITE_PHY_CFG_BW(pAd, phy, value); break;
    case SGI: WRITE_PHY_CFG_SHORT_GI(pAd, phy, value); break;
    case STBC: WRITE_PHY_CFG_STBC(pAd, phy, value); break;
    case ITXBF: WRITE_PHY_CFG_ITX_BF_PACKET(pAd, phy, value); break;
    case ETXBF: WRITE_PHY_CFG_ETX_BF_PACKET(pAd, phy, value); break;
    case MODE: WRITE_PHY_CFG_MODE(pAd, phy, value); break;
    case NSS: WRITE_PHY_CFG_NSS(pAd, phy, value); break;
    }
}

ULONG ReadField(const QXMPAdapter* pAd, const PhyCfg* phy, Field field) {
    switch (field) {
    case MCS: return READ_PHY_CFG_MCS(pAd, phy);
    case BW: return READ_PHY_CFG_BW(pAd, phy);
    case SGI: return READ_PHY_CFG_SHORT_GI(pAd, phy);
    case STBC: return READ_PHY_CFG_STBC(pAd, phy);
    case ITXBF: return READ_PHY_CFG_ITX_BF_PACKET(pAd, phy);
    case ETXBF: return READ_PHY_CFG_ETX_BF_PACKET(pAd, phy);
    case MODE: return READ_PHY_CFG_MODE(pAd, phy);
    case NSS: return READ_PHY_CFG_NSS(pAd, phy);
    }
    return 0xFFFFFFFF;
}

std::unique_ptr<QXMPAdapter> AdapterOfGen(UCHAR macGen) {
    auto pAd = driver_test::ZeroAdapter();
    pAd->Chip.HwVersion.MacGen = macGen;
    return pAd;
}

TEST(PhyCfgTest, EachFieldLandsInItsBitsAndReadsBack) {
    for (const FieldCase& c : kFieldCases) {
        SCOPED_TRACE(testing::Message() << "field " << c.field << " gen " << int(c.macGen) << " value " << c.value);
        auto pAd = AdapterOfGen(c.macGen);
        PhyCfg phy{0};
        WriteField(pAd.get(), &phy, c.field, c.value);
        EXPECT_EQ(phy.Word, c.word);
        EXPECT_EQ(ReadField(pAd.get(), &phy, c.field), c.readBack);
    }
}

// A writer changes only its field, including around the bits that belong to no field: from
// all ones, writing 0 clears exactly the field; from zero, writing all ones sets exactly it.
TEST(PhyCfgTest, WritersTouchOnlyTheirField) {
    const struct { Field field; UCHAR macGen; ULONG mask; } cases[] = {
        {MCS, 2, 0x7F},     {BW, 2, 0x380},    {SGI, 2, 0x400},    {STBC, 2, 0x800},
        {ITXBF, 2, 0x1000}, {ETXBF, 2, 0x2000}, {MODE, 2, 0x1C000}, {NSS, 2, 0x60000},
        {MCS, 1, 0x7F},     {BW, 1, 0x80},     {SGI, 1, 0x100},    {STBC, 1, 0x600},
        {ITXBF, 1, 0x800},  {ETXBF, 1, 0x1000}, {MODE, 1, 0xC000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "field " << c.field << " gen " << int(c.macGen));
        auto pAd = AdapterOfGen(c.macGen);
        PhyCfg phy{0xFFFFFFFF};
        WriteField(pAd.get(), &phy, c.field, 0);
        EXPECT_EQ(phy.Word, ~c.mask);
        phy.Word = 0;
        WriteField(pAd.get(), &phy, c.field, 0xFFFFFFFF);
        EXPECT_EQ(phy.Word, c.mask);
    }
}

TEST(PhyCfgTest, OlderLayoutStreamsComeFromTheMcs) {
    const struct { ULONG mcs, nss; } cases[] = {{0, 0}, {7, 0}, {8, 1}, {12, 1}, {15, 1}, {16, 2}, {23, 2}, {31, 3}, {32, 4}};
    auto pAd = AdapterOfGen(1);
    for (const auto& c : cases) {
        // Bits 17-18 set: the older layout never consults them.
        PhyCfg phy{0x60000 | c.mcs};
        EXPECT_EQ(READ_PHY_CFG_NSS(pAd.get(), &phy), c.nss) << "mcs " << c.mcs;
    }
}

TEST(PhyCfgTest, OlderLayoutStreamWriteChangesNothing) {
    auto pAd = AdapterOfGen(1);
    for (ULONG start : {0x0u, 0x12345678u, 0xFFFFFFFFu}) {
        for (ULONG value : {0u, 1u, 3u, 0xFFu}) {
            PhyCfg phy{start};
            WRITE_PHY_CFG_NSS(pAd.get(), &phy, value);
            EXPECT_EQ(phy.Word, start);
        }
    }
}

TEST(PhyCfgTest, WholeWordRoundTripsOnEveryLayout) {
    for (UCHAR gen : {UCHAR{0}, UCHAR{1}, UCHAR{2}, UCHAR{3}}) {
        auto pAd = AdapterOfGen(gen);
        PhyCfg phy{0};
        WRITE_PHY_CFG_DOUBLE_WORD(pAd.get(), &phy, 0xDEADBEEF);
        EXPECT_EQ(READ_PHY_CFG_DOUBLE_WORD(pAd.get(), &phy), 0xDEADBEEFu);
    }
}

// Generation 3 is not 2: it takes the older positions.
TEST(PhyCfgTest, OnlyGenerationTwoUsesTheNewerLayout) {
    auto pAd = AdapterOfGen(3);
    PhyCfg phy{0};
    WRITE_PHY_CFG_SHORT_GI(pAd.get(), &phy, 1);
    EXPECT_EQ(phy.Word, 0x100u);
}

}  // namespace
