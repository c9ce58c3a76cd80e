// Desired-TSSI tables and temperature-compensation boundaries of the older closed-loop chips.
// Expected entries are worked out by hand: a D4xx entry is the TSSI reference times
// 10^(0.05 x (k - 12)) for ratio step k, rounded half up on the first decimal; a C6B8 entry is
// R + 2L x (nibble - S), plus 6 for CCK, held to 0..31.
#include <gtest/gtest.h>

#include "driver/include/phy_cfg.h"
#include "driver/radio/desired_tssi.h"
#include "sim/device/bbp_registers.h"
#include "sim/device/eeprom_images.h"
#include "tests/support/chip_asic_support.h"

using namespace asic_test;
using qx::sim::ConfigImage;

namespace {

struct Word {
    uint16_t offset;
    uint16_t value;
};

struct TssiRig {
    explicit TssiRig(const char* model, std::vector<Word> words) : rig(model, WithImage(Build(model, words))) {
        rig->TxPower.Cfg.InternalTxAlcEnable = 1;
    }
    static ConfigImage Build(const char* model, const std::vector<Word>& words) {
        ConfigImage image = qx::sim::BuildBoardImage(ModelOf(model));
        for (const Word& w : words) qx::sim::SetImageWord(image, w.offset, w.value);
        return image;
    }
    DesiredTssiTables& T() { return rig->Radio.Tssi; }
    AsicRig rig;
};

std::vector<Word> Powers(uint16_t de, uint16_t e0, uint16_t e2, uint16_t e4, uint16_t e6, uint16_t ec = 0,
                         uint16_t ee = 0) {
    return {{0xDE, de}, {0xE0, e0}, {0xE2, e2}, {0xE4, e4}, {0xE6, e6}, {0xEC, ec}, {0xEE, ee}};
}

std::vector<Word> operator+(std::vector<Word> a, const std::vector<Word>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(TssiRounding, HalfAwayFromZeroOnTheFirstDecimal) {
    struct Case {
        int integer, fraction, denominator, expected;
    };
    const Case cases[] = {
        {3, 5, 100, 3},     // below a tenth
        {3, 50, 100, 4},    {3, 49, 100, 3},   {-3, -50, 100, -4},
        {-3, 50, 100, -3},  // a fraction of the other sign changes nothing
        {3, -70, 100, 3},   {3, 0, 1, 3},      {0, 500, 1000, 1},  {7, 753, 1000, 8},
        {-2, -62, 100, -3}, {-2, -44, 100, -2}, {12, 99, 1000, 12},  // 0.099 is below a tenth
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.integer << " + " << c.fraction << "/" << c.denominator);
        EXPECT_EQ(c.expected, Rounding(nullptr, c.integer, c.fraction, c.denominator));
    }
}

// R = 64, every power nibble 8 (= S), no channel deltas: CCK takes step 15 (x1.413: 90.4),
// OFDM and HT step 12 (64), the reduced HT columns step 11 (x0.891: 57.0).
TEST(DesiredTssiD4xx, FlatPowersGiveTheRateGroupsOwnSteps) {
    TssiRig r("D4BC", std::vector<Word>{{0x6E, 0x0040}, {0x76, 0x0000}} + Powers(0x0808, 0x0808, 0x0808, 0x0808, 0x0808));
    InitDesiredTSSITable(r.rig.Ad());
    for (ULONG ch = 1; ch <= 14; ++ch) {
        SCOPED_TRACE(testing::Message() << "channel " << ch);
        for (ULONG c = 0; c < 4; ++c) EXPECT_EQ(90, r.T().Cck[ch][c]);
        for (ULONG c = 0; c < 8; ++c) EXPECT_EQ(64, r.T().Ofdm[ch][c]);
        for (ULONG c = 0; c < 8; ++c) EXPECT_EQ(64, r.T().Ht[ch][c]);
        for (ULONG c = 5; c < 8; ++c) EXPECT_EQ(57, r.T().HtReduced[ch][c]);
        EXPECT_EQ(0, r.T().ChannelDelta2G[ch]);
    }
    EXPECT_EQ(0, r.T().ChannelDeltaEnabled);
}

// Channel deltas: channel 1 nibble 0x8 (-8), channel 2 0x7, channel 3 0xF (-1).
TEST(DesiredTssiD4xx, ChannelDeltasMoveEachChannelsStep) {
    TssiRig r("D4BC", std::vector<Word>{{0x6E, 0x7840}, {0x70, 0x000F}, {0x72, 0}, {0x74, 0}, {0x76, 0x8000}} +
                          Powers(0x0808, 0x0808, 0x0808, 0x0808, 0x0808));
    InitDesiredTSSITable(r.rig.Ad());
    EXPECT_EQ(1, r.T().ChannelDeltaEnabled);
    EXPECT_EQ(-8, r.T().ChannelDelta2G[1]);
    EXPECT_EQ(7, r.T().ChannelDelta2G[2]);
    EXPECT_EQ(-1, r.T().ChannelDelta2G[3]);
    EXPECT_EQ(36, r.T().Cck[1][0]);         // step 7: x0.562 = 35.97
    EXPECT_EQ(23, r.T().HtReduced[1][5]);   // step 3: x0.355 = 22.72
    EXPECT_EQ(124, r.T().Ofdm[2][6]);       // step 19: x2.239 = 143.3, held to 124
    EXPECT_EQ(57, r.T().Ht[3][0]);          // step 11
    EXPECT_EQ(64, r.T().Ofdm[4][3]);        // no delta
}

// R = 20. CCK 1/2 Mb/s 15 steps above S = 0 sums to 30: step 24 (x3.981 = 79.6); with S = 15
// an OFDM nibble of 0 sums to -3: step 0 (x0.251 = 5.02).
TEST(DesiredTssiD4xx, StepsOutsideTheRatioTableStopAtItsEnds) {
    {
        TssiRig r("D6BC", std::vector<Word>{{0x6E, 0x0014}, {0x76, 0}} + Powers(0x000F, 0, 0, 0, 0));
        InitDesiredTSSITable(r.rig.Ad());
        EXPECT_EQ(80, r.T().Cck[6][0]);
        EXPECT_EQ(80, r.T().Cck[6][1]);
        EXPECT_EQ(28, r.T().Cck[6][2]);    // nibble 0 = S: step 15, 28.3
    }
    {
        TssiRig r("D6BC", std::vector<Word>{{0x6E, 0x0014}, {0x76, 0}} + Powers(0x0F0F, 0x0F0F, 0x0F00, 0x0F0F, 0x0F0F));
        InitDesiredTSSITable(r.rig.Ad());
        EXPECT_EQ(5, r.T().Ofdm[11][4]);
        EXPECT_EQ(5, r.T().Ofdm[11][5]);
        EXPECT_EQ(20, r.T().Ofdm[11][6]);  // 48/54 Mb/s: step 12
    }
}

// TxAlcConfig bit 1 scales the reference by TxAlcRefPercent before it is used: 64 at 50 % is 32.
TEST(DesiredTssiD4xx, ScaledReference) {
    TssiRig r("D4B8", std::vector<Word>{{0x6E, 0x0040}, {0x76, 0}} + Powers(0x0808, 0x0808, 0x0808, 0x0808, 0x0808));
    r.rig->Radio.Cfg.TxAlcConfig = 0x3;
    r.rig->Radio.Cfg.TxAlcRefPercent = 50;
    InitDesiredTSSITable(r.rig.Ad());
    EXPECT_EQ(32, r.T().Ofdm[1][0]);
    EXPECT_EQ(45, r.T().Cck[1][0]);    // 32 x 1.413 = 45.2
}

// The detector's set-up: RF R28 = 0, R29's low two bits cleared, R27 = 3 and then its low
// nibble from the trim in word 0x76 (neither 0x00 nor 0xFF).
TEST(DesiredTssiD4xx, DetectorSetUpTakesTheTrim) {
    struct Case {
        uint16_t word76;
        std::vector<Write> rf;
    };
    const Case cases[] = {
        {0x0035, {Rf(28, 0x00), Rf(29, 0x54), Rf(27, 0x03), Rf(27, 0x05)}},
        {0x00FF, {Rf(28, 0x00), Rf(29, 0x54), Rf(27, 0x03)}},
        {0x0000, {Rf(28, 0x00), Rf(29, 0x54), Rf(27, 0x03)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word76);
        TssiRig r("D4BC", std::vector<Word>{{0x6E, 0x0040}, {0x76, c.word76}});
        r.rig.RfRegisters()->SetRegister(0, 29, 0x57);
        r.rig.Writes().Clear();
        InitDesiredTSSITable(r.rig.Ad());
        EXPECT_EQ(c.rf, r.rig.Writes().Of(Kind::RF));
    }
}

TEST(DesiredTssi, NothingWithoutTheInternalAlcOrOnOtherChips) {
    const char* chips[] = {"D4BC", "C8F1", "E1B3", "E1F6"};
    for (const char* chip : chips) {
        SCOPED_TRACE(chip);
        TssiRig r(chip, std::vector<Word>{{0x6E, 0x0040}});
        if (std::string(chip) == "D4BC") r.rig->TxPower.Cfg.InternalTxAlcEnable = 0;
        r.rig.Writes().Clear();
        InitDesiredTSSITable(r.rig.Ad());
        EXPECT_TRUE(r.rig.Writes().All().empty());
        EXPECT_EQ(0, r.T().Ofdm[1][0]);
        EXPECT_EQ(0, r.T().C6b8[4]);
    }
}

// C6B8: R = 20, L = 1, S = 8. Entries R + 2 (nibble - S), CCK plus 6, held to 0..31.
TEST(DesiredTssiC6b8, EntriesFromTheNibblesAndTheSlope) {
    TssiRig r("C6B8", std::vector<Word>{{0x6E, 0x0014}, {0x76, 0x0100}} +
                          Powers(0x0908, 0x0A05, 0x0807, 0x0F00, 0x0208, 0x010C, 0x0709));
    InitDesiredTSSITable(r.rig.Ad());
    const CHAR expected[28] = {26, 26, 28, 28, 14, 14, 24, 24, 18, 18, 20, 20, 4, 4,
                               31, 31, 20, 20, 8,  8,  28, 28, 6,  6,  22, 22, 18, 18};
    for (ULONG i = 0; i < 28; ++i) EXPECT_EQ(expected[i], r.T().C6b8[i]) << "entry " << i;
}

// A large slope saturates: 20 + 2 x 15 x 15 + 6 = 476 is 31, not the byte 0xDC (-36) held to 0.
// A negative sum is 0.
TEST(DesiredTssiC6b8, LargeStepsSaturateInsteadOfWrapping) {
    TssiRig r("C6B8", std::vector<Word>{{0x6E, 0x0014}, {0x76, 0x0F00}} + Powers(0x000F, 0x0000, 0x0001, 0, 0));
    InitDesiredTSSITable(r.rig.Ad());
    EXPECT_EQ(31, r.T().C6b8[0]);
    EXPECT_EQ(26, r.T().C6b8[2]);    // nibble 0 = S
    EXPECT_EQ(31, r.T().C6b8[8]);    // 20 + 30
    TssiRig low("C6B8", std::vector<Word>{{0x6E, 0x0014}, {0x76, 0x0F00}} + Powers(0x0F0F, 0x0000, 0x0F00, 0, 0));
    InitDesiredTSSITable(low.rig.Ad());
    EXPECT_EQ(0, low.T().C6b8[4]);   // 20 - 450
}

TEST(DesiredTssiC6b8, LookUpByTheTransmitSetting) {
    TssiRig r("C6B8", std::vector<Word>{{0x6E, 0x0014}, {0x76, 0x0100}} +
                          Powers(0x0908, 0x0A05, 0x0807, 0x0F00, 0x0208, 0x010C, 0x0709));
    InitDesiredTSSITable(r.rig.Ad());
    struct Case {
        ULONG mode, mcs, stbc, bw;
        CHAR expected;
    };
    const Case cases[] = {
        {PHYCFG_MODE_CCK, 10, 0, 0, 28},   // short-preamble 5.5 Mb/s: entry 2
        {PHYCFG_MODE_CCK, 5, 0, 0, 26},    // 4-7: entry 0
        {PHYCFG_MODE_CCK, 12, 0, 0, 26},   // above 11: entry 0
        {PHYCFG_MODE_OFDM, 2, 0, 0, 24},   // entry 6
        {PHYCFG_MODE_OFDM, 9, 0, 0, 14},   // above 7: entry 4
        {PHYCFG_MODE_HTMIX, 7, 0, 0, 8},   // entry 19
        {PHYCFG_MODE_HTMIX, 7, 0, 1, 7},   // 40 MHz MCS 7: one less
        {PHYCFG_MODE_HTGF, 1, 0, 1, 4},    // entry 13
        {PHYCFG_MODE_HTMIX, 6, 1, 0, 18},  // with STBC: entry 26
    };
    QXMPAdapter* pAd = r.rig.Ad();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " mcs " << c.mcs);
        PhyCfg* phy = &pAd->Rate.Cfg.HtTxPhy;
        WRITE_PHY_CFG_MODE(pAd, phy, c.mode);
        WRITE_PHY_CFG_MCS(pAd, phy, c.mcs);
        WRITE_PHY_CFG_STBC(pAd, phy, c.stbc);
        WRITE_PHY_CFG_BW(pAd, phy, c.bw);
        EXPECT_EQ(c.expected, GetDesiredTSSI(pAd));
    }
}

