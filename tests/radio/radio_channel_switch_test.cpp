// The channel switch of the older chips: the entry's guards, the RF family sequences (C5xx,
// C8D3, serial words) with their chain powers, filter codes and trims, the tail (channel-14
// filter, band switch, initial gain, switch flag, beacon cache), and a sweep in which the
// device's own synthesiser decoding must land on every channel.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/mlme/mlme_block.h"
#include "driver/newgen/baseband_ctrl.h"
#include "driver/radio/channel_switch.h"
#include "sim/device/radio_tuning.h"
#include "tests/support/chip_asic_support.h"
#include "tests/support/usb_bulk_support.h"

using namespace asic_test;
using bulk_test::TraceCapture;

namespace {

constexpr uint32_t kTraceAll = 0xFFFFFFFF;
constexpr uint32_t kTraceVerbose = TRACE_LEVEL_VERBOSE;

void SetPowers(AsicRig& rig, UCHAR channel, CHAR p0, CHAR p1) {
    for (ChannelPowerEntry& e : rig->Chip.EepromSettings.ChannelList) e = {};
    rig->Chip.EepromSettings.ChannelList[0] = {channel, 0, p0, p1, 0, 0, 0, 0};
}

// The board as its EEPROM image describes it: RF IC and path counts.
void UseBoardRf(AsicRig& rig) {
    const qx::sim::ConfigImage image = qx::sim::BuildBoardImage(rig.Model());
    const uint16_t antenna = qx::sim::ImageWord(image, 0x34);
    rig->Chip.EepromSettings.AntennaWord = antenna;
    rig->Chip.EepromSettings.RfIcType = static_cast<UCHAR>((antenna >> 8) & 0x0F);
}

std::vector<Write> RfWrites(AsicRig& rig) { return rig.Writes().Of(Kind::RF); }
std::vector<Write> BbpWrites(AsicRig& rig) { return rig.Writes().Of(Kind::BBP); }
std::vector<Write> R66Writes(AsicRig& rig) {
    std::vector<Write> out;
    for (const Write& w : BbpWrites(rig))
        if (w.reg == 66) out.push_back(w);
    return out;
}

size_t TrimCommands(AsicRig& rig) {
    const std::vector<qx::sim::MailboxCommandRecord> all = rig.Mailbox()->Commands();
    return std::count_if(all.begin(), all.end(), [](const auto& m) { return m.command == 0x74; });
}

qx::sim::SimTuning Tuning(AsicRig& rig) { return qx::sim::SimRadioTuning::Of(rig.Device()).Current(); }

}  // namespace

// ---- The entry's guards ----

TEST(RadioChannelSwitch, RadioOffTouchesNothingOnAnyChip) {
    for (const char* chip : {"C5A1", "C8D3", "C3D1", "E1B3", "E1A4", "E1F6"}) {
        SCOPED_TRACE(chip);
        AsicRig rig(chip);
        UseBoardRf(rig);
        QXMPSetFlag(rig.Ad(), ADAPTER_FLAG_RADIO_OFF);
        const auto mailbox = rig.Mailbox() ? rig.Mailbox()->Commands().size() : 0;
        AsicSwitchChannel(rig.Ad(), 6, 0);
        EXPECT_TRUE(rig.Writes().All().empty());
        EXPECT_EQ(mailbox, rig.Mailbox() ? rig.Mailbox()->Commands().size() : 0);
        EXPECT_EQ(0, rig->Radio.TunedChannel.Read());
    }
}

TEST(RadioChannelSwitch, TheTunedChannelIsNotProgrammedAgain) {
    for (const char* chip : {"C5A1", "C6B8", "C8D3", "C3D1", "C5A9"}) {
        SCOPED_TRACE(chip);
        AsicRig rig(chip);
        UseBoardRf(rig);
        AsicSwitchChannel(rig.Ad(), 6, 0);
        ASSERT_EQ(6, rig->Radio.TunedChannel.Read());
        rig.Writes().Clear();
        AsicSwitchChannel(rig.Ad(), 6, 0);
        EXPECT_TRUE(rig.Writes().All().empty());
        EXPECT_EQ(0, rig->Radio.ChannelSwitchInProgress.Read());
    }
}

// ---- C5xx RF ----

