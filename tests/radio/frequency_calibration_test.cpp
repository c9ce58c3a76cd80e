// The crystal calibration: estimator set-up by chip, the state reset, the pacing (every 100
// ticks idle, every 10 active), start thresholds and stop bands by chip and beacon mode, one
// trim step per active run and how each chip takes the trim.
#include <gtest/gtest.h>

#include "driver/data/rx_descriptors.h"
#include "driver/include/phy_cfg.h"
#include "driver/radio/frequency_calibration.h"
#include "tests/support/chip_asic_support.h"

using namespace asic_test;

namespace {

constexpr UCHAR OFDM = 1;  // any mode but CCK
constexpr UCHAR CCK = 0;

// A rig with the calibration enabled and reset, the EEPROM trim `eepromTrim`.
struct CalRig {
    explicit CalRig(const char* chip, ULONG eepromTrim = 0x30) : rig(chip) {
        rig->Radio.Cfg.FreqCalSwitch = 1;
        rig->Chip.EepromSettings.FreqOffset = eepromTrim;
        StopFrequencyCalibration(rig.Ad());
        rig.Writes().Clear();
    }
    // One run at periodic tick `tick` with the last beacon reporting `report` in `mode`.
    void Run(ULONG tick, CHAR report, UCHAR mode = CCK) {
        rig->Radio.FreqTrack.LatestOffset.Write(report);
        rig->Radio.FreqTrack.LatestPhyMode.Write(mode);
        rig->Cmd.Periodic.PeriodicTickCount.Write(tick);
        FrequencyCalibration(rig.Ad());
    }
    // Past the first round: the calibration idle, reports counted from here.
    void PastFirstRound() {
        Run(100, FREQ_OFFSET_NONE);
        ASSERT_EQ(0, rig->Radio.FreqTrack.FirstRound.Read());
    }
    UCHAR Trim() { return rig->Radio.AdaptiveFreqOffset.Read(); }
    UCHAR Active() { return rig->Radio.FreqTrack.Active.Read(); }
    size_t CrystalCommands() {
        size_t n = 0;
        for (const qx::sim::MailboxCommandRecord& c : rig.Mailbox()->Commands()) n += c.command == 0x74;
        return n;
    }
    AsicRig rig;
};

}  // namespace

TEST(FrequencyCalibration, InitSwitchesTheEstimatorOnByChipAndResetsTheState) {
    struct Case {
        const char* chip;
        UCHAR enable;
        std::vector<Write> writes;
    };
    const Case cases[] = {
        {"D4BC", 1, {Bbp(142, 0x01), Bbp(143, 0x39)}},
        {"D6BC", 1, {Bbp(142, 0x01), Bbp(143, 0x39)}},
        {"C6B8", 1, {Bbp(179, 0x01), Bbp(180, 0x05), Bbp(182, 0x39)}},
        {"C8D3", 1, {Bbp(179, 0x01), Bbp(180, 0x03), Bbp(182, 0x39)}},
        {"E1A4", 1, {{Kind::RF, 12, 0x34}}},  // bank 0 R12: the EEPROM's low byte
        {"E1B3", 1, {}},
        {"C8F1", 1, {}},
        {"C6B8", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " enable " << int(c.enable));
        AsicRig rig(c.chip);
        rig->Radio.Cfg.FreqCalSwitch = c.enable;
        rig->Chip.EepromSettings.FreqOffset = 0x1234;
        rig->Radio.AdaptiveFreqOffset.Write(0x77);
        rig->Radio.FreqTrack.LatestOffset.Write(9);
        rig->Radio.FreqTrack.Active.Write(1);
        rig.Writes().Clear();

        InitFrequencyCalibration(rig.Ad());

        std::vector<Write> written = rig.Writes().Of(Kind::BBP);
        for (const Write& w : rig.Writes().Of(Kind::RF)) written.push_back(w);
        EXPECT_EQ(c.writes, written);
        const FreqTrackRecord& t = rig->Radio.FreqTrack;
        if (c.enable == 1) {
            EXPECT_EQ(0x34, rig->Radio.AdaptiveFreqOffset.Read());
            EXPECT_EQ(FREQ_OFFSET_NONE, t.LatestOffset.Read());
            EXPECT_EQ(1, t.FirstRound.Read());
            EXPECT_EQ(0, t.Active.Read());
        } else {
            EXPECT_EQ(0x77, rig->Radio.AdaptiveFreqOffset.Read()) << "disabled: nothing changes";
            EXPECT_EQ(9, t.LatestOffset.Read());
            EXPECT_EQ(1, t.Active.Read());
        }
    }
}

