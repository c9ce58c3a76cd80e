// The E1F6 class's TSSI loop: the EEPROM's TSSI, target-power and correction words as the
// power-up reads them, the microcontroller commands of one loop pass in each adapter state,
// and the five-second rhythm of the once-a-second step with the deferred initial power.
// Expected fields and packets are worked from the EEPROM word map, the encodings and the
// loop's steps; channel groups: 36 group 1, 149 group 5, 169 none (group 0).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/side_blocks.h"
#include "driver/txpower/tssi_loop_e1f6.h"
#include "sim/device/eeprom_images.h"
#include "tests/newgen/switch_channel_e1f6_rig.h"

using namespace e1f6_switch_test;

namespace {

// Stores the low byte at the offset and the high byte after it, so 0xC385 at 0x50 puts 0x85 at
// 0x50 and 0xC3 at 0x51. The index is unchecked: offset + 1 must lie inside the image.
void SetEepromWord(SwitchRig& rig, uint16_t offset, uint16_t word) {
    rig.Device().Eeprom()[offset] = uint8_t(word);
    rig.Device().Eeprom()[offset + 1] = uint8_t(word >> 8);
}

// Overwrites the bytes in place and keeps the image's size. A test that programs single words
// calls this first, so that a field it leaves alone falls back to its default instead of taking
// whatever the rig started with.
void BlankEeprom(SwitchRig& rig) {
    std::vector<uint8_t>& eeprom = rig.Device().Eeprom();
    std::fill(eeprom.begin(), eeprom.end(), 0xFF);
}

// Lays each 32-bit word out low byte first: {9, 1} becomes the bytes 09 00 00 00 01 00 00 00.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(w >> (8 * i)));
    }
    return bytes;
}

// The calibration packets the device sees: TSSI (9, band), DPD (11, channel) and the
// compensation (10, mode << 8, offset1 offset0 slope1 slope0 from the high byte down).
std::string TssiCal(uint32_t band) { return Mcu(31, 9, Words({9, band})); }
std::string Dpd(uint32_t channel) { return Mcu(31, 11, Words({11, channel})); }
// Worked: Comp(2, 0x20, 0x21, 0x30, 0x31) carries the words 10, 0x200 and 0x31302120. The
// arguments run slopes first, then offsets, path 0 before path 1.
std::string Comp(uint32_t mode, uint8_t slope0, uint8_t slope1, uint8_t offset0, uint8_t offset1) {
    // The cast of offset1 comes before its shift because a uint8_t promotes to int, and 0x80 or
    // more shifted left by 24 would not fit there.
    return Mcu(31, 10, Words({10, mode << 8, uint32_t(offset1) << 24 | uint32_t(offset0) << 16 | uint32_t(slope1) << 8 | slope0}));
}

// Runs one routine and returns the calibration packets it sent, in order. The log is cleared
// first, so set-up traffic is not counted, and the prefix test (rfind at position 0) drops
// register accesses and other commands. Comparing the returned vector therefore checks the number,
// the content and the sequence of the packets at once.
std::vector<std::string> CalibrationsOf(SwitchRig& rig, const std::function<void(QXMPAdapter*)>& routine) {
    rig.Log().Clear();
    routine(rig.Ad());
    std::vector<std::string> out;
    for (const std::string& text : rig.Log().Texts()) {
        if (text.rfind("MCU 31/", 0) == 0) out.push_back(text);
    }
    return out;
}

}  // namespace

// ---- The EEPROM's TSSI words ----

TEST(TssiLoopE1F6, PowerCorrectionByteDecoding) {
    // Bit 7 marks the byte as valid, bit 6 set means plus and clear means minus, and the low six
    // bits are the size. 0xC5 is 1100 0101, so +5; 0x85 is 1000 0101, so -5; 0x45 has bit 7 clear,
    // so 0. 0xFF would read as +63 but counts as blank, which makes 0xFE the case just below it.
    const struct {
        uint8_t byte;
        int value;
    } cases[] = {{0x00, 0}, {0xFF, 0}, {0x7F, 0}, {0x45, 0}, {0xC5, 5}, {0x85, -5}, {0xBF, -63}, {0xC0, 0}, {0xFE, 62}};
    for (const auto& c : cases) EXPECT_EQ(c.value, DecodeE1F6PowerDelta(c.byte)) << int(c.byte);
}

