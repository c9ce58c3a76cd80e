// The E1B3/E1D9 conditional register tables as the channel switch walks them: which rows a
// channel, bandwidth, temperature level, wireless mode, board and PA configuration select,
// the AGC row's LNA-corrected gain, the detector rows by the baseband's band state, the
// post-initialisation tables, and the temperature update's rows. The expected rows come from
// this test's own reading of the condition codes over the tables' rows.
#include <gtest/gtest.h>

#include "driver/include/side_blocks.h"
#include "driver/newgen/cond_tables_b9e4.h"
#include "driver/newgen/post_bb_init.h"
#include "tests/support/newgen_switch_support.h"

using namespace asic_test;
using namespace newgen_switch;

namespace {

// Condition code 11 means something different per table: a channel range plus a bandwidth in RF,
// the first temperature code in BB, and nothing in MAC, so Holds must know which table a row comes
// from.
enum class Table { RF, BB, MAC };

// One set of inputs for choosing rows. SetBoard copies all of it except the channel into the
// adapter; the channel goes to the walkers as an argument.
struct Situation {
    UCHAR channel;
    UCHAR bandwidth;   // 0 20, 1 40, 2 80 MHz
    ULONG level;       // 0 normal, 1 high, 2 low
    UCHAR phyMode;
    ULONG rxPaths;
};

// The condition codes as the tables define them.
bool Holds(Table table, UCHAR code, UCHAR first, UCHAR last, UCHAR bw, UCHAR phy, const Situation& s) {
    // Channel 0 counts as 2.4 GHz here, which the post-initialisation test relies on for its
    // detector rows.
    const bool g24 = s.channel <= 14;
    if (code == 11 && table == Table::RF) return first <= s.channel && s.channel <= last && s.bandwidth == bw;
    // These fifteen codes form five groups of three: 2.4 GHz at 20 and 40 MHz, then 5 GHz at 20,
    // 40 and 80 MHz. Within a group the order is normal, high, low. Code 21 gives k = 10: not
    // below 6, so 5 GHz; (10 - 6) / 3 = 1, so 40 MHz; 10 % 3 = 1, so high.
    if (code >= 11 && code <= 25 && table == Table::BB) {
        const int k = code - 11;
        const bool wantG24 = k < 6;
        const UCHAR wantBw = k < 6 ? UCHAR(k / 3) : UCHAR((k - 6) / 3);
        return g24 == wantG24 && s.bandwidth == wantBw && s.level == ULONG(k % 3);
    }
    // Codes 0 to 10 read the same in all three tables. What reaches the default, such as code 11
    // in a MAC row or code 12 in an RF row, never holds.
    switch (code) {
        case 0: return true;
        case 1: return first <= s.channel && s.channel <= last;
        case 2: return s.bandwidth == bw;
        case 3: return s.phyMode == phy;
        case 4: return g24;
        case 5: return g24 && s.bandwidth == 0;
        case 6: return g24 && s.bandwidth == 1;
        case 7: return !g24;
        case 8: return !g24 && s.bandwidth == 0;
        case 9: return !g24 && s.bandwidth == 1;
        case 10: return !g24 && s.bandwidth == 2;
        default: return false;
    }
}

// The board: LNA gains 2.4 GHz, 5 GHz low, mid, high; groups end at 64 and 128.
constexpr UCHAR LNA[4] = {0x12, 0x0E, 0x10, 0x2C};
// The group ends are inclusive: channel 64 still takes 0x0E and channel 65 takes 0x10. The limits
// must match the LnaGainGroupEnd values that SetBoard stores.
UCHAR LnaOf(UCHAR channel) { return channel <= 14 ? LNA[0] : channel <= 64 ? LNA[1] : channel <= 128 ? LNA[2] : LNA[3]; }

// The AGC word: the row's gain byte less twice the LNA gain, never below 0 nor above 0x7F,
// in bits 8-14; the other bits are the row's.
uint32_t AgcWord(uint32_t row, UCHAR lna) {
    // Signed arithmetic lets the difference go below zero so that the next line can catch it. A
    // row byte of 0x30 with LNA gain 0x12 gives 0x30 - 0x24 = 0x0C.
    int gain = int((row >> 8) & 0xFF) - 2 * lna;
    gain = gain < 0 ? 0 : gain > 0x7F ? 0x7F : gain;
    // The mask leaves bit 15 alone, and the clamp to 0x7F keeps the shifted gain from spilling
    // into it.
    return (row & ~0x7F00u) | uint32_t(gain) << 8;
}

// Prepares the adapter state shared by the tests. The PA configuration and the temperature sensor
// settings are not set here, so a test that depends on them sets them itself.
void SetBoard(AsicRig& rig, const Situation& s) {
    QXMPAdapter* ad = rig.Ad();
    // The four gains lie next to each other from RSSI_LNA_COPY_LNA_GAIN on, in the same order as
    // LNA.
    for (int i = 0; i < 4; ++i) ad->Chip.EepromSettings.RssiLnaCopy[RSSI_LNA_COPY_LNA_GAIN + i] = LNA[i];
    ad->Chip.EepromSettings.LnaGainGroupEnd[0] = 64;
    ad->Chip.EepromSettings.LnaGainGroupEnd[1] = 128;
    // The receive path count goes into the low bits beside the fixed 0x10, so two paths give 0x12.
    ad->Chip.EepromSettings.AntennaWord = USHORT(0x10 | s.rxPaths);
    ad->Radio.CurrentBandwidth = s.bandwidth;
    ad->TxPower.Cfg.TemperatureStateJx4x = s.level;
    ad->Sta.Cfg.PhyMode = s.phyMode;
    // The tests read the gain back from entry 1, so Row must point there. Clearing the entry makes
    // a zero gain mean that no AGC row was handled.
    ad->NewGen.RxAgcVga.Row = &ad->NewGen.RxAgcVgaGainTable[1];
    ad->NewGen.RxAgcVgaGainTable[1] = {};
    ad->TxPower.Cfg.EdccaEnable = 0;   // no energy-detect threshold writes among the rows
}

// The ten situations select ten different temperature codes out of the fifteen. Channels 14 and
// 128 sit on the last channel of their LNA group, and both receive path counts and two wireless
// modes occur.
const Situation SITUATIONS[] = {
    {1, 0, 0, 9, 1},  {6, 1, 1, 14, 2}, {14, 0, 2, 9, 2},  {36, 0, 0, 14, 1}, {44, 1, 2, 9, 1},
    {100, 2, 1, 9, 2}, {140, 2, 0, 14, 1}, {149, 1, 1, 9, 2}, {165, 0, 2, 14, 2}, {128, 2, 2, 9, 1},
};

// The casts to int matter because a stream prints a UCHAR as a character, not as a number.
std::ostream& operator<<(std::ostream& os, const Situation& s) {
    return os << "ch " << int(s.channel) << " bw " << int(s.bandwidth) << " level " << s.level << " phy "
              << int(s.phyMode) << " rx paths " << s.rxPaths;
}

}  // namespace