// The E1F6 class keeps the EEPROM's crystal code in the chip (Ext1 0x114 bits 8-14): the
// calibration starts from it.
TEST(FrequencyCalibration, TheE1F6ClassStartsFromTheChipsCrystalCode) {
    AsicRig rig("E1F6");
    rig->Radio.Cfg.FreqCalSwitch = 1;
    rig->Chip.EepromSettings.FreqOffset = 0;
    rig.Device().WriteExt1_32(0x0114, 0xFFFF9BFF);  // bits 8-14 0x1B, bit 15 not part of it
    StopFrequencyCalibration(rig.Ad());
    EXPECT_EQ(0x1B, rig->Radio.AdaptiveFreqOffset.Read());
}

TEST(FrequencyCalibration, NothingMovesBeforeAReportOrInTheFirstRound) {
    CalRig c("C6B8");
    c.Run(100, 40);
    EXPECT_EQ(0, c.rig->Radio.FreqTrack.FirstRound.Read()) << "the first paced run only ends the first round";
    EXPECT_EQ(0, c.Active());
    EXPECT_EQ(0x30, c.Trim());

    c.Run(200, FREQ_OFFSET_NONE);
    EXPECT_EQ(0, c.Active()) << "no beacon since the reset";
    EXPECT_EQ(0x30, c.Trim());
    EXPECT_EQ(0u, c.CrystalCommands());
    EXPECT_TRUE(c.rig.Writes().Of(Kind::RF).empty());

    CalRig off("C6B8");
    off.rig->Radio.Cfg.FreqCalSwitch = 0;
    off.Run(100, 40);
    EXPECT_EQ(1, off.rig->Radio.FreqTrack.FirstRound.Read()) << "disabled: not even the first round ends";
}

// Idle runs go on every 100 ticks, active ones every 10; one trim step per active run.
TEST(FrequencyCalibration, PacingIdleEveryHundredTicksActiveEveryTen) {
    CalRig c("C6B8");
    c.PastFirstRound();
    c.Run(150, 9);
    c.Run(110, 9);
    EXPECT_EQ(0, c.Active()) << "idle: ticks off the hundred do nothing";
    c.Run(200, 9);
    EXPECT_EQ(1, c.Active());
    EXPECT_EQ(0x2F, c.Trim());
    c.Run(205, 9);
    EXPECT_EQ(0x2F, c.Trim()) << "active: ticks off the ten do nothing";
    c.Run(210, 9);
    EXPECT_EQ(0x2E, c.Trim());
    c.rig->Radio.FreqTrack.Active.Write(2);
    c.Run(300, 9);
    EXPECT_EQ(0x2E, c.Trim()) << "an active value other than 0 or 1 ends the run";
}

// Older chip, CCK beacons: 3 starts nothing, 4 starts; the trim moves one step per second
// while the report is above 2; 2 stops it. Reports below the band move it up.
TEST(FrequencyCalibration, OlderChipCckStartsAtFourAndStopsInsideTwo) {
    struct Step {
        ULONG tick;
        CHAR report;
        UCHAR active;
        UCHAR trim;
    };
    const Step steps[] = {
        {200, 3, 0, 0x30},   // below the start value
        {300, -3, 0, 0x30},
        {400, 4, 1, 0x2F},   // starts, steps down at once
        {410, 3, 1, 0x2E},   // still above the band
        {420, 3, 1, 0x2D},
        {430, 2, 0, 0x2D},   // inside the band: idle
        {440, 3, 0, 0x2D},   // idle: not a hundred
        {500, 3, 0, 0x2D},   // idle and below the start value
        {600, -4, 1, 0x2E},  // below: up
        {610, -3, 1, 0x2F},
        {620, -2, 0, 0x2F},
    };
    CalRig c("C6B8");
    c.PastFirstRound();
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "tick " << s.tick << " report " << int(s.report));
        c.Run(s.tick, s.report);
        EXPECT_EQ(s.active, c.Active());
        EXPECT_EQ(s.trim, c.Trim());
    }
}