TEST(TssiLoopE1F6, BlankEepromGivesTheDefaults) {
    SwitchRig rig("E1F6");
    BlankEeprom(rig);
    InitE1F6Tssi(rig.Ad());
    const E1F6CalBlock& cal = *rig.Ad()->Lifecycle.E1F6Cal;
    EXPECT_EQ(1, cal.TssiEnableE1F6) << "bit 13 of 0xFFFF is set";
    // Rows are paths and columns are channel groups. The defaults differ by path and by group, so
    // one shared fallback value, or swapped indices, would fail here.
    const uint8_t slope5G[2][6] = {{0x7A, 0x7A, 0x78, 0x7E, 0x76, 0x75}, {0x79, 0x79, 0x7B, 0x77, 0x7E, 0x79}};
    const uint8_t offset5G[2][6] = {{0x06, 0x06, 0x08, 0x02, 0x16, 0x1C}, {0x0A, 0x0A, 0x06, 0x14, 0x05, 0x11}};
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(0x76, cal.PathTssiSlope2G[p]);
        EXPECT_EQ(0x2F, cal.PathTssiOffset2G[p]);
        // A blank target byte becomes 20 and not 255, while the blank correction bytes below
        // decode to 0, meaning no change.
        EXPECT_EQ(20, cal.PathTargetPower2G[p]);
        for (int s = 0; s < 3; ++s) EXPECT_EQ(0, cal.SubGroupDelta2G[p][s]);
        for (int g = 0; g < 6; ++g) {
            EXPECT_EQ(slope5G[p][g], cal.PathTssiSlope5G[p][g]) << "group " << g;
            EXPECT_EQ(offset5G[p][g], cal.PathTssiOffset5G[p][g]) << "group " << g;
            EXPECT_EQ(20, cal.PathTargetPower5G[p][g]) << "group " << g;
            EXPECT_EQ(0, cal.SubGroupDelta5G[p][g][0]);
            EXPECT_EQ(0, cal.SubGroupDelta5G[p][g][1]);
        }
    }
    EXPECT_EQ(0, cal.Bw40Delta2G);
    EXPECT_EQ(0, cal.Bw40Delta5G);
    EXPECT_EQ(0, cal.Bw80Delta5G);
}