// The other tests build their expected writes from these same tables, so a lost row would vanish
// from both sides of their comparisons. Fixed counts catch that; change them together with the
// tables.
TEST(Jx4xRegisterTables, TablesKeepTheirRowCounts) {
    EXPECT_EQ(92u, std::size(BbRegTableB9E4));
    EXPECT_EQ(39u, std::size(GlrtTableB9E4));
    EXPECT_EQ(67u, std::size(RfRegTableB9E4));
    EXPECT_EQ(8u, std::size(MacRegTableB9E4));
    EXPECT_EQ(116u, std::size(PostBbInitTableB9E4));
    EXPECT_EQ(150u, std::size(BbpInitTableE1A4));
}

// The expected lists are built in table order and compared whole, so a missing, extra, repeated or
// reordered write fails.
TEST(Jx4xRegisterTables, EachWalkerWritesExactlyTheRowsThatHold) {
    for (const char* chip : {"E1B3", "E1D9"}) {
        for (const Situation& s : SITUATIONS) {
            SCOPED_TRACE(testing::Message() << chip << " " << s);
            AsicRig rig(chip);
            SetBoard(rig, s);
            // The RF walker writes nothing with another PA configuration, so its list could not
            // match without this.
            rig->Chip.EepromSettings.E1xxPaConfig = 1;

            std::vector<Write> bb, rf, mac;
            UCHAR agcGain = 0;
            bool agc = false;
            for (const BbRegCondEntry& row : BbRegTableB9E4) {
                // Any non-null Predicate is read as "two receive paths" without calling it. A row
                // with a different kind of predicate would need a change here and in
                // TemperatureRows.
                const bool predicate = row.Predicate == nullptr || s.rxPaths == 2;  // rows for two receive paths
                if (!predicate || !Holds(Table::BB, row.Condition, row.FirstChannel, row.LastChannel, row.Bandwidth, row.PhyMode, s)) continue;
                const uint16_t reg = uint16_t(row.Base + row.Offset);
                // 0x2320 is the AGC register, the one whose row value is corrected for the LNA
                // before it is written. Other rows go out unchanged.
                if (reg == 0x2320) {
                    bb.push_back(Mac(reg, AgcWord(row.Value, LnaOf(s.channel))));
                    agcGain = UCHAR((AgcWord(row.Value, LnaOf(s.channel)) >> 8) & 0x7F);
                    agc = true;
                } else {
                    bb.push_back(Mac(reg, row.Value));
                }
            }
            // An RF write is identified by the bank in the high byte and the register in the low
            // byte: bank 5, register 3 becomes 0x0503.
            for (const RfRegCondEntry& row : RfRegTableB9E4)
                if (Holds(Table::RF, row.Condition, row.FirstChannel, row.LastChannel, row.Bandwidth, row.PhyMode, s))
                    rf.push_back({Kind::RF, uint16_t(row.Bank << 8 | row.Register), row.Value});
            for (const MacRegCondEntry& row : MacRegTableB9E4)
                if (Holds(Table::MAC, row.Condition, row.FirstChannel, row.LastChannel, row.Bandwidth, row.PhyMode, s))
                    mac.push_back(Mac(row.Register, row.Value));
            // Without an AGC row the expected gain would stay 0 and match the cleared table entry,
            // so the gain checks below would pass without proving anything.
            ASSERT_TRUE(agc) << "every situation has its temperature AGC row";

            UpdateBbRegistersB9E4(rig.Ad(), s.channel);
            EXPECT_EQ(bb, rig.Writes().All());
            EXPECT_EQ(agcGain, rig->NewGen.RxAgcVgaGainTable[1].StrongBaseGain);
            EXPECT_EQ(agcGain, rig->NewGen.RxAgcVgaGainTable[1].DefaultGain);
            // The write log accumulates, so it is emptied before the next walker runs.
            rig.Writes().Clear();
            UpdateRfRegistersB9E4(rig.Ad(), s.channel);
            EXPECT_EQ(rf, rig.Writes().All());
            rig.Writes().Clear();
            UpdateMacRegistersB9E4(rig.Ad(), s.channel);
            EXPECT_EQ(mac, rig.Writes().All());
        }
    }
}

