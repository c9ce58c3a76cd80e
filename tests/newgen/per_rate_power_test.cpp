// Per-rate transmit power of E1B3/E1D9 and E1A4: the register sets and channel list read from
// the configuration memory, the E1A4 tables with their 40 MHz deltas and mirrors, the channel's
// power in 0x13B0, and the per-rate registers a channel switch writes, plain and held under the
// regulatory limits (bandwidth delta, reference, cap; large maximum powers do not wrap; the
// built-in tables' limits in whole dB).
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "driver/newgen/per_rate_power.h"
#include "driver/txpower/power_limit_tables.h"
#include "driver/txpower/tx_power.h"
#include "sim/device/eeprom_images.h"
#include "tests/support/chip_asic_support.h"

using namespace asic_test;
using qx::sim::ConfigImage;
using qx::sim::SetImageWord;

namespace {

using Words = std::vector<std::pair<uint16_t, uint32_t>>;

// The per-rate registers the chip took, in order.
Words PerRateWrites(AsicRig& rig) {
    Words out;
    for (const Write& w : rig.Writes().Of(Kind::MAC))
        if ((w.reg >= 0x1314 && w.reg <= 0x1324) || (w.reg >= 0x13D4 && w.reg <= 0x13DC)) out.emplace_back(w.reg, w.value);
    return out;
}

ConfigImage ImageWith(const char* model, const Words& words) {
    ConfigImage image = qx::sim::BuildBoardImage(ModelOf(model));
    for (const auto& [offset, value] : words) SetImageWord(image, offset, uint16_t(value));
    return image;
}

// An adapter whose configuration reads reach the image.
struct Board {
    explicit Board(const char* model, const Words& words) : rig(model, WithImage(ImageWith(model, words))) {
        if (ModelOf(model).configMemory == qx::sim::ConfigMemory::EFUSE) rig->Chip.EepromSettings.EfuseModeFlag = 1;
    }
    AsicRig rig;
};

// Every per-rate word of E1B3/E1D9 zero; the 5 GHz ones too.
const Words kZeroRates = {{0xDE, 0}, {0xE0, 0}, {0xE2, 0}, {0xE4, 0},  {0xE6, 0},  {0xEC, 0},
                          {0xEE, 0}, {0x120, 0}, {0x122, 0}, {0x124, 0}, {0x126, 0}, {0x12C, 0}};

void Operate(QXMPAdapter* pAd, UCHAR channel, UCHAR centre, UCHAR bandwidth) {
    pAd->Sta.Cfg.Channel.Write(channel);
    pAd->Sta.Cfg.CentralChannel = centre;
    pAd->Radio.CurrentBandwidth = bandwidth;
}

}  // namespace

// ---- E1B3/E1D9: the register sets ----

TEST(PerRatePowerJx4x, PlainModeWritesTheBandsSetFromTheirWords) {
    const Words words = {{0xDE, 0x0102},  {0xE0, 0x0304},  {0xE2, 0x0506},  {0xE4, 0x0708},
                         {0xE6, 0x090A},  {0xEC, 0x0B0C},  {0xEE, 0x0D0E},  {0x120, 0x1112},
                         {0x122, 0x1314}, {0x124, 0x1516}, {0x126, 0x1718}, {0x12C, 0x191A}};
    struct Case {
        UCHAR channel;
        Words expected;
    };
    const Case cases[] = {
        {6,
         {{0x1314, 0x03040102}, {0x1318, 0x07080506}, {0x131C, 0x0000090A}, {0x1320, 0x0B0C0000},
          {0x1324, 0x00000D0E}, {0x13D4, 0x00090005}, {0x13DC, 0x0000000D}}},
        {149,
         {{0x1314, 0x11120102}, {0x1318, 0x15161314}, {0x131C, 0x00001718}, {0x1320, 0x0B0C0000},
          {0x1324, 0x00000D0E}, {0x13D4, 0x00170013}, {0x13DC, 0x0000000D}, {0x13D8, 0x1A1A0000}}},
    };
    for (const char* model : {"E1B3", "E1D9"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << model << " channel " << int(c.channel));
            Board board(model, words);
            board.rig->TxPower.Cfg.TxPowerLimitMode = 0;
            ReadTxPowerCfgB9E4(board.rig.Ad());
            board.rig.Writes().Clear();
            SetPerRateTxPowerB9E4(board.rig.Ad(), c.channel);
            EXPECT_EQ(c.expected, PerRateWrites(board.rig));
        }
    }
}