TEST(FrequencyCalibration, ThresholdsByChipAndBeaconMode) {
    struct Case {
        const char* chip;
        UCHAR mode;
        CHAR quiet;   // the largest report that starts nothing
        CHAR stopHigh;
    };
    const Case cases[] = {
        {"C6B8", CCK, 3, 2},    {"C6B8", OFDM, 19, 10},   {"E1A4", CCK, 18, 5},
        {"E1A4", OFDM, 100, 32}, {"E1B3", CCK, 18, 10},   {"E1B3", OFDM, 126, 64},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.chip << " mode " << int(k.mode));
        for (int sign : {1, -1}) {
            CalRig c(k.chip);
            c.PastFirstRound();
            c.Run(200, CHAR(sign * k.quiet), k.mode);
            EXPECT_EQ(0, c.Active()) << "just short of the start value";
            c.Run(300, CHAR(sign * (k.quiet + 1)), k.mode);
            EXPECT_EQ(1, c.Active()) << "at the start value";
            c.Run(310, CHAR(sign * (k.stopHigh + 1)), k.mode);
            EXPECT_EQ(1, c.Active()) << "just outside the stop band";
            EXPECT_EQ(sign > 0 ? 0x2E : 0x32, c.Trim()) << "two steps against the report";
            c.Run(320, CHAR(sign * k.stopHigh), k.mode);
            EXPECT_EQ(0, c.Active()) << "on the band's edge";
        }
    }
}

// The trim stops at its ends: 0 is not decremented; the older chips' trim stops at 0x5F,
// an E1xx up-step at 0x7F (the seven bits the trim is handed on with).
TEST(FrequencyCalibration, TheTrimStopsAtItsEnds) {
    struct Case {
        const char* chip;
        ULONG eepromTrim;
        CHAR report;
        UCHAR trim;   // after one active step
    };
    const Case cases[] = {
        {"C6B8", 0x00, 30, 0x00}, {"C6B8", 0x5F, -30, 0x5F}, {"C6B8", 0x5E, -30, 0x5F},
        {"E1A4", 0x00, 120, 0x00}, {"E1A4", 0x7F, -120, 0x7F}, {"E1A4", 0x7E, -120, 0x7F},
        {"E1A4", 0x90, 120, 0x8F},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.chip << std::hex << " trim 0x" << k.eepromTrim << std::dec << " report "
                                        << int(k.report));
        CalRig c(k.chip, k.eepromTrim);
        c.PastFirstRound();
        c.Run(200, k.report);
        EXPECT_EQ(1, c.Active());
        EXPECT_EQ(k.trim, c.Trim());
    }
}

// Older chips keep bit 7 of the trim register and limit the trim's seven bits to 0x5F: with
// bit 7 set the trim still moves (a limit on the whole byte would pin it at 0x5F).
TEST(FrequencyCalibration, OlderChipsKeepBitSevenAndSendTheTrimByMailbox) {
    struct Case {
        const char* chip;
        UCHAR rfRegister;
        UCHAR tuneRegister;
        UCHAR tuneBit;
        UCHAR old;       // the trim register before the step
        CHAR report;
        UCHAR sent;      // mailbox 0x74's new value
    };
    const Case cases[] = {
        {"C6B8", 23, 7, 0x01, 0xB0, 9, 0xAF},   // bit 7 kept, trim 0x30 - 1
        {"C6B8", 23, 7, 0x01, 0x30, -9, 0x31},
        {"C8D3", 23, 7, 0x01, 0x80, -9, 0xB1},
        {"D4BC", 17, 3, 0x80, 0xB0, 9, 0xAF},
        {"D6BC", 17, 3, 0x80, 0x00, 9, 0x2F},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.chip << std::hex << " old 0x" << int(k.old));
        CalRig c(k.chip);
        c.PastFirstRound();
        c.rig.RfRegisters()->SetRegister(0, k.rfRegister, k.old);
        c.rig.RfRegisters()->SetRegister(0, k.tuneRegister, 0);
        c.Run(200, k.report);
        const std::vector<qx::sim::MailboxCommandRecord> mb = c.rig.Mailbox()->Commands();
        ASSERT_FALSE(mb.empty());
        EXPECT_EQ(0x74, mb.back().command);
        EXPECT_EQ(0xFF, mb.back().token);
        EXPECT_EQ(k.sent, mb.back().arg0);
        EXPECT_EQ(k.old, mb.back().arg1);
        EXPECT_EQ(k.sent, c.Trim()) << "the value sent is the trim in use";
        EXPECT_EQ((std::vector<Write>{Rf(k.tuneRegister, k.tuneBit)}), c.rig.Writes().Of(Kind::RF))
            << "the trim register is left to the firmware; the tune bit set";
    }
}

