// D6BC: the pre-steps every switch runs (filter codes, I/Q compensation, baseband bandwidth,
// the band's RF, baseband and MAC settings in their order) and the channel programming
// (synthesiser words from the crystal's table, chain powers, the band's RF pairs, the
// per-channel registers, the filter bit and the calibration start).
#include <gtest/gtest.h>

#include "driver/chip/rf_bbp_setup.h"
#include "tests/support/rf_family_support.h"

using namespace rf_family_test;

namespace {

// Expected results treat P as the starting content of the RF registers that Prepare does not set
// itself; masks such as P & 0x07 are the bits a write has to keep.
constexpr uint8_t P = RF_PRESET;
// Bit 5 is clear in 0x0B and set in 0x2D, so R30 shows which of the two codes a switch used.
constexpr uint8_t FILTER_BW20 = 0x0B;
constexpr uint8_t FILTER_BW40 = 0x2D;
constexpr uint8_t R9_PRESET = 0xC5;    // band bit and bit 4 set
// All ones, so cleared bits show: the pre-steps must turn 0xFF into 0xFB at 2.4 GHz and 0xF3 at 5
// GHz.
constexpr uint8_t R11_PRESET = 0xFF;
// Bit 7 starts clear, the reverse of R9. A 2.4 GHz channel therefore changes both registers (R9 to
// 0x45, R36 to 0xC5), while a 5 GHz channel writes both back unchanged.
constexpr uint8_t R36_PRESET = 0x45;
constexpr uint32_t MAC_5D4_PRESET = 0xFFFFFFFF;
constexpr int NONE = -1;

void Prepare(RfFamilyRig& rig) {
    rig->Chip.Asic.FilterCalResult[FILTER_CAL_BW20] = FILTER_BW20;
    rig->Chip.Asic.FilterCalResult[FILTER_CAL_BW40] = FILTER_BW40;
    rig->Chip.EepromSettings.IqCompEnableWord = 0x0001;
    // Gives all sixteen bytes different values, for example 0x24 for band 2, index 3, so bytes
    // taken from the wrong band or position would differ.
    for (int band = 0; band < 4; ++band)
        for (int i = 0; i < 4; ++i) rig->Chip.EepromSettings.IqCompBytes[band][i] = uint8_t(0x10 * band + i + 1);
    rig.SetRfRegister(9, R9_PRESET);
    rig.SetRfRegister(11, R11_PRESET);
    rig.SetRfRegister(36, R36_PRESET);
    rig.Device().WriteMac32(0x05D4, MAC_5D4_PRESET);
}

// What the I/Q compensation alone writes for a channel (it has its own tests).
std::vector<Write> IqCompensationWrites(uint8_t channel) {
    // Runs the real compensation on a second rig prepared the same way. The pre-step test splices
    // the result into its expected list, so that test checks where the block sits in the order,
    // not whether its contents are right.
    RfFamilyRig rig("D6BC");
    Prepare(rig);
    rig.ClearWrites();
    PerformIqCompensation(rig.Ad(), channel);
    return rig.RadioWrites();
}

// An indirect baseband register takes two writes, the index to 195 and then the value to 196; the
// order matters because the index selects what the value goes to.
std::vector<Write> Indirect(uint8_t index, uint8_t value) { return {Bbp(195, index), Bbp(196, value)}; }

void Append(std::vector<Write>& to, const std::vector<Write>& more) { to.insert(to.end(), more.begin(), more.end()); }

}  // namespace