// The measurement look-up against one R49 value for every selector: the value is the TSSI,
// the type and rate report and the HT report at once. Tables: R = 64, flat powers, so CCK 90,
// OFDM and HT 64; reduced HT MCS 6 gets a mark of its own (33). R47 ends with the selector
// back at 0 and a measurement started, or, on a rate not known, at the selector last used.
TEST(DesiredTssiD4xx, MeasurementLookUp) {
    struct Case {
        uint8_t r47, r49;
        BOOLEAN fresh;
        CHAR current;   // -1: not written
        CHAR desired;   // -1: not written
        uint8_t r47After;
    };
    const Case cases[] = {
        {0x40, 0x20, TRUE, 0x20, 90, 0x44},     // CCK, column 2
        {0x40, 0x91, TRUE, 0, 64, 0x44},        // OFDM code 9 (column 4); 0x91 as TSSI is negative
        {0x40, 0x31, FALSE, 0x31, -1, 0x41},    // OFDM code 3: no rate
        {0x40, 0x06, TRUE, 6, 64, 0x44},        // HT MCS 6
        {0x40, 0x86, TRUE, 0, 33, 0x44},        // HT MCS 6, reduced
        {0x40, 0x7E, FALSE, 0, -1, 0x42},       // HT MCS 0x7E: above 7; 126 as TSSI is above 124
        {0x44, 0x20, FALSE, -1, -1, 0x44},      // measurement still running
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "R49 " << std::hex << int(c.r49));
        TssiRig r("D6BC", std::vector<Word>{{0x6E, 0x0040}, {0x76, 0}} + Powers(0x0808, 0x0808, 0x0808, 0x0808, 0x0808));
        QXMPAdapter* pAd = r.rig.Ad();
        InitDesiredTSSITable(pAd);
        r.T().HtReduced[6][6] = 33;
        pAd->Sta.Cfg.CentralChannel = 6;
        r.rig.BbpRegisters()->SetRegister(47, c.r47);
        r.rig.BbpRegisters()->SetRegister(49, c.r49);
        CHAR desired = -1, current = -1;
        EXPECT_EQ(c.fresh, GetDesiredTssiAndCurrentTssi(pAd, &desired, &current));
        EXPECT_EQ(c.current, current);
        EXPECT_EQ(c.desired, desired);
        EXPECT_EQ(c.r47After, r.rig.BbpRegisters()->Register(47));
    }
}