// Channel 6 on the 2.4 GHz RF: synthesiser words D 38, R 1, K 1 (2437 MHz = 64 x 38 + 4 + 1).
TEST(RadioChannelSwitch, C5xxSequence) {
    struct Case {
        const char* chip;
        UCHAR channel;
        UCHAR d, r, k;
        UCHAR channel14Restrict;
        UCHAR bandwidth;
        UCHAR scanning;
        std::vector<Write> rf;  // every RF write of the switch, in order
    };
    // Registers before the switch: R1 0xFF, R3 0xA5, R6 0x5E, R7 0x30, R12 0xFF, R13 0x40,
    // R23 0x80, R24 0xFF, R31 0x81. Board: one transmit, two receive paths; EEPROM trim 0x25;
    // filter codes 0x16 (20 MHz), 0x36 (40 MHz), R31 codes 0x0F / 0x2F; powers 0x0C, 0x0D.
    const Case cases[] = {
        {"C5A1", 6, 38, 1, 1, 0, 0, 0,
         {Rf(2, 38), Rf(3, 0xA1), Rf(6, 0x5D), Rf(12, 0xEC), Rf(13, 0x4D), Rf(1, 0xE3), Rf(23, 0xA5), Rf(24, 0xD6),
          Rf(31, 0x96), Rf(7, 0x31)}},
        // 40 MHz outside a scan: the 40 MHz filter code
        {"C5A1", 6, 38, 1, 1, 0, 1, 0,
         {Rf(2, 38), Rf(3, 0xA1), Rf(6, 0x5D), Rf(12, 0xEC), Rf(13, 0x4D), Rf(1, 0xE3), Rf(23, 0xA5), Rf(24, 0xF6),
          Rf(31, 0xB6), Rf(7, 0x31)}},
        // scanning at 40 MHz: the 20 MHz code
        {"C5A1", 6, 38, 1, 1, 0, 1, 1,
         {Rf(2, 38), Rf(3, 0xA1), Rf(6, 0x5D), Rf(12, 0xEC), Rf(13, 0x4D), Rf(1, 0xE3), Rf(23, 0xA5), Rf(24, 0xD6),
          Rf(31, 0x96), Rf(7, 0x31)}},
        // C5A3 channel 14 (2484 MHz = 64 x 38 + 52): restricted filter, low four bits cleared
        {"C5A3", 14, 38, 13, 0, 1, 0, 0,
         {Rf(2, 38), Rf(3, 0xAD), Rf(6, 0x5C), Rf(12, 0xEC), Rf(13, 0x4D), Rf(1, 0xE3), Rf(23, 0xA5), Rf(24, 0xD0),
          Rf(31, 0x90), Rf(7, 0x31)}},
        // ... and unrestricted on C5A1
        {"C5A1", 14, 38, 13, 0, 1, 0, 0,
         {Rf(2, 38), Rf(3, 0xAD), Rf(6, 0x5C), Rf(12, 0xEC), Rf(13, 0x4D), Rf(1, 0xE3), Rf(23, 0xA5), Rf(24, 0xD6),
          Rf(31, 0x96), Rf(7, 0x31)}},
        // C6B8: R12 goes through the RF DAC (power 12: its row's R12 value 12 under bits 5-7),
        // the trim through the mailbox, R31 its own codes
        {"C6B8", 6, 38, 1, 1, 0, 0, 0,
         {Rf(2, 38), Rf(3, 0xA1), Rf(6, 0x5D), Rf(12, 0xEC), Rf(13, 0x4D), Rf(1, 0xE3), Rf(24, 0xD6), Rf(31, 0x8F),
          Rf(7, 0x31)}},
        {"C6B8", 6, 38, 1, 1, 0, 1, 0,
         {Rf(2, 38), Rf(3, 0xA1), Rf(6, 0x5D), Rf(12, 0xEC), Rf(13, 0x4D), Rf(1, 0xE3), Rf(24, 0xF6), Rf(31, 0xAF),
          Rf(7, 0x31)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " channel " << int(c.channel) << " bw " << int(c.bandwidth)
                                        << " scanning " << int(c.scanning));
        AsicRig rig(c.chip);
        rig->Chip.EepromSettings.RfIcType = 6;
        rig->Chip.EepromSettings.AntennaWord = 0x0612;
        rig->Chip.EepromSettings.FreqOffset = 0x25;
        const UCHAR codes[4] = {0x16, 0x36, 0x0F, 0x2F};
        std::copy(codes, codes + 4, rig->Chip.Asic.FilterCalResult);
        rig->Radio.CurrentBandwidth = c.bandwidth;
        rig->Radio.Cfg.Channel14Restrict = c.channel14Restrict;
        SetPowers(rig, c.channel, 0x0C, 0x0D);
        const std::pair<UCHAR, UCHAR> before[] = {{1, 0xFF},  {3, 0xA5},  {6, 0x5E},  {7, 0x30}, {12, 0xFF},
                                                  {13, 0x40}, {23, 0x80}, {24, 0xFF}, {31, 0x81}};
        for (const auto& [reg, value] : before) rig.RfRegisters()->SetRegister(0, reg, value);
        rig.Writes().Clear();

        AsicSwitchChannel(rig.Ad(), c.channel, c.scanning);

        EXPECT_EQ(c.rf, RfWrites(rig));
        EXPECT_EQ(c.channel, rig->Radio.TunedChannel.Read());
        EXPECT_EQ(c.channel, Tuning(rig).centreChannel);
    }
}

TEST(RadioChannelSwitch, C5xxWithAnUnlistedChannelUsesDefaultPowers) {
    AsicRig rig("C5A1");
    rig->Chip.EepromSettings.RfIcType = 6;
    SetPowers(rig, 1, 0x0C, 0x0D);  // channel 6 is not listed
    rig.RfRegisters()->SetRegister(0, 12, 0xFF);
    rig.RfRegisters()->SetRegister(0, 13, 0xFF);
    AsicSwitchChannel(rig.Ad(), 6, 0);
    const std::vector<Write> rf = RfWrites(rig);
    EXPECT_NE(rf.end(), std::find(rf.begin(), rf.end(), Rf(12, 0xE0)));
    EXPECT_NE(rf.end(), std::find(rf.begin(), rf.end(), Rf(13, 0xE5)));
}

TEST(RadioChannelSwitch, AChannelOutsideTheFamilyTableProgramsNothingButTheTailRuns) {
    AsicRig rig("C5A1");
    rig->Chip.EepromSettings.RfIcType = 6;
    AsicSwitchChannel(rig.Ad(), 6, 0);
    rig.Writes().Clear();
    TraceCapture trace(kTraceAll, kTraceVerbose);
    AsicSwitchChannel(rig.Ad(), 36, 0);  // the 2.4 GHz RF has no channel 36
    EXPECT_TRUE(RfWrites(rig).empty());
    EXPECT_EQ(6, rig->Radio.TunedChannel.Read());
    EXPECT_EQ(6, Tuning(rig).centreChannel);
    // the band switch to 5 GHz still ran (with the gain of the channel still tuned)
    EXPECT_EQ((std::vector<uint32_t>{0x00050F05}), rig.Writes().MacValues(0x1328));
    // the initial gain of the channel still tuned: 2G + 28
    const CHAR g = static_cast<CHAR>(rig->Chip.EepromSettings.LnaGain[0]);
    EXPECT_EQ((std::vector<Write>{Bbp(66, static_cast<uint8_t>(2 * g + 28))}), R66Writes(rig));
}

// ---- C8D3 RF ----

TEST(RadioChannelSwitch, C8D3Sequence) {
    struct Case {
        UCHAR channel;
        std::vector<Write> bbp;  // the family's BBP writes (before the band switch's)
        std::vector<Write> rf;
        uint32_t mac228;
    };
    // Before: R1 0xFF, R5 0xFF, R6 0xFF, R7 0xFF, R12 0x11, R13 0x22, R23 0x10; MAC 0x228 0xFFFFFFFF.
    // Board: two transmit, two receive paths; trim 0x10 (unchanged: no mailbox command);
    // filter code 0x16; R16 bits 5 (2.4 GHz) and 2 (5 GHz); saved BBP R25/R26 0x4A/0x4B;
    // powers 0x09 and 0x06. Synthesiser: 2437 MHz = 16 x (152 + 320/1024); 5180 MHz =
    // 2 x 16 x (161 + 896/1024); 5500 = 2 x 16 x (171 + 896/1024); 5745 = 2 x 16 x (179 + 544/1024).
    const Case cases[] = {
        {6,
         {Bbp(25, 0x4A), Bbp(26, 0x4B)},
         {Rf(2, 152),  Rf(3, 0x40),  Rf(6, 0xF9),  Rf(5, 0xF7),  Rf(12, 0x69), Rf(13, 0x66), Rf(1, 0xC3),
          Rf(24, 0x16), Rf(31, 0x16), Rf(7, 0xD8),  Rf(9, 0xC3),  Rf(10, 0xF1), Rf(11, 0xB9), Rf(15, 0x53),
          Rf(16, 0x4D), Rf(17, 0x23), Rf(19, 0x93), Rf(20, 0xB3), Rf(25, 0x15), Rf(26, 0x85), Rf(27, 0x00),
          Rf(29, 0x9B), Rf(7, 0xD9), Rf(8, 0x00), Rf(8, 0x80)},
         0xFFFF7FFF},
        {36,
         {Bbp(25, 0x09), Bbp(26, 0xFF)},
         {Rf(2, 161),  Rf(3, 0x80),  Rf(6, 0xF7),  Rf(5, 0xFB),  Rf(12, 0xF1), Rf(13, 0xEA), Rf(1, 0xC3),
          Rf(24, 0x16), Rf(31, 0x16), Rf(7, 0x37),  Rf(9, 0xC0),  Rf(10, 0xF1), Rf(11, 0x00), Rf(15, 0x43),
          Rf(16, 0x7A), Rf(17, 0x23), Rf(19, 0xB7), Rf(20, 0xF6), Rf(25, 0x3D), Rf(26, 0x87), Rf(27, 0x01),
          Rf(29, 0x9F), Rf(7, 0x37), Rf(8, 0x00), Rf(8, 0x80)},
         0xFFFF7F7F},
        {100,
         {Bbp(25, 0x09), Bbp(26, 0xFF)},
         {Rf(2, 171),  Rf(3, 0x80),  Rf(6, 0xF7),  Rf(5, 0xFB),  Rf(12, 0xF1), Rf(13, 0xEA), Rf(1, 0xC3),
          Rf(24, 0x16), Rf(31, 0x16), Rf(7, 0x37),  Rf(9, 0xC0),  Rf(10, 0xF1), Rf(11, 0x00), Rf(15, 0x43),
          Rf(16, 0x7A), Rf(17, 0x23), Rf(19, 0x74), Rf(20, 0xF4), Rf(25, 0x01), Rf(26, 0x87), Rf(27, 0x01),
          Rf(29, 0x9F), Rf(7, 0x37), Rf(8, 0x00), Rf(8, 0x80)},
         0xFFFF7F7F},
        {149,
         {Bbp(25, 0x09), Bbp(26, 0xFF)},
         {Rf(2, 179),  Rf(3, 0x20),  Rf(6, 0xF6),  Rf(5, 0xFB),  Rf(12, 0xF1), Rf(13, 0xEA), Rf(1, 0xC3),
          Rf(24, 0x16), Rf(31, 0x16), Rf(7, 0x37),  Rf(9, 0xC0),  Rf(10, 0xF1), Rf(11, 0x00), Rf(15, 0x43),
          Rf(16, 0x7A), Rf(17, 0x23), Rf(19, 0x72), Rf(20, 0xF3), Rf(25, 0x01), Rf(26, 0x87), Rf(27, 0x01),
          Rf(29, 0x9F), Rf(7, 0x37), Rf(8, 0x00), Rf(8, 0x80)},
         0xFFFF7F7F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.channel));
        AsicRig rig("C8D3");
        rig->Chip.EepromSettings.RfIcType = 9;
        rig->Chip.EepromSettings.AntennaWord = 0x0922;
        rig->Chip.EepromSettings.FreqOffset = 0x10;
        rig->Chip.EepromSettings.RfR16Bits2G = 5;
        rig->Chip.EepromSettings.RfR16Bits5G = 2;
        rig->Chip.Asic.FilterCalResult[0] = 0x16;
        rig->Chip.Asic.FilterCalResult[1] = 0x36;
        rig->Chip.Asic.SavedBbpR25 = 0x4A;
        rig->Chip.Asic.SavedBbpR26 = 0x4B;
        SetPowers(rig, c.channel, 0x09, 0x06);
        const std::pair<UCHAR, UCHAR> before[] = {{1, 0xFF}, {5, 0xFF}, {6, 0xFF}, {7, 0xFF}, {12, 0x11}, {13, 0x22}, {23, 0x10}};
        for (const auto& [reg, value] : before) rig.RfRegisters()->SetRegister(0, reg, value);
        rig.Device().WriteMac32(0x228, 0xFFFFFFFF);
        const size_t mailbox = TrimCommands(rig);
        rig.Writes().Clear();

        AsicSwitchChannel(rig.Ad(), c.channel, 0);

        EXPECT_EQ(c.rf, RfWrites(rig));
        const std::vector<Write> bbp = BbpWrites(rig);
        ASSERT_GE(bbp.size(), 2u);
        EXPECT_EQ(c.bbp, std::vector<Write>(bbp.begin(), bbp.begin() + 2));
        EXPECT_EQ((std::vector<uint32_t>{c.mac228}), rig.Writes().MacValues(0x228));
        EXPECT_EQ(mailbox, TrimCommands(rig));
        EXPECT_EQ(c.channel, rig->Radio.TunedChannel.Read());
        EXPECT_EQ(c.channel, Tuning(rig).centreChannel);
    }
}

