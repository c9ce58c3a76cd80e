// C8F1: the driver's own switch (baseband, synthesiser, coded chain powers, path counts,
// fixed per-band values, sub-band registers), the firmware's switch (the 32-byte parameter
// block and mailbox command 0x68), and the closing RF steps both ways end with.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "driver/usb/mailbox.h"
#include "tests/support/rf_family_support.h"

using namespace rf_family_test;

namespace {

// Expected values built from P show which bits a step keeps: (P & 0xFC) | 0x01 replaces bits 0-1
// and leaves the rest as they were.
constexpr uint8_t P = RF_PRESET;
constexpr uint8_t B = BBP_PRESET;
constexpr uint8_t R50_PRESET = 0xFF;   // bit 5 set: the switch clears it
constexpr uint8_t FILTER_BW20 = 0x1F;
// Byte 15 of the firmware block carries the low five bits of the filter result in use, so 0x2F
// appears there as 0x0F while 0x1F stays whole.
constexpr uint8_t FILTER_BW40 = 0x2F;
// These two saved values are expected in BBP 25 and 26 on 2.4 GHz only; 5 GHz uses the fixed pair
// 0x09 and 0xFF.
constexpr uint8_t BBP25_2G = 0x2C;
constexpr uint8_t BBP26_2G = 0x3D;
// On 2.4 GHz the first three powers go out unchanged. On 5 GHz bits 3-4 move up one place, bits
// 0-2 stay and bit 6 is set: 0x1A gives 0x40 | 0x30 | 0x02 = 0x72. The low nibbles of 0x13 and
// 0x24 make up BBP 109, 0x43; with one transmit path its high nibble is 0, giving 0x03.
const ChannelListPowers POWERS = {0x1A, 0x0B, 0x15, {0x13, 0x24, 0x35}};

// `firmware` chooses the path under test: 0 for the driver's switch, 1 for the parameter block. RF
// IC type 13 is needed for either, as other types get the closing steps alone.
void Prepare(RfFamilyRig& rig, uint16_t antenna, uint8_t firmware) {
    rig->Chip.EepromSettings.AntennaWord = antenna;
    rig->Chip.EepromSettings.RfIcType = 13;
    rig->Chip.Fw.C8F1FwMode = firmware;
    rig->Chip.Asic.FilterCalResult[FILTER_CAL_BW20] = FILTER_BW20;
    rig->Chip.Asic.FilterCalResult[FILTER_CAL_BW40] = FILTER_BW40;
    rig->Chip.Asic.SavedBbpR25 = BBP25_2G;
    rig->Chip.Asic.SavedBbpR26 = BBP26_2G;
    rig.SetRfRegister(50, R50_PRESET);
}

// R6 loses bit 6 and gains bit 7. R3 only gains bit 7, so its result depends on what it held: the
// preset P, or the value the driver's switch has just written.
std::vector<Write> ClosingSteps(uint8_t r3Before) {
    return {Rf(6, uint8_t((P & 0x3F) | 0x80)), Rf(3, uint8_t(r3Before | 0x80))};
}

}  // namespace

