// E1A4 single-SKU limits: the table in register units (doubled once, saturating), the 2-bit
// per-rate codes and the EEPROM class deltas, the class limit and the channel minimum, and
// the five per-rate registers a channel switch leaves: worked by hand for one channel, and
// for every channel and both bandwidths of the built-in tables and a loaded table, totals
// within the limits, 0x1324's upper half clear, 0x13D4/0x13DC mirrored, and the same
// registers after a second initialise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "driver/chip/eeprom_params.h"
#include "driver/include/shared_field.h"
#include "driver/newgen/switch_channel_e1a4.h"
#include "driver/txpower/power_limit_tables.h"
#include "driver/txpower/single_sku_e1a4.h"
#include "tests/support/chip_asic_support.h"
#include "tests/support/chip_eeprom_support.h"

using namespace asic_test;

namespace {

// Value-initialises the record first, so a field not filled here is 0. Tests that pass channel 0
// rely on FillRows to number the rows afterwards.
SkuRecordE1A4 Row(UCHAR channel, UCHAR cck, UCHAR ofdm, UCHAR ht20, UCHAR ht40) {
    SkuRecordE1A4 row{};
    row.Channel = channel;
    std::fill(std::begin(row.Cck), std::end(row.Cck), cck);
    std::fill(std::begin(row.Ofdm), std::end(row.Ofdm), ofdm);
    std::fill(std::begin(row.Ht20M), std::end(row.Ht20M), ht20);
    std::fill(std::begin(row.Ht40M), std::end(row.Ht40M), ht40);
    return row;
}

// Fills the adapter's built-in copy with one row per channel 1-14 and activates it.
void Activate(AsicRig& rig, const SkuRecordE1A4 (&rows)[SKU_RECORDS_E1A4]) {
    ChipEepromSettings& ee = rig->Chip.EepromSettings;
    // rows is a reference to an array, so sizeof covers the whole table; with a plain pointer
    // parameter it would copy only a few bytes.
    std::memcpy(ee.LimitCopies.BuiltinSkuTabE1A4, rows, sizeof(rows));
    // The table in use is the adapter's copy, so doubling it in place leaves the caller's rows as
    // raw limits that can be activated again.
    ee.Limits.SkuTableE1A4 = ee.LimitCopies.BuiltinSkuTabE1A4;
    rig->TxPower.Cfg.TxPowerLimitMode = 2;
}

// Copies one record to each row and then overwrites its channel, so row i holds channel i + 1 and
// channel 6 is found at index 5.
void FillRows(SkuRecordE1A4 (&rows)[SKU_RECORDS_E1A4], const SkuRecordE1A4& like) {
    for (UCHAR i = 0; i < SKU_RECORDS_E1A4; ++i) {
        rows[i] = like;
        rows[i].Channel = UCHAR(i + 1);
    }
}

// A class's rate in the record, and its 2-bit code position: (kind, index).
struct ClassRate {
    char kind;   // 'C' CCK, 'O' OFDM, 'H' HT
    int index;
};
// The index is the first rate of the class's pair, hence the steps of two. Classes 14-17 use HT
// rates 0-6 a second time. The position in this array is also the class's byte position in the
// registers from 0x1314 on, which Field relies on.
const ClassRate kClassRate[18] = {{'C', 0}, {'C', 2}, {'O', 0}, {'O', 2}, {'O', 4},  {'O', 6},
                                  {'H', 0}, {'H', 2}, {'H', 4}, {'H', 6}, {'H', 8},  {'H', 10},
                                  {'H', 12}, {'H', 14}, {'H', 0}, {'H', 2}, {'H', 4}, {'H', 6}};

// Returns the limit as the table states it, before doubling, so callers multiply by 2 to compare
// in register units. Bandwidth affects HT classes only, and odd-numbered rates are never returned.
int RawLimit(const SkuRecordE1A4& row, int k, int bandwidth) {
    const ClassRate c = kClassRate[k];
    if (c.kind == 'C') return row.Cck[c.index];
    if (c.kind == 'O') return row.Ofdm[c.index];
    return bandwidth == 1 ? row.Ht40M[c.index] : row.Ht20M[c.index];
}

// Recomputes a class's offset from the raw register words, independently of the driver's decoded
// copy. The unit is 1/4096 of a power step. CCK codes start at bit 0 of 0x121C, OFDM codes at bit
// 8, HT codes at bit 0 of 0x1220. With 0x121C = 0x00A5C6E4, class 1 is CCK rate 2: 0xE4 >> 4 ends
// in binary 10, code 2, giving -5734.
int CodeOffset(uint32_t r121c, uint32_t r1220, int k) {
    const int offsets[4] = {0, 8847, -5734, -5734};
    const ClassRate c = kClassRate[k];
    if (c.kind == 'C') return offsets[(r121c >> (2 * c.index)) & 3];
    if (c.kind == 'O') return offsets[(r121c >> (8 + 2 * c.index)) & 3];
    return offsets[(r1220 >> (2 * c.index)) & 3];
}

// Four classes share a word, one byte each, so class 5 is byte 1 of 0x1318. The low six bits are a
// two's complement number: 0x3F reads as -1 and 0x20 as -32.
int Field(AsicRig& rig, int k) {
    const uint32_t word = rig.Device().ReadMac32(uint16_t(0x1314 + 4 * (k / 4)));
    const int b = (word >> (8 * (k % 4))) & 0x3F;
    return b > 31 ? b - 64 : b;
}

}  // namespace