TEST(PerRatePowerJx4x, OtherChipsNeitherReadNorWrite) {
    Board board("E1A4", {{0xDE, 0x0102}});
    ReadTxPowerCfgB9E4(board.rig.Ad());
    SetPerRateTxPowerB9E4(board.rig.Ad(), 6);
    EXPECT_TRUE(PerRateWrites(board.rig).empty());
    EXPECT_EQ(0, board.rig->NewGen.PerRatePower.Set2G.Count);
}

// ---- E1B3/E1D9: the channel list ----

TEST(PerRatePowerJx4x, ChannelListTakesItsChannelsPowersAndTheCentreCopies) {
    // Power word groups: the first channel of the group's word i takes the low byte.
    struct Group {
        uint16_t firstWord;
        std::vector<int> channels;
    };
    const Group groups[] = {
        {0x52, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {0x78, {36, 38, 40, 44, 46, 48, 52, 54, 56, 60, 62, 64}},
        {0x84, {100, 102, 104, 108, 110, 112, 116, 118, 120, 124, 126, 128, 132, 134, 136, 140}},
        {0x94, {149, 151, 153, 157, 159, 161, 165, 167, 169, 171, 173}},
    };
    Words words;
    std::vector<std::pair<int, int>> expected;  // entry order: channel, power
    int power = 1;
    for (const Group& g : groups) {
        for (size_t i = 0; i < g.channels.size(); i += 2) {
            const int lo = power++, hi = power++;
            words.push_back({uint16_t(g.firstWord + i), uint32_t(hi << 8 | lo)});
            expected.push_back({g.channels[i], lo});
            if (i + 1 < g.channels.size()) expected.push_back({g.channels[i + 1], hi});
        }
    }
    auto powerOf = [&](int channel) {
        for (const auto& [c, p] : expected)
            if (c == channel) return p;
        return -1;
    };
    for (const auto& [centre, source] : std::vector<std::pair<int, int>>{{42, 40}, {58, 56}, {106, 104}, {122, 120}, {155, 153}})
        expected.push_back({centre, powerOf(source)});

    Board board("E1D9", words);
    board.rig->Chip.EepromSettings.ChannelList[58].Channel = 77;  // entry 58 is not touched
    ReadTxPowerCfgB9E4(board.rig.Ad());
    const ChannelPowerEntry* list = board.rig->Chip.EepromSettings.ChannelList;
    ASSERT_EQ(58u, expected.size());
    for (size_t e = 0; e < expected.size(); ++e) {
        EXPECT_EQ(expected[e].first, list[e].Channel) << "entry " << e;
        EXPECT_EQ(expected[e].second, list[e].Power) << "entry " << e;
    }
    EXPECT_EQ(77, list[58].Channel);
}

// ---- The channel's power in 0x13B0 ----

TEST(PerChannelPower, ChannelPowerReplacesBitsZeroToFive) {
    struct Case {
        const char* model;
        UCHAR channel;
        int power;         // of the channel's entry; -1: the channel is not listed
        uint32_t before;
        int64_t after;     // -1: nothing written
    };
    const Case cases[] = {
        {"E1D9", 6, 0x15, 0xFFFFFFFF, 0xFFFFFFD5},
        {"E1B3", 42, 0x2A, 0x00001234, 0x0000122A},
        {"E1A4", 6, 0x15, 0xFFFFFFFF, 0xFFFFC0D5},
        {"E1D9", 6, 0x55, 0, 0x15},           // above 63: only the low six bits
        {"E1D9", 7, -1, 0x1234, -1},
        {"C5A3", 6, 0x15, 0x1234, -1},         // not an E1xx chip
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " channel " << int(c.channel));
        AsicRig rig(c.model);
        for (ChannelPowerEntry& e : rig->Chip.EepromSettings.ChannelList) e = {};
        if (c.power >= 0) rig->Chip.EepromSettings.ChannelList[3] = {c.channel, 0, CHAR(c.power), 0, 0, 0, 0, 0};
        rig->Chip.EepromSettings.ChannelList[9] = {c.channel, 0, 0x01, 0, 0, 0, 0, 0};  // a later entry never counts
        if (c.power < 0) rig->Chip.EepromSettings.ChannelList[9] = {};
        rig.Device().WriteMac32(0x13B0, c.before);
        rig.Writes().Clear();
        SetPerChannelTxPowerE1xx(rig.Ad(), c.channel);
        if (c.after < 0) {
            EXPECT_TRUE(rig.Writes().MacValues(0x13B0).empty());
        } else {
            EXPECT_EQ((std::vector<uint32_t>{uint32_t(c.after)}), rig.Writes().MacValues(0x13B0));
        }
    }
}