// ---- Serial-word RF ----

TEST(RadioChannelSwitch, SerialWordSequence) {
    struct Case {
        const char* name;
        UCHAR rfIc;
        UCHAR channel;
        uint16_t antenna;
        CHAR p0, p1;
        UCHAR bandwidth;
        UCHAR scanning;
        uint32_t w1, w2, w3, w4;  // words R1-R4 with the latch bit clear
    };
    // Table rows (f = 16 N + F MHz): channel 6 R1 0x260 (N 152), R2 0x1, R3 0x2A (F 5), R4 0x3;
    // channel 36 R1 0x50C (N 323), R2 0x5, R3 0x62 (F 12), R4 0x803. EEPROM trim 0x12.
    const Case cases[] = {
        // one transmit, one receive path: 0x4000 and 0x20040; powers in bits 9-13 and 6-10
        {"2.4 1x1", 1, 6, 0x0111, 0x0B, 0x07, 0, 0, 0x260, 0x24041, 0x2A | 0x0B << 9, 0x3 | 0x12 << 15 | 0x07 << 6},
        // two receive paths: 0x40 only
        {"2.4 1x2", 2, 6, 0x0212, 0x0B, 0x07, 0, 0, 0x260, 0x4041, 0x2A | 0x0B << 9, 0x3 | 0x12 << 15 | 0x07 << 6},
        // two transmit paths: no 0x4000
        {"2.4 2x2", 4, 6, 0x0422, 0x0B, 0x07, 0, 0, 0x260, 0x41, 0x2A | 0x0B << 9, 0x3 | 0x12 << 15 | 0x07 << 6},
        // 40 MHz outside a scan sets 0x200000 in R4; a scan does not
        {"2.4 40", 1, 6, 0x0422, 0x0B, 0x07, 1, 0, 0x260, 0x41, 0x2A | 0x0B << 9,
         0x200003 | 0x12 << 15 | 0x07 << 6},
        {"2.4 40 scan", 1, 6, 0x0422, 0x0B, 0x07, 1, 1, 0x260, 0x41, 0x2A | 0x0B << 9, 0x3 | 0x12 << 15 | 0x07 << 6},
        // 5 GHz: a positive power p goes to bits 10-13 (R3) or 7-10 (R4) with the flag below
        {"5 positive", 1, 36, 0x0422, 0x09, 0x03, 0, 0, 0x50C, 0x45, 0x62 | 0x09 << 10 | 0x200,
         0x803 | 0x12 << 15 | 0x03 << 7 | 0x40},
        // ... a power above 15 is limited to 15
        {"5 high", 1, 36, 0x0422, 0x14, 0x10, 0, 0, 0x50C, 0x45, 0x62 | 0x0F << 10 | 0x200,
         0x803 | 0x12 << 15 | 0x0F << 7 | 0x40},
        // ... -7 to -1 become 0 to 6 without the flag
        {"5 negative", 1, 36, 0x0422, -7, -1, 0, 0, 0x50C, 0x45, 0x62, 0x803 | 0x12 << 15 | 0x06 << 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("C3D1");
        rig->Chip.EepromSettings.RfIcType = c.rfIc;
        rig->Chip.EepromSettings.AntennaWord = c.antenna;
        rig->Chip.EepromSettings.FreqOffset = 0x12;
        rig->Radio.CurrentBandwidth = c.bandwidth;
        SetPowers(rig, c.channel, c.p0, c.p1);
        auto& serial = *rig.Device().FindBehaviour<qx::sim::SimSerialRf>();
        const size_t before = serial.Words().size();

        AsicSwitchChannel(rig.Ad(), c.channel, c.scanning);

        const std::vector<uint32_t> all = serial.Words();
        const std::vector<uint32_t> words(all.begin() + before, all.end());
        const std::vector<uint32_t> expected = {c.w1, c.w2, c.w3, c.w4, c.w1, c.w2, c.w3 | 0x4, c.w4,
                                                c.w1, c.w2, c.w3, c.w4};
        EXPECT_EQ(expected, words);
        EXPECT_EQ(c.channel, rig->Radio.TunedChannel.Read());
        EXPECT_EQ((std::vector<ULONG>{c.w1, c.w2, c.w3, c.w4}),
                  std::vector<ULONG>(rig->Radio.LatchedRfWords, rig->Radio.LatchedRfWords + 4));
        EXPECT_EQ(c.channel, Tuning(rig).centreChannel);
    }
}

// The crystal trim has six bits in R4: a wider EEPROM value stays out of the 40 MHz bit.
TEST(RadioChannelSwitch, SerialWordTrimStaysInItsField) {
    AsicRig rig("C3D1");
    rig->Chip.EepromSettings.RfIcType = 1;
    rig->Chip.EepromSettings.AntennaWord = 0x0122;
    rig->Chip.EepromSettings.FreqOffset = 0x7F;
    SetPowers(rig, 6, 0, 0);
    AsicSwitchChannel(rig.Ad(), 6, 0);
    EXPECT_EQ(0x3u | 0x3Fu << 15, rig->Radio.LatchedRfWords[3]);
}

TEST(RadioChannelSwitch, SerialWordWithoutTableResendsTheLatchedWords) {
    struct Case {
        UCHAR rfIc;
        UCHAR channel;
    };
    const Case cases[] = {{0, 6}, {5, 6}, {1, 201}};  // RF IC outside 1-4; a channel of no row
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rf " << int(c.rfIc) << " channel " << int(c.channel));
        AsicRig rig("C3E8");
        rig->Chip.EepromSettings.RfIcType = c.rfIc;
        auto& serial = *rig.Device().FindBehaviour<qx::sim::SimSerialRf>();
        const size_t before = serial.Words().size();
        AsicSwitchChannel(rig.Ad(), c.channel, 0);
        const std::vector<uint32_t> all = serial.Words();
        EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0}),
                  std::vector<uint32_t>(all.begin() + before, all.end()));
        EXPECT_EQ(0, rig->Radio.TunedChannel.Read());
        EXPECT_EQ(0, Tuning(rig).centreChannel);
    }
}