TEST(SingleSkuE1A4, LimitsAreDoubledOnceAndSaturate) {
    AsicRig rig("E1A4");
    SkuRecordE1A4 rows[SKU_RECORDS_E1A4];
    FillRows(rows, Row(0, 40, 40, 40, 40));
    rows[5].Cck[0] = 10;
    // 127 is the largest limit that doubles within a byte, to 254. The 128 below would become 256
    // and has to stop at 255 instead of wrapping to 0.
    rows[5].Ofdm[1] = 127;
    rows[5].Ht20M[2] = 128;
    rows[5].Ht40M[3] = 200;
    rows[5].Ht40M[4] = 0;
    Activate(rig, rows);
    // The target must lie above the doubled limit of 20, because GetSkuPower returns the smaller
    // of the two and would otherwise hide the limit.
    rig->Chip.EepromSettings.BasePowerE1A4 = 32;
    QXMPSetSingleSKUParameters(rig.Ad());
    QXMPSetSingleSKUParameters(rig.Ad());   // once more before a new activation: no second doubling
    const SkuRecordE1A4& row = rig->Chip.EepromSettings.Limits.SkuTableE1A4[5];
    EXPECT_EQ(6, row.Channel);
    EXPECT_EQ(20, row.Cck[0]);
    EXPECT_EQ(80, row.Cck[1]);
    EXPECT_EQ(254, row.Ofdm[1]);
    EXPECT_EQ(255, row.Ht20M[2]);
    EXPECT_EQ(255, row.Ht40M[3]);
    EXPECT_EQ(0, row.Ht40M[4]);
    EXPECT_EQ(20, GetSkuPower(rig.Ad(), 0, 6, 0));

    // A new activation of the same undoubled table doubles it once again from the start.
    Activate(rig, rows);
    // The copy holds raw limits again, so this call has to double them. If the earlier doubling
    // were still remembered across the activation, the result would stay 10.
    QXMPSetSingleSKUParameters(rig.Ad());
    EXPECT_EQ(20, rig->Chip.EepromSettings.Limits.SkuTableE1A4[5].Cck[0]);
}

TEST(SingleSkuE1A4, TheSharedBuiltInTablesStayUndoubled) {
    SkuRecordE1A4 before[SKU_RECORDS_E1A4];
    std::memcpy(before, SKU_TABLE_E1A4_FCC.Record, sizeof(before));
    auto ad = chip_eeprom_test::AdapterWith("E1A4", chip_eeprom_test::BoardImage("E1A4"));
    (*ad)->TxPower.Cfg.TxPowerLimitMode = 2;
    (*ad)->Sta.Cfg.CountryRegion = 0;
    NICReadEEPROMParameters(ad->get());
    // The second read exposes doubling done in the shared table itself: the first read would
    // change the constant record, and the second would start from values already doubled.
    NICReadEEPROMParameters(ad->get());
    EXPECT_EQ(0, std::memcmp(before, SKU_TABLE_E1A4_FCC.Record, sizeof(before)));
    ASSERT_NE(nullptr, (*ad)->Chip.EepromSettings.Limits.SkuTableE1A4);
    // The region is taken after the reads, with its origin flag masked off, so the expected table
    // follows the region the adapter ended up with rather than the 0 set above.
    const UCHAR region = (*ad)->Sta.Cfg.CountryRegion & ~COUNTRY_REGION_FROM_EEPROM;
    // The choice below knows only two tables, 0 for FCC and anything else for CE, so a region
    // above 1 must end the test here.
    ASSERT_LE(region, 1);
    const SkuRecordE1A4& picked = (region == 0 ? SKU_TABLE_E1A4_FCC : SKU_TABLE_E1A4_CE).Record[5];
    // Twice the shared value, not four times, after two reads: each read has to start again from
    // the undoubled table.
    EXPECT_EQ(2 * picked.Cck[0], (*ad)->Chip.EepromSettings.Limits.SkuTableE1A4[5].Cck[0]);
}

