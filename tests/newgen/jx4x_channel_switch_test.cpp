// The E1B3/E1D9 channel switch: band and power-amplifier select, the RF filter, IQ
// compensation, the PLL rows and their order, the crystal-trim stepping, the channel-14
// filter, the per-band RF trims, and the switch through the microcontroller with its
// parameter block and done bit.
#include <gtest/gtest.h>

#include <cmath>

#include "driver/include/side_blocks.h"
#include "driver/newgen/switch_channel_b9e4.h"
#include "sim/device/radio_tuning.h"
#include "sim/device/synth_decoders.h"
#include "tests/support/newgen_switch_support.h"

using namespace asic_test;
using namespace newgen_switch;

namespace {

using RfList = std::vector<std::pair<int, int>>;

// Gives the 128 registers of a bank one known value, so that bits a read-modify-write keeps can be
// told from those it changes. It sets the register model directly and leaves the write log
// untouched.
void PresetBank(AsicRig& rig, uint8_t bank, uint8_t value) {
    for (uint8_t reg = 0; reg < 128; ++reg) rig.RfRegisters()->SetRegister(bank, reg, value);
}

// Takes the last value logged, since R30 can be written three times for one channel and the
// crystal trim climbs through several codes. A register not written in the current log yields 0,
// so a result of 0 does not prove a write.
uint8_t LastRf(AsicRig& rig, uint8_t bank, uint8_t reg) {
    const std::vector<int> values = RfValues(rig, bank, reg);
    return values.empty() ? 0 : uint8_t(values.back());
}

}  // namespace

// ---- Band, power amplifier, static RF ----

TEST(Jx4xBandSelect, BandAndPaRegistersFollowTheChannelAndPaConfig) {
    struct Case {
        USHORT paConfig;
        UCHAR channel;
        UCHAR bank5R0, bank6R0;
        uint32_t txBand;        // 0x132C from 0
        uint32_t txPins;        // 0x1328
        uint32_t paSelect;      // 0x518 from 0xFFFFFFFF
        uint32_t alcBand;       // 0x13B4 from 0
    };
    // In 0x518, bit 2 is cleared for 2.4 GHz and bit 3 for 5 GHz. Bit 0 of the PA configuration
    // clears bit 3 on 2.4 GHz as well, and bit 1 clears bit 2 on 5 GHz as well. So configuration 1
    // ends in F3 on channel 6 but in F7 on channel 149, and configuration 3 ends in F3 on both
    // bands.
    const Case cases[] = {
        {0, 1, 0x45, 0x44, 0x4, 0x00150202, 0xFFFFFFFB, 0x00200000},
        {0, 36, 0x44, 0x45, 0x2, 0x00150101, 0xFFFFFFF7, 0},
        {1, 6, 0x45, 0x44, 0x4, 0x00150202, 0xFFFFFFF3, 0x00200000},
        {1, 149, 0x44, 0x45, 0x2, 0x00150101, 0xFFFFFFF7, 0},
        {2, 14, 0x45, 0x44, 0x4, 0x00150202, 0xFFFFFFFB, 0x00200000},
        {2, 100, 0x44, 0x45, 0x2, 0x00150101, 0xFFFFFFF3, 0},
        {3, 11, 0x45, 0x44, 0x4, 0x00150202, 0xFFFFFFF3, 0x00200000},
        {3, 165, 0x44, 0x45, 0x2, 0x00150101, 0xFFFFFFF3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "PA " << c.paConfig << " channel " << int(c.channel));
        AsicRig rig("E1D9");
        rig->Chip.EepromSettings.E1xxPaConfig = c.paConfig;
        rig.Device().WriteMac32(0x518, 0xFFFFFFFF);
        SelectBandB9E4(rig.Ad(), c.channel);
        SelectPAB9E4(rig.Ad(), c.channel);
        EXPECT_EQ((RfList{{0, c.bank5R0}}), RfWritesOfBank(rig, 5));
        EXPECT_EQ((RfList{{0, c.bank6R0}}), RfWritesOfBank(rig, 6));
        EXPECT_EQ((std::vector<uint32_t>{c.txBand}), rig.Writes().MacValues(0x132C));
        EXPECT_EQ((std::vector<uint32_t>{c.txPins}), rig.Writes().MacValues(0x1328));
        EXPECT_EQ((std::vector<uint32_t>{c.paSelect}), rig.Writes().MacValues(0x518));
        const std::vector<uint32_t> alc = rig.Writes().MacValues(0x13B4);
        // A table value of 0 stands for no write: the driver leaves 0x13B4 alone when the band
        // bits already match, and here they start at 0.
        if (c.alcBand == 0) {
            EXPECT_TRUE(alc.empty()) << "0x13B4 already holds the 5 GHz bits: not written";
        } else {
            EXPECT_EQ((std::vector<uint32_t>{c.alcBand}), alc);
        }
    }
}

