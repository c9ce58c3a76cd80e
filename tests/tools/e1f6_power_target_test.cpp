// qxsim's own sum of the power an E1F6-class frame should leave with: chain 0's target from
// the EEPROM image with its corrections and the power percentage, plus the per-rate value of
// the frame's rate, clipped in limit mode 5 to the limit file and the ceilings.
#include <gtest/gtest.h>

#include <vector>

#include "sim/device/chip_models.h"
#include "sim/device/eeprom_images.h"
#include "tools/qxsim/e1f6_power_target.h"

using qx::sim::AirMode;
using qx::sim::AirPhy;
using qx::sim::ConfigImage;
using qxsim::E1F6LimitRecord;
using qxsim::E1F6PowerSettings;
using qxsim::E1F6PowerTarget;

namespace {

ConfigImage Blank() { return qx::sim::BlankConfigImage(*qx::sim::FindChipModel("E1F6")); }

void SetByte(ConfigImage& image, uint16_t offset, uint8_t value) { image.at(offset) = value; }

// An image with targets and corrections worked below: 2.4 GHz targets 30 (path 0) and 34
// (path 1), sub-group 1 corrections +2 / -1; 5 GHz group 1 (36-48) targets 28 and 26 with
// sub-group 0 corrections -3 / 0, group 5 targets blank (20); 40 MHz corrections +4 (2.4 GHz)
// and -2 (5 GHz), 80 MHz -6.
ConfigImage Worked() {
    ConfigImage image = Blank();
    SetByte(image, 0x50, 0xC4);   // 2.4 GHz 40 MHz +4
    SetByte(image, 0x51, 0x82);   // 5 GHz 40 MHz -2
    SetByte(image, 0x52, 0x86);   // 80 MHz -6
    SetByte(image, 0x58, 30);     // path 0 target
    SetByte(image, 0x5A, 0xC2);   // path 0 sub-group 1 +2
    SetByte(image, 0x5E, 34);     // path 1 target
    SetByte(image, 0x60, 0x81);   // path 1 sub-group 1 -1
    // 5 GHz path 0 group 1, the second of the run of five words at 0x62: its target is the
    // high byte of 0x68, its sub-group 0 correction the low byte of 0x6A.
    SetByte(image, 0x69, 28);
    SetByte(image, 0x6A, 0x83);   // sub-group 0 -3
    SetByte(image, 0x87, 26);     // path 1 group 1 target (run at 0x80)
    // Per-rate values: OFDM 6/9 (2.4 GHz) +3, OFDM 54 (5 GHz) -4, HT MCS 0/1 (and VHT 0/1) +2,
    // HT MCS 8/9 -5, VHT MCS 8 and 9 on 5 GHz +1, on 2.4 GHz -7.
    SetByte(image, 0xA2, 0xC3);
    SetByte(image, 0xB5, 0x84);
    SetByte(image, 0xA6, 0xC2);
    SetByte(image, 0xAA, 0x85);
    SetByte(image, 0xBE, 0xC1);
    SetByte(image, 0xBF, 0x87);
    return image;
}

struct TargetCase {
    const char* name;
    uint8_t channel, bandwidth;
    AirPhy phy;
    uint32_t percent;
    double dbm;
};

// Chain 0: 2.4 GHz channel 6 (sub-group 1): 30 + 2 = 32; at 40 MHz 36. 5 GHz channel 36
// (group 1, sub-group 0): 28 - 3 = 25; 40 MHz 23; channel 42 at 80 MHz 19. Channel 157 (group
// 5, blank): 20.
const std::vector<TargetCase> kCases = {
    {"2.4 GHz OFDM 6", 6, 0, {AirMode::OFDM, 0}, 0xFFFFFFFF, (32 + 3) / 2.0},
    {"2.4 GHz 40 MHz HT MCS 1", 6, 1, {AirMode::HT_MIXED, 1}, 0xFFFFFFFF, (36 + 2) / 2.0},
    {"2.4 GHz HT MCS 9 (two streams)", 6, 0, {AirMode::HT_MIXED, 9}, 0xFFFFFFFF, (32 - 5) / 2.0},
    {"2.4 GHz VHT MCS 8", 6, 0, {AirMode::VHT, 8, 1}, 0xFFFFFFFF, (32 - 7) / 2.0},
    {"5 GHz OFDM 54", 36, 0, {AirMode::OFDM, 7}, 0xFFFFFFFF, (25 - 4) / 2.0},
    {"5 GHz 40 MHz VHT MCS 9", 38, 1, {AirMode::VHT, 9, 1}, 0xFFFFFFFF, (23 + 1) / 2.0},
    {"5 GHz 80 MHz VHT MCS 0", 42, 2, {AirMode::VHT, 0, 1}, 0xFFFFFFFF, (19 + 2) / 2.0},
    {"blank group: 20", 157, 0, {AirMode::OFDM, 4}, 0xFFFFFFFF, 10},
    {"percent 50: 6 steps less", 6, 0, {AirMode::OFDM, 0}, 50, (26 + 3) / 2.0},
    {"percent 5: held at 0", 157, 0, {AirMode::OFDM, 4}, 5, 0},
};

}  // namespace