TEST(SingleSkuE1A4, CodesOfTheTwoRegistersGiveTheOffsets) {
    AsicRig rig("E1A4");
    // 0x121C: CCK codes 0,1,2,3; OFDM codes 3,2,1,0,1,1,0,2. 0x1220: MCS i has code i mod 4.
    rig.Device().WriteMac32(0x121C, 0x0000 | 0xE4 | (0x3 | 0x2 << 2 | 0x1 << 4 | 0x0 << 6 | 0x1 << 8 | 0x1 << 10 | 0x0 << 12 | 0x2 << 14) << 8);
    // 0xE4 is binary 11 10 01 00, so from the low bits up each byte holds the codes 0, 1, 2, 3 for
    // four consecutive MCS.
    rig.Device().WriteMac32(0x1220, 0xE4E4E4E4);
    // Decodes both registers into TxPwrOffsetE1A4, which the checks below read, so the register
    // writes have to come first.
    ReadTxPowerRegisters(rig.Ad());
    const TxPwrOffsetsE1A4& o = rig->TxPower.TxPwrOffsetE1A4;
    const SHORT byCode[4] = {0, 8847, -5734, -5734};
    EXPECT_EQ((std::vector<SHORT>{byCode[0], byCode[1], byCode[2], byCode[3]}), std::vector<SHORT>(o.Cck, o.Cck + 4));
    EXPECT_EQ((std::vector<SHORT>{byCode[3], byCode[2], byCode[1], byCode[0], byCode[1], byCode[1], byCode[0], byCode[2]}),
              std::vector<SHORT>(o.Ofdm, o.Ofdm + 8));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(byCode[i % 4], o.Ht[i]) << i;
    // Classes take the offset of the first rate of their pair; 18 and above have none.
    EXPECT_EQ(byCode[2], GetPerRatePowerRegister(rig.Ad(), 1));
    // Class 3 is the OFDM pair starting at rate 2, whose code is 1. Classes 7 and 15 below both
    // start at MCS 2 and so share code 2.
    EXPECT_EQ(byCode[1], GetPerRatePowerRegister(rig.Ad(), 3));
    EXPECT_EQ(byCode[2], GetPerRatePowerRegister(rig.Ad(), 7));
    EXPECT_EQ(byCode[2], GetPerRatePowerRegister(rig.Ad(), 15));
    EXPECT_EQ(0, GetPerRatePowerRegister(rig.Ad(), 18));
}

// Bytes convert as signed 8-bit values, less 64 above 31, relative to class 5 (word 0xE2 high).
TEST(SingleSkuE1A4, ClassDeltasRelativeToClassFive) {
    qx::sim::ConfigImage image = chip_eeprom_test::BoardImage("E1A4");
    const uint16_t words[9] = {0x3F20, 0x0105, 0x0402, 0x2110, 0x8001, 0x0000, 0x1F1E, 0x0304, 0xFF7F};
    // Nine words from 0xDE hold 18 class bytes, low byte first: 0x3F20 gives class 0 the byte 0x20
    // and class 1 the byte 0x3F. Class 5 is therefore the high byte of the word at 0xE2.
    for (int i = 0; i < 9; ++i) qx::sim::SetImageWord(image, uint16_t(0xDE + 2 * i), words[i]);
    AsicRig rig("E1A4", WithImage(image));
    rig->Chip.EepromSettings.EfuseModeFlag = 1;   // E1A4 keeps its configuration in the eFuse
    ReadPerChannelPowerDeltaE1A4(rig.Ad());
    // Converted: 0x20 -32, 0x3F -1, 0x05 5, 0x01 1, 0x02 2, 0x04 4 (reference), 0x10 16,
    // 0x21 -31, 0x01 1, 0x80 -128, 0, 0, 0x1E 30, 0x1F 31, 0x04 4, 0x03 3, 0x7F 63, 0xFF -1.
    const int converted[18] = {-32, -1, 5, 1, 2, 4, 16, -31, 1, -128, 0, 0, 30, 31, 4, 3, 63, -1};
    // The difference is stored in a signed byte and wraps. Class 9 converts to -128, and -128 - 4
    // = -132 is kept as 124, which the cast reproduces.
    for (int k = 0; k < 18; ++k) EXPECT_EQ(CHAR(converted[k] - 4), rig->TxPower.RatePowerDeltaE1A4[k]) << k;
}