// Moving to 5 GHz swaps bit 2 for bit 1 in 0x132C (low nibble 4 to 2) and clears bits 20-21 of
// 0x13B4. Those bits start set here, so unlike the 5 GHz rows of the table above, 0x13B4 does get
// written.
TEST(Jx4xBandSelect, BandBitsKeepTheOtherBitsOfTheirRegisters) {
    AsicRig rig("E1B3");
    rig.Device().WriteMac32(0x132C, 0xF0F0F0F4);
    rig.Device().WriteMac32(0x13B4, 0x00300011);
    SelectBandB9E4(rig.Ad(), 40);
    SelectPAB9E4(rig.Ad(), 40);
    EXPECT_EQ((std::vector<uint32_t>{0xF0F0F0F2}), rig.Writes().MacValues(0x132C));
    EXPECT_EQ((std::vector<uint32_t>{0x00000011}), rig.Writes().MacValues(0x13B4));
}

TEST(Jx4xBandSelect, HeldTransmissionKeepsTheBandWordForTheEnergyDetectMonitor) {
    struct Case {
        ULONG edcca;
        UCHAR stopped;
        UCHAR channel;
        uint32_t written;
        uint32_t saved;
    };
    // With EDCCA on and transmission held, the pin word goes out with bits 0-1 clear (0x00150202
    // becomes 0x00150200) while the full word is saved. A channel switch therefore neither ends
    // the hold nor loses the word that belongs to the new band.
    const Case cases[] = {
        {1, 1, 6, 0x00150200, 0x00150202},
        {1, 1, 44, 0x00150100, 0x00150101},
        {0, 1, 6, 0x00150202, 0x12345678},   // EDCCA off: no hold
        {1, 0, 6, 0x00150202, 0x12345678},   // not held
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "edcca " << c.edcca << " stopped " << int(c.stopped) << " ch " << int(c.channel));
        AsicRig rig("E1D9");
        rig->TxPower.Cfg.EdccaEnable = c.edcca;
        rig->TxPower.Cfg.EdccaPaStopped = c.stopped;
        // A recognisable value: in the cases without a hold it has to be found unchanged, which
        // shows that the saved word is not touched.
        rig->Mlme.StaPeriodic.Edcca.SavedPaConfig = 0x12345678;
        SelectBandB9E4(rig.Ad(), c.channel);
        EXPECT_EQ((std::vector<uint32_t>{c.written}), rig.Writes().MacValues(0x1328));
        EXPECT_EQ(c.saved, rig->Mlme.StaPeriodic.Edcca.SavedPaConfig);
    }
}

TEST(Jx4xBandSelect, StaticRfAndIqCompensation) {
    AsicRig rig("E1B3");
    // The ones around the cleared fields show what is kept: 0x2C04 loses bit 7 alone, and 0x2C14
    // its low four bits (0x7F to 0x70).
    rig.Device().WriteMac32(0x2C04, 0xFFFFFFFF);
    rig.Device().WriteMac32(0x2C14, 0x1234567F);
    RfStaticCfgCtrlB9E4(rig.Ad(), 1);
    PerformIQCompensationB9E4(rig.Ad(), 1);
    EXPECT_EQ((RfList{{2, 0x0C}}), RfWritesOfBank(rig, 5));
    EXPECT_EQ((RfList{{2, 0x0C}}), RfWritesOfBank(rig, 6));
    EXPECT_EQ((std::vector<uint32_t>{0xFFFFFF7F}), rig.Writes().MacValues(0x2C04));
    EXPECT_EQ((std::vector<uint32_t>{0x12345670}), rig.Writes().MacValues(0x2C14));
}

TEST(Jx4xBandSelect, OtherChipsGetNoAccess) {
    // Both switches and each of their steps are called on every model, so the channel still being
    // 0 at the end shows that neither switch records a channel on a chip it does not serve.
    for (const char* model : {"E1A4", "E1F6", "D4BC"}) {
        SCOPED_TRACE(model);
        AsicRig rig(model);
        SelectBandB9E4(rig.Ad(), 6);
        SelectPAB9E4(rig.Ad(), 6);
        RfStaticCfgCtrlB9E4(rig.Ad(), 6);
        PerformIQCompensationB9E4(rig.Ad(), 6);
        SetRfChFreqParametersB9E4(rig.Ad(), 6);
        SetRfFilterAfcCtrlB9E4(rig.Ad(), 0, 6);
        SwitchChannelB9E4(rig.Ad(), 6, 0);
        SwitchChannelB9E4_FW(rig.Ad(), 6, 0);
        EXPECT_TRUE(rig.Writes().All().empty());
        EXPECT_EQ(0, rig->Radio.TunedChannel.Read());
    }
}