// ---- E1A4 ----

TEST(PerRatePowerE1a4, FortyMegahertzDeltaBytesDecode) {
    struct Case {
        uint8_t byte;
        int delta;
    };
    const Case cases[] = {{0xC5, 5}, {0x85, -5}, {0x9F, -8}, {0xDF, 8}, {0x05, 0}, {0xFF, 0}, {0x80, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int(c.byte));
        Board board("E1A4", {{0x50, uint32_t(c.byte) | 0xC3u << 8}});
        ReadTxPowerPerRateE1A4(board.rig.Ad());
        EXPECT_EQ(c.delta, board.rig->NewGen.E1A4Bw40Delta2G);
        EXPECT_EQ(3, board.rig->NewGen.E1A4Bw40Delta5G);
    }
}

TEST(PerRatePowerE1a4, TablesRegistersAndMirrors) {
    // Delta bytes: 2.4 GHz -8, 5 GHz +5. Fields: 0x21 (-31), 0x1F (31), 0x02, 0x3E (-2).
    const Words words = {{0x50, 0xC588},
                         {0xDE, 0x1F21}, {0xE0, 0x3E02},    // word 0
                         {0xE2, 0x0A01}, {0xE4, 0x0403},    // word 1
                         {0xE6, 0xFFFF}, {0xE8, 0xFFFF},    // word 2 blank
                         {0xEA, 0x0B05}, {0xEC, 0x0706},    // word 3
                         {0xEE, 0x0C08}, {0xF0, 0x1234}};   // word 4
    Board board("E1A4", words);
    board.rig.Device().WriteMac32(0x131C, 0x00AA5500);  // the blank word leaves the register as it is
    ReadTxPowerPerRateE1A4(board.rig.Ad());

    const ChipEepromSettings& ee = board.rig->Chip.EepromSettings;
    const uint32_t raw[5] = {0x3E021F21, 0x04030A01, 0xFFFFFFFF, 0x07060B05, 0x12340C08};
    // -8: 0x21 -> -32 (0x20), 0x1F -> 23 (0x17), 0x02 -> -6 (0x3A), 0x3E -> -10 (0x36).
    // +5: 0x21 -> -26 (0x26), 0x1F -> 31 (0x1F), 0x02 -> 7, 0x3E -> 3.
    const uint32_t minus8[5] = {0x363A1720, 0x3C3B0239, 0x37373737, 0x3F3E033D, 0xFFFF0400};
    const uint32_t plus5[5] = {0x03071F26, 0x09080F06, 0x04040404, 0x0C0B100A, 0xFFFF110D};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(raw[i], ee.TxPwrPerRate[TX_PWR_20M_24G][i]);
        EXPECT_EQ(raw[i], ee.TxPwrPerRate[TX_PWR_20M_5G][i]);
        EXPECT_EQ(minus8[i], ee.TxPwrPerRate[TX_PWR_40M_24G][i]);
        EXPECT_EQ(plus5[i], ee.TxPwrPerRate[TX_PWR_40M_5G][i]);
    }
    // 0x13D4: byte 1 of 0x1318 (0x0A) and of 0x131C as it stood (0x55); 0x13DC: byte 1 of 0x1324.
    EXPECT_EQ((Words{{0x1314, raw[0]}, {0x1318, raw[1]}, {0x1320, raw[3]}, {0x1324, raw[4]},
                     {0x13D4, 0x0055000A}, {0x13DC, 0x0000000C}}),
              PerRateWrites(board.rig));
    EXPECT_EQ(raw[0], board.rig->NewGen.E1A4RefPerRateWord);
}

TEST(PerRatePowerE1a4, OtherChipsAreLeftAlone) {
    Board board("E1D9", {{0x50, 0xC5C5}});
    ReadTxPowerPerRateE1A4(board.rig.Ad());
    EXPECT_TRUE(PerRateWrites(board.rig).empty());
    EXPECT_EQ(0, board.rig->NewGen.E1A4Bw40Delta2G);
}