TEST(SingleSkuE1A4, ChannelMinimum) {
    struct Case {
        const char* name;
        SkuRecordE1A4 row;
        UCHAR bandwidth;
        UCHAR minimum;
    };
    SkuRecordE1A4 ht40Stop = Row(6, 30, 30, 30, 30);
    ht40Stop.Ht40M[2] = 25;
    // The 0 ends the HT40 scan, so the minimum is the 25 before it and the 5 after it must not be
    // seen. In the CCK bytes, by contrast, a 0 is taken as a limit of 0.
    ht40Stop.Ht40M[3] = 0;
    ht40Stop.Ht40M[4] = 5;
    SkuRecordE1A4 cckZero = Row(6, 30, 30, 30, 30);
    cckZero.Cck[3] = 0;
    SkuRecordE1A4 ht20Low = Row(6, 30, 30, 30, 30);
    ht20Low.Ht20M[15] = 11;
    const Case cases[] = {
        {"HT40 scan stops at a 0 byte", ht40Stop, 1, 25},
        {"HT40 ignored at 20 MHz", ht40Stop, 0, 30},
        {"a 0 CCK byte counts", cckZero, 0, 0},
        {"last HT20 byte", ht20Low, 0, 11},
        {"target below every limit", Row(6, 50, 50, 50, 50), 1, 32},
        {"channel missing", Row(7, 1, 1, 1, 1), 0, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("E1A4");
        SkuRecordE1A4 rows[SKU_RECORDS_E1A4] = {};
        // The row for channel 6 is deliberately not at index 5, so the lookup has to match the
        // Channel field and cannot rely on the position.
        rows[3] = c.row;
        // The table is used as it stands, without QXMPSetSingleSKUParameters, so limits here are
        // already in register units: 25 is expected back as 25, not 50.
        rig->Chip.EepromSettings.Limits.SkuTableE1A4 = rows;
        rig->Chip.EepromSettings.BasePowerE1A4 = 32;
        rig->Radio.CurrentBandwidth = c.bandwidth;
        EXPECT_EQ(c.minimum, GetMinSkuPowerOfChannel(rig.Ad(), 6));
    }
    AsicRig rig("E1A4");
    rig->Chip.EepromSettings.BasePowerE1A4 = 32;
    // Without a table, as with a missing channel, the result is the target power itself.
    EXPECT_EQ(32, GetMinSkuPowerOfChannel(rig.Ad(), 6)) << "no table";
}

// y = target + ((offset + delta x 4096 + 2048) >> 12); the limit is the smaller.
TEST(SingleSkuE1A4, ClassLimitBoundedByTheTargetAndCorrections) {
    struct Case {
        UCHAR rateClass, bandwidth;
        uint32_t r121c, r1220;
        CHAR delta;
        UCHAR expected;
    };
    // Bandwidth 2 matches neither HT20 nor HT40, which takes the table limit out of the HT cases
    // and leaves only the target and y. The shift rounds down for negative sums too: (-12288 +
    // 2048) / 4096 is -2.5 and becomes -3.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 20},            // CCK limit 20
        {2, 0, 0, 0, 0, 18},            // OFDM limit 18
        {6, 0, 0, 0, 0, 24},            // HT20
        {6, 1, 0, 0, 0, 16},            // HT40
        {6, 2, 0, 0, 0, 32},            // other bandwidth: the target
        {14, 2, 0, 0x1, 0, 32},         // y = 32 + (8847 + 2048) >> 12 = 34: the target stays
        {14, 2, 0, 0x2, 0, 31},         // (-5734 + 2048) >> 12 = -1
        {9, 2, 0, 0, -3, 29},           // (-12288 + 2048) >> 12 = -3
        {0, 0, 0x2, 0, -15, 16},        // y = 32 + ((-5734 - 61440 + 2048) >> 12) = 32 - 16 below the limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "class " << int(c.rateClass) << " bw " << int(c.bandwidth));
        AsicRig rig("E1A4");
        SkuRecordE1A4 rows[SKU_RECORDS_E1A4] = {};
        rows[5] = Row(6, 20, 18, 24, 16);
        rig->Chip.EepromSettings.Limits.SkuTableE1A4 = rows;
        rig->Chip.EepromSettings.BasePowerE1A4 = 32;
        rig.Device().WriteMac32(0x121C, c.r121c);
        rig.Device().WriteMac32(0x1220, c.r1220);
        // GetSkuPower is checked against the decoded offsets, so each case's codes must be read in
        // before the call.
        ReadTxPowerRegisters(rig.Ad());
        // Only the class under test gets a delta; the other 17 stay untouched and cannot account
        // for the result.
        rig->TxPower.RatePowerDeltaE1A4[c.rateClass] = c.delta;
        EXPECT_EQ(c.expected, GetSkuPower(rig.Ad(), c.rateClass, 6, c.bandwidth));
    }
}

