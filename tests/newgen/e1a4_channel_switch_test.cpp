// The E1A4 channel switch: the refusal of 5 GHz channels, the single-SKU power offset, the
// PLL rows, the receive gain, the VCO calibration, the channel-14 CCK reduction and the
// filter bandwidth step.
#include <gtest/gtest.h>

#include "driver/newgen/switch_channel_e1a4.h"
#include "tests/support/newgen_switch_support.h"

using namespace asic_test;
using namespace newgen_switch;

namespace {

using RfList = std::vector<std::pair<int, int>>;

// Builds a row whose rates sit at 40 except the fourth OFDM one, so with a limit under 40 the
// minimum the switch must find is exactly that limit; a search that skipped OFDM would find 40.
// The chip settings hold a pointer to the caller's row, not a copy: the row has to outlive the
// switch, and callers set the pointer back to null while the row still exists.
void SetSkuRow(AsicRig& rig, SkuRecordE1A4& row, UCHAR channel, UCHAR limit) {
    row = {};
    row.Channel = channel;
    std::fill(std::begin(row.Cck), std::end(row.Cck), 40);
    std::fill(std::begin(row.Ofdm), std::end(row.Ofdm), 40);
    std::fill(std::begin(row.Ht20M), std::end(row.Ht20M), 40);
    std::fill(std::begin(row.Ht40M), std::end(row.Ht40M), 40);
    row.Ofdm[3] = limit;
    rig->Chip.EepromSettings.Limits.SkuTableE1A4 = &row;
}

}  // namespace

// Channel 15 is the first number above the 2.4 GHz range. Tuning to 6 beforehand makes a wrongly
// recorded channel visible, and limit mode 2 shows that the refusal comes before the single-SKU
// step.
TEST(E1A4Switch, FiveGigahertzChannelIsRefusedWithoutAccess) {
    for (UCHAR channel : {15, 36, 149}) {
        SCOPED_TRACE(int(channel));
        AsicRig rig("E1A4");
        rig->Radio.TunedChannel.Write(6);
        rig->TxPower.Cfg.TxPowerLimitMode = 2;
        SwitchChannelE1A4(rig.Ad(), channel, 0);
        EXPECT_TRUE(rig.Writes().All().empty());
        EXPECT_EQ(6, rig->Radio.TunedChannel.Read());
    }
}

// Each entry point has to check the chip by itself, since the RF, VCO and filter steps are also
// called directly here and not just through the switch.
TEST(E1A4Switch, OtherChipsAreNotServed) {
    for (const char* model : {"E1B3", "E1F6", "C8F1"}) {
        SCOPED_TRACE(model);
        AsicRig rig(model);
        SwitchChannelE1A4(rig.Ad(), 6, 0);
        SetRfChFreqParametersE1A4(rig.Ad(), 6);
        EnableVcoCalibrationE1A4(rig.Ad());
        SetRfFilterAfcCtrlE1A4(rig.Ad(), 0);
        EXPECT_TRUE(rig.Writes().All().empty());
        EXPECT_EQ(0, rig->Radio.TunedChannel.Read());
    }
}

TEST(E1A4Switch, SingleSkuOffsetBelowTheBasePower) {
    struct Case {
        CHAR base;
        UCHAR minimum;
        uint32_t offsetBits;   // MAC 0x13B4 bits 0-5 (other bits preset 0xABCDEF00)
    };
    // The offset is the minimum less the base, limited to -32 to 0 and stored as six-bit two's
    // complement: 12 - 20 = -8 gives 0x40 - 8 = 0x38, and 5 - 50 = -45 becomes -32, which is 0x20.
    const Case cases[] = {
        {20, 12, 0x38},   // -8
        {20, 20, 0x00},
        {20, 25, 0x00},   // base not above the minimum: no offset
        {50, 5, 0x20},    // -45 limited to -32
        {20, 19, 0x3F},   // -1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "base " << int(c.base) << " minimum " << int(c.minimum));
        AsicRig rig("E1A4");
        SkuRecordE1A4 row;
        SetSkuRow(rig, row, 6, c.minimum);
        rig->Chip.EepromSettings.BasePowerE1A4 = c.base;
        rig->TxPower.Cfg.TxPowerLimitMode = 2;
        // The low six bits start at zero, so the expected word is a plain OR with the offset.
        // Presets made through Device() do not enter the write log, which is why one value is
        // expected and not two.
        rig.Device().WriteMac32(0x13B4, 0xABCDEF00);
        SwitchChannelE1A4(rig.Ad(), 6, 0);
        // The row is declared after the rig and so destroyed before it; clearing the pointer keeps
        // the rig from holding a dangling address during its teardown.
        rig->Chip.EepromSettings.Limits.SkuTableE1A4 = nullptr;
        EXPECT_EQ((std::vector<uint32_t>{0xABCDEF00 | c.offsetBits}), rig.Writes().MacValues(0x13B4));
    }
}