// ---- E1B3/E1D9: limit mode 1 ----

namespace {

struct LimitCase {
    const char* name;
    Words words;               // configuration words over kZeroRates
    UCHAR channel, centre, bandwidth;
    uint16_t maxPowerWord;     // low 2.4 GHz, high 5 GHz
    UCHAR maxOverride;
    UCHAR bw80Delta;
    uint32_t limitWord;        // every limit word of the channel's row; 0: no limit tables
    Words expected;
};

}  // namespace

TEST(PerRatePowerJx4x, LimitModeHoldsEveryRateUnderItsCap) {
    const LimitCase cases[] = {
        // Reference 5 (bytes 2-3 of 0x1314 count +5); targets 20 + a - 5 stay under 30.
        {"2.4 GHz under the cap", {}, 6, 6, 0, 0x0A0A, 0, 0, 0,
         {{0x1314, 0}, {0x1318, 0}, {0x131C, 0}, {0x1320, 0}, {0x1324, 0}, {0x13D4, 0}, {0x13DC, 0}}},
        // Maximum 16: targets 27 + a; +5 and +4 rows pass 30 by 2 and 1.
        {"2.4 GHz cap 30 without tables", {}, 6, 6, 0, 0x1010, 0, 0, 0,
         {{0x1314, 0x3E3E0000}, {0x1318, 0x3F3F0000}, {0x131C, 0}, {0x1320, 0x3F3F0000}, {0x1324, 0},
          {0x13D4, 0}, {0x13DC, 0}}},
        // Limit byte 12: cap 24.
        {"2.4 GHz table cap 24", {}, 6, 6, 0, 0x1010, 0, 0, 0x0C0C0C0C,
         {{0x1314, 0x38383D3D}, {0x1318, 0x39390000}, {0x131C, 0}, {0x1320, 0x39390000}, {0x1324, 0},
          {0x13D4, 0}, {0x13DC, 0}}},
        // Maximum 64 (override): target 128 + ... is far above 30; every rate goes to its floor.
        {"2.4 GHz maximum 64 does not wrap", {}, 6, 6, 0, 0x1010, 64, 0, 0,
         {{0x1314, 0x20202020}, {0x1318, 0x20202020}, {0x131C, 0x00002020}, {0x1320, 0x20200000},
          {0x1324, 0x00002020}, {0x13D4, 0x00200020}, {0x13DC, 0x00000020}}},
        {"2.4 GHz maximum 0xFF with tables", {}, 6, 6, 0, 0x1010, 0xFF, 0, 0x0C0C0C0C,
         {{0x1314, 0x20202020}, {0x1318, 0x20202020}, {0x131C, 0x00002020}, {0x1320, 0x20200000},
          {0x1324, 0x00002020}, {0x13D4, 0x00200020}, {0x13DC, 0x00000020}}},
        // 5 GHz at 80 MHz, delta 1: CCK 31 -> 30 is left out of the reference (1, byte 2 of
        // 0x1314); maximum 14: targets 27 + b; CCK 57 -> 3; others -1; bytes without a rate 0xFF.
        {"5 GHz bandwidth delta", {{0xDE, 0x1F1F}, {0x120, 0x0002}}, 36, 42, 2, 0x0E00, 0, 1, 0,
         {{0x1314, 0x3F010303}, {0x1318, 0x3F3F3F3F}, {0x131C, 0xFFFF3F3F}, {0x1320, 0x3F3FFFFF},
          {0x1324, 0xFFFF3F3F}, {0x13D4, 0xFF3FFF3F}, {0x13DC, 0xFFFFFF3F}, {0x13D8, 0x3F3FFFFF}}},
    };
    PowerLimitTableE1xx table = {};
    PowerLimitTable legacy = {};
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        Words words = kZeroRates;
        words.insert(words.end(), c.words.begin(), c.words.end());
        Board board("E1D9", words);
        QXMPAdapter* pAd = board.rig.Ad();
        ReadTxPowerCfgB9E4(pAd);
        Operate(pAd, c.channel, c.centre, c.bandwidth);
        pAd->TxPower.Cfg.TxPowerLimitMode = 1;
        pAd->TxPower.Cfg.MaxTxPowerOverride = c.maxOverride;
        pAd->Chip.EepromSettings.EepromTxPowerWord = c.maxPowerWord;
        pAd->Chip.EepromSettings.EepromPowerDelta[2] = c.bw80Delta;
        if (c.limitWord != 0) {
            for (auto& row : table.Row24G)
                for (ULONG& w : row) w = c.limitWord;
            for (auto& row : table.Row5G)
                for (ULONG& w : row) w = c.limitWord;
            pAd->Chip.EepromSettings.Limits.LimitRegWordTableEx = &table;
            pAd->Chip.EepromSettings.Limits.LimitRegWordTable = &legacy;
        }
        board.rig.Writes().Clear();
        SetPerRateTxPowerB9E4(pAd, c.channel);
        EXPECT_EQ(c.expected, PerRateWrites(board.rig));
        const TxPwrRegSet& kept = c.channel > 14 ? pAd->NewGen.PerRatePower.Set5G : pAd->NewGen.PerRatePower.Set2G;
        const ULONG first = kept.Pair[0].Value;
        EXPECT_EQ(c.channel > 14 ? 0x00021F1Fu : 0u, first) << "the set itself is not changed";
    }
}