// ---- RF filter AFC ----

TEST(Jx4xRfFilter, AfcFieldsOfBank7ByBandAndBandwidth) {
    struct Case {
        UCHAR bandwidth;
        UCHAR channel;
        RfList bank7;   // from registers at 0xFF
    };
    // R8 takes the bandwidth in bits 0-1: 3 for 20 MHz, 1 for 40, 0 for 80. In the six other
    // registers bit 7 stays at its preset 1 and the lower seven bits hold the code, so 0x9C is
    // code 0x1C. At 20 MHz the band makes no difference, at 40 MHz it changes R6 alone, at 80 MHz
    // all six. Bandwidths 3 and 4 must leave the chip untouched. The lists also fix the order, R8
    // first.
    const Case cases[] = {
        {0, 6, {{8, 0xFF}, {6, 0xC0}, {7, 0xC0}, {58, 0xC0}, {59, 0xC0}, {76, 0xC0}, {77, 0xC0}}},
        {1, 6, {{8, 0xFD}, {6, 0x9C}, {7, 0xA0}, {58, 0xC0}, {59, 0xC0}, {76, 0xC0}, {77, 0xC0}}},
        {2, 6, {{8, 0xFC}, {6, 0x80}, {7, 0x80}, {58, 0x80}, {59, 0x80}, {76, 0x80}, {77, 0x80}}},
        {0, 36, {{8, 0xFF}, {6, 0xC0}, {7, 0xC0}, {58, 0xC0}, {59, 0xC0}, {76, 0xC0}, {77, 0xC0}}},
        {1, 36, {{8, 0xFD}, {6, 0xA0}, {7, 0xA0}, {58, 0xC0}, {59, 0xC0}, {76, 0xC0}, {77, 0xC0}}},
        {2, 155, {{8, 0xFC}, {6, 0x90}, {7, 0x90}, {58, 0x90}, {59, 0x90}, {76, 0x90}, {77, 0x90}}},
        {3, 36, {}},
        {4, 6, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bw " << int(c.bandwidth) << " channel " << int(c.channel));
        AsicRig rig("E1B3");
        PresetBank(rig, 7, 0xFF);
        SetRfFilterAfcCtrlB9E4(rig.Ad(), c.bandwidth, c.channel);
        EXPECT_EQ(c.bank7, RfWritesOfBank(rig, 7));
        if (c.bank7.empty()) EXPECT_TRUE(rig.Writes().All().empty());
    }
}

TEST(Jx4xRfFilter, EightyMegahertzCodeFollowsTheFortyMegahertzResult) {
    struct Case {
        UCHAR bandwidth;
        UCHAR bw20, bw40;
        UCHAR bw80;   // BwCalResultBw80 afterwards (preset 0x55)
    };
    // The 80 MHz code is a copy of the 40 MHz one, taken while the current bandwidth is 2; the 20
    // MHz result plays no part, as 7 and 40 giving 40 shows. Other bandwidths leave the preset
    // 0x55.
    const Case cases[] = {{2, 0, 1, 1}, {2, 7, 40, 40}, {0, 3, 4, 0x55}, {1, 3, 4, 0x55}, {3, 3, 4, 0x55}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bw " << int(c.bandwidth));
        AsicRig rig("E1D9");
        rig->Radio.CurrentBandwidth = c.bandwidth;
        rig->NewGen.Cfg.BwCalResultBw20 = c.bw20;
        rig->NewGen.Cfg.BwCalResultBw40 = c.bw40;
        rig->NewGen.BwCalResultBw80 = 0x55;
        ApplyResultFromBWcalibration(rig.Ad());
        EXPECT_EQ(c.bw80, rig->NewGen.BwCalResultBw80);
    }
}

// ---- PLL ----

// The rows follow the synthesiser of the chip: f = 40 MHz / R x (N + K / 2^18) / D, with
// R = R24 bits 0-1 + 1, N = R29 | R30 bit 0 << 8, K = R26 | R27 << 8 | R28 bits 0-1 << 16,
// D = 2 when R30 bit 1 is set; 2.4 GHz rows halve the VCO, 5 GHz rows do not.
TEST(Jx4xPll, EveryChannelIsProgrammedOnItsFrequency) {
    std::vector<uint8_t> channels = Channels2G();
    channels.insert(channels.end(), Channels5G().begin(), Channels5G().end());
    for (uint8_t extra : {167, 169, 171, 173}) channels.push_back(extra);
    // One rig serves the whole list, so each row is loaded over the previous channel's registers,
    // in both bands. The log is cleared per channel; otherwise LastRf could return a value that an
    // earlier channel wrote.
    AsicRig rig("E1B3");
    for (uint8_t channel : channels) {
        SCOPED_TRACE(testing::Message() << "channel " << int(channel));
        rig.Writes().Clear();
        SetRfChFreqParametersB9E4(rig.Ad(), channel);
        const uint8_t r30 = LastRf(rig, 0, 30);
        const double r = (LastRf(rig, 0, 24) & 3) + 1;
        const double n = LastRf(rig, 0, 29) | (r30 & 1) << 8;
        // K has 18 bits spread over three registers. With R = 1, channel 36 at 5180 MHz needs
        // 129.5, so N = 129 and K = 0x20000; channel 1 at 2412 MHz with D = 2 needs 120.6, so N =
        // 120 and K about 157286. One step of K is then at most about 153 Hz, well inside the
        // tolerance of 0.001 MHz.
        const double k = LastRf(rig, 0, 26) | LastRf(rig, 0, 27) << 8 | (LastRf(rig, 0, 28) & 3) << 16;
        const double d = (r30 & 2) ? 2 : 1;
        const double mhz = 40.0 / r * (n + k / (1 << 18)) / d;
        EXPECT_NEAR(double(ChannelMhz(channel)), mhz, 0.001);
        EXPECT_EQ(channel <= 14, (r30 & 2) != 0) << "2.4 GHz runs the VCO at twice the channel";
        EXPECT_NE(0, r30 & 0x80) << "the synthesiser stays on";
    }
}

TEST(Jx4xPll, RegisterOrderAndTheRestartOfTableBRows) {
    // The expected order, from R37 down to R24 with R25 left out. The zeros are fillers: the loop
    // below compares the register numbers and not the values.
    const RfList tableA = {{37, 0}, {36, 0}, {35, 0}, {34, 0}, {33, 0}, {32, 0}, {31, 0},
                           {30, 0}, {29, 0}, {28, 0}, {27, 0}, {26, 0}, {24, 0}};
    struct Case {
        UCHAR channel;
        bool restart;   // a row of table B: R30 bit 7 cleared, then set again
    };
    for (const Case& c : {Case{36, false}, Case{6, false}, Case{144, false}, Case{149, true}, Case{173, true}}) {
        SCOPED_TRACE(testing::Message() << "channel " << int(c.channel));
        AsicRig rig("E1D9");
        rig.RfRegisters()->SetRegister(0, 24, 0xFC);
        SetRfChFreqParametersB9E4(rig.Ad(), c.channel);
        const RfList writes = RfWritesOfBank(rig, 0);
        // Asserted because fixed positions are read below: R30 at 7, R24 at 12 and the restart at
        // 13 and 14.
        ASSERT_EQ(tableA.size() + (c.restart ? 2 : 0), writes.size());
        for (size_t i = 0; i < tableA.size(); ++i) EXPECT_EQ(tableA[i].first, writes[i].first) << "write " << i;
        EXPECT_EQ(0xFC, writes[12].second & 0xFC) << "R24 keeps bits 2-7";
        // The restart follows the whole row, R24 included, so bit 7 of R30 goes off and on again
        // with the new setting complete. The rest of R30 must keep the value written at position
        // 7.
        if (c.restart) {
            const int r30 = writes[7].second;
            EXPECT_EQ((std::pair<int, int>{30, r30 & 0x7F}), writes[13]);
            EXPECT_EQ((std::pair<int, int>{30, r30 | 0x80}), writes[14]);
        }
    }
}

TEST(Jx4xPll, AChannelWithoutARowProgramsNothing) {
    // The list takes both ends of the byte, numbers next to the edges of the bands (15, 35),
    // numbers inside the 5 GHz range (50, 163) and one past the highest channel programmed above.
    // A failed lookup must not fall back to a neighbouring row.
    for (UCHAR channel : {0, 15, 35, 50, 163, 177, 255}) {
        SCOPED_TRACE(int(channel));
        AsicRig rig("E1B3");
        SetRfChFreqParametersB9E4(rig.Ad(), channel);
        EXPECT_TRUE(RfWritesOfBank(rig, 0).empty());
    }
}

// ---- Crystal trim ----

TEST(Jx4xCrystalTrim, StepsUpOneCodeAtATimeAndJumpsDown) {
    struct Case {
        const char* model;
        UCHAR current;     // R22 (Jx4x) or MAC 0x114 bits 8-15 (E1F6 class)
        UCHAR request;
        std::vector<int> codes;
        UCHAR stored;      // AdaptiveFreqOffset afterwards (preset 0x77)
    };
    // Going up, the current code is written first and then each code up to the request; going down
    // takes one write. Requests are limited to 0xBF, so 0xBD to 0xC5 writes 0xBD, 0xBE, 0xBF. When
    // the limited request equals the current code nothing is written, yet it is still stored, as
    // the 0x20 and 0xBF rows show by replacing the preset 0x77.
    const Case cases[] = {
        {"E1D9", 0x10, 0x14, {0x10, 0x11, 0x12, 0x13, 0x14}, 0x14},
        {"E1D9", 0x14, 0x10, {0x10}, 0x10},
        {"E1D9", 0x20, 0x20, {}, 0x20},
        {"E1D9", 0xBD, 0xC5, {0xBD, 0xBE, 0xBF}, 0xBF},
        {"E1B3", 0xBF, 0xFF, {}, 0xBF},
        {"E1F6", 0x30, 0x32, {0x30, 0x31, 0x32}, 0x32},
        {"E1F6", 0x30, 0x20, {0x20}, 0x20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " " << int(c.current) << " -> " << int(c.request));
        AsicRig rig(c.model);
        const bool e1f6 = std::string(c.model) == "E1F6";
        if (e1f6) {
            // The shift binds tighter than the OR, so a current code of 0x30 gives 0xAA0030BB; the
            // outer bytes serve to check below that each step leaves them alone.
            rig.Device().WriteMac32(0x114, 0xAA0000BB | uint32_t(c.current) << 8);
        } else {
            rig.RfRegisters()->SetRegister(0, 22, c.current);
        }
        rig->Radio.AdaptiveFreqOffset.Write(0x77);
        SetFrequencyOffsetJx4x(rig.Ad(), c.request);
        std::vector<int> codes;
        if (e1f6) {
            for (uint32_t v : rig.Writes().MacValues(0x114)) {
                EXPECT_EQ(0xAA0000BBu, v & 0xFFFF00FF) << "the other bits stay";
                codes.push_back(int(v >> 8 & 0xFF));
            }
        } else {
            codes = RfValues(rig, 0, 22);
        }
        EXPECT_EQ(c.codes, codes);
        EXPECT_EQ(c.stored, rig->Radio.AdaptiveFreqOffset.Read());
    }
}

// This chip has its trim in R12. The code 0xC5 goes there in a single write, above the 0xBF limit
// that holds for R22, and the stored offset keeps its 0x33.
TEST(Jx4xCrystalTrim, E1A4TrimIsWrittenUnchangedAndNotKept) {
    AsicRig rig("E1A4");
    rig->Radio.AdaptiveFreqOffset.Write(0x33);
    SetFrequencyOffsetJx4x(rig.Ad(), 0xC5);
    EXPECT_EQ((std::vector<int>{0xC5}), RfValues(rig, 0, 12));
    EXPECT_EQ(0x33, rig->Radio.AdaptiveFreqOffset.Read());
}

TEST(Jx4xCrystalTrim, SwitchUsesTheCalibratedTrimOnlyWhileLinkedWithCalibrationOn) {
    struct Case {
        UCHAR calibration;
        ULONG opStatus;
        UCHAR expected;
    };
    // The calibrated trim 0x25 needs both conditions: the calibration switch at exactly 1 and bit
    // 0 of the status set. A switch value of 2 counts as off. Otherwise the trim is the low byte
    // of the EEPROM word, 0x1121 giving 0x21.
    const Case cases[] = {{1, 0x1, 0x25}, {1, 0x0, 0x21}, {0, 0x1, 0x21}, {2, 0x1, 0x21}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cal " << int(c.calibration) << " status " << c.opStatus);
        AsicRig rig("E1D9");
        // This code has to differ from both possible trims: an equal code causes no write, and
        // LastRf would then return 0.
        rig.RfRegisters()->SetRegister(0, 22, 0x10);
        rig->Radio.Cfg.FreqCalSwitch = c.calibration;
        rig->Mlme.OpStatusFlags.Write(c.opStatus);
        rig->Radio.AdaptiveFreqOffset.Write(0x25);
        rig->Chip.EepromSettings.FreqOffset = 0x1121;
        UpdateFrequencyOffsetB9E4(rig.Ad());
        EXPECT_EQ(c.expected, LastRf(rig, 0, 22));
    }
}

// ---- The driver-side switch ----

TEST(Jx4xSwitch, ChannelFourteenFilterFollowsTheChannel) {
    struct Step {
        UCHAR channel;
        std::vector<uint32_t> filterWrites;   // MAC 0x2004 from 0
        UCHAR active;
    };
    // The steps share one rig and depend on their order. The filter register is written just when
    // the switch enters or leaves channel 14, judged by the remembered flag: 14 after 14 writes
    // nothing, 1 after 14 writes 0x00, and 1 after 1 nothing again. A flag out of step with the
    // register would leave the wrong filter in place.
    const Step steps[] = {{14, {0x20}, 1}, {14, {}, 1}, {1, {0x00}, 0}, {1, {}, 0}, {6, {}, 0}};
    AsicRig rig("E1B3");
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "to channel " << int(s.channel));
        rig.Writes().Clear();
        SwitchChannelB9E4(rig.Ad(), s.channel, 0);
        EXPECT_EQ(s.filterWrites, rig.Writes().MacValues(0x2004));
        EXPECT_EQ(s.active, rig->Radio.JapanTxFilterActive);
        EXPECT_EQ(s.channel, rig->Radio.TunedChannel.Read());
    }
}