TEST(TssiLoopE1F6, ProgrammedWordsLandInTheirFields) {
    SwitchRig rig("E1F6");
    BlankEeprom(rig);
    // 0xDFFF is 0xFFFF without bit 13, so the enable switch is the one thing this word changes
    // against the blank image.
    SetEepromWord(rig, 0x36, 0xDFFF);   // bit 13 clear: no TSSI
    SetEepromWord(rig, 0x50, 0xC385);   // 40 MHz: 2.4 GHz -5, 5 GHz +3
    SetEepromWord(rig, 0x52, 0xC47F);   // 80 MHz: valid flag clear, 0; the high byte is not used
    // The high byte here is 0x00 and still gives the default 0x2F, as 0xFF does in the blank
    // image: both values count as absent for slopes, offsets and targets.
    SetEepromWord(rig, 0x56, 0x0070);   // path 0: slope 0x70, offset absent (0x2F)
    SetEepromWord(rig, 0x58, 0xC122);   // target 0x22, sub-group 0 +1
    SetEepromWord(rig, 0x5A, 0xFF81);   // sub-group 1 -1, sub-group 2 absent
    SetEepromWord(rig, 0x5C, 0x31FF);   // path 1: slope absent (0x76), offset 0x31
    SetEepromWord(rig, 0x5E, 0x8200);   // target absent (20), sub-group 0 -2
    SetEepromWord(rig, 0x60, 0xC3C2);   // sub-groups 1 +2, 2 +3
    // Path 1, groups 2 and 3: five words from 0x80 + 5 x 2.
    SetEepromWord(rig, 0x8A, 0x6261);
    // Low byte 0x23 is the target power of group 2, high byte 0xC2 its first correction, +2.
    SetEepromWord(rig, 0x8C, 0xC223);
    // A group takes five bytes, so this word straddles two of them: 0x84 at 0x8E is the last byte
    // of group 2 (-4), and 0x64 at 0x8F is the slope of group 3.
    SetEepromWord(rig, 0x8E, 0x6484);
    SetEepromWord(rig, 0x90, 0x2465);
    // The low byte 0xC6 is +6. The high byte 0x00 has bit 7 clear, so the second correction of
    // group 3 is 0.
    SetEepromWord(rig, 0x92, 0x00C6);
    // Path 0, groups 4 and 5: from 0x62 + 5 x 4.
    SetEepromWord(rig, 0x76, 0x4140);
    SetEepromWord(rig, 0x78, 0x8A1E);
    // Another straddling word: 0xC9 closes group 4 with +9, and 0x42 opens group 5 as its slope.
    SetEepromWord(rig, 0x7A, 0x42C9);
    SetEepromWord(rig, 0x7C, 0x1F43);
    SetEepromWord(rig, 0x7E, 0xFFC7);
    InitE1F6Tssi(rig.Ad());
    const E1F6CalBlock& c = *rig.Ad()->Lifecycle.E1F6Cal;
    // Holding both sides as int makes a mismatch print as numbers, whatever the field's own width,
    // and the name tells which row failed.
    const struct {
        const char* field;
        int actual, expected;
    } rows[] = {
        {"TssiEnable", c.TssiEnableE1F6, 0},
        {"Bw40Delta2G", c.Bw40Delta2G, -5},
        {"Bw40Delta5G", c.Bw40Delta5G, 3},
        {"Bw80Delta5G", c.Bw80Delta5G, 0},
        {"PathTssiSlope2G[0]", c.PathTssiSlope2G[0], 0x70},
        {"PathTssiOffset2G[0]", c.PathTssiOffset2G[0], 0x2F},
        {"PathTargetPower2G[0]", c.PathTargetPower2G[0], 0x22},
        {"SubGroupDelta2G[0][0]", c.SubGroupDelta2G[0][0], 1},
        {"SubGroupDelta2G[0][1]", c.SubGroupDelta2G[0][1], -1},
        {"SubGroupDelta2G[0][2]", c.SubGroupDelta2G[0][2], 0},
        {"PathTssiSlope2G[1]", c.PathTssiSlope2G[1], 0x76},
        {"PathTssiOffset2G[1]", c.PathTssiOffset2G[1], 0x31},
        {"PathTargetPower2G[1]", c.PathTargetPower2G[1], 20},
        {"SubGroupDelta2G[1][0]", c.SubGroupDelta2G[1][0], -2},
        {"SubGroupDelta2G[1][1]", c.SubGroupDelta2G[1][1], 2},
        {"SubGroupDelta2G[1][2]", c.SubGroupDelta2G[1][2], 3},
        {"PathTssiSlope5G[1][2]", c.PathTssiSlope5G[1][2], 0x61},
        {"PathTssiOffset5G[1][2]", c.PathTssiOffset5G[1][2], 0x62},
        {"PathTargetPower5G[1][2]", c.PathTargetPower5G[1][2], 0x23},
        {"SubGroupDelta5G[1][2][0]", c.SubGroupDelta5G[1][2][0], 2},
        {"SubGroupDelta5G[1][2][1]", c.SubGroupDelta5G[1][2][1], -4},
        {"PathTssiSlope5G[1][3]", c.PathTssiSlope5G[1][3], 0x64},
        {"PathTssiOffset5G[1][3]", c.PathTssiOffset5G[1][3], 0x65},
        {"PathTargetPower5G[1][3]", c.PathTargetPower5G[1][3], 0x24},
        {"SubGroupDelta5G[1][3][0]", c.SubGroupDelta5G[1][3][0], 6},
        {"SubGroupDelta5G[1][3][1]", c.SubGroupDelta5G[1][3][1], 0},
        {"PathTssiSlope5G[0][4]", c.PathTssiSlope5G[0][4], 0x40},
        {"PathTssiOffset5G[0][4]", c.PathTssiOffset5G[0][4], 0x41},
        {"PathTargetPower5G[0][4]", c.PathTargetPower5G[0][4], 0x1E},
        {"SubGroupDelta5G[0][4][0]", c.SubGroupDelta5G[0][4][0], -10},
        {"SubGroupDelta5G[0][4][1]", c.SubGroupDelta5G[0][4][1], 9},
        {"PathTssiSlope5G[0][5]", c.PathTssiSlope5G[0][5], 0x42},
        {"PathTssiOffset5G[0][5]", c.PathTssiOffset5G[0][5], 0x43},
        {"PathTargetPower5G[0][5]", c.PathTargetPower5G[0][5], 0x1F},
        {"SubGroupDelta5G[0][5][0]", c.SubGroupDelta5G[0][5][0], 7},
        {"SubGroupDelta5G[0][5][1]", c.SubGroupDelta5G[0][5][1], 0},
        // Untouched neighbours keep their defaults.
        {"PathTssiSlope5G[1][1]", c.PathTssiSlope5G[1][1], 0x79},
        {"PathTssiOffset5G[1][4]", c.PathTssiOffset5G[1][4], 0x05},
        {"PathTssiSlope5G[0][3]", c.PathTssiSlope5G[0][3], 0x7E},
    };
    for (const auto& r : rows) EXPECT_EQ(r.expected, r.actual) << r.field;
}