TEST(ChannelRfD6bc, PreStepsWriteTheBandSettingsInOrder) {
    struct Case {
        uint8_t channel;
        uint8_t bandwidth;
        int bbpBandwidth;    // indirect 0x8D value, NONE: only the index is written
        // Wider than 32 bits because values such as 0xE3FFFFFF do not fit a 32-bit int, and NONE
        // must stay distinct from every register value.
        int64_t mac5d4;      // NONE: not written
    };
    // From the all-ones preset, 20 MHz at 2.4 GHz clears bits 26 to 28 (0xE3FFFFFF) and 40 MHz
    // only bit 27 (0xF7FFFFFF). Bandwidth 2 skips the MAC write at 2.4 GHz, but 5 GHz still makes
    // it, as channel 100 shows.
    const Case cases[] = {
        {6, 0, 0x1A, 0xE3FFFFFF},
        {6, 1, 0x10, 0xF7FFFFFF},
        {6, 2, NONE, NONE},
        {36, 0, 0x1A, 0xF7FFFFFF},
        {149, 1, 0x10, 0xF7FFFFFF},
        {100, 2, NONE, 0xF7FFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << int(c.channel) << " bandwidth " << int(c.bandwidth));
        RfFamilyRig rig("D6BC");
        Prepare(rig);
        rig->Radio.CurrentBandwidth = c.bandwidth;
        rig.ClearWrites();
        D6bcChannelPreSteps(rig.Ad(), c.channel, 1);

        const bool band5 = c.channel > 14;
        // Only bandwidth 1 takes the 40 MHz code; bandwidth 2 shares the 20 MHz one.
        const uint8_t code = c.bandwidth == 1 ? FILTER_BW40 : FILTER_BW20;
        // Five bits of the code fit above the three kept bits. The cast drops bit 5: 0x2D << 3 is
        // 0x168 and leaves 0x68. That bit reaches the chip through R30 during channel programming
        // instead.
        std::vector<Write> expected = {Rf(32, uint8_t((P & 0x07) | (code << 3))), Rf(31, uint8_t((P & 0x07) | (code << 3)))};
        Append(expected, IqCompensationWrites(c.channel));
        expected.push_back(Bbp(195, 0x8D));
        if (c.bbpBandwidth != NONE) expected.push_back(Bbp(196, uint8_t(c.bbpBandwidth)));
        expected.push_back(Rf(11, band5 ? uint8_t(R11_PRESET & 0xF3) : uint8_t((R11_PRESET & 0xF3) | 0x08)));
        expected.push_back(Rf(9, band5 ? uint8_t(R9_PRESET | 0x80) : uint8_t(R9_PRESET & 0x7F)));
        expected.push_back(Rf(36, band5 ? uint8_t(R36_PRESET & 0x7F) : uint8_t(R36_PRESET | 0x80)));
        if (!band5) {
            Append(expected, {Bbp(79, 0x1C), Bbp(80, 0x0E), Bbp(81, 0x3A), Bbp(82, 0x62)});
            // Only the first element names std::pair; the braced ones after it take their type
            // from it, so it has to stay explicit.
            for (auto [i, v] : {std::pair{0x80, 0xE0}, {0x81, 0x1E}, {0x82, 0x38}, {0x83, 0x32}, {0x85, 0x28}, {0x86, 0x19},
                                {0x55, 0x28}, {0x56, 0x19}})
                Append(expected, Indirect(uint8_t(i), uint8_t(v)));
            if (c.mac5d4 != NONE) expected.push_back(Mac(0x05D4, uint32_t(c.mac5d4)));
        } else {
            Append(expected, {Bbp(79, 0x18), Bbp(80, 0x08), Bbp(81, 0x38), Bbp(82, 0x92)});
            for (auto [i, v] : {std::pair{0x80, 0xF0}, {0x81, 0x1E}, {0x82, 0x28}, {0x83, 0x20}, {0x85, 0x7F}, {0x86, 0x7F}})
                Append(expected, Indirect(uint8_t(i), uint8_t(v)));
            // Here the MAC write comes before indirect registers 0x55 and 0x56, whereas at 2.4 GHz
            // it follows them.
            expected.push_back(Mac(0x05D4, uint32_t(c.mac5d4)));
            Append(expected, Indirect(0x55, 0xFF));
            Append(expected, Indirect(0x56, 0xFF));
        }
        const std::vector<Write> actual = rig.RadioWrites();
        EXPECT_EQ(expected.size(), actual.size());
        // Compares up to the shorter length, so a missing or extra write still reports the index
        // where the sequences part, without reading past either end.
        for (size_t i = 0; i < std::min(expected.size(), actual.size()); ++i) EXPECT_EQ(expected[i], actual[i]) << "write " << i;
    }
}