TEST(Jx4xSwitch, PowerStepsOnlyWithoutTheInternalAlc) {
    for (UCHAR alc : {0, 1}) {
        SCOPED_TRACE(int(alc));
        AsicRig rig("E1D9");
        rig->TxPower.Cfg.InternalTxAlcEnable = alc;
        // The entry is found by its channel number, 40, not by its index. Of 0x47 the low six bits
        // count, 0x07, which with the kept upper bits makes 0xFFFFFFC7. Bits 8-13 stay set here,
        // whereas the E1A4 switch clears them.
        rig->Chip.EepromSettings.ChannelList[3] = {40, 0, 0x47, 0, 0, 0, 0, 0};
        rig.Device().WriteMac32(0x13B0, 0xFFFFFFFF);
        SwitchChannelB9E4(rig.Ad(), 40, 0);
        const std::vector<uint32_t> expected = alc == 1 ? std::vector<uint32_t>{} : std::vector<uint32_t>{0xFFFFFFC7};
        EXPECT_EQ(expected, rig.Writes().MacValues(0x13B0));
    }
}

TEST(Jx4xSwitch, VcoCalibrationCommandCarriesTheChannel) {
    struct Case {
        UCHAR wait;
        int tag;
    };
    // Waiting for the calibration to finish changes the tag, from 0 (untagged) to 4, and not the
    // payload: the calibration id 12 followed by the channel, 100.
    for (const Case& c : {Case{0, 0}, Case{1, 4}}) {
        SCOPED_TRACE(int(c.wait));
        AsicRig rig("E1B3");
        rig->Usb.Mcu.CalWaitForDone.Write(c.wait);
        SwitchChannelB9E4(rig.Ad(), 100, 0);
        rig.Settle();
        std::vector<McuCommand> calibrations;
        for (const McuCommand& m : McuCommands(rig))
            if (m.id == 31) calibrations.push_back(m);
        ASSERT_EQ(1u, calibrations.size());
        EXPECT_EQ(c.tag, calibrations[0].tag);
        EXPECT_EQ(12u, Word(calibrations[0].payload, 0));
        EXPECT_EQ(100u, Word(calibrations[0].payload, 1));
    }
}