// A trim already at its end sends nothing by mailbox (the value does not change); C8F1
// writes an upward step into RF R17 itself, even an unchanged one.
TEST(FrequencyCalibration, C8F1WritesUpwardStepsItselfAndMailsDownwardChanges) {
    struct Case {
        ULONG eepromTrim;
        UCHAR old;
        CHAR report;
        int mailed;       // mailbox value; -1 none
        int written;      // RF R17 value written; -1 none
    };
    const Case cases[] = {
        {0x30, 0x30, -9, -1, 0x31},
        {0x5F, 0x5F, -9, -1, 0x5F},   // at the limit: unchanged, written all the same
        {0x30, 0x30, 9, 0x2F, -1},
        {0x00, 0x00, 9, -1, -1},      // down from 0: unchanged, nothing mailed
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "trim 0x" << k.eepromTrim << std::dec << " report " << int(k.report));
        CalRig c("C8F1", k.eepromTrim);
        c.PastFirstRound();
        c.rig.RfRegisters()->SetRegister(0, 17, k.old);
        const size_t before = c.CrystalCommands();
        c.Run(200, k.report);
        EXPECT_EQ(before + (k.mailed >= 0 ? 1 : 0), c.CrystalCommands());
        if (k.mailed >= 0) EXPECT_EQ(k.mailed, c.rig.Mailbox()->Commands().back().arg0);
        std::vector<Write> r17;
        for (const Write& w : c.rig.Writes().Of(Kind::RF))
            if (w.reg == 17) r17.push_back(w);
        if (k.written >= 0) {
            EXPECT_EQ((std::vector<Write>{Rf(17, UCHAR(k.written))}), r17);
        } else {
            EXPECT_TRUE(r17.empty());
        }
    }
}

// E1A4 with OFDM beacons: 100 starts nothing, 101 starts; the trim goes to RF bank 0 R12
// while the report stays above 32.
TEST(FrequencyCalibration, E1A4WritesItsTrimRegisterEachStep) {
    CalRig c("E1A4", 0x40);
    c.PastFirstRound();
    c.Run(200, 100, OFDM);
    EXPECT_TRUE(c.rig.Writes().Of(Kind::RF).empty());
    const CHAR reports[] = {101, 60, 33};
    UCHAR expected = 0x40;
    ULONG tick = 300;
    for (CHAR r : reports) {
        c.rig.Writes().Clear();
        c.Run(tick, r, OFDM);
        --expected;
        EXPECT_EQ(expected, c.Trim());
        bool trimWritten = false;
        for (const Write& w : c.rig.Writes().Of(Kind::RF)) trimWritten |= w == Write{Kind::RF, 12, expected};
        EXPECT_TRUE(trimWritten) << "report " << int(r);
        tick += 10;
    }
    c.Run(tick, 32, OFDM);
    EXPECT_EQ(0, c.Active());
    EXPECT_EQ(expected, c.Trim());
}

// E1B3: the trim code goes to RF bank 0 R22; the E1F6 class: MAC 0x114 bits 8-15.
TEST(FrequencyCalibration, NewerChipsHandTheTrimToTheirCrystalSetting) {
    CalRig jx("E1B3", 0x20);
    jx.PastFirstRound();
    jx.rig.RfRegisters()->SetRegister(0, 22, 0x20);
    jx.Run(200, -30);
    EXPECT_EQ(0x21, jx.Trim());
    EXPECT_EQ(0x21, jx.rig.RfRegisters()->Register(0, 22));

    CalRig e1f6("E1F6");
    e1f6.rig.Device().WriteExt1_32(0x0114, 0x2000);
    StopFrequencyCalibration(e1f6.rig.Ad());
    e1f6.rig.Device().WriteMac32(0x0114, 0x2000);
    e1f6.PastFirstRound();
    e1f6.Run(200, 30);
    EXPECT_EQ(0x1F, e1f6.Trim());
    EXPECT_EQ(0x1Fu, (e1f6.rig.Device().ReadMac32(0x0114) >> 8) & 0xFF);
}

TEST(FrequencyCalibration, AReportIsTheRxWiByteOnlyWhileEnabled) {
    AsicRig rig("C6B8");
    RxWiFields wi{};
    const UCHAR bytes[] = {0x85, 0x80, 0x00, 0x7F};
    for (UCHAR b : bytes) {
        wi.FreqOffset = b;
        rig->Radio.Cfg.FreqCalSwitch = 0;
        EXPECT_EQ(0, GetFrequencyOffset(rig.Ad(), &wi));
        rig->Radio.Cfg.FreqCalSwitch = 1;
        EXPECT_EQ(static_cast<CHAR>(b), GetFrequencyOffset(rig.Ad(), &wi));
    }
}