// Raw limits CCK 11, OFDM 9, HT20 10, HT40 8 (doubled 22, 18, 20, 16), target 32, no codes or
// deltas, BBP 4 bit 5 clear and BBP 178 0xFF (class 0: +0x333), 40 MHz deltas +2 / -1.
TEST(SingleSkuE1A4, ChannelSwitchWritesTheWorkedRegisters) {
    struct Case {
        UCHAR bandwidth;
        uint32_t words[5];
        uint32_t words40x2[5];
        uint32_t r13d4, r13dc;
    };
    // Each field is the doubled class limit minus the channel minimum, minus 1. At 20 MHz OFDM
    // gives 18 - 18 - 1 = -1, stored as 0x3F. The second group of words is the same fields plus
    // the 40 MHz delta of 2, modulo 64, so 0x3F becomes 0x01.
    const Case cases[] = {
        // minimum 18: class 0 (22 x 4096 - 18 x 4096 - 0x333) >> 12 - 1 = 2; class 1 3; OFDM -1; HT 1
        {0, {0x3F3F0302, 0x01013F3F, 0x01010101, 0x01010101, 0x00000101},
         {0x01010504, 0x03030101, 0x03030303, 0x03030303, 0x00000303}, 0x0001003F, 0x01},
        // minimum 16: class 0 4, class 1 5, OFDM 1, HT -1
        {1, {0x01010504, 0x3F3F0101, 0x3F3F3F3F, 0x3F3F3F3F, 0x00003F3F},
         {0x03030706, 0x01010303, 0x01010101, 0x01010101, 0x00000101}, 0x003F0001, 0x3F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.bandwidth));
        AsicRig rig("E1A4");
        SkuRecordE1A4 rows[SKU_RECORDS_E1A4];
        FillRows(rows, Row(0, 11, 9, 10, 8));
        Activate(rig, rows);
        rig->Chip.EepromSettings.BasePowerE1A4 = 32;
        rig->NewGen.E1A4Bw40Delta2G = 2;
        rig->NewGen.E1A4Bw40Delta5G = -1;
        rig->Radio.CurrentBandwidth = c.bandwidth;
        // Clears bit 5 of BBP 4, which selects the class 0 correction of 0x333 together with a
        // nonzero BBP 178. That fraction of a step lowers class 0 by one against class 1, because
        // the shift rounds down.
        rig.BbpRegisters()->SetRegister(4, 0x00);
        rig.Device().WriteMac32(0x121C, 0);
        rig.Device().WriteMac32(0x1220, 0);
        // Starting from all ones shows that the switch writes the whole word: the expected values
        // have zero bits that a partial update would leave set.
        rig.Device().WriteMac32(0x13D4, 0xFFFFFFFF);
        // Doubles the raw limits before the switch uses them; otherwise the minimum at 20 MHz
        // would be 9 instead of 18.
        QXMPSetSingleSKUParameters(rig.Ad());
        SwitchChannelE1A4(rig.Ad(), 6, 0);
        const ChipEepromSettings& ee = rig->Chip.EepromSettings;
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(c.words[i], rig.Device().ReadMac32(uint16_t(0x1314 + 4 * i)));
            EXPECT_EQ(c.words[i], ee.TxPwrPerRate[TX_PWR_20M_24G][i]);
            EXPECT_EQ(c.words[i], ee.TxPwrPerRate[TX_PWR_20M_5G][i]);
            EXPECT_EQ(c.words40x2[i], ee.TxPwrPerRate[TX_PWR_40M_24G][i]);
            uint32_t minusOne = 0;
            // Applies the delta of -1 to each six-bit field separately, so no borrow reaches the
            // next byte: 0x01 becomes 0x00 and 0x3F becomes 0x3E. The last word has only two
            // fields, and its upper half must stay 0.
            for (int b = 0; b < (i < 4 ? 4 : 2); ++b) minusOne |= ((((c.words[i] >> (8 * b)) & 0x3F) - 1) & 0x3F) << (8 * b);
            EXPECT_EQ(minusOne, ee.TxPwrPerRate[TX_PWR_40M_5G][i]);
        }
        // The low byte repeats class 5 (byte 1 of 0x1318) and bits 16-23 repeat class 9 (byte 1 of
        // 0x131C). 0x13DC repeats class 17 from 0x1324.
        EXPECT_EQ(c.r13d4, rig.Device().ReadMac32(0x13D4));
        EXPECT_EQ(c.r13dc, rig.Device().ReadMac32(0x13DC));
    }
}