TEST(Jx4xSwitch, PerBandRfTrimsWhenValid) {
    struct Case {
        UCHAR valid;
        UCHAR channel;
        std::vector<int> b5r44, b7r72;
    };
    // The trims are written when the valid field is exactly 1; both 0 and 2 leave them out. The
    // registers 2C and 48 in the field names are hexadecimal, so they appear below as 44 and 72.
    const Case cases[] = {{1, 6, {0x71}, {0x31}}, {1, 52, {0x77}, {0x3C}}, {0, 6, {}, {}}, {2, 52, {}, {}}};
    for (bool firmware : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (firmware ? "firmware" : "driver") << " valid " << int(c.valid)
                                            << " channel " << int(c.channel));
            AsicRig rig("E1D9");
            E1xxTssiBlock& tssi = *rig->Lifecycle.E1xxTssi;
            tssi.RfOverrideValid = c.valid;
            tssi.Rf2GBank5Reg2C = 0x71;
            tssi.Rf5GBank5Reg2C = 0x77;
            tssi.Rf2GBank7Reg48 = 0x31;
            tssi.Rf5GBank7Reg48 = 0x3C;
            // Both paths must give the same result: even when the microcontroller does the switch,
            // the driver writes these two registers itself.
            firmware ? SwitchChannelB9E4_FW(rig.Ad(), c.channel, 0) : SwitchChannelB9E4(rig.Ad(), c.channel, 0);
            EXPECT_EQ(c.b5r44, RfValues(rig, 5, 44));
            EXPECT_EQ(c.b7r72, RfValues(rig, 7, 72));
        }
    }
}