TEST(Jx4xRegisterTables, RfRowsOnlyWithPaConfig1AndNothingWhileTheRadioIsOff) {
    const Situation s = {36, 0, 0, 9, 1};
    for (USHORT pa : {0, 2, 3}) {
        AsicRig rig("E1D9");
        SetBoard(rig, s);
        rig->Chip.EepromSettings.E1xxPaConfig = pa;
        UpdateRfRegistersB9E4(rig.Ad(), s.channel);
        EXPECT_TRUE(rig.Writes().All().empty()) << "PA configuration " << pa;
    }
    // PA configuration 1 is set for this half so that the radio-off flag alone can explain the
    // missing RF writes.
    AsicRig rig("E1B3");
    SetBoard(rig, s);
    rig->Chip.EepromSettings.E1xxPaConfig = 1;
    QXMPSetFlag(rig.Ad(), ADAPTER_FLAG_IDLE_RADIO_OFF);
    UpdateRfRegistersB9E4(rig.Ad(), s.channel);
    UpdateBbRegistersB9E4(rig.Ad(), s.channel);
    UpdateMacRegistersB9E4(rig.Ad(), s.channel);
    // Forcing the detector walk rules out the baseband's band state as the reason for writing
    // nothing.
    SetGlrtB9E4(rig.Ad(), s.channel, 1);
    EXPECT_TRUE(rig.Writes().All().empty());
    // The flag must also stop the gain bookkeeping, not just the register writes: the entry is
    // still as SetBoard cleared it.
    EXPECT_EQ(0, rig->NewGen.RxAgcVgaGainTable[1].DefaultGain);
}