// ---- Tail ----

TEST(RadioChannelSwitch, ChannelFourteenFilterFollowsTheChannel) {
    AsicRig rig("C5A1");
    rig->Chip.EepromSettings.RfIcType = 6;
    TraceCapture trace(kTraceAll, kTraceVerbose);
    struct Step {
        UCHAR channel;
        int on, off;  // calls so far
        UCHAR active;
    };
    const Step steps[] = {{1, 0, 0, 0}, {6, 0, 0, 0}, {14, 1, 0, 1}, {13, 1, 1, 0}, {11, 1, 1, 0}, {14, 2, 1, 1}};
    for (const Step& s : steps) {
        SCOPED_TRACE(int(s.channel));
        AsicSwitchChannel(rig.Ad(), s.channel, 0);
        EXPECT_EQ(s.on, trace.Count("BbSetJapanTxFilterCoefficients", "filter 1"));
        EXPECT_EQ(s.off, trace.Count("BbSetJapanTxFilterCoefficients", "filter 0"));
        EXPECT_EQ(s.active, rig->Radio.JapanTxFilterActive);
    }
}

// The band switch runs on the first switch (also within 2.4 GHz) and whenever the band
// changes, with the band gain of the tuned channel; the initial gain is set on every switch.
TEST(RadioChannelSwitch, BandSwitchOnFirstSwitchAndBandChanges) {
    AsicRig rig("C8D3");
    rig->Chip.EepromSettings.RfIcType = 9;
    rig->Chip.EepromSettings.AntennaWord = 0x0922;
    const UCHAR gains[4] = {3, 0xFE, 7, 9};  // 2.4 GHz 3; 5 GHz low -2, mid 7, high 9
    std::copy(gains, gains + 4, rig->Chip.EepromSettings.LnaGain);
    struct Step {
        UCHAR channel;
        bool band;
        uint8_t bias;      // the weighting bias of the band switch (R62, R63, R64)
        uint8_t r66;       // initial gain: 2.4 GHz 2G + 28, 5 GHz 5G/3 + 34
    };
    const Step steps[] = {{6, true, 52, 34},  {1, false, 0, 34},   {36, true, 57, 31}, {100, false, 0, 45},
                          {165, false, 0, 49}, {11, true, 52, 34}, {149, true, 46, 49}};
    int switches = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(int(s.channel));
        rig.Writes().Clear();
        AsicSwitchChannel(rig.Ad(), s.channel, 0);
        ++switches;
        EXPECT_EQ(s.band ? 1u : 0u, rig.Writes().MacValues(0x1328).size());
        std::vector<Write> bias;
        for (const Write& w : rig.Writes().Of(Kind::BBP))
            if (w.reg >= 62 && w.reg <= 64) bias.push_back(w);
        std::vector<Write> want;
        if (s.band) want = {Bbp(62, s.bias), Bbp(63, s.bias), Bbp(64, s.bias)};
        EXPECT_EQ(want, bias) << "the band switch's AGC weighting bias, R62-R64 in order";
        EXPECT_EQ((std::vector<Write>{Bbp(66, s.r66), Bbp(66, s.r66)}), R66Writes(rig)) << "initial gain on both paths";
    }
}

