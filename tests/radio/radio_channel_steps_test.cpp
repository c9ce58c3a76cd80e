// The steps every older RF family shares: chain powers from the channel list, the RF filter
// code, the crystal trim (with its mailbox or direct delivery), the frequency-table look-up;
// and the 2.4 GHz synthesiser the device decodes from its RF words.
#include <gtest/gtest.h>

#include "driver/radio/channel_switch_steps.h"
#include "sim/device/radio_tuning.h"
#include "sim/device/tuning_legacy_rf.h"
#include "tests/support/chip_asic_support.h"

using namespace asic_test;

namespace {

void SetListEntry(AsicRig& rig, ULONG index, UCHAR channel, CHAR p0, CHAR p1, CHAR p2, UCHAR e0, UCHAR e1, UCHAR e2) {
    ChannelPowerEntry& e = rig->Chip.EepromSettings.ChannelList[index];
    e = {channel, 0, p0, p1, p2, e0, e1, e2};
}

}  // namespace

TEST(RadioChannelSteps, ChainPowersComeFromTheFirstListEntryOfTheChannel) {
    AsicRig rig("C8F1");
    for (ChannelPowerEntry& e : rig->Chip.EepromSettings.ChannelList) e = {};
    SetListEntry(rig, 0, 1, 10, 11, 12, 1, 2, 3);
    SetListEntry(rig, 5, 36, -3, 7, 8, 4, 0, 2);
    SetListEntry(rig, 6, 36, 20, 21, 22, 0, 0, 0);  // a second entry of 36 is never used
    SetListEntry(rig, 58, 165, 15, 16, 17, 0, 1, 0);

    struct Case {
        UCHAR channel;
        CHAR p0, p1, p2;
        UCHAR e0, e1, e2;
    };
    const Case cases[] = {
        {1, 10, 11, 12, 1, 2, 3},
        {36, -3, 7, 8, 4, 0, 2},
        {165, 15, 16, 17, 0, 1, 0},   // the last entry
        {6, 0, 5, 5, 0, 0, 0},        // not listed: 0, 5, 5
        {200, 0, 5, 5, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.channel));
        const ChannelListPowers p = ChannelListPowersOf(rig.Ad(), c.channel);
        EXPECT_EQ(c.p0, p.P0);
        EXPECT_EQ(c.p1, p.P1);
        EXPECT_EQ(c.p2, p.P2);
        EXPECT_EQ(c.e0, p.Extra[0]);
        EXPECT_EQ(c.e1, p.Extra[1]);
        EXPECT_EQ(c.e2, p.Extra[2]);
    }
}