TEST(ChannelRfC8f1, DriverSwitchWritesTheSequenceOfTheBand) {
    struct Case {
        uint8_t channel;
        uint16_t antenna;        // transmit paths bits 4-7, receive 0-3
        uint8_t bbp109;
        int bbp110;              // -1: not written (fewer than three transmit paths)
        // Chain order differs from register order: p0 goes to R53, p1 to R55 and p2 to R54.
        uint8_t p0, p1, p2;      // coded powers
        uint8_t r1;
        // These change by sub-band, and the rows sit on the edges: 36 to 64, 100 to 128, and 132
        // to 165.
        uint8_t r39, r45;
    };
    // clang-format off
    const Case cases[] = {
        //ch  antenna  R109  R110  P0    P1    P2    R1    R39   R45
        {1,   0x0D33, 0x43, 0x55, 0x1A, 0x0B, 0x15, 0xFF, 0x23, 0xBB},
        {14,  0x0D12, 0x03, -1,   0x1A, 0x0B, 0x15, 0x1F, 0x23, 0xBB},
        {36,  0x0D22, 0x43, -1,   0x72, 0x53, 0x65, 0x3F, 0x36, 0xEB},
        {64,  0x0D31, 0x43, 0x55, 0x72, 0x53, 0x65, 0xAF, 0x36, 0xEB},
        {100, 0x0D21, 0x43, -1,   0x72, 0x53, 0x65, 0x2F, 0x32, 0xB3},
        {128, 0x0D13, 0x03, -1,   0x72, 0x53, 0x65, 0x5F, 0x32, 0xB3},
        {132, 0x0D23, 0x43, -1,   0x72, 0x53, 0x65, 0x7F, 0x30, 0x9B},
        {165, 0x0D32, 0x43, 0x55, 0x72, 0x53, 0x65, 0xBF, 0x30, 0x9B},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << int(c.channel) << " antenna 0x" << std::hex << c.antenna);
        RfFamilyRig rig("C8F1");
        Prepare(rig, c.antenna, 0);
        ProgramChannelC8F1(rig.Ad(), c.channel, 0, POWERS);

        const bool band5 = c.channel > 14;
        std::vector<Write> bbp = {Bbp(109, c.bbp109)};
        if (c.bbp110 >= 0) bbp.push_back(Bbp(110, uint8_t(c.bbp110)));
        bbp.push_back(Bbp(25, band5 ? 0x09 : BBP25_2G));
        bbp.push_back(Bbp(26, band5 ? 0xFF : BBP26_2G));
        EXPECT_EQ(bbp, rig.BbpWrites());

        const RfFreqEntry& row = RowOf(RfFreqTableC8F1, RF_FREQ_TABLE_C8F1_ROWS, c.channel);
        // R11 is written twice. The first write puts the low two bits of K in bits 0-1; the second
        // starts from that result, clears bits 2, 3 and 6 and sets the band's value, so swapping
        // them would change both expected values.
        const uint8_t r11 = uint8_t((P & 0xFC) | (row.K & 0x03));
        const uint8_t r30 = P & 0xF9;   // 20 MHz code
        // R51 is built up in three writes, each starting from the last: bits 0-1, then bits 2-4,
        // then bits 5-7.
        const uint8_t r51a = (P & 0xFC) | 0x01;
        const uint8_t r51b = uint8_t((r51a & 0xE3) | (band5 ? 0x10 : 0x14));
        // Both values already have bit 7 set, so the closing step writes R3 a second time with the
        // same value.
        const uint8_t r3 = band5 ? 0xBE : 0x80;
        std::vector<Write> rf = {
            Rf(8, uint8_t(row.D)), Rf(9, uint8_t(row.R & 0x0F)), Rf(11, r11),
            Rf(11, uint8_t((r11 & 0xB3) | (band5 ? 0x48 : 0x44))),
            Rf(53, c.p0), Rf(55, c.p1), Rf(54, c.p2), Rf(1, c.r1), Rf(30, r30),
            Rf(36, band5 ? uint8_t(P & 0x7F) : uint8_t(P | 0x80)),
            Rf(34, band5 ? 0x20 : 0x3C), Rf(12, band5 ? 0x12 : 0x1A), Rf(30, uint8_t((r30 & 0xE7) | 0x10)),
            Rf(13, band5 ? 0x12 : 0x23), Rf(51, r51a), Rf(51, r51b),
            Rf(51, uint8_t((r51b & 0x1F) | (band5 ? 0x40 : 0x60))),
            Rf(49, uint8_t((P & 0xE3) | (band5 ? 0x08 : 0x0C))), Rf(50, uint8_t(R50_PRESET & 0xDF)),
            Rf(57, uint8_t((P & 0x03) | (band5 ? 0x3C : 0x6C))), Rf(44, band5 ? 0x9B : 0x93),
            Rf(52, band5 ? 0x05 : 0x45), Rf(3, r3), Rf(39, c.r39), Rf(45, c.r45),
        };
        for (const Write& w : ClosingSteps(r3)) rf.push_back(w);
        EXPECT_EQ(rf, rig.RfWrites());
        EXPECT_EQ(c.channel, rig->Radio.TunedChannel.Read());
        EXPECT_TRUE(rig.Asic().Writes().MacValues(0x7050).empty()) << "no parameter block";
    }
}