// A centre channel outside 1-14 reads row 1.
TEST(DesiredTssiD4xx, ACentreChannelOutside24GhzReadsRowOne) {
    for (UCHAR central : {UCHAR(0), UCHAR(36)}) {
        TssiRig r("D6BC", std::vector<Word>{{0x6E, 0x0040}, {0x76, 0}} + Powers(0x0808, 0x0808, 0x0808, 0x0808, 0x0808));
        QXMPAdapter* pAd = r.rig.Ad();
        InitDesiredTSSITable(pAd);
        r.T().Cck[1][2] = 11;
        pAd->Sta.Cfg.CentralChannel = central;
        r.rig.BbpRegisters()->SetRegister(47, 0);
        r.rig.BbpRegisters()->SetRegister(49, 0x20);
        CHAR desired = -1, current = -1;
        EXPECT_TRUE(GetDesiredTssiAndCurrentTssi(pAd, &desired, &current));
        EXPECT_EQ(11, desired) << "centre channel " << int(central);
    }
}

// Boundaries with every step count zero: W - 8 per step above the reference, W + 8 below.
// W = 12: T[8] = 6, T[7] = -6, T[9..32] = 6 + 4 (i - 8), T[6..0] = -6 - 20 (7 - i); 33 on kept.
TEST(TempCompBoundaries, ZeroCountsWidenByWidthAndLevelEight) {
    TssiRig r("D4BC", std::vector<Word>{{0x6E, 0}, {0x70, 0}, {0x72, 0}, {0x74, 0}, {0x76, 0x00C0}});
    QXMPAdapter* pAd = r.rig.Ad();
    r.T().TempCompRefIndex = 7;
    r.T().TempCompStepCount = 33;
    for (LONG& b : r.T().TempCompBoundary2G) b = 999;
    InitTssiDeltaTable2G(pAd);
    const LONG* t = r.T().TempCompBoundary2G;
    EXPECT_EQ(6, t[8]);
    EXPECT_EQ(-6, t[7]);
    for (LONG i = 9; i <= 32; ++i) EXPECT_EQ(6 + 4 * (i - 8), t[i]) << i;
    for (LONG i = 0; i <= 6; ++i) EXPECT_EQ(-6 - 20 * (7 - i), t[i]) << i;
    for (LONG i = 33; i < 45; ++i) EXPECT_EQ(999, t[i]) << i;
}