// ---- One loop pass ----

namespace {

// Distinct slopes and offsets per band, group and path, so each packet shows where its
// parameters came from.
void DistinctParameters(E1F6CalBlock& cal) {
    // The steps of 0x10 between paths are wider than the six groups, so no value occurs twice: 5
    // GHz slopes run 0x40-0x45 and 0x50-0x55, offsets 0x60-0x65 and 0x70-0x75. A packet with 0x45
    // and 0x55 can come from group 5 alone.
    for (int p = 0; p < 2; ++p) {
        cal.PathTssiSlope2G[p] = uint8_t(0x20 + p);
        cal.PathTssiOffset2G[p] = uint8_t(0x30 + p);
        for (int g = 0; g < 6; ++g) {
            cal.PathTssiSlope5G[p][g] = uint8_t(0x40 + 0x10 * p + g);
            cal.PathTssiOffset5G[p][g] = uint8_t(0x60 + 0x10 * p + g);
        }
    }
}

}  // namespace

TEST(TssiLoopE1F6, PassByAdapterState) {
    const ULONG INFRA = 0x1, ADHOC = 0x2;
    // The defaults describe an unlinked, idle adapter on its first pass, so a row names just what
    // differs. Designated initialisers must follow the order of declaration, so moving a member
    // here means reordering the rows.
    struct Case {
        const char* name;
        UCHAR centre, current;
        ULONG adapterFlags = 0;
        uint32_t tssiBlock = 0;     // MAC 0x2088
        ULONG op = 0;               // OpStatusFlags
        bool detection = false;     // DFS or carrier detection on
        bool firstPass = true;
        bool softAp = false;
        bool dpd = false;
        std::vector<std::string> packets;
        // The mark expected after the call. False suits a pass that runs, since running clears it;
        // a skipped pass must leave the mark set, so those rows say true.
        bool firstPassAfter = false;
    };
    // Names give the parameter source and the mode: c2 is 2.4 GHz, g1, g5 and g0 are 5 GHz groups.
    // A pass sends the mode 2 packet before the mode 1 packet, and the rows list them in that
    // order.
    const std::string c2g2 = Comp(2, 0x20, 0x21, 0x30, 0x31), c2g1 = Comp(1, 0x20, 0x21, 0x30, 0x31);
    const std::string g1m2 = Comp(2, 0x41, 0x51, 0x61, 0x71), g1m1 = Comp(1, 0x41, 0x51, 0x61, 0x71);
    const std::string g5m2 = Comp(2, 0x45, 0x55, 0x65, 0x75), g5m1 = Comp(1, 0x45, 0x55, 0x65, 0x75);
    const std::string g0m2 = Comp(2, 0x40, 0x50, 0x60, 0x70), g0m1 = Comp(1, 0x40, 0x50, 0x60, 0x70);
    // The calibration packet appears in the rows with neither a link nor the soft access point.
    // Rows whose centre and current channel differ show which one is used: with centre 14 and
    // current 11, the DPD packet carries 11. The busy test looks at bit 4 of 0x2088 alone, so 0x10
    // stops the pass and 0xEF, the rest of the low byte, does not.
    const Case cases[] = {
        {.name = "unlinked on 14: calibration of 2.4 GHz, then both compensations", .centre = 14, .current = 14,
         .packets = {TssiCal(0), c2g2, c2g1}},
        {.name = "unlinked on 36 (group 1), 5 GHz calibration", .centre = 36, .current = 36,
         .packets = {TssiCal(1), g1m2, g1m1}},
        {.name = "infrastructure link on 149 (group 5): no calibration", .centre = 149, .current = 149, .op = INFRA,
         .packets = {g5m2, g5m1}},
        {.name = "ad hoc link on 169 (no group: 0)", .centre = 169, .current = 169, .op = ADHOC,
         .packets = {g0m2, g0m1}},
        {.name = "40 MHz centre 38 on control 36: group of the centre, band of the control", .centre = 38,
         .current = 36, .op = INFRA, .packets = {g1m2, g1m1}},
        {.name = "soft access point without a link: compensation only", .centre = 36, .current = 36, .softAp = true,
         .packets = {g1m2, g1m1}},
        {.name = "DPD between the compensations", .centre = 14, .current = 11, .dpd = true,
         .packets = {TssiCal(0), c2g2, Dpd(11), c2g1}},
        {.name = "DPD associated: three commands", .centre = 36, .current = 36, .op = INFRA, .dpd = true,
         .packets = {g1m2, Dpd(36), g1m1}},
        {.name = "scanning: nothing", .centre = 36, .current = 36, .adapterFlags = ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS,
         .packets = {}, .firstPassAfter = true},
        {.name = "radio idle off: nothing", .centre = 36, .current = 36, .adapterFlags = ADAPTER_FLAG_IDLE_RADIO_OFF,
         .packets = {}, .firstPassAfter = true},
        {.name = "TSSI block busy: nothing", .centre = 36, .current = 36, .tssiBlock = 0x10, .packets = {},
         .firstPassAfter = true},
        {.name = "other 0x2088 bits do not stop it", .centre = 36, .current = 36, .tssiBlock = 0xEF, .op = INFRA,
         .packets = {g1m2, g1m1}},
        {.name = "unlinked with detection, first pass: runs", .centre = 36, .current = 36, .detection = true,
         .packets = {TssiCal(1), g1m2, g1m1}},
        {.name = "unlinked with detection after the first pass: nothing", .centre = 36, .current = 36,
         .detection = true, .firstPass = false, .packets = {}},
        {.name = "ad hoc with detection after the first pass: nothing", .centre = 36, .current = 36, .op = ADHOC,
         .detection = true, .firstPass = false, .packets = {}},
        {.name = "infrastructure with detection: runs", .centre = 36, .current = 36, .op = INFRA, .detection = true,
         .firstPass = false, .packets = {g1m2, g1m1}},
    };
    // Each case gets a fresh rig, because a pass changes the first-pass mark and would otherwise
    // affect the next row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        DistinctParameters(*pAd->Lifecycle.E1F6Cal);
        pAd->Sta.Cfg.Channel.Write(c.current);
        QXMPSetFlag(pAd, c.adapterFlags);
        rig.Preset(0x2088, c.tssiBlock);
        pAd->Mlme.OpStatusFlags.Write(c.op);
        pAd->Radio.Cfg.DfsEnable = c.detection ? 1 : 0;
        pAd->TxPower.Cfg.TssiFirstPass = c.firstPass ? 1 : 0;
        pAd->Ap.OpMode.Write(c.softAp ? 1 : 0);
        pAd->TxPower.Cfg.DpdEnable = c.dpd ? 1 : 0;
        // CalibrationsOf hands the routine nothing but the adapter, so the lambda has to carry the
        // centre channel itself.
        const UCHAR centre = c.centre;
        EXPECT_EQ(c.packets, CalibrationsOf(rig, [centre](QXMPAdapter* a) { AdjustE1F6Tssi(a, centre); }));
        // The && binds before the ?:, so 1 is expected only where the mark was set and the pass
        // was skipped. Rows that start with the mark clear expect it to stay clear.
        EXPECT_EQ(c.firstPassAfter && c.firstPass ? 1 : 0, pAd->TxPower.Cfg.TssiFirstPass);
    }
}