// R1 from the path counts, written whole; a count outside 1-3 adds nothing on its side.
TEST(ChannelRfC8f1, R1FollowsThePathCounts) {
    // The value is 0x03 plus a part for each side: 0x08, 0x28 or 0xA8 for one to three transmit
    // paths, and 0x04, 0x14 or 0x54 for receive. 2T3R gives 0x03 | 0x28 | 0x54 = 0x7F; 0T2R has
    // only the receive part, 0x17.
    struct Case {
        uint8_t tx, rx, r1;
    };
    // clang-format off
    const Case cases[] = {
        {1, 1, 0x0F}, {1, 2, 0x1F}, {1, 3, 0x5F},
        {2, 1, 0x2F}, {2, 2, 0x3F}, {2, 3, 0x7F},
        {3, 1, 0xAF}, {3, 2, 0xBF}, {3, 3, 0xFF},
        {0, 2, 0x17}, {4, 1, 0x07}, {2, 0, 0x2B}, {0, 0, 0x03},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.tx) << "T" << int(c.rx) << "R");
        RfFamilyRig rig("C8F1");
        Prepare(rig, uint16_t(0x0D00 | c.tx << 4 | c.rx), 0);
        ProgramChannelC8F1(rig.Ad(), 6, 0, POWERS);
        const auto r1 = OnlyRegisters(rig.RfWrites(), {1});
        // Exactly one write is allowed, so R1 may not be assembled in steps.
        ASSERT_EQ(1u, r1.size());
        EXPECT_EQ(c.r1, r1[0].value);
    }
}