// The band switch's baseband and MAC values by chip, band, NIC bits and paths.
TEST(RadioChannelSwitch, BandSwitchValues) {
    struct Case {
        const char* chip;
        UCHAR rfIc;
        UCHAR channel;
        uint16_t antenna;
        uint16_t nic1;
        std::vector<Write> bbp;  // the band switch's BBP writes
        uint32_t pins;           // MAC 0x1328
        uint32_t band132c;       // MAC 0x132C from 0xFFFFFFFF
    };
    const Case cases[] = {
        {"C5A1", 6, 6, 0x0612, 0x0000, {Bbp(82, 0x84), Bbp(75, 0x50)}, 0x00050F02, 0xFFFFFFFD},
        {"C5A1", 6, 6, 0x0611, 0x0004, {Bbp(82, 0x62), Bbp(75, 0x46)}, 0x00050302, 0xFFFFFFFD},
        {"C5A1", 6, 6, 0x0622, 0x0000, {Bbp(82, 0x84), Bbp(75, 0x50)}, 0x00050F0A, 0xFFFFFFFD},
        {"C8D3", 9, 36, 0x0922, 0x0000, {Bbp(82, 0x94), Bbp(75, 0x50)}, 0x00050F05, 0xFFFFFFFB},
        {"C8D3", 9, 36, 0x0922, 0x0008, {Bbp(82, 0x94), Bbp(75, 0x46)}, 0x00050F05, 0xFFFFFFFB},
        {"C8D3", 9, 36, 0x0911, 0x0004, {Bbp(82, 0x94), Bbp(75, 0x50)}, 0x00050301, 0xFFFFFFFB},
        {"C3D1", 1, 36, 0x0122, 0x0000, {Bbp(82, 0xF2), Bbp(75, 0x50)}, 0x00050F05, 0xFFFFFFFB},
        // D4BC at 2.4 GHz writes no R82/R75; D6BC's 5 GHz R82 is 0x92, written first by the
        // D6BC pre-steps' band setting, then by the band switch
        {"D4BC", 15, 6, 0x0F22, 0x0004, {}, 0x00050F0A, 0xFFFFFFFD},
        {"D6BC", 15, 36, 0x0F22, 0x0000, {Bbp(82, 0x92), Bbp(82, 0x92), Bbp(75, 0x50)}, 0x00050F05, 0xFFFFFFFB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " channel " << int(c.channel) << " antenna " << std::hex
                                        << c.antenna << " nic1 " << c.nic1);
        AsicRig rig(c.chip);
        rig->Chip.EepromSettings.RfIcType = c.rfIc;
        rig->Chip.EepromSettings.AntennaWord = c.antenna;
        rig->Chip.EepromSettings.NicConfig1Clean = c.nic1;
        rig.Device().WriteMac32(0x132C, 0xFFFFFFFF);
        rig.Writes().Clear();
        AsicSwitchChannel(rig.Ad(), c.channel, 0);
        std::vector<Write> bbp;
        for (const Write& w : BbpWrites(rig))
            if (w.reg == 82 || w.reg == 75 || w.reg == 77 || w.reg == 83) bbp.push_back(w);
        EXPECT_EQ(c.bbp, bbp);
        EXPECT_EQ((std::vector<uint32_t>{c.pins}), rig.Writes().MacValues(0x1328));
        EXPECT_EQ((std::vector<uint32_t>{c.band132c}), rig.Writes().MacValues(0x132C));
    }
}