TEST(PerRatePowerJx4x, FortyMegahertzDeltaOnASignedRate) {
    // A rate byte 0x3F (-1) at 40 MHz with a 5 GHz delta of 2 becomes -3: 0x3D when not capped.
    Words words = kZeroRates;
    words.push_back({0x122, 0x003F});   // byte 0 of 0x1318 on 5 GHz
    Board board("E1B3", words);
    QXMPAdapter* pAd = board.rig.Ad();
    ReadTxPowerCfgB9E4(pAd);
    Operate(pAd, 40, 38, 1);
    pAd->TxPower.Cfg.TxPowerLimitMode = 1;
    pAd->Chip.EepromSettings.EepromTxPowerWord = 0x0808;
    pAd->Chip.EepromSettings.EepromPowerDelta[1] = 2;
    board.rig.Writes().Clear();
    SetPerRateTxPowerB9E4(pAd, 40);
    const Words writes = PerRateWrites(board.rig);
    ASSERT_EQ(8u, writes.size());
    EXPECT_EQ(0x1318, writes[1].first);
    EXPECT_EQ(0x3E3E3E3Du, writes[1].second) << "zero bytes become -2, the -1 byte -3";
}

// ---- E1B3/E1D9: limit mode 1 in whole numbers, by width, against the built-in tables ----

namespace {

// The seven 2.4 GHz words whose rate bytes, by the rate's offset from the strongest rate,
// hold: `a0` (0x1314 bytes 0-1), `a5` (0x1314 bytes 2-3), `m3` (0x1318 bytes 0-1, 0x13D4
// byte 0), `a4` (0x1318 bytes 2-3, 0x1320 bytes 2-3) and `m4` (0x131C and 0x1324 bytes 0-1,
// 0x13D4 byte 2, 0x13DC byte 0); the bytes without a rate hold `none`.
Words Words2G(uint32_t a0, uint32_t a5, uint32_t m3, uint32_t a4, uint32_t m4, uint32_t none = 0) {
    auto pair = [](uint32_t b) { return b | b << 8; };
    return {{0x1314, pair(a0) | pair(a5) << 16},      {0x1318, pair(m3) | pair(a4) << 16},
            {0x131C, pair(m4) | pair(none) << 16},    {0x1320, pair(none) | pair(a4) << 16},
            {0x1324, pair(m4) | pair(none) << 16},    {0x13D4, m3 | none << 8 | m4 << 16 | none << 24},
            {0x13DC, m4 | none << 8 | pair(none) << 16}};
}

// The eight 5 GHz words with every rate byte `v` (CCK bytes included: they leave only the
// reference) and the bytes without a rate `none`.
Words Words5G(uint32_t v, uint32_t none = 0) {
    const uint32_t both = v | v << 8, rest = none | none << 8;
    return {{0x1314, both | both << 16}, {0x1318, both | both << 16}, {0x131C, both | rest << 16},
            {0x1320, rest | both << 16}, {0x1324, both | rest << 16}, {0x13D4, v | none << 8 | v << 16 | none << 24},
            {0x13DC, v | none << 8 | rest << 16}, {0x13D8, rest | both << 16}};
}

struct LimitSetup {
    const char* model;
    UCHAR channel, centre, bandwidth;   // operating on `channel`
    USHORT maxWord;                     // low 2.4 GHz, high 5 GHz
    UCHAR maxOverride;
    UCHAR deltas[3];                    // 40 MHz 2.4 GHz, 40 MHz 5 GHz, 80 MHz
    const PowerLimitTableE1xx* ex;
    const PowerLimitTable* legacy;
};

// Every rate byte zero, a switch in limit mode 1; the per-rate words written.
Words SwitchInLimitMode(const LimitSetup& s) {
    Board board(s.model, kZeroRates);
    QXMPAdapter* pAd = board.rig.Ad();
    ReadTxPowerCfgB9E4(pAd);
    Operate(pAd, s.channel, s.centre, s.bandwidth);
    pAd->TxPower.Cfg.TxPowerLimitMode = 1;
    pAd->TxPower.Cfg.MaxTxPowerOverride = s.maxOverride;
    ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    ee.EepromTxPowerWord = s.maxWord;
    for (ULONG i = 0; i < 3; ++i) ee.EepromPowerDelta[i] = s.deltas[i];
    ee.Limits.LimitRegWordTableEx = s.ex;
    ee.Limits.LimitRegWordTable = s.legacy;
    board.rig.Writes().Clear();
    SetPerRateTxPowerB9E4(pAd, s.channel);
    return PerRateWrites(board.rig);
}

}  // namespace