// Every channel and both bandwidths of the built-in tables and of a loaded table (the file's
// limits in its copy): the power of each class, minimum + field plus its corrections, stays
// within the file's limit (half steps: twice the whole-decibel limit) and the target bound.
TEST(SingleSkuE1A4, TotalsStayWithinTheLimitsOnEveryChannel) {
    SkuRecordE1A4 loaded[SKU_RECORDS_E1A4];
    for (UCHAR i = 0; i < SKU_RECORDS_E1A4; ++i) {
        // The different moduli make the limits of the rate groups vary against each other from
        // channel to channel.
        loaded[i] = Row(UCHAR(i + 1), UCHAR(8 + i % 5), UCHAR(6 + i % 7), UCHAR(5 + i % 4), UCHAR(3 + i % 6));
        loaded[i].Ofdm[7] = UCHAR(4 + i % 3);
        // MCS 13, like OFDM rate 7 above, is the second rate of its pair and no class limit reads
        // it. It counts only through the channel minimum, which it holds at 2 x 2 = 4 for this
        // table on every channel.
        loaded[i].Ht20M[13] = 2;
    }
    struct Source {
        const char* name;
        const SkuRecordE1A4* rows;
    };
    const Source sources[] = {{"FCC", SKU_TABLE_E1A4_FCC.Record}, {"CE", SKU_TABLE_E1A4_CE.Record}, {"file", loaded}};
    const uint32_t r121c = 0x00A5C6E4, r1220 = 0x1B2D4E71;
    for (const Source& s : sources) {
        for (UCHAR bandwidth : {0, 1}) {
            AsicRig rig("E1A4");
            ChipEepromSettings& ee = rig->Chip.EepromSettings;
            std::memcpy(ee.LimitCopies.ExtSkuTabE1A4, s.rows, sizeof(ee.LimitCopies.ExtSkuTabE1A4));
            // All three sources go through the loaded-table copy, so s.rows keeps the raw limits
            // from which the expected values are computed.
            ee.Limits.SkuTableE1A4 = ee.LimitCopies.ExtSkuTabE1A4;
            rig->TxPower.Cfg.TxPowerLimitMode = 2;
            ee.BasePowerE1A4 = 32;
            rig.Device().WriteMac32(0x121C, r121c);
            rig.Device().WriteMac32(0x1220, r1220);
            const CHAR deltas[18] = {0, -1, 2, 0, 1, 0, -2, 3, 0, 0, 1, -1, 0, 2, 0, 0, -3, 1};
            std::copy(deltas, deltas + 18, rig->TxPower.RatePowerDeltaE1A4);
            rig->Radio.CurrentBandwidth = bandwidth;
            // Doubles the copy once for all 14 channels; the switches in the loop work on the
            // doubled limits.
            QXMPSetSingleSKUParameters(rig.Ad());
            for (UCHAR channel = 1; channel <= 14; ++channel) {
                SCOPED_TRACE(testing::Message() << s.name << " bw " << int(bandwidth) << " channel " << int(channel));
                SwitchChannelE1A4(rig.Ad(), channel, 0);
                const SkuRecordE1A4& raw = s.rows[channel - 1];
                // Recomputes the channel minimum from the raw rows, starting at the target of 32.
                // Saturation at 255 needs no handling here, since any value that large is above
                // the target anyway.
                int minimum = 32;
                for (UCHAR v : raw.Cck) minimum = std::min(minimum, 2 * v);
                for (UCHAR v : raw.Ofdm) minimum = std::min(minimum, 2 * v);
                for (UCHAR v : raw.Ht20M) minimum = std::min(minimum, 2 * v);
                for (UCHAR v : raw.Ht40M) {
                    // At 20 MHz this leaves on the first byte, so HT40 limits play no part. At 40
                    // MHz the first 0 ends the scan, as in the ChannelMinimum test.
                    if (bandwidth != 1 || v == 0) break;
                    minimum = std::min(minimum, 2 * v);
                }
                const uint8_t r4 = rig.BbpRegisters()->Register(4), r178 = rig.BbpRegisters()->Register(178);
                // The extra class 0 correction in 1/4096 steps, so 0x6000 is 6 whole steps and
                // 0x333 about 0.2. It depends on the BBP state, which is why both registers are
                // read after the switch.
                const int cck = (r4 & 0x20) ? (r178 == 0 ? 0x2666 : 0x4666) : (r178 == 0 ? 0x6000 : 0x333);
                for (int k = 0; k < 18; ++k) {
                    // Everything is scaled by 4096 so that the fractional corrections add up
                    // exactly, without the rounding the driver's fields went through.
                    const int total = 4096 * (minimum + Field(rig, k)) + (k == 0 ? cck : 0) + CodeOffset(r121c, r1220, k);
                    EXPECT_LE(total, 4096 * 2 * RawLimit(raw, k, bandwidth)) << "class " << k;
                    // This is y before its shift, scaled by 4096. The shift rounds down, so 4096
                    // times y can never exceed this sum.
                    const int bound = 4096 * 32 + CodeOffset(r121c, r1220, k) + 4096 * deltas[k] + 2048;
                    EXPECT_LE(total, bound) << "class " << k;
                }
                // 18 classes fill four words and the lower half of this one, leaving no class for
                // the upper half.
                EXPECT_EQ(0u, rig.Device().ReadMac32(0x1324) >> 16);
                const uint32_t r1318 = rig.Device().ReadMac32(0x1318), r131c = rig.Device().ReadMac32(0x131C);
                EXPECT_EQ(((r1318 >> 8) & 0xFF) | ((r131c >> 8) & 0xFF) << 16, rig.Device().ReadMac32(0x13D4));
                EXPECT_EQ((rig.Device().ReadMac32(0x1324) >> 8) & 0xFF, rig.Device().ReadMac32(0x13DC));
            }
        }
    }
}