TEST(ChannelRfC8f1, FirmwareSwitchFillsTheParameterBlock) {
    struct Case {
        const char* what;
        uint8_t channel;
        uint8_t bandwidth;
        uint16_t antenna;
        // The LNA gain comes from the channel tuned before the switch, not the new one. Bytes
        // 18-20 are 55 minus that gain: 55 + 6 = 61 after channel 40. Byte 29 fits 28 + 2 x gain
        // after 2.4 GHz and 34 + gain x 5 / 3 after 5 GHz, truncated toward zero: -7 gives 34 - 11
        // = 23.
        uint8_t tunedBefore;
        uint16_t nicConfig1;
        uint32_t chipMode;
        std::array<uint8_t, 32> expectedExceptWords;   // bytes 4-7 (D, R, K) checked against the table
    };
    // Band LNA gains: 2.4 GHz 5, up to 64 -6, up to 128 8, above -7.
    // clang-format off
    const Case cases[] = {
        {"2.4 GHz, 40 MHz, three paths, gain of channel 40", 6, 1, 0x0D32, 40, 0x0004, 0,
         {6, 1, 3, 2, 0, 0, 0, 0, 0, 0x23, 0xBB, 0x1A, 0x15, 0x0B, 1, 0x0F, BBP25_2G, BBP26_2G, 61, 61, 61,
          0, 0x46, 0x98, 0x62, 0x8A, 0x43, 0x35, 0, 24, 0, 0}},
        {"2.4 GHz, 20 MHz, one path, first switch", 11, 0, 0x0D11, 0, 0x0000, 0,
         {11, 0, 1, 1, 0, 0, 0, 0, 0, 0x23, 0xBB, 0x1A, 0x15, 0x0B, 0, 0x1F, BBP25_2G, BBP26_2G, 50, 50, 50,
          0, 0x50, 0x98, 0x62, 0x8A, 0x03, 0, 0, 38, 0, 0}},
        {"5 GHz, chip mode 1, two paths, gain of channel 6", 149, 0, 0x0D22, 6, 0x0004, 1,
         {149, 0, 2, 2, 0, 0, 0, 0, 0, 0x30, 0x9B, 0x72, 0x65, 0x53, 0, 0x1F, 0x09, 0xFF, 50, 50, 50,
          0, 0, 0x98, 0x62, 0x9A, 0x43, 0, 0, 38, 0, 0}},
        {"5 GHz, chip mode 0, gain of channel 132 (odd negative)", 100, 1, 0x0D33, 132, 0x0000, 0,
         {100, 1, 3, 3, 0, 0, 0, 0, 0, 0x32, 0xB3, 0x72, 0x65, 0x53, 1, 0x0F, 0x09, 0xFF, 62, 62, 62,
          0, 0, 0x98, 0x82, 0x9A, 0x43, 0x35, 0, 23, 0, 0}},
        {"5 GHz, gain of channel 120", 64, 0, 0x0D23, 120, 0x0000, 0,
         {64, 0, 2, 3, 0, 0, 0, 0, 0, 0x36, 0xEB, 0x72, 0x65, 0x53, 0, 0x1F, 0x09, 0xFF, 47, 47, 47,
          0, 0, 0x98, 0x82, 0x9A, 0x43, 0, 0, 47, 0, 0}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RfFamilyRig rig("C8F1");
        Prepare(rig, c.antenna, 1);
        // The gains are signed but stored as bytes, so -6 is held as 0xFA and has to be read back
        // with its sign.
        const uint8_t gains[4] = {5, uint8_t(-6), 8, uint8_t(-7)};
        std::copy(std::begin(gains), std::end(gains), rig->Chip.EepromSettings.LnaGain);
        rig->Chip.EepromSettings.NicConfig1Clean = c.nicConfig1;
        rig->Radio.Cfg.ChipModeCfg = c.chipMode;
        rig->Radio.CurrentBandwidth = c.bandwidth;
        rig->Radio.TunedChannel.Write(c.tunedBefore);
        rig->Chip.EepromSettings.FreqOffset = 0x20;
        rig.SetRfRegister(17, 0x13);
        ProgramChannelC8F1(rig.Ad(), c.channel, 0, POWERS);

        std::vector<uint8_t> expected(c.expectedExceptWords.begin(), c.expectedExceptWords.end());
        const RfFreqEntry& row = RowOf(RfFreqTableC8F1, RF_FREQ_TABLE_C8F1_ROWS, c.channel);
        // The table's D fills two bytes, low byte first, and R is cut to its low four bits, as in
        // the driver's own R9 write.
        expected[4] = uint8_t(row.D);
        expected[5] = uint8_t(row.D >> 8);
        expected[6] = uint8_t(row.R & 0x0F);
        expected[7] = uint8_t(row.K);
        EXPECT_EQ(expected, rig.MacBytes(0x7050, 32));

        // The block, then command 0x68, then the trim; the RF sees only the closing steps.
        const auto commands = rig.Asic().Mailbox()->Commands();
        // Also guards the indexing below, and makes sure the search for the command write has
        // something to find.
        ASSERT_EQ(2u, commands.size());
        EXPECT_EQ(MCU_MB_CHANNEL_SWITCH, commands[0].command);
        EXPECT_EQ(MCU_TOKEN_ANY, commands[0].token);
        EXPECT_EQ(MCU_MB_FREQ_OFFSET, commands[1].command);
        const auto all = rig.Asic().Writes().All();
        // 0x706C is the last word of the 32 bytes from 0x7050. If that write is absent the search
        // returns the end and the comparison below fails.
        const auto block = std::find(all.begin(), all.end(), Mac(0x706C, rig.Device().ReadMac32(0x706C)));
        const auto command = std::find(all.begin(), all.end(), Mac(0x0404, MCU_MB_CHANNEL_SWITCH));
        EXPECT_TRUE(block < command) << "the block is in place before the command";
        EXPECT_EQ(ClosingSteps(P), rig.RfWrites());
        EXPECT_TRUE(rig.BbpWrites().empty());
        EXPECT_EQ(c.channel, rig->Radio.TunedChannel.Read());
    }
}

// Another RF IC or a channel outside the table: only the closing steps, TunedChannel kept.
TEST(ChannelRfC8f1, ClosingStepsAloneWhenNothingIsProgrammed) {
    struct Case {
        const char* what;
        uint8_t rfIc;
        uint8_t firmware;
        uint8_t channel;
    };
    const Case cases[] = {
        {"RF IC 9, driver", 9, 0, 6}, {"RF IC 0, firmware", 0, 1, 36},
        {"channel 15, driver", 13, 0, 15}, {"channel 184, firmware", 13, 1, 184},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RfFamilyRig rig("C8F1");
        Prepare(rig, 0x0D22, c.firmware);
        rig->Chip.EepromSettings.RfIcType = c.rfIc;
        // A channel different from those requested, so that a wrong update of TunedChannel would
        // show.
        rig->Radio.TunedChannel.Write(44);
        ProgramChannelC8F1(rig.Ad(), c.channel, 0, POWERS);
        EXPECT_EQ(ClosingSteps(P), rig.RfWrites());
        EXPECT_TRUE(rig.BbpWrites().empty());
        EXPECT_TRUE(rig.Asic().Mailbox()->Commands().empty());
        EXPECT_EQ(44, rig->Radio.TunedChannel.Read());
    }
}

TEST(ChannelRfC8f1, NothingOnOtherChips) {
    for (const char* model : {"D4B8", "D6BC", "C8D3"}) {
        SCOPED_TRACE(model);
        RfFamilyRig rig(model);
        // With the RF IC type that C8F1 accepts and a channel in the table, the chip model is what
        // stops the switch. Not even the closing steps are written.
        rig->Chip.EepromSettings.RfIcType = 13;
        ProgramChannelC8F1(rig.Ad(), 6, 0, POWERS);
        EXPECT_TRUE(rig.Asic().Writes().All().empty());
    }
}