TEST(Jx4xRegisterTables, OtherChipsWriteNothing) {
    for (const char* chip : {"E1A4", "E1F6", "C5A1"}) {
        AsicRig rig(chip);
        SetBoard(rig, {6, 0, 0, 9, 2});
        // With the configuration that lets RF rows through, only the chip can keep the RF walker
        // silent.
        rig->Chip.EepromSettings.E1xxPaConfig = 1;
        UpdateRfRegistersB9E4(rig.Ad(), 6);
        UpdateBbRegistersB9E4(rig.Ad(), 6);
        UpdateMacRegistersB9E4(rig.Ad(), 6);
        SetGlrtB9E4(rig.Ad(), 6, 1);
        UpdateBbBasedOnTemperatureE1D9(rig.Ad(), 1, 6);
        EXPECT_TRUE(rig.Writes().All().empty()) << chip;
    }
}

TEST(Jx4xRegisterTables, AgcRowGainStopsAtTheFieldsEnds) {
    struct Case {
        uint32_t row;
        UCHAR lna;
        UCHAR gain;
        uint32_t word;
    };
    // In the last row a zero LNA gain leaves byte 0x56, and so the whole word, unchanged.
    const Case cases[] = {
        {0x00283000, 0x10, 0x10, 0x00281000},  // 0x30 - 0x20
        {0x00283000, 0x1A, 0x00, 0x00280000},  // 0x30 - 0x34 stops at 0, not 0xFC
        {0x0028B0FF, 0x08, 0x7F, 0x0028FFFF},  // 0xA0 stops at the 7-bit maximum; bit 15 is the row's
        {0x12345678, 0x00, 0x56, 0x12345678},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.row << " lna " << int(c.lna));
        EXPECT_EQ(c.gain, AgcRowGain(c.row, c.lna));
        // The word is built from the expected gain, not from the result above, so each function is
        // checked on its own.
        EXPECT_EQ(c.word, AgcRowWord(c.row, c.gain));
    }
}