TEST(SingleSkuE1A4, ASecondInitialiseGivesIdenticalRegisters) {
    for (UCHAR region : {0, 1}) {
        SCOPED_TRACE(int(region));
        // One adapter serves both runs of a region, so the second initialise meets whatever the
        // first left behind. A new region starts with a fresh adapter.
        auto ad = chip_eeprom_test::AdapterWith("E1A4", chip_eeprom_test::BoardImage("E1A4"));
        QXMPAdapter* pAd = ad->get();
        std::vector<uint32_t> first;
        for (int run = 0; run < 2; ++run) {
            // Mode and region are set again before each run, so both initialises start from the
            // same inputs even if the read changes either field.
            pAd->TxPower.Cfg.TxPowerLimitMode = 2;
            pAd->Sta.Cfg.CountryRegion = region;
            NICReadEEPROMParameters(pAd);
            // Confirms that the read kept the limit mode. Otherwise the two runs could agree
            // without having used the limits at all.
            ASSERT_EQ(2, pAd->TxPower.Cfg.TxPowerLimitMode);
            std::vector<uint32_t> registers;
            for (UCHAR channel = 1; channel <= 14; ++channel) {
                SwitchChannelE1A4(pAd, channel, 0);
                // Besides the five per-rate words and their two mirrors, 0x13B4 is compared as
                // well, for each of the 14 channels.
                for (uint16_t reg : {0x1314, 0x1318, 0x131C, 0x1320, 0x1324, 0x13D4, 0x13DC, 0x13B4})
                    registers.push_back((*ad).device().ReadMac32(reg));
            }
            if (run == 0) first = registers;
            else EXPECT_EQ(first, registers);
        }
    }
}