TEST(E1F6PowerTarget, SumOfTargetAndRate) {
    for (const TargetCase& c : kCases) {
        E1F6PowerSettings s;
        s.percent = c.percent;
        const E1F6PowerTarget target(Worked(), s, {});
        const auto dbm = target.Dbm(c.channel, c.bandwidth, c.phy);
        ASSERT_TRUE(dbm.has_value()) << c.name;
        EXPECT_DOUBLE_EQ(c.dbm, *dbm) << c.name;
    }
}

// Mode 5 with a file: the groups are held under twice the limit (and ceiling) from the larger
// path's target; without a file, or in another mode, nothing is held.
TEST(E1F6PowerTarget, LimitFileAndCeilingInMode5) {
    std::vector<uint8_t> file(80 * 56, 0);
    file[80 * 2] = 36;           // record 2: channel 36
    file[80 * 2 + 1 + 4] = 10;   // OFDM 6 Mb/s: 10 dB
    file[80 * 2 + 1 + 4 + 1] = 12;
    file[80 * 2 + 1 + 4 + 7] = 9;    // OFDM 54: 9 dB
    const std::vector<E1F6LimitRecord> records = qxsim::E1F6LimitRecordsOf(file);
    ASSERT_EQ(56u, records.size());
    EXPECT_TRUE(qxsim::E1F6LimitRecordsOf(std::vector<uint8_t>(80 * 55, 0)).empty());

    E1F6PowerSettings mode5;
    mode5.limitMode = 5;
    // Channel 36: larger target 28 (path 0; path 1 26); OFDM 6 (5 GHz value 0): P 28 over 20:
    // -8, chain 0 25 - 8 = 17. OFDM 54 (-4): P 24 over 18: -10, 25 - 10.
    const E1F6PowerTarget limited(Worked(), mode5, records);
    EXPECT_DOUBLE_EQ(17 / 2.0, *limited.Dbm(36, 0, {AirMode::OFDM, 0}));
    EXPECT_DOUBLE_EQ(15 / 2.0, *limited.Dbm(36, 0, {AirMode::OFDM, 7}));
    EXPECT_DOUBLE_EQ((25 + 2) / 2.0, *limited.Dbm(36, 0, {AirMode::HT_MIXED, 0})) << "no HT limit";
    // A ceiling of 11 dB on 36-48: HT MCS 0 P 30 over 22: -6.
    mode5.ceiling5G = 0x0BFFFFFF;
    const E1F6PowerTarget ceiling(Worked(), mode5, records);
    EXPECT_DOUBLE_EQ((25 - 6) / 2.0, *ceiling.Dbm(36, 0, {AirMode::HT_MIXED, 0}));
    // The ceiling 0: every group to a total of 0 at most, held at -32.
    mode5.ceiling2G = 0;
    const E1F6PowerTarget zero(Worked(), mode5, records);
    EXPECT_DOUBLE_EQ((32 - 32) / 2.0, *zero.Dbm(6, 0, {AirMode::OFDM, 0})) << "-34 held at -32";
    EXPECT_EQ(-32, *zero.RateValue(6, 0, {AirMode::OFDM, 0}));

    E1F6PowerSettings mode0;
    mode0.ceiling5G = 0;
    const E1F6PowerTarget open(Worked(), mode0, records);
    EXPECT_DOUBLE_EQ(25 / 2.0, *open.Dbm(36, 0, {AirMode::OFDM, 0}));
    const E1F6PowerTarget noFile(Worked(), mode5, {});
    EXPECT_DOUBLE_EQ(25 / 2.0, *noFile.Dbm(36, 0, {AirMode::OFDM, 0}));
}

TEST(E1F6PowerTarget, SettingsFromTheRegistry) {
    const E1F6PowerSettings none = qxsim::E1F6PowerSettingsOf("");
    EXPECT_EQ(0u, none.limitMode);
    EXPECT_EQ(0xFFu, none.ceiling2G);
    EXPECT_EQ(0xFFFFFFFFu, none.ceiling5G);
    EXPECT_EQ(0xFFFFFFFFu, none.percent);
    const E1F6PowerSettings set = qxsim::E1F6PowerSettingsOf(
        "CountryTargetTxPowerMode = 5\nCountryTxPwr = 0x10\nCountryTxPwr5G = 0x11121314\nTxPowerDefault = 40\n");
    EXPECT_EQ(5u, set.limitMode);
    EXPECT_EQ(0x10u, set.ceiling2G);
    EXPECT_EQ(0x11121314u, set.ceiling5G);
    EXPECT_EQ(40u, set.percent);
}