// While the energy-detect monitor holds transmission, the band switch keeps the amplifier
// bits off and saves the full value for the monitor.
TEST(RadioChannelSwitch, EnergyDetectHoldKeepsTheAmplifiersOff) {
    struct Case {
        const char* chip;
        ULONG edcca;
        UCHAR stopped;
        uint32_t written;
        uint32_t saved;
    };
    const Case cases[] = {
        {"D4BC", 1, 1, 0x00050F00, 0x00050F0A},
        {"D4BC", 1, 0, 0x00050F0A, 0},
        {"D4BC", 0, 1, 0x00050F0A, 0},
        {"C5A1", 1, 1, 0x00050F0A, 0},  // not a chip with the monitor
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " edcca " << c.edcca << " stopped " << int(c.stopped));
        AsicRig rig(c.chip);
        rig->Chip.EepromSettings.RfIcType = 6;
        rig->Chip.EepromSettings.AntennaWord = 0x0622;
        rig->TxPower.Cfg.EdccaEnable = c.edcca;
        rig->TxPower.Cfg.EdccaPaStopped = c.stopped;
        AsicSwitchChannel(rig.Ad(), 6, 0);
        EXPECT_EQ((std::vector<uint32_t>{c.written}), rig.Writes().MacValues(0x1328));
        EXPECT_EQ(c.saved, rig->Mlme.StaPeriodic.Edcca.SavedPaConfig);
    }
}