// The targets are 2 x maximum + (b - reference) + offset in whole numbers: a maximum of 64 or
// more must not wrap a byte (an unprogrammed 0xFF would turn into -2 and escape the cap).
// On 2.4 GHz with every byte 0 the reference is 5 (the +5 rates), so the targets are
// 2M, 2M - 5, 2M - 8, 2M - 1 and 2M - 9 for the a5, a0, m3, a4 and m4 rates; a rate lowers
// by what its target passes the cap (30 without tables), and stops at -32 (0x20).
TEST(PerRateLimitMode, MaximumPowerAgainstTheCapInWholeNumbers) {
    struct Case {
        const char* name;
        UCHAR channel;
        USHORT maxWord;
        UCHAR maxOverride;
        Words expected;
    };
    const Case cases[] = {
        // 2M = 30: every target at or under 30.
        {"2.4 GHz maximum 15", 6, 0x080F, 0, Words2G(0, 0, 0, 0, 0)},
        // 2M = 40: lowered by 5, 10, 2, 9, 1 -> 0x3B, 0x36, 0x3E, 0x37, 0x3F.
        {"2.4 GHz maximum 20", 6, 0x0814, 0, Words2G(0x3B, 0x36, 0x3E, 0x37, 0x3F)},
        // 2M = 62: lowered by 27, 32, 24, 31, 23.
        {"2.4 GHz maximum 31", 6, 0x081F, 0, Words2G(0x25, 0x20, 0x28, 0x21, 0x29)},
        // 2M = 126 still fits a signed byte; every rate goes to its floor.
        {"2.4 GHz maximum 63", 6, 0x083F, 0, Words2G(0x20, 0x20, 0x20, 0x20, 0x20)},
        // 2M = 128, 256 and 510 would wrap to -128, 0 and -2 in a byte: the floor all the same.
        {"2.4 GHz maximum 64", 6, 0x0840, 0, Words2G(0x20, 0x20, 0x20, 0x20, 0x20)},
        {"2.4 GHz maximum 128", 6, 0x0880, 0, Words2G(0x20, 0x20, 0x20, 0x20, 0x20)},
        {"2.4 GHz maximum 0xFF", 6, 0x08FF, 0, Words2G(0x20, 0x20, 0x20, 0x20, 0x20)},
        {"2.4 GHz override 0xFF over maximum 8", 6, 0x0808, 0xFF, Words2G(0x20, 0x20, 0x20, 0x20, 0x20)},
        // The override replaces the maximum, downwards too.
        {"2.4 GHz override 20 over maximum 0xFF", 6, 0x08FF, 20, Words2G(0x3B, 0x36, 0x3E, 0x37, 0x3F)},
        // 5 GHz takes the high byte and no offsets: the reference is 0, every target 2M.
        {"5 GHz maximum 20, 2.4 GHz 0xFF", 149, 0x14FF, 0, Words5G(0x36)},
        {"5 GHz maximum 15", 149, 0x0F14, 0, Words5G(0)},
        {"5 GHz maximum 0xFF", 149, 0xFF14, 0, Words5G(0x20)},
        {"5 GHz maximum 0x80", 149, 0x8014, 0, Words5G(0x20)},
    };
    for (const char* model : {"E1B3", "E1D9"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << model << ": " << c.name);
            EXPECT_EQ(c.expected,
                      SwitchInLimitMode({model, c.channel, c.channel, 0, c.maxWord, c.maxOverride, {}, nullptr, nullptr}));
        }
    }
}