TEST(ChannelRfD6bc, PreStepsDoNothingOnOtherChips) {
    for (const char* model : {"D4B8", "D4BC", "C8F1", "C5A1"}) {
        SCOPED_TRACE(model);
        RfFamilyRig rig(model);
        // Compensation is enabled so that the empty write log comes from the chip check and not
        // from a disabled option.
        rig->Chip.EepromSettings.IqCompEnableWord = 1;
        D6bcChannelPreSteps(rig.Ad(), 6, 0);
        EXPECT_TRUE(rig.Asic().Writes().All().empty());
    }
}

TEST(ChannelRfD6bc, SwitchWritesTheRfSequenceOfTheChannel) {
    struct Case {
        uint8_t channel;
        uint8_t table;        // RF table select (crystal)
        uint8_t phyMode;
        int8_t p0, p1;
        // Powers above 0x27 are held there in both bands: 0x3F, 0x28 and 0x6A all give 0x27.
        uint8_t power0, power1;   // expected R49 and R50 power fields
        int preR59;           // R59 right after the 2.4 GHz pairs
        uint8_t r23, r24, r51, r55, r56, r58;
        // A list because channels 1 to 10 write R59 twice, 0x07 and then 0x06, while the other
        // channels write it once.
        std::vector<uint8_t> r59;
        uint8_t r62;
        // Index into SubBand5G: 0 for the cases up to 64, 1 for 100 to 136, 2 from 140. The
        // per-channel registers change at other points, for example R51 between 120 and 136, so
        // the two cannot share one set of limits.
        int subBand;          // NONE at 2.4 GHz
    };
    // clang-format off
    const Case cases[] = {
        //ch  tab phy p0    p1    pw0   pw1   preR59 R23   R24   R51   R55   R56   R58   R59           R62   sub
        {1,   0,  1,  0x10, 0x11, 0x10, 0x11, 0x06,  0x07, 0x4A, 0x3E, 0x47, 0xA1, 0x39, {0x07, 0x06}, 0x39, NONE},
        {4,   1,  9,  0x3F, 0x28, 0x27, 0x27, 0x06,  0x07, 0x4A, 0x3E, 0x43, 0xA1, 0x39, {0x07, 0x06}, 0x39, NONE},
        {5,   0,  9,  0x12, 0x13, 0x12, 0x13, 0x04,  0x07, 0x4A, 0x3E, 0x43, 0xA1, 0x39, {0x07, 0x06}, 0x39, NONE},
        {6,   0,  9,  0x12, 0x13, 0x12, 0x13, 0x04,  0x07, 0x4A, 0x3E, 0x43, 0xA1, 0x39, {0x07, 0x06}, 0x39, NONE},
        {10,  0,  1,  0x12, 0x13, 0x12, 0x13, 0x04,  0x07, 0x4A, 0x3E, 0x47, 0xA1, 0x39, {0x07, 0x06}, 0x39, NONE},
        {11,  0,  9,  0x12, 0x13, 0x12, 0x13, 0x04,  0x06, 0x4A, 0x3E, 0x43, 0xA1, 0x39, {0x06},       0x39, NONE},
        {13,  1,  1,  0x12, 0x13, 0x12, 0x13, 0x04,  0x06, 0x4A, 0x3E, 0x47, 0xA1, 0x39, {0x06},       0x39, NONE},
        {14,  0,  1,  0x12, 0x13, 0x12, 0x13, 0x04,  0x06, 0x09, 0xFE, 0x06, 0xD3, 0x39, {0x06},       0x39, NONE},
        {36,  0,  9,  0x0A, 0x0B, 0x0A, 0x0B, NONE,  0x7F, 0x09, 0xFE, 0x06, 0xD3, 0x11, {0x7F},       0x11, 0},
        {36,  1,  9,  0x0A, 0x0B, 0x0A, 0x0B, NONE,  0x7F, 0x09, 0xFE, 0x06, 0xD3, 0x11, {0x7F},       0x11, 0},
        {52,  0,  9,  0x6A, 0x0B, 0x27, 0x0B, NONE,  0x7F, 0x07, 0xFE, 0x04, 0xBB, 0x11, {0x7F},       0x11, 0},
        {64,  1,  9,  0x0A, 0x0B, 0x0A, 0x0B, NONE,  0x7F, 0x07, 0xFE, 0x04, 0xBB, 0x11, {0x7F},       0x11, 0},
        {100, 0,  9,  0x0A, 0x0B, 0x0A, 0x0B, NONE,  0x3C, 0x06, 0xFC, 0x01, 0xBB, 0x19, {0x3F},       0x19, 1},
        {120, 1,  9,  0x0A, 0x0B, 0x0A, 0x0B, NONE,  0x3C, 0x06, 0xFC, 0x01, 0xBB, 0x11, {0x3F},       0x11, 1},
        {136, 0,  9,  0x0A, 0x0B, 0x0A, 0x0B, NONE,  0x3C, 0x06, 0xEC, 0x01, 0xAB, 0x11, {0x3F},       0x11, 1},
        {140, 0,  9,  0x0A, 0x0B, 0x0A, 0x0B, NONE,  0x3C, 0x06, 0xEC, 0x01, 0xAB, 0x11, {0x7C},       0x11, 2},
        {153, 1,  9,  0x0A, 0x0B, 0x0A, 0x0B, NONE,  0x3C, 0x06, 0xEC, 0x01, 0xAB, 0x11, {0x7C},       0x11, 2},
        {165, 1,  9,  0x0A, 0x0B, 0x0A, 0x0B, NONE,  0x38, 0x05, 0xEC, 0x01, 0xAB, 0x11, {0x7C},       0x11, 2},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << int(c.channel) << " table " << int(c.table));
        RfFamilyRig rig("D6BC");
        Prepare(rig);
        rig->Chip.Asic.D6bcAltFreqTable = c.table;
        rig->Sta.Cfg.PhyMode = c.phyMode;
        ProgramChannelD6BC(rig.Ad(), c.channel, 0, {c.p0, c.p1, 0x05, {0, 0, 0}});

        const RfFreqEntry& row = RowOf(RfFreqTableD6BC[c.table], RF_FREQ_TABLE_D6BC_ROWS, c.channel);
        const bool band5 = c.channel > 14;
        // D can exceed a byte: R8 takes its low eight bits and R9 bit 4 the ninth. With D at 0x100
        // or more, 0xC5 becomes 0xD5, otherwise it stays 0xC5. A second R9 write then replaces the
        // low nibble with R.
        const uint8_t r9 = uint8_t((R9_PRESET & ~0x10) | (row.D >= 0x100 ? 0x10 : 0));
        std::vector<Write> expected = {
            Rf(8, uint8_t(row.D & 0xFF)),
            Rf(9, r9),
            Rf(9, uint8_t((r9 & 0xF0) | (row.R & 0x0F))),
            Rf(11, uint8_t((R11_PRESET & 0xFC) | (row.K & 0x03))),
            Rf(49, uint8_t(c.power0 | (band5 ? 0xC0 : 0x80))),
            Rf(50, uint8_t(c.power1 | (band5 ? 0xC0 : 0x80))),
            Rf(1, uint8_t((P & 0xC0) | 0x3F)),
        };
        // The band's pairs come first and the per-channel values after them, so a register found
        // in both ends with the channel's value. SubBand5G may only be indexed in the 5 GHz
        // branch, since subBand is -1 at 2.4 GHz.
        if (!band5) {
            for (const RegValue8& pair : RfPairTableD6BC.Band2G) expected.push_back(Rf(pair.Register, pair.Value));
            expected.push_back(Rf(59, uint8_t(c.preR59)));
        } else {
            for (const RegValue8& pair : RfPairTableD6BC.Band5G) expected.push_back(Rf(pair.Register, pair.Value));
            for (const RegValue8& pair : RfPairTableD6BC.SubBand5G[c.subBand]) expected.push_back(Rf(pair.Register, pair.Value));
        }
        Append(expected, {Rf(23, c.r23), Rf(24, c.r24), Rf(51, c.r51), Rf(55, c.r55), Rf(56, c.r56), Rf(58, c.r58)});
        for (uint8_t v : c.r59) expected.push_back(Rf(59, v));
        expected.push_back(Rf(62, c.r62));
        const uint8_t r30 = P & 0xF9;   // 20 MHz code: bit 5 clear
        // The second R30 write sets bits 3 and 4 to binary 10 and keeps the filter bits. The R3
        // write with bit 7 set must come last, after every other register has its new value.
        Append(expected, {Rf(30, r30), Rf(30, uint8_t((r30 & 0xE7) | 0x10)), Rf(3, uint8_t(P | 0x80))});
        EXPECT_EQ(expected, rig.RfWrites());
        EXPECT_EQ(c.channel, rig->Radio.TunedChannel.Read());
    }
}