// With the internal ALC on, the limit goes into the channel list in place of the offset register:
// the entry takes 13 itself, not 0x18 (24) lowered by the 7 between base and limit.
TEST(E1A4Switch, SingleSkuWithInternalAlcRewritesTheChannelPower) {
    AsicRig rig("E1A4");
    SkuRecordE1A4 row;
    SetSkuRow(rig, row, 9, 13);
    ChipEepromSettings& ee = rig->Chip.EepromSettings;
    ee.BasePowerE1A4 = 20;
    ee.ChannelList[0] = {9, 0, 0x18, 0, 0, 0, 0, 0};
    ee.ChannelList[1] = {9, 0, 0x19, 0, 0, 0, 0, 0};
    rig->TxPower.Cfg.TxPowerLimitMode = 2;
    rig->TxPower.Cfg.InternalTxAlcEnable = 1;
    SwitchChannelE1A4(rig.Ad(), 9, 0);
    ee.Limits.SkuTableE1A4 = nullptr;
    EXPECT_EQ(13, ee.ChannelList[0].Power) << "the first entry of the channel";
    EXPECT_EQ(0x19, ee.ChannelList[1].Power);
    EXPECT_TRUE(rig.Writes().MacValues(0x13B4).empty());
}

TEST(E1A4Switch, WithoutSingleSkuNoOffsetIsWritten) {
    AsicRig rig("E1A4");
    rig->TxPower.Cfg.TxPowerLimitMode = 1;
    SwitchChannelE1A4(rig.Ad(), 3, 0);
    EXPECT_TRUE(rig.Writes().MacValues(0x13B4).empty());
}

// The PLL rows follow f = 40 MHz x (N + K / 2^20) / (R20 bit 7 ? 2 : 1), N = R17,
// K = R18 | R19 << 8 | (R20 bits 0-3) << 16; then R4 = 0x0A, R5 = 0x20 and R4 with bit 7.
TEST(E1A4Switch, PllWordsThenVcoCalibration) {
    for (uint8_t channel : Channels2G()) {
        SCOPED_TRACE(int(channel));
        AsicRig rig("E1A4");
        SwitchChannelE1A4(rig.Ad(), channel, 0);
        const RfList bank0 = RfWritesOfBank(rig, 0);
        // Asserted rather than expected, because the lines below index entries 0 to 6.
        ASSERT_EQ(7u, bank0.size());
        EXPECT_EQ(17, bank0[0].first);
        EXPECT_EQ(18, bank0[1].first);
        EXPECT_EQ(19, bank0[2].first);
        EXPECT_EQ(20, bank0[3].first);
        EXPECT_EQ((std::pair<int, int>{4, 0x0A}), bank0[4]);
        EXPECT_EQ((std::pair<int, int>{5, 0x20}), bank0[5]);
        EXPECT_EQ((std::pair<int, int>{4, 0x8A}), bank0[6]);
        const double n = bank0[0].second;
        // R20 shares its byte between the top four bits of K and the divider in bit 7, hence the
        // masks. For channel 1 at 2412 MHz with the divider set, N + K / 2^20 must be 120.6: N =
        // 120 and K about 629146.
        const double k = bank0[1].second | bank0[2].second << 8 | (bank0[3].second & 0xF) << 16;
        const double d = (bank0[3].second & 0x80) ? 2 : 1;
        EXPECT_NEAR(double(ChannelMhz(channel)), 40.0 * (n + k / (1 << 20)) / d, 0.001);
        EXPECT_EQ(channel, rig->Radio.TunedChannel.Read());
    }
}

// The gain is picked by the channel tuned before the switch, though each case moves to channel 3;
// recording the new channel first would yield 0x30 throughout. The value written is 0x37 less the
// gain: 0x37 - 0x10 = 0x27 after channel 36. A previous channel of 0 counts as 2.4 GHz.
TEST(E1A4Switch, ReceiveGainFollowsTheBandOfThePreviousChannel) {
    struct Case {
        UCHAR previous;
        uint8_t bias;   // BBP R62-R64
    };
    // LnaGain: 2.4 GHz 0x07, up to 64 0x10, up to 128 0x20, above 0x30.
    const Case cases[] = {{0, 0x30}, {6, 0x30}, {14, 0x30}, {36, 0x27}, {64, 0x27}, {100, 0x17}, {149, 0x07}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.previous));
        AsicRig rig("E1A4");
        const UCHAR gains[4] = {0x07, 0x10, 0x20, 0x30};
        std::copy(gains, gains + 4, rig->Chip.EepromSettings.LnaGain);
        rig->Radio.TunedChannel.Write(c.previous);
        SwitchChannelE1A4(rig.Ad(), 3, 0);
        std::vector<Write> agc;
        for (const Write& w : rig.Writes().Of(Kind::BBP))
            if (w.reg >= 62 && w.reg <= 64) agc.push_back(w);
        EXPECT_EQ((std::vector<Write>{Bbp(62, c.bias), Bbp(63, c.bias), Bbp(64, c.bias)}), agc);
    }
}