// Unforced, the rows are written only if the baseband's band state agrees with the channel's band.
// With force set they are written even when the two disagree.
TEST(Jx4xRegisterTables, DetectorRowsFollowTheBasebandsBandState) {
    struct Case {
        UCHAR channel;
        bool state24;   // 0x237C bit 4
        UCHAR force;
        bool walked;
    };
    const Case cases[] = {
        {6, true, 0, true},   {6, false, 0, false}, {36, false, 0, true},
        {36, true, 0, false}, {36, true, 1, true},  {6, false, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ch " << int(c.channel) << " state24 " << c.state24 << " force " << int(c.force));
        AsicRig rig("E1D9");
        const Situation s = {c.channel, 1, 0, 9, 1};
        SetBoard(rig, s);
        // The two values differ in bit 4 alone, so no other bit of the register can account for a
        // different outcome.
        rig.Device().WriteMac32(0x237C, c.state24 ? 0xFFFFFFFF : 0xFFFFFFEF);
        std::vector<Write> expected;
        if (c.walked) {
            for (const BbRegCondEntry& row : GlrtTableB9E4)
                if (Holds(Table::BB, row.Condition, row.FirstChannel, row.LastChannel, row.Bandwidth, row.PhyMode, s))
                    expected.push_back(Mac(uint16_t(row.Base + row.Offset), row.Value));
            // Makes sure a walked case has rows to compare, as an empty list would also match a
            // walker that did nothing.
            ASSERT_FALSE(expected.empty());
        }
        SetGlrtB9E4(rig.Ad(), c.channel, c.force);
        EXPECT_EQ(expected, rig.Writes().All());
    }
}

TEST(Jx4xPostBbInit, EachChipItsTable) {
    {
        AsicRig rig("E1D9");
        // The detector walk needs the 20 MHz bandwidth and normal level from here. The channel 0
        // it expects comes from the initialisation itself, since SetBoard does not store a
        // channel.
        SetBoard(rig, {0, 0, 0, 9, 1});
        std::vector<Write> expected;
        for (const PostBbInitEntry& row : PostBbInitTableB9E4) expected.push_back(Mac(uint16_t(row.Base + row.Offset), row.Value));
        // Then the forced detector walk for channel 0 (2.4 GHz, 20 MHz, normal temperature).
        for (const BbRegCondEntry& row : GlrtTableB9E4)
            if (Holds(Table::BB, row.Condition, row.FirstChannel, row.LastChannel, row.Bandwidth, row.PhyMode, {0, 0, 0, 9, 1}))
                expected.push_back(Mac(uint16_t(row.Base + row.Offset), row.Value));
        PostBbInitializationJx4x(rig.Ad());
        EXPECT_EQ(expected, rig.Writes().All());
    }
    {
        AsicRig rig("E1A4");
        std::vector<Write> expected;
        for (const RegValue8& row : BbpInitTableE1A4) expected.push_back(Bbp(row.Register, row.Value));
        PostBbInitializationJx4x(rig.Ad());
        // Only the BBP writes are compared for this chip, in table order.
        EXPECT_EQ(expected, rig.Writes().Of(Kind::BBP));
    }
    for (const char* chip : {"E1F6", "C5A1"}) {
        AsicRig rig(chip);
        PostBbInitializationJx4x(rig.Ad());
        EXPECT_TRUE(rig.Writes().All().empty()) << chip;
    }
}

// ---- The temperature update ----

namespace {

// The temperature rows that hold, as {register, row value, is AGC row}.
struct TempRow {
    uint16_t reg;
    uint32_t value;
    bool agc;
};
// Keeps just the rows with temperature codes 11 to 25. Rows under the general codes 0 to 10 belong
// to the channel switch and must not show up in a temperature update.
std::vector<TempRow> TemperatureRows(const Situation& s) {
    std::vector<TempRow> out;
    for (const BbRegCondEntry& row : BbRegTableB9E4) {
        if (row.Condition < 11 || row.Condition > 25) continue;
        if (row.Predicate != nullptr && s.rxPaths != 2) continue;
        if (!Holds(Table::BB, row.Condition, row.FirstChannel, row.LastChannel, row.Bandwidth, row.PhyMode, s)) continue;
        const uint16_t reg = uint16_t(row.Base + row.Offset);
        out.push_back({reg, row.Value, reg == 0x2320});
    }
    return out;
}

// The fill must differ from the rows' values, because a register that already holds its row is not
// written. Its gain byte also shows whether an update kept the register's gain or put in a
// corrected one.
constexpr uint32_t REGISTER_FILL = 0x5A5A6E5A;  // what every register holds before: gain byte 0x6E

}  // namespace

// Flag 1 stands for a channel switch and flag 0 for the periodic update. They differ in where the
// bandwidth comes from and in which gain ends up in the AGC register.
TEST(Jx4xTemperatureUpdate, WritesOnlyTheTemperatureRowsThatHold) {
    struct Case {
        UCHAR flag;
        UCHAR channel;
        // The periodic cases read 0 as 20 MHz, 2 as 40 MHz and 3 as 80 MHz.
        UCHAR basebandField;   // 0x2004 bits 3-4
        ULONG level;
        UCHAR allRegs;
        UCHAR bandwidthUsed;   // the bandwidth the rows are chosen for
    };
    const Case cases[] = {
        {0, 44, 2, 1, 1, 1},    // periodic, 40 MHz at 5 GHz, high: code 21
        {0, 44, 2, 1, 0, 1},    // the same without BbTempUpdateAllRegs: only the AGC row
        {0, 155, 3, 0, 1, 2},   // periodic at 80 MHz: codes 23-25
        {0, 6, 0, 2, 1, 0},     // 2.4 GHz, 20 MHz, low: code 13
        {1, 44, 2, 1, 1, 0},    // a switch takes 20 MHz whatever the baseband says
        {1, 6, 2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flag " << int(c.flag) << " ch " << int(c.channel) << " level " << c.level
                                        << " all " << int(c.allRegs));
        AsicRig rig("E1D9");
        const Situation s = {c.channel, c.bandwidthUsed, c.level, 9, 1};
        SetBoard(rig, s);
        // Overrides what SetBoard stored. In the 40 and 80 MHz cases an update that used this
        // field would choose the 20 MHz rows and fail.
        rig->Radio.CurrentBandwidth = 0;   // not what the update uses
        rig->NewGen.Cfg.TempSensorEnable = 1;
        rig->NewGen.Cfg.BbTempUpdateAllRegs = c.allRegs;
        for (const BbRegCondEntry& row : BbRegTableB9E4) rig.Device().WriteMac32(uint16_t(row.Base + row.Offset), REGISTER_FILL);
        // Written after the fill so that the fill cannot overwrite it. Field value 3 becomes 0x18.
        rig.Device().WriteMac32(0x2004, uint32_t(c.basebandField) << 3);

        std::vector<Write> expected;
        UCHAR gain = 0;
        for (const TempRow& row : TemperatureRows(s)) {
            if (!row.agc) {
                if (c.allRegs == 1) expected.push_back(Mac(row.reg, row.value));
                continue;
            }
            // The corrected gain is expected in the adapter's table for both flags, even where the
            // periodic update leaves the register's own gain byte in place. On channel 44 it is
            // the row's byte less 0x1C, within the limits.
            gain = UCHAR((AgcWord(row.value, LnaOf(c.channel)) >> 8) & 0x7F);
            // A switch writes the corrected gain; the periodic update keeps the register's.
            expected.push_back(Mac(row.reg, c.flag == 1 ? AgcWord(row.value, LnaOf(c.channel))
                                                        : (row.value & ~0xFF00u) | (REGISTER_FILL & 0xFF00u)));
        }
        ASSERT_FALSE(expected.empty());
        UpdateBbBasedOnTemperatureE1D9(rig.Ad(), c.flag, c.channel);
        EXPECT_EQ(expected, rig.Writes().All());
        EXPECT_EQ(gain, rig->NewGen.RxAgcVgaGainTable[1].StrongBaseGain);
        EXPECT_EQ(gain, rig->NewGen.RxAgcVgaGainTable[1].DefaultGain);
    }
}

// The AGC register can be preloaded with the uncorrected row value because the periodic update
// keeps the register's gain byte: row bits plus that byte give the same word again, so there is
// nothing to write.
TEST(Jx4xTemperatureUpdate, RegistersThatAlreadyHoldTheirRowAreNotWritten) {
    AsicRig rig("E1B3");
    const Situation s = {100, 0, 1, 9, 1};
    SetBoard(rig, s);
    rig->NewGen.Cfg.TempSensorEnable = 1;
    rig->NewGen.Cfg.BbTempUpdateAllRegs = 1;
    // Field value 0 makes the periodic update choose 20 MHz, the bandwidth for which the rows were
    // preloaded.
    rig.Device().WriteMac32(0x2004, 0);
    for (const TempRow& row : TemperatureRows(s)) rig.Device().WriteMac32(row.reg, row.value);
    UpdateBbBasedOnTemperatureE1D9(rig.Ad(), 0, s.channel);
    EXPECT_TRUE(rig.Writes().All().empty());
}

TEST(Jx4xTemperatureUpdate, NothingWithoutTheSensorOrWithTheRadioOff) {
    // Variant 0 turns the sensor off with the radio on, variant 1 the reverse, so each condition
    // has to stop the update by itself, for a switch and for the periodic call.
    for (int variant = 0; variant < 2; ++variant) {
        AsicRig rig("E1D9");
        SetBoard(rig, {6, 0, 1, 9, 1});
        rig->NewGen.Cfg.TempSensorEnable = variant == 0 ? 0 : 1;
        rig->NewGen.Cfg.BbTempUpdateAllRegs = 1;
        if (variant == 1) QXMPSetFlag(rig.Ad(), ADAPTER_FLAG_IDLE_RADIO_OFF);
        UpdateBbBasedOnTemperatureE1D9(rig.Ad(), 1, 6);
        UpdateBbBasedOnTemperatureE1D9(rig.Ad(), 0, 6);
        EXPECT_TRUE(rig.Writes().All().empty()) << "variant " << variant;
    }
}