TEST(RadioChannelSteps, FilterCodeIsTheFortyMegahertzOneOnlyOutsideAScan) {
    AsicRig rig("C5A1");
    UCHAR* results = rig->Chip.Asic.FilterCalResult;
    results[0] = 0x16;  // 20 MHz
    results[1] = 0x36;  // 40 MHz
    results[2] = 0x4F;
    results[3] = 0x6F;
    struct Case {
        UCHAR scanning;
        UCHAR bandwidth;
        UCHAR expected;
    };
    const Case cases[] = {
        {0, 0, 0x16}, {0, 1, 0x36}, {1, 1, 0x16}, {1, 0, 0x16}, {0, 2, 0x16}, {0, 4, 0x16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scanning " << int(c.scanning) << " bw " << int(c.bandwidth));
        rig->Radio.CurrentBandwidth = c.bandwidth;
        EXPECT_EQ(c.expected, ChannelFilterCode(rig.Ad(), c.scanning));
    }
}

// The trim: source by calibration state, bit 7 of the register kept, the trim limited to 0x5F;
// the mailbox carries it only when the value changes, a direct write always happens.
TEST(RadioChannelSteps, CrystalTrimKeepsBitSevenAndLimitsTheTrim) {
    struct Case {
        const char* chip;
        UCHAR delivery;
        UCHAR calEnable;
        bool infra;
        UCHAR adaptive;
        ULONG eepromOffset;
        UCHAR old;
        int expected;  // value delivered; -1: nothing delivered
    };
    const Case cases[] = {
        // mailbox (C6B8, R23)
        {"C6B8", TRIM_BY_MAILBOX, 0, false, 0x00, 0x20, 0x10, 0x20},
        {"C6B8", TRIM_BY_MAILBOX, 0, false, 0x00, 0x20, 0x20, -1},    // unchanged: no command
        {"C6B8", TRIM_BY_MAILBOX, 0, false, 0x00, 0x20, 0xA0, -1},    // bit 7 kept, trim unchanged
        {"C6B8", TRIM_BY_MAILBOX, 0, false, 0x00, 0x20, 0x80, 0xA0},  // bit 7 kept, trim 0x20
        {"C6B8", TRIM_BY_MAILBOX, 0, false, 0x00, 0x70, 0x00, 0x5F},  // trim limited
        {"C6B8", TRIM_BY_MAILBOX, 0, false, 0x00, 0x70, 0x80, 0xDF},  // limited, bit 7 kept
        {"C6B8", TRIM_BY_MAILBOX, 0, false, 0x00, 0xA5, 0x00, 0x25},  // source bit 7 is not trim
        {"C6B8", TRIM_BY_MAILBOX, 0, false, 0x00, 0x1234, 0x00, 0x34},  // low byte only
        {"C6B8", TRIM_BY_MAILBOX, 1, true, 0x31, 0x20, 0x00, 0x31},   // calibrated trim in use
        {"C6B8", TRIM_BY_MAILBOX, 1, false, 0x31, 0x20, 0x00, 0x20},  // no link: EEPROM trim
        {"C6B8", TRIM_BY_MAILBOX, 0, true, 0x31, 0x20, 0x00, 0x20},   // calibration off
        // direct (C5A1, C5A3 on R23): always written
        {"C5A1", TRIM_DIRECT, 0, false, 0x00, 0x20, 0x20, 0x20},
        {"C5A1", TRIM_DIRECT, 0, false, 0x00, 0x20, 0x93, 0xA0},
        {"C5A3", TRIM_DIRECT, 0, false, 0x00, 0x5F, 0x00, 0x5F},
        {"C5A3", TRIM_DIRECT, 0, false, 0x00, 0x60, 0x80, 0xDF},
        // without calibration C5A1/C5A3 take the EEPROM byte whole: bit 7 set is out of range
        {"C5A1", TRIM_DIRECT, 0, false, 0x00, 0x85, 0x00, 0x5F},
        {"C5A3", TRIM_DIRECT, 0, false, 0x00, 0x85, 0x80, 0xDF},
        // with calibration enabled they mask like every other chip
        {"C5A1", TRIM_DIRECT, 1, false, 0x00, 0x85, 0x00, 0x05},
        {"C5A1", TRIM_DIRECT, 1, true, 0x44, 0x85, 0x80, 0xC4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " offset 0x" << std::hex << c.eepromOffset << " old 0x"
                                        << int(c.old) << " cal " << int(c.calEnable) << " infra " << c.infra);
        AsicRig rig(c.chip);
        rig->Radio.Cfg.FreqCalSwitch = c.calEnable;
        rig->Radio.AdaptiveFreqOffset.Write(c.adaptive);
        rig->Mlme.OpStatusFlags.Write(c.infra ? OP_STATUS_INFRA_ON : 0);
        rig->Chip.EepromSettings.FreqOffset = c.eepromOffset;
        rig.RfRegisters()->SetRegister(0, 23, c.old);
        const size_t mailboxBefore = rig.Mailbox()->Commands().size();
        rig.Writes().Clear();

        CrystalTrimStep(rig.Ad(), 23, c.delivery);

        const std::vector<Write> rf = rig.Writes().Of(Kind::RF);
        const std::vector<qx::sim::MailboxCommandRecord> mb = rig.Mailbox()->Commands();
        if (c.delivery == TRIM_DIRECT) {
            EXPECT_EQ(mailboxBefore, mb.size());
            EXPECT_EQ((std::vector<Write>{Rf(23, UCHAR(c.expected))}), rf);
        } else {
            EXPECT_TRUE(rf.empty()) << "the mailbox chips never write the register themselves";
            if (c.expected < 0) {
                EXPECT_EQ(mailboxBefore, mb.size());
            } else {
                ASSERT_EQ(mailboxBefore + 1, mb.size());
                EXPECT_EQ(0x74, mb.back().command);
                EXPECT_EQ(0xFF, mb.back().token);
                EXPECT_EQ(c.expected, mb.back().arg0);
                EXPECT_EQ(c.old, mb.back().arg1);
            }
        }
    }
}

TEST(RadioChannelSteps, FrequencyTableLookUpTakesTheFirstRowAndStopsAtTheRowCount) {
    const RfFreqEntry table[] = {{1, 10, 0, 0}, {6, 20, 1, 1}, {6, 30, 2, 2}, {11, 40, 3, 3}};
    EXPECT_EQ(&table[0], FindRfFreqEntry(table, 4, 1));
    EXPECT_EQ(&table[1], FindRfFreqEntry(table, 4, 6));
    EXPECT_EQ(&table[3], FindRfFreqEntry(table, 4, 11));
    EXPECT_EQ(nullptr, FindRfFreqEntry(table, 3, 11));  // beyond the bound
    EXPECT_EQ(nullptr, FindRfFreqEntry(table, 4, 36));
    EXPECT_EQ(nullptr, FindRfFreqEntry(table, 0, 1));
}

// Every row of the 2.4 GHz table puts the synthesiser on the channel's 802.11 frequency.
TEST(RadioChannelSteps, TwoGigahertzTableTunesTheChannelPlanFrequencies) {
    const std::pair<UCHAR, uint32_t> plan[] = {{1, 2412},  {2, 2417},  {3, 2422},  {4, 2427},  {5, 2432},
                                               {6, 2437},  {7, 2442},  {8, 2447},  {9, 2452},  {10, 2457},
                                               {11, 2462}, {12, 2467}, {13, 2472}, {14, 2484}};
    for (const auto& [channel, mhz] : plan) {
        SCOPED_TRACE(int(channel));
        const RfFreqEntry* row = FindRfFreqEntry(RfFreqTable2G, RF_FREQ_TABLE_2G_ROWS, channel);
        ASSERT_NE(nullptr, row);
        EXPECT_LE(row->D, 0xFF);
        EXPECT_LE(row->R, 0x0F);
        EXPECT_LE(row->K, 0x03);
        EXPECT_EQ(mhz, qx::sim::Synth2GMhz(UCHAR(row->D), UCHAR(row->R), UCHAR(row->K)));
    }
}

// The device's synthesiser: the calibration start takes the words as they stand; a frequency
// off the channel plan tunes no channel; the start bit reads back clear once done.
TEST(RadioChannelSteps, DeviceSynthesiserTakesOnlyPlanFrequencies) {
    AsicRig rig("C5A1");
    auto& tuning = qx::sim::SimRadioTuning::Of(rig.Device());
    struct Step {
        UCHAR d, r, k;
        UCHAR start;        // value written to R7
        UCHAR expected;     // channel reported afterwards
        uint64_t switches;  // completed switches so far
    };
    const Step steps[] = {
        {37, 11, 0, 0x01, 1, 1},   // 2412 MHz
        {38, 1, 1, 0x00, 1, 1},    // 2437 MHz, but no calibration start
        {38, 1, 1, 0x41, 6, 2},    // started: channel 6
        {37, 11, 1, 0x01, 6, 2},   // 2413 MHz: no channel
        {38, 13, 0, 0x81, 14, 3},  // 2484 MHz
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "D " << int(s.d) << " R " << int(s.r) << " K " << int(s.k));
        QXUSBWriteRFReg(rig.Ad(), 2, s.d);
        QXUSBWriteRFReg(rig.Ad(), 3, s.r);
        QXUSBWriteRFReg(rig.Ad(), 6, s.k);
        QXUSBWriteRFReg(rig.Ad(), 7, s.start);
        EXPECT_EQ(s.expected, tuning.Current().centreChannel);
        EXPECT_EQ(s.switches, tuning.SwitchCount());
        UCHAR r7 = 0xFF;
        QXUSBReadRFReg(rig.Ad(), 7, &r7);
        EXPECT_EQ(s.start & ~0x01, r7);
    }
}