// The switch flag is down after the switch; on a full-speed link the beacon cache is emptied.
TEST(RadioChannelSwitch, SwitchFlagAndBeaconCache) {
    for (const USHORT packet : {USHORT(64), USHORT(512)}) {
        SCOPED_TRACE(packet);
        AsicRig rig("C5A1");
        rig->Chip.EepromSettings.RfIcType = 6;
        rig->Usb.Device.BulkOutMaxPacketSize = packet;
        rig->Mlme.Beacons.Bssid[3][0] = 0x02;
        rig->Radio.ChannelSwitchInProgress.Write(1);
        AsicSwitchChannel(rig.Ad(), 6, 0);
        EXPECT_EQ(0, rig->Radio.ChannelSwitchInProgress.Read());
        EXPECT_EQ(packet == 64 ? 0 : 0x02, rig->Mlme.Beacons.Bssid[3][0]);
    }
}

// ---- Sweep: the device decodes every channel from its own synthesiser words ----

TEST(RadioChannelSwitch, EveryOlderChipLandsOnEveryChannel) {
    std::vector<UCHAR> channels24;
    for (UCHAR ch = 1; ch <= 14; ++ch) channels24.push_back(ch);
    std::vector<UCHAR> channels5;
    for (UCHAR ch = 36; ch <= 64; ch += 4) channels5.push_back(ch);
    for (UCHAR ch = 100; ch <= 140; ch += 4) channels5.push_back(ch);
    for (UCHAR ch = 149; ch <= 165; ch += 4) channels5.push_back(ch);
    struct Model {
        const char* chip;
        bool has5G;
    };
    const Model models[] = {{"C3D1", true}, {"C3E4", true}, {"C3E8", true},  {"C5A1", false},
                            {"C5A3", false}, {"C5A9", true}, {"C6B8", false}, {"C8D3", true}};
    for (const Model& m : models) {
        SCOPED_TRACE(m.chip);
        AsicRig rig(m.chip);
        UseBoardRf(rig);
        std::vector<UCHAR> channels = channels24;
        if (m.has5G) channels.insert(channels.end(), channels5.begin(), channels5.end());
        // up and back down, so every channel is reached from another
        std::vector<UCHAR> route = channels;
        route.insert(route.end(), channels.rbegin() + 1, channels.rend());
        auto& tuning = qx::sim::SimRadioTuning::Of(rig.Device());
        for (const UCHAR ch : route) {
            const uint64_t before = tuning.SwitchCount();
            AsicSwitchChannel(rig.Ad(), ch, 0);
            EXPECT_EQ(ch, tuning.Current().centreChannel) << "channel " << int(ch);
            EXPECT_EQ(before + 1, tuning.SwitchCount()) << "channel " << int(ch);
            EXPECT_EQ(ch, rig->Radio.TunedChannel.Read());
        }
    }
}