TEST(E1A4Switch, ChannelFourteenAtTwentyMegahertzLowersTheCckPowers) {
    struct Case {
        uint32_t reference;
        uint32_t reduced;
    };
    // Each of the two low bytes loses 2 by itself, with no borrow between them: 0x0101 becomes
    // 0xFFFF, where a 16-bit subtraction of 0x0202 would give 0xFEFF. The upper half stays as it
    // is.
    const Case cases[] = {{0x33220C0C, 0x33220A0A}, {0x44550101, 0x4455FFFF}, {0x12340000 | 0x3F02, 0x12343D00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.reference);
        AsicRig rig("E1A4");
        rig->NewGen.E1A4RefPerRateWord = c.reference;
        rig->Radio.CurrentBandwidth = 0;
        rig.BbpRegisters()->SetRegister(4, 0xFF);
        SwitchChannelE1A4(rig.Ad(), 14, 0);
        EXPECT_EQ((std::vector<uint32_t>{c.reduced}), rig.Writes().MacValues(0x1314));
        EXPECT_EQ(c.reduced, rig->Chip.EepromSettings.TxPwrPerRate[TX_PWR_20M_24G][0]);
        EXPECT_EQ(0x60, rig.BbpRegisters()->Register(4));
        EXPECT_EQ(0x00, rig.BbpRegisters()->Register(178));

        // The same rig moves on to channel 13, so this half depends on the reduced state left
        // above. The full reference word has to return, in the register and in the per-rate table
        // alike, so the reduction must not alter the stored reference.
        rig.Writes().Clear();
        SwitchChannelE1A4(rig.Ad(), 13, 0);
        EXPECT_EQ((std::vector<uint32_t>{c.reference}), rig.Writes().MacValues(0x1314));
        EXPECT_EQ(c.reference, rig->Chip.EepromSettings.TxPwrPerRate[TX_PWR_20M_24G][0]);
        EXPECT_EQ(0x40, rig.BbpRegisters()->Register(4)) << "bit 5 cleared, the rest kept";
        EXPECT_EQ(0xFF, rig.BbpRegisters()->Register(178));
    }
}

// Bandwidth 1 is enough to turn off the channel-14 treatment: the word goes out unreduced, R4
// loses bit 5 (0x30 to 0x10) and R178 gets 0xFF, as on channel 13.
TEST(E1A4Switch, ChannelFourteenAtFortyMegahertzTakesTheOrdinaryPath) {
    AsicRig rig("E1A4");
    rig->NewGen.E1A4RefPerRateWord = 0x33220C0C;
    rig->Radio.CurrentBandwidth = 1;
    rig.BbpRegisters()->SetRegister(4, 0x30);
    SwitchChannelE1A4(rig.Ad(), 14, 0);
    EXPECT_EQ((std::vector<uint32_t>{0x33220C0C}), rig.Writes().MacValues(0x1314));
    EXPECT_EQ(0x10, rig.BbpRegisters()->Register(4));
    EXPECT_EQ(0xFF, rig.BbpRegisters()->Register(178));
}

TEST(E1A4Switch, ChannelPowerGoesIntoTheGainRegister) {
    AsicRig rig("E1A4");
    // Channel 7 sits at index 5, so the power has to be looked up by channel number. 0x52 & 0x3F
    // is 0x12; with bits 6-7 of the old byte kept, the low byte becomes 0xD2.
    rig->Chip.EepromSettings.ChannelList[5] = {7, 0, 0x52, 0, 0, 0, 0, 0};
    rig.Device().WriteMac32(0x13B0, 0xFFFFFFFF);
    SwitchChannelE1A4(rig.Ad(), 7, 0);
    EXPECT_EQ((std::vector<uint32_t>{0xFFFFC0D2}), rig.Writes().MacValues(0x13B0)) << "bits 8-13 cleared, power & 0x3F";
}

TEST(E1A4Filter, BandwidthSetsBank5R8AndCalibrates) {
    struct Case {
        UCHAR bandwidth;
        RfList bank5;
        std::vector<uint32_t> calibration;   // MCU command 31 words, empty: none
    };
    // The second calibration word carries the bandwidth in bits 8-15: 0x00010001 for 0 and
    // 0x00010101 for 1. Bandwidths 2 and 4 have no filter setting and must cause neither an RF
    // write nor a calibration.
    const Case cases[] = {
        {0, {{8, 0x00}}, {6, 0x00010001}},
        {1, {{8, 0x04}}, {6, 0x00010101}},
        {2, {}, {}},
        {4, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.bandwidth));
        AsicRig rig("E1A4");
        SetRfFilterAfcCtrlE1A4(rig.Ad(), c.bandwidth);
        EXPECT_EQ(c.bank5, RfWritesOfBank(rig, 5));
        std::vector<uint32_t> words;
        for (const McuCommand& m : McuCommands(rig)) {
            if (m.id != 31) continue;
            EXPECT_EQ(0, m.tag);
            words = {Word(m.payload, 0), Word(m.payload, 1)};
        }
        EXPECT_EQ(c.calibration, words);
        if (c.bank5.empty()) EXPECT_TRUE(rig.Writes().All().empty());
    }
}