// The 40 MHz filter code sets bits 1 and 2 of R30 when not scanning.
TEST(ChannelRfD6bc, FilterBitFollowsBandwidthAndScan) {
    struct Case {
        uint8_t bandwidth, scanning, r30;
    };
    // The third case keeps bandwidth 1 but scans, so the 20 MHz code applies and bits 1 and 2 stay
    // clear.
    for (const Case& c : {Case{0, 0, P & 0xF9}, Case{1, 0, (P & 0xF9) | 0x06}, Case{1, 1, P & 0xF9}}) {
        SCOPED_TRACE(testing::Message() << "bandwidth " << int(c.bandwidth) << " scanning " << int(c.scanning));
        RfFamilyRig rig("D6BC");
        Prepare(rig);
        rig->Radio.CurrentBandwidth = c.bandwidth;
        ProgramChannelD6BC(rig.Ad(), 40, c.scanning, {0x0A, 0x0B, 0x05, {0, 0, 0}});
        const auto r30 = OnlyRegisters(rig.RfWrites(), {30});
        // Stops the test here on a wrong count, because the next lines index both entries.
        ASSERT_EQ(2u, r30.size());
        EXPECT_EQ(c.r30, r30[0].value);
        EXPECT_EQ((c.r30 & 0xE7) | 0x10, r30[1].value);
    }
}

// A channel in neither table programs nothing and keeps TunedChannel.
TEST(ChannelRfD6bc, ChannelOutsideTheTableProgramsNothing) {
    // 15, 35 and 166 lie directly beside the valid ranges, where a wrong limit would show first.
    for (uint8_t channel : {0, 15, 35, 166, 200}) {
        SCOPED_TRACE(int(channel));
        RfFamilyRig rig("D6BC");
        // 11 is none of the channels tried, so a wrongly stored channel cannot pass for the old
        // value.
        rig->Radio.TunedChannel.Write(11);
        ProgramChannelD6BC(rig.Ad(), channel, 0, {0x0A, 0x0B, 0x05, {0, 0, 0}});
        EXPECT_TRUE(rig.Asic().Writes().All().empty());
        EXPECT_EQ(11, rig->Radio.TunedChannel.Read());
        EXPECT_EQ(0u, rig.SwitchCount());
    }
}