// ---- The switch through the microcontroller ----

TEST(Jx4xFirmwareSwitch, ParameterBlockBytes) {
    struct Case {
        UCHAR channel;
        UCHAR scan;
        UCHAR alc, agcEnabled;
        UCHAR calibration;
        ULONG opStatus;
        // Set for the channel 1 case, whose byte 13 is still 0x00, so that byte follows the new
        // channel and not the filter state before the switch. It is 0x02 with the receive gain
        // control enabled, and 0x09 on channel 14 with the internal ALC on.
        UCHAR japanBefore;
        // Bytes 0-7 are the new channel, the scan flag, the configured channel, the bandwidth, the
        // listed power, the PA configuration, the PHY mode and the temperature state. Byte 8 is
        // the LNA gain for the channel's group, bytes 9-11 are LnaGain[1] to [3], byte 12 is the
        // crystal trim, byte 13 holds flags, and the last two are 0.
        std::vector<uint8_t> block;
    };
    // Channel list: channel 6 twice (the last entry counts), channel 120 once.
    // LNA gains as read: 0x11, 0x12, 0x13, 0x14; group ends 64 and 128; LnaGain[1..3] 0x22, 0x23, 0x24.
    const Case cases[] = {
        {6, 1, 0, 1, 1, 0x1, 0, {6, 1, 11, 1, 0x0E, 3, 9, 2, 0x11, 0x22, 0x23, 0x24, 0x35, 0x02, 0, 0}},
        {14, 0, 1, 0, 1, 0x0, 0, {14, 0, 11, 1, 0, 3, 9, 2, 0x11, 0x22, 0x23, 0x24, 0x2A, 0x09, 0, 0}},
        {1, 0, 0, 0, 0, 0x1, 1, {1, 0, 11, 1, 0, 3, 9, 2, 0x11, 0x22, 0x23, 0x24, 0x2A, 0x00, 0, 0}},
        {36, 0, 0, 0, 0, 0x0, 0, {36, 0, 11, 1, 0, 3, 9, 2, 0x12, 0x22, 0x23, 0x24, 0x2A, 0x00, 0, 0}},
        {120, 0, 0, 0, 0, 0x0, 0, {120, 0, 11, 1, 0x1D, 3, 9, 2, 0x13, 0x22, 0x23, 0x24, 0x2A, 0x00, 0, 0}},
        {149, 0, 0, 0, 0, 0x0, 0, {149, 0, 11, 1, 0, 3, 9, 2, 0x14, 0x22, 0x23, 0x24, 0x2A, 0x00, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << int(c.channel));
        AsicRig rig("E1B3");
        QXMPAdapter* ad = rig.Ad();
        ChipEepromSettings& ee = ad->Chip.EepromSettings;
        // The later entry for channel 6 makes byte 4 0x0E rather than 0x0A; the E1A4 power
        // rewrite, by contrast, takes the first match. Channels missing from the list, such as 36,
        // send a power of 0.
        ee.ChannelList[0] = {6, 0, 0x0A, 0, 0, 0, 0, 0};
        ee.ChannelList[1] = {120, 0, 0x1D, 0, 0, 0, 0, 0};
        ee.ChannelList[2] = {6, 0, 0x0E, 0, 0, 0, 0, 0};
        const UCHAR gains[4] = {0x11, 0x12, 0x13, 0x14};
        // Byte 8 is chosen from these four by channel: 0x11 for 2.4 GHz, 0x12 for channel 36 (up
        // to 64), 0x13 for 120 (up to 128) and 0x14 for 149.
        std::copy(gains, gains + 4, ee.RssiLnaCopy + 5);
        ee.LnaGainGroupEnd[0] = 64;
        ee.LnaGainGroupEnd[1] = 128;
        ee.LnaGain[1] = 0x22;
        ee.LnaGain[2] = 0x23;
        ee.LnaGain[3] = 0x24;
        // The block has a single byte for this value, for FreqOffset and for the temperature
        // state, so the upper parts must drop out: 0x0103 arrives as 3, 0x1F2A as 0x2A and 0x102
        // as 2.
        ee.E1xxPaConfig = 0x0103;
        ee.FreqOffset = 0x1F2A;
        ad->Sta.Cfg.Channel.Write(11);
        ad->Sta.Cfg.PhyMode = 9;
        ad->Radio.CurrentBandwidth = 1;
        ad->TxPower.Cfg.TemperatureStateJx4x = 0x102;
        ad->TxPower.Cfg.InternalTxAlcEnable = c.alc;
        ad->NewGen.RxAgcVga.Enabled = c.agcEnabled;
        ad->Radio.Cfg.FreqCalSwitch = c.calibration;
        ad->Mlme.OpStatusFlags.Write(c.opStatus);
        // This trim reaches byte 12 in the first case alone. Channel 14 has calibration on but
        // status 0, channel 1 has status bit 0 but calibration off, and both send the EEPROM's
        // 0x2A.
        ad->Radio.AdaptiveFreqOffset.Write(0x35);
        ad->Radio.JapanTxFilterActive = c.japanBefore;
        SwitchChannelB9E4_FW(ad, c.channel, c.scan);
        std::vector<McuCommand> switches;
        for (const McuCommand& m : McuCommands(rig))
            if (m.id == 30) switches.push_back(m);
        ASSERT_EQ(1u, switches.size());
        EXPECT_EQ(1, switches[0].tag);
        EXPECT_EQ(c.block, switches[0].payload);
        // The driver has to keep this flag current although it writes no filter register here,
        // because a later driver-side switch relies on it to decide whether 0x2004 needs a write.
        EXPECT_EQ(c.channel == 14 ? 1 : 0, ad->Radio.JapanTxFilterActive);
        EXPECT_TRUE(rig.Writes().MacValues(0x2004).empty()) << "the firmware sets the channel-14 filter";
        EXPECT_EQ(c.channel, ad->Radio.TunedChannel.Read());
    }
}

TEST(Jx4xFirmwareSwitch, DoneBitIsClearedBeforeAndWhenSeen) {
    AsicRig rig("E1D9");
    // Bit 31 is the done bit. Left set, it would satisfy the first poll before the firmware had
    // finished. Bit 0 is set as well to show that both clears keep the other bits.
    rig.Device().WriteExt1_32(0x230, 0x80000001);   // left over from an earlier switch
    SwitchChannelB9E4_FW(rig.Ad(), 44, 0);
    // Cleared before sending, then once more when the firmware set it again.
    EXPECT_EQ((std::vector<Write>{Ext1(0x230, 0x00000001), Ext1(0x230, 0x00000001)}), rig.Writes().Of(Kind::EXT1));
    EXPECT_EQ(0u, rig.Device().ReadExt1_32(0x230) & 0x80000000);
    EXPECT_EQ(44, rig->Radio.TunedChannel.Read());
}

TEST(Jx4xFirmwareSwitch, ADoneBitThatNeverComesCostsTenReadsAndNothingElse) {
    AsicRig rig("E1D9");
    rig.Device().FindBehaviour<qx::sim::SimJx4xSynth>()->SetSwitchDoneReads(qx::sim::BusyCountdown::NEVER);
    // Drops the transfers made while the rig was set up, so that the count below covers the switch
    // alone.
    rig.Device().ClearControlLog();
    SwitchChannelB9E4_FW(rig.Ad(), 6, 0);
    size_t ext1Reads = 0;
    for (const auto& entry : rig.Device().ControlLog())
        if (entry.setup.request == 0x47 && entry.setup.index == 0x230) ++ext1Reads;
    EXPECT_EQ(11u, ext1Reads) << "one read before sending, ten polls";
    // The clear before sending is skipped when the bit is not set, so no write is due at all.
    // Running out of polls is not treated as a failure: the switch carries on and records channel
    // 6.
    EXPECT_TRUE(rig.Writes().Of(Kind::EXT1).empty());
    EXPECT_EQ(6, rig->Radio.TunedChannel.Read());
}

TEST(Jx4xFirmwareSwitch, GainRowTakesTheAgcWordOfTheFirmware) {
    AsicRig rig("E1B3");
    // Five different values make a write to the wrong field visible. Both base gains take bits
    // 8-15 of 0x2320, 0x56 out of 0x12345678, while the threshold and the two saved values have to
    // stay 1, 4 and 5.
    RxAgcVgaGainRow row = {1, 2, 3, 4, 5};
    rig->NewGen.RxAgcVga.Row = &row;
    rig.Device().WriteMac32(0x2320, 0x12345678);
    SwitchChannelB9E4_FW(rig.Ad(), 11, 0);
    // The adapter holds the address of a local that is destroyed before the rig, so the pointer is
    // cleared while the row still exists.
    rig->NewGen.RxAgcVga.Row = nullptr;
    EXPECT_EQ(0x56, row.StrongBaseGain);
    EXPECT_EQ(0x56, row.DefaultGain);
    EXPECT_EQ(1, row.RssiThreshold);
    EXPECT_EQ(4, row.SavedVga);
    EXPECT_EQ(5, row.SavedVgaLess12);
}