// Carrier detection stops an unlinked pass as radar detection does; the first pass clears the
// mark whether associated or not.
TEST(TssiLoopE1F6, CarrierDetectionAndTheFirstPass) {
    // The two identical calls depend on their order. The first still has the mark, so it sends the
    // 5 GHz calibration and two compensations; clearing the mark is what lets carrier detection
    // silence the second.
    SwitchRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    DistinctParameters(*pAd->Lifecycle.E1F6Cal);
    pAd->Sta.Cfg.Channel.Write(36);
    pAd->Radio.Cfg.CarrierDetectEnable = 1;
    // An assertion and not an expectation, because without the mark set at the start the counts
    // below would say nothing about the first pass.
    ASSERT_EQ(1, pAd->TxPower.Cfg.TssiFirstPass) << "configuration defaults";
    EXPECT_EQ(3u, CalibrationsOf(rig, [](QXMPAdapter* a) { AdjustE1F6Tssi(a, 36); }).size());
    EXPECT_EQ(0, pAd->TxPower.Cfg.TssiFirstPass);
    EXPECT_EQ(0u, CalibrationsOf(rig, [](QXMPAdapter* a) { AdjustE1F6Tssi(a, 36); }).size());
}

// A disabled compensation switch sends no compensation; the rest of the pass goes on.
TEST(TssiLoopE1F6, CompensationSwitchOff) {
    SwitchRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    DistinctParameters(*pAd->Lifecycle.E1F6Cal);
    pAd->Sta.Cfg.Channel.Write(14);
    pAd->TxPower.Cfg.TssiCompEnable = 0;
    pAd->TxPower.Cfg.DpdEnable = 1;
    // The vector is wrapped in parentheses because the preprocessor does not treat braces as
    // grouping and would split the macro's arguments at the comma.
    EXPECT_EQ((std::vector<std::string>{TssiCal(0), Dpd(14)}),
              CalibrationsOf(rig, [](QXMPAdapter* a) { AdjustE1F6Tssi(a, 14); }));
}