// Counts Up = {1, 2, 0...}, Down = {3, 0...}, W = 10, trim 3, offset 0xF6 (-10), on 5 GHz:
// above: 5, then +10 once, +9 twice, then level 8 (+2) as the list is spent;
// below: -5, then -10 three times, then level 8 (-18).
TEST(TempCompBoundaries, CountsRaiseTheLevelAfterTheirSteps) {
    TssiRig r("D6BC", std::vector<Word>{{0xD4, 0x0021}, {0xD6, 0}, {0xD8, 0x0003}, {0xDA, 0}, {0xDC, 0xF6A3}});
    QXMPAdapter* pAd = r.rig.Ad();
    r.T().TempCompRefIndex = 7;
    r.T().TempCompStepCount = 33;
    r.rig.RfRegisters()->SetRegister(0, 27, 0x95);
    InitTssiDeltaTable5G(pAd);
    const LONG* t = r.T().TempCompBoundary5G;
    const LONG expected[12] = {-107, -89, -71, -53, -35, -25, -15, -5, 5, 15, 24, 33};
    for (LONG i = 0; i < 12; ++i) EXPECT_EQ(expected[i], t[i]) << i;
    for (LONG i = 12; i <= 32; ++i) EXPECT_EQ(33 + 2 * (i - 11), t[i]) << i;
    EXPECT_EQ(-10, r.T().TempCompOffset5G);
    EXPECT_EQ(0x53, r.rig.RfRegisters()->Register(0, 27));   // ((0x90 | 3) & 0x7F) | 0x40
    EXPECT_NE(0, r.rig.BbpRegisters()->Register(47) & 0x80) << "ADC6 enabled";
}