// Each width takes its own delta off every byte (the bytes without a rate too, which keep all
// eight bits): 2.4 GHz 40 MHz the first, 5 GHz 40 MHz the second, 80 MHz the third; 20 MHz
// none. Deltas 2, 3 and 4 with a maximum of 10 leave every target under 30: on 2.4 GHz at
// 40 MHz the reference is -2 + 5 = 3 and the highest target 20 - 5 + 5; on 5 GHz the
// reference is 0 (never below) and the targets 20 - d.
TEST(PerRateLimitMode, EachWidthTakesItsDelta) {
    struct Case {
        UCHAR channel, centre, bandwidth;
        Words expected;
    };
    const Case cases[] = {
        {6, 6, 0, Words2G(0, 0, 0, 0, 0)},
        {6, 4, 1, Words2G(0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0xFE)},
        {36, 36, 0, Words5G(0)},
        {36, 38, 1, Words5G(0x3D, 0xFD)},
        {36, 42, 2, Words5G(0x3C, 0xFC)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << int(c.channel) << " bandwidth " << int(c.bandwidth));
        EXPECT_EQ(c.expected,
                  SwitchInLimitMode({"E1D9", c.channel, c.centre, c.bandwidth, 0x0A0A, 0, {2, 3, 4}, nullptr, nullptr}));
    }
}

// The built-in mode 1 tables hold a whole-dB limit L in every byte of a row's words; the cap is
// 2L. Pair 0 (regions 2.4 GHz 0, 5 GHz 9) limits channel 1 at 20 MHz to 9, channel 6 to 12,
// channel 36 to 9 and 40 MHz at channel 151 to 11. With a maximum of 16 and every byte 0 the
// 2.4 GHz targets are 32, 27, 24, 31, 23 (a5, a0, m3, a4, m4) and the 5 GHz ones 32.
TEST(PerRateLimitMode, BuiltinTableCapsAtTwiceItsWholeDbLimit) {
    struct Case {
        UCHAR channel, centre, bandwidth;
        int limit;            // whole dB, every byte of the row
        Words expected;
    };
    const Case cases[] = {
        // Cap 18: lowered by 9, 14, 6, 13, 5.
        {1, 1, 0, 9, Words2G(0x37, 0x32, 0x3A, 0x33, 0x3B)},
        // Cap 24: lowered by 3, 8, 0, 7, 0.
        {6, 6, 0, 12, Words2G(0x3D, 0x38, 0, 0x39, 0)},
        // Cap 18 and 22: lowered by 14 and 10.
        {36, 36, 0, 9, Words5G(0x32)},
        {149, 151, 1, 11, Words5G(0x36)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << int(c.channel) << " bandwidth " << int(c.bandwidth));
        AsicRig probe("E1D9");
        probe->Chip.EepromSettings.Limits.LimitRegWordTableEx = &LIMIT_REG_WORD_TABLES_EX[0];
        TxPwrRegSet limits = {};
        GetChannelTxPwrRegsFor(probe.Ad(), c.centre, c.bandwidth, &limits);
        ASSERT_EQ(c.channel > 14 ? 8 : 7, limits.Count);
        for (ULONG i = 0; i < limits.Count; ++i) {
            const ULONG word = limits.Pair[i].Value;
            EXPECT_EQ(uint32_t(c.limit) * 0x01010101u, word) << "limit word " << i;
        }
        EXPECT_EQ(c.expected, SwitchInLimitMode({"E1D9", c.channel, c.centre, c.bandwidth, 0x1010, 0, {},
                                                 &LIMIT_REG_WORD_TABLES_EX[0], &LIMIT_REG_WORD_TABLES[0]}));
    }
}