// ---- The once-a-second step ----

TEST(TssiLoopE1F6, EveryFifthSecondWithTssiOn) {
    struct Case {
        ULONG second;
        bool tssi;
        size_t commands;
    };
    // Multiples of five run the loop, and 0 is one of them. Seconds 4, 6 and 11 lie just beside a
    // multiple, and the rows with TSSI off show that the switch wins even on a loop second.
    const Case cases[] = {{0, true, 2}, {5, true, 2}, {10, true, 2}, {4, true, 0}, {6, true, 0}, {11, true, 0},
                          {5, false, 0}, {0, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "second " << c.second << " tssi " << c.tssi);
        SwitchRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        pAd->Lifecycle.E1F6Cal->TssiEnableE1F6 = c.tssi ? 1 : 0;
        // With the infrastructure link set the pass sends no calibration packet, which leaves the
        // two compensations that the table expects.
        pAd->Mlme.OpStatusFlags.Write(0x1);
        pAd->Sta.Cfg.CentralChannel = 36;
        pAd->Cmd.Periodic.PeriodicSecondCount.Write(c.second);
        EXPECT_EQ(c.commands, CalibrationsOf(rig, PeriodicTssiStepE1F6).size());
    }
}

// The deferred chain powers reach MAC 0x13B0 on the fifth loop period; with TSSI off they
// stay pending, and a pass that skips (scanning) still counts the period.
TEST(TssiLoopE1F6, DeferredInitialPowerOnTheFifthPeriod) {
    struct Case {
        const char* name;
        bool tssi;
        bool scanning;
        // Worked: 0x2A goes to bits 0-5, and 0x55 cut to six bits is 0x15, in bits 8-13. Over a
        // register of ones the low half becomes 0xD5EA, with bits 6-7 and 14-15 still set.
        uint32_t after;   // MAC 0x13B0 after five periods
        UCHAR pending;
    };
    const Case cases[] = {
        {"TSSI on", true, false, 0xFFFFD5EA, 0},
        {"TSSI on while scanning", true, true, 0xFFFFD5EA, 0},
        {"TSSI off: stays pending", false, false, 0xFFFFFFFF, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        PeriodicWorkBlock& p = pAd->Cmd.Periodic;
        pAd->Lifecycle.E1F6Cal->TssiEnableE1F6 = c.tssi ? 1 : 0;
        if (c.scanning) QXMPSetFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
        pAd->Mlme.OpStatusFlags.Write(0x1);
        pAd->Sta.Cfg.CentralChannel = 36;
        p.TxGainRestorePending.Write(1);
        p.TxGainSaved0.Write(0x2A);
        p.TxGainSaved1.Write(static_cast<CHAR>(0x55));   // only the low 6 bits count
        // Starting from all ones shows both the new fields and that the bits around them are kept.
        rig.Preset(0x13B0, 0xFFFFFFFF);
        // Each round first tries a second that is no multiple of five (8, 13, 18 ...) and then one
        // that is (5, 10, 15 ...). If the off seconds counted too, the fifth count would come in
        // round 3 and the check below would see the write too early.
        for (ULONG period = 1; period <= 5; ++period) {
            p.PeriodicSecondCount.Write(5 * period + 3);   // not a loop second: nothing counts
            PeriodicTssiStepE1F6(pAd);
            p.PeriodicSecondCount.Write(5 * period);
            PeriodicTssiStepE1F6(pAd);
            if (period < 5) EXPECT_EQ(0xFFFFFFFFu, rig.Device().ReadMac32(0x13B0)) << "period " << period;
        }
        EXPECT_EQ(c.after, rig.Device().ReadMac32(0x13B0));
        // The request is dropped once the powers are written. With TSSI off it must survive, so
        // that a later pass can still apply them.
        EXPECT_EQ(c.pending, p.TxGainRestorePending.Read());
    }
}

// The simulated factory board: its calibration bytes (2.4 GHz path 0 slope 115, offset 44;
// 5 GHz path 1 group 3 slope 124, offset 15) and its TSSI switch reach the block.
TEST(TssiLoopE1F6, FactoryBoardImage) {
    SwitchRig rig("E1F6");
    // The whole image is replaced before InitE1F6Tssi reads it. Path 1 group 3 starts at 0x80 + 5
    // x 3 = 0x8F, so its slope and offset sit in two different words.
    rig.Device().Eeprom() = qx::sim::BuildBoardImage(rig.Device().Model());
    InitE1F6Tssi(rig.Ad());
    const E1F6CalBlock& cal = *rig.Ad()->Lifecycle.E1F6Cal;
    EXPECT_EQ(1, cal.TssiEnableE1F6);
    EXPECT_EQ(115, cal.PathTssiSlope2G[0]);
    EXPECT_EQ(44, cal.PathTssiOffset2G[0]);
    EXPECT_EQ(124, cal.PathTssiSlope5G[1][3]);
    EXPECT_EQ(15, cal.PathTssiOffset5G[1][3]);
}
