// EEPROM parameters: what the read makes of each board image and of a blank memory, the
// blank-word defaults, country regions in and out of range, the antenna overrides and the
// band check, frequency offsets, the regulatory table choice, EDCCA and the station address.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/chip/eeprom_params.h"
#include "driver/include/chip_group.h"
#include "driver/txpower/power_limit_tables.h"
#include "platform/kernel/random.h"
#include "sim/device/eeprom_images.h"
#include "sim/host/machine.h"
#include "tests/support/chip_eeprom_support.h"
#include "tests/support/trace_capture.h"

using qx::sim::BuildBoardImage;
using qx::sim::ConfigImage;
using qx::sim::SetImageWord;
using usbdev::DeviceAdapter;

namespace {

using namespace chip_eeprom_test;

// ---- Board images, field by field ----

struct BoardExpectation {
    const char* model;
    // Bits 0-3 count the receive paths, bits 4-7 the transmit paths and bits 8-11 give the RF IC:
    // 0x0612 is 2 RX, 1 TX and RF IC 6. Bits above 11 stay in the word but not in the RF IC, as
    // D4B8's 0x1F11 with RF IC 0xF shows.
    uint16_t antenna;
    uint8_t rfIc;
    uint8_t pathWord;  // RX + 16 TX
    // Bit 7 marks a region taken from the memory, so 0x85 is region 5 and C8D3's 5 GHz value 0x8C
    // is region 12.
    uint8_t region24G;
    uint8_t region5G;
    uint16_t nicConfig2;
    // Expected as 0 for E1F6 and E1C7, whose offset goes into a chip register and not into this
    // setting.
    uint32_t freqOffset;
    uint8_t ledMode;
    std::vector<uint8_t> lna;
    std::vector<uint8_t> rssi24G;
    std::vector<uint8_t> rssi5G;
    uint8_t rfGain24G;
    uint8_t rfGain5G;
    // Word 0x4E. The newer chips raise bytes below 8, but none of these boards has such a byte, so
    // the word is expected as programmed.
    uint16_t txPowerWord;
    uint8_t tssiRef24G;  // 0: not read (eFuse-resident newer layout)
    uint8_t tssiStep24G;
    std::vector<uint16_t> masks;
};

// GoogleTest finds this operator through the type's namespace and prints a failing case as its
// model name instead of a byte dump.
std::ostream& operator<<(std::ostream& os, const BoardExpectation& e) { return os << e.model; }

class BoardImageRead : public ::testing::TestWithParam<BoardExpectation> {};

// clang-format off
const BoardExpectation kBoards[] = {
    {"C5A1", 0x0612, 0x6, 0x12, 0x81, 0x81, 0x0012, 0x18, 1, {0x12, 0x0E, 0x10, 0x0E}, {3, 2, 1}, {2, 1, 3}, 1, 0, 0x1010, 0x28, 2, {0x2000, 0, 1}},
    {"C6B8", 0x0B11, 0xB, 0x11, 0x81, 0x81, 0x0011, 0x18, 1, {0x12, 0x0E, 0x10, 0x0E}, {3, 2, 1}, {2, 1, 3}, 1, 0, 0x1010, 0x28, 0, {0x2000, 0, 1}},
    {"C8D3", 0x0922, 0x9, 0x22, 0x85, 0x8C, 0x0022, 0x18, 1, {0x12, 0x0E, 0x10, 0x0E}, {3, 2, 1}, {2, 1, 3}, 1, 3, 0x1010, 0x28, 2, {0x2000, 0, 1}},
    {"D4B8", 0x1F11, 0xF, 0x11, 0x81, 0x81, 0x0011, 0x18, 1, {0x12, 0x0E, 0x10, 0x0E}, {3, 2, 1}, {2, 1, 3}, 1, 0, 0x1010, 0x28, 2, {0x2000, 0, 1}},
    {"D6BC", 0x0F22, 0xF, 0x22, 0x81, 0x81, 0x0022, 0x18, 1, {0x12, 0x0E, 0x10, 0x0E}, {3, 2, 1}, {2, 1, 3}, 1, 0, 0x1010, 0x0F, 0x19, {0x2000, 0, 1}},
    {"C8F1", 0x0D23, 0xD, 0x23, 0x80, 0x89, 0x0023, 0x20, 2, {0x0F, 0x0C, 0x0B, 0x0A}, {2, 1, 3}, {5, 4, 6}, 0, 0, 0x1414, 0x30, 2, {1, 0, 0}},
    {"E1B3", 0x0D11, 0xD, 0x11, 0x80, 0x89, 0x0011, 0x0E, 2, {0x12, 0x0E, 0x10, 0x0D}, {3, 2, 2}, {2, 1, 3}, 0, 0, 0x0F0D, 0, 0, {1, 0, 0}},
    {"E1D9", 0x0D22, 0xD, 0x22, 0x80, 0x89, 0x0022, 0x0E, 2, {0x12, 0x0E, 0x10, 0x0D}, {3, 2, 2}, {2, 1, 3}, 0, 0, 0x0F0D, 0, 0, {1, 0, 0}},
    {"E1A4", 0x0F11, 0xF, 0x11, 0x81, 0x80, 0x0011, 0x12, 2, {0x12, 0x0E, 0x10, 0x0D}, {3, 2, 2}, {2, 1, 3}, 0, 0, 0x0812, 0, 0, {1, 0, 0}},
    {"E1F6", 0x0E22, 0xE, 0x22, 0x81, 0x86, 0x0022, 0x00, 2, {0x12, 0x0E, 0x10, 0x0D}, {3, 2, 2}, {2, 1, 3}, 0, 0, 0x100E, 0, 0, {1, 2, 3}},
    {"E1C7", 0x0E22, 0xE, 0x22, 0x81, 0x86, 0x0022, 0x00, 2, {0x12, 0x0E, 0x10, 0x0D}, {3, 2, 2}, {2, 1, 3}, 0, 0, 0x100E, 0, 0, {1, 2, 3}},
};
// clang-format on

TEST_P(BoardImageRead, SettingsMatchTheBoard) {
    const BoardExpectation& e = GetParam();
    const ConfigImage image = BoardImage(e.model);
    // Each case gets a fresh adapter and device, so nothing set by one board can reach the next.
    auto ad = AdapterWith(e.model, image);
    (*ad)->Sta.Cfg.CountryRegion = 5;
    (*ad)->Sta.Cfg.CountryRegionABand = 7;
    ad->device().WriteMac32(0x13B0, 63u << 16);  // E1A4's highest channel power
    NICReadEEPROMParameters(ad->get());
    const ChipEepromSettings& ee = (*ad)->Chip.EepromSettings;

    EXPECT_EQ(Bytes(qx::sim::BoardAddress(ModelOf(e.model)).data(), 6), Bytes((*ad)->Chip.Cfg.PermanentAddress, 6));
    EXPECT_EQ(0x0201u, ee.EepromVersion);
    // NicConfig0 keeps word 0x34 as read, while AntennaWord is the result after blank handling and
    // overrides. The two may differ, so they are checked against separate sources.
    EXPECT_EQ(qx::sim::ImageWord(image, 0x34), ee.NicConfig0);
    EXPECT_EQ(qx::sim::ImageWord(image, 0x36), ee.NicConfig1);
    EXPECT_EQ(e.antenna, ee.AntennaWord);
    EXPECT_EQ(e.rfIc, ee.RfIcType);
    EXPECT_EQ(e.pathWord, (*ad)->Chip.EepromCfg.PathWord);
    EXPECT_EQ(e.pathWord & 0xF, (*ad)->Chip.EepromCfg.RxPathCount);
    // The regions were set to 5 and 7 before the read. The expected values have bit 7 set, so they
    // can't be left over from that configuration.
    EXPECT_EQ(e.region24G, (*ad)->Sta.Cfg.CountryRegion);
    EXPECT_EQ(e.region5G, (*ad)->Sta.Cfg.CountryRegionABand);
    EXPECT_EQ(e.nicConfig2, ee.NicConfig2);
    EXPECT_EQ(e.freqOffset, ee.FreqOffset);
    EXPECT_EQ(e.ledMode, ee.LedMode);
    // The three LED words are the same on each of these boards, hence no column for them in the
    // table.
    EXPECT_EQ((std::vector<uint16_t>{0x5544, 0x2233, 0x5627}), std::vector<uint16_t>(ee.LedConfig, ee.LedConfig + 3));
    EXPECT_EQ(e.lna, Bytes(ee.LnaGain, 4));
    EXPECT_EQ(e.rssi24G, Bytes(ee.RssiOffset24G, 3));
    EXPECT_EQ(e.rssi5G, Bytes(ee.RssiOffset5G, 3));
    EXPECT_EQ(e.rfGain24G, ee.RfGain24G);
    EXPECT_EQ(e.rfGain5G, ee.RfGain5G);
    EXPECT_EQ(e.txPowerWord, ee.EepromTxPowerWord);
    EXPECT_EQ(e.tssiRef24G, ee.Tssi24G.Reference);
    EXPECT_EQ(e.tssiStep24G, ee.Tssi24G.Step);
    EXPECT_EQ(e.masks, std::vector<uint16_t>(ee.ChannelMasks, ee.ChannelMasks + 3));
    EXPECT_EQ(0, (*ad)->Chip.EepromCfg.RssiToDbmOffset);
}

// The model becomes the test's name suffix, so a model may appear only once in the table and must
// be made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Chips, BoardImageRead, ::testing::ValuesIn(kBoards),
                         [](const ::testing::TestParamInfo<BoardExpectation>& p) { return std::string(p.param.model); });

// C6B8 stands for the older layout here. Its RssiLnaCopy holds two 2.4 GHz offsets, three 5 GHz
// offsets and four LNA gains, in that order. It keeps the raw last gain 0x00, where LnaGain ends
// up with 0x0E.
TEST(BoardImageDetails, OlderLayoutTssiBoundsAndLnaCopy) {
    auto ad = AdapterWith("C6B8", BoardImage("C6B8"));
    (*ad)->Chip.EepromSettings.Tssi24G.AutoCompEnable = 1;
    NICReadEEPROMParameters(ad->get());
    const ChipEepromSettings& ee = (*ad)->Chip.EepromSettings;
    // Minus 4 and plus 4 share their bytes with the internal ALC's TSSI reference (22) and
    // its trim and slope word (0) that this board carries.
    EXPECT_EQ((std::vector<uint8_t>{0x28, 0x2C, 0x30, 0x34, 0}), Bytes(ee.Tssi24G.PlusBound, 5));
    // Entry 0 is the reference and each later entry lies one step further down: 0x28, 0x24, 0x20,
    // 0x1C. The fifth is the shared byte, so it doesn't follow the 4-wide spacing.
    EXPECT_EQ((std::vector<uint8_t>{0x28, 0x24, 0x20, 0x1C, 22}), Bytes(ee.Tssi24G.MinusBound, 5));
    EXPECT_EQ(1, ee.Tssi24G.AutoCompEnable) << "a programmed reference leaves the switch alone";
    // No byte is shared on the 5 GHz side, so all five entries keep an even spacing of 3 from the
    // reference 0x20, up to 0x2C here and down to 0x14 below.
    EXPECT_EQ((std::vector<uint8_t>{0x20, 0x23, 0x26, 0x29, 0x2C}), Bytes(ee.Tssi5G.PlusBound, 5));
    EXPECT_EQ((std::vector<uint8_t>{0x20, 0x1D, 0x1A, 0x17, 0x14}), Bytes(ee.Tssi5G.MinusBound, 5));
    EXPECT_EQ(1, ee.Tssi5G.Step);
    // As read: LNA gain 3 is 0 in the image and only the working copy takes gain 1.
    EXPECT_EQ((std::vector<uint8_t>{3, 2, 2, 1, 3, 0x12, 0x0E, 0x10, 0x00}), Bytes(ee.RssiLnaCopy, 9));
    EXPECT_EQ(0x0000, ee.BbpInitWords[0]);
    EXPECT_EQ(0x6940, ee.BbpInitWords[1]);
    // On this chip a blank init word is kept as 0xFFFF and not turned into 0.
    EXPECT_EQ(0xFFFF, ee.BbpInitWords[7]);
}

TEST(BoardImageDetails, C8f1SignatureAdjustsTheTssiBoundsOnlyWithLimitTables) {
    // The casts give the list one element type. Everything but the limit mode is equal in the
    // three passes, including the compensation option of 1, so a difference in the bounds comes
    // from the mode.
    for (UCHAR mode : {UCHAR(0), UCHAR(1), UCHAR(4)}) {
        SCOPED_TRACE(mode);
        auto ad = AdapterWith("C8F1", BoardImage("C8F1"));
        (*ad)->TxPower.Cfg.TxPowerLimitMode = mode;
        (*ad)->Chip.EepromCfg.C8F1PowerCompOption = 1;
        NICReadEEPROMParameters(ad->get());
        const ChipEepromSettings& ee = (*ad)->Chip.EepromSettings;
        const bool adjusted = mode != 0;
        // The signature is noted only when a limit mode is set; with mode 0 it stays 0 although
        // the board image is the same.
        EXPECT_EQ(adjusted ? 1 : 0, ee.C8F1BoardSignature);
        // Only the three middle entries drop, by 10, 7 and 5: 52 becomes 42, 56 becomes 49 and 60
        // becomes 55. The reference 0x30 and the outermost 0x40 stay.
        EXPECT_EQ(adjusted ? (std::vector<uint8_t>{0x30, 0x34 - 10, 0x38 - 7, 0x3C - 5, 0x40})
                           : (std::vector<uint8_t>{0x30, 0x34, 0x38, 0x3C, 0x40}),
                  Bytes(ee.Tssi24G.PlusBound, 5));
        // The 5 GHz band has its own smaller corrections of 7, 5 and 3, giving 0x20, 0x25 and 0x2A
        // between the unchanged ends.
        EXPECT_EQ(adjusted ? (std::vector<uint8_t>{0x24, 0x27 - 7, 0x2A - 5, 0x2D - 3, 0x30})
                           : (std::vector<uint8_t>{0x24, 0x27, 0x2A, 0x2D, 0x30}),
                  Bytes(ee.Tssi5G.PlusBound, 5));
        // The nibbles and the init words don't depend on the limit mode, so the same values are
        // expected in all three passes.
        EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5, 6}), Bytes(ee.C8F1PowerNibbles, 6));
        EXPECT_EQ((std::vector<uint16_t>(8, 0)), std::vector<uint16_t>(ee.BbpInitWords, ee.BbpInitWords + 8));
    }
}

TEST(BoardImageDetails, NewerChipWordsAndTheChipConfigBits) {
    struct Case {
        const char* model;
        // 0xFFF9BFFF means bits 14, 17 and 18 were cleared and the rest kept. E1A4 leaves the
        // register alone.
        uint32_t mac0020After;  // starting from all ones
        uint16_t paConfig;
        uint8_t tempRef;        // the factory calibration's sensor reading in the board's image
    };
    for (const Case& c : {Case{"E1B3", 0xFFF9BFFF, 1, 0x1A}, Case{"E1A4", 0xFFFFFFFF, 3, 25}, Case{"E1F6", 0xFFF9BFFF, 2, 0}}) {
        SCOPED_TRACE(c.model);
        auto ad = AdapterWith(c.model, BoardImage(c.model));
        ad->device().WriteMac32(0x13B0, 63u << 16);
        // Starting from all ones makes each cleared bit visible. It has to be written before the
        // read, which is what changes the register.
        ad->device().WriteMac32(0x0020, 0xFFFFFFFF);
        NICReadEEPROMParameters(ad->get());
        const ChipEepromSettings& ee = (*ad)->Chip.EepromSettings;
        EXPECT_EQ(c.paConfig, ee.E1xxPaConfig);
        EXPECT_EQ(c.mac0020After, ad->device().ReadMac32(0x0020));
        const bool e1f6 = std::string(c.model) == "E1F6";
        // The third delta is the one that differs between the boards. The cast is needed because
        // braces don't allow an int that isn't constant to narrow to a byte.
        EXPECT_EQ((std::vector<uint8_t>{2, 3, uint8_t(e1f6 ? 4 : 5)}), Bytes(ee.EepromPowerDelta, 3));
        EXPECT_EQ(c.tempRef, ee.EepromTempRef);
    }
    // The board's bytes 0x50 and 0x90 differ from the blank defaults 0x40 and 0x80, so matching
    // them proves they were read from the image.
    auto jx4x = AdapterWith("E1B3", BoardImage("E1B3"));
    NICReadEEPROMParameters(jx4x->get());
    EXPECT_EQ((std::vector<uint8_t>{0x50, 0x90}), Bytes((*jx4x)->Chip.EepromSettings.Jx4xBbParam, 2));
    EXPECT_EQ(1, (*jx4x)->Chip.EepromSettings.Jx4xAntMode);
}

TEST(BoardImageDetails, E1f6ClassThermalWordsAndCrystalOffset) {
    auto ad = AdapterWith("E1F6", BoardImage("E1F6"));
    // Bits 8-14 start clear and all others set, so the result shows both the new field and whether
    // its neighbours survived.
    ad->device().WriteExt1_32(0x0114, 0xFFFF80FF);
    NICReadEEPROMParameters(ad->get());
    const ChipEepromSettings& ee = (*ad)->Chip.EepromSettings;
    EXPECT_EQ(1, ee.E1F6ThermalEnable);
    // Both thresholds differ from the blank defaults 0x55 and 0x41, so a read that fell back to
    // the defaults would fail here.
    EXPECT_EQ(0x5A, ee.E1F6ThermalHigh);
    EXPECT_EQ(0x3C, ee.E1F6ThermalLow);
    // 0x1E - 3 is 0x1B. Shifted to bit 8 that is 0x1B00, and with the kept bit 15 and low byte it
    // makes 0x9BFF.
    EXPECT_EQ(0xFFFF9BFFu, ad->device().ReadExt1_32(0x0114)) << "0x1E minus 3 in bits 8-14, the rest kept";
    // The second register must end with all seven bits of the same field set, whatever the board's
    // offset. Only that field is compared.
    EXPECT_EQ(0x7Fu << 8, ad->device().ReadExt1_32(0x0118) & (0x7Fu << 8));
}

TEST(BoardImageDetails, D6bcIqCompensationBytes) {
    auto ad = AdapterWith("D6BC", BoardImage("D6BC"));
    NICReadEEPROMParameters(ad->get());
    const ChipEepromSettings& ee = (*ad)->Chip.EepromSettings;
    // The words' bytes aren't stored in reading order: 0x11 and 0x12 come to rest at indexes 0 and
    // 2, with 0x14 and 0x15 between and after them.
    EXPECT_EQ((std::vector<uint8_t>{0x11, 0x14, 0x12, 0x15}), Bytes(ee.IqCompBytes[0], 4));
    EXPECT_EQ((std::vector<uint8_t>{0x21, 0x27, 0x22, 0x28}), Bytes(ee.IqCompBytes[1], 4));
    EXPECT_EQ((std::vector<uint8_t>{0x23, 0x29, 0x24, 0x2A}), Bytes(ee.IqCompBytes[2], 4));
    EXPECT_EQ((std::vector<uint8_t>{0x25, 0x2B, 0x26, 0x2C}), Bytes(ee.IqCompBytes[3], 4));
    EXPECT_EQ(0x0101, ee.IqCompEnableWord);

    // Blank bytes are stored as 0.
    ConfigImage image = BoardImage("D6BC");
    // Blanks only the high byte of the word, the one that ends up at index 2 of the first row.
    SetImageWord(image, 0x130, 0xFF11);
    // Each half of the enable word is judged by itself: the blank low byte becomes 0 and the high
    // byte 0x01 stays, giving 0x0100.
    SetImageWord(image, 0x13C, 0x01FF);
    auto blanks = AdapterWith("D6BC", image);
    NICReadEEPROMParameters(blanks->get());
    EXPECT_EQ(0, (*blanks)->Chip.EepromSettings.IqCompBytes[0][2]);
    EXPECT_EQ(0x0100, (*blanks)->Chip.EepromSettings.IqCompEnableWord);
}

TEST(BoardImageDetails, EfuseBoardIdOfTheChipsThatKeepOne) {
    // C8F1 and D6BC keep a board ID in the eFuse. C8D3 is the counter-example: the same byte is
    // planted, but its setting must stay 0.
    for (const char* model : {"C8F1", "D6BC", "C8D3"}) {
        SCOPED_TRACE(model);
        auto ad = AdapterWith(model, BoardImage(model));
        // Written straight into the physical eFuse, after the image is loaded and before the read,
        // because it isn't part of the logical image.
        ad->device().Efuse().at(0x2FE) = 0x27;
        NICReadEEPROMParameters(ad->get());
        EXPECT_EQ(std::string(model) == "C8D3" ? 0 : 0x27, (*ad)->Chip.EepromSettings.EfuseBoardId);
        EXPECT_NE(0, (*ad)->Usb.Efuse.EfuseDataSize) << "the eFuse layout is set";
    }
}

// ---- A blank memory ----

struct BlankCase {
    // One row for each chip. The antenna column is the chip's own default for a blank word 0x34,
    // for example 1 RX, 1 TX and RF IC 0xB for C6B8.
    const char* model;
    uint16_t antenna;
    uint8_t rfGain24G;  // starting from 6: 0 where the chip takes its RF gain from the memory
};

TEST(BlankEeprom, EveryBlankWordSelectsItsDefault) {
    const BlankCase cases[] = {
        {"C3D1", 0x0112, 6}, {"C5A1", 0x0611, 0}, {"C5A3", 0x0611, 0}, {"C5A9", 0x0112, 6},
        {"C6B8", 0x0B11, 0}, {"C8D3", 0x0922, 0}, {"D4B8", 0x0F11, 0}, {"D4BC", 0x0F22, 0},
        {"D6BC", 0x0F22, 0}, {"C8F1", 0x0D33, 0},  // C8F1 always clears it
        {"E1A4", 0x0F11, 6}, {"E1B3", 0x0F11, 6}, {"E1F6", 0x0F22, 6},  // eFuse layout: not read
    };
    // The regions, the compensation switch and the RF gain get values that aren't defaults before
    // the read. That tells a setting that was left alone from one that was cleared.
    for (const BlankCase& c : cases) {
        SCOPED_TRACE(c.model);
        auto ad = AdapterWith(c.model, BlankImage(c.model));
        QXMPAdapter* pAd = ad->get();
        ChipEepromSettings& ee = pAd->Chip.EepromSettings;
        pAd->Sta.Cfg.CountryRegion = 5;
        pAd->Sta.Cfg.CountryRegionABand = 7;
        ee.Tssi24G.AutoCompEnable = 1;
        ee.RfGain24G = 6;
        ad->device().WriteMac32(0x13B0, 63u << 16);
        NICReadEEPROMParameters(pAd);

        EXPECT_EQ(c.antenna, ee.AntennaWord);
        // Of the blank version word only the low byte survives, so the version is 0x00FF and not
        // 0xFFFF.
        EXPECT_EQ(0x00FFu, ee.EepromVersion);
        EXPECT_EQ(5, pAd->Sta.Cfg.CountryRegion) << "no country region change";
        EXPECT_EQ(7, pAd->Sta.Cfg.CountryRegionABand);
        // The E1F6 class puts its offset into Ext1 register 0x0114, which NewerChipDefaults
        // checks, so it is left out here.
        if (!IS_E1F6_CLASS_CHIP(pAd)) {
            EXPECT_EQ(0u, ee.FreqOffset);
        }
        // LNA gains have no default: blank bytes are stored as 0xFF.
        EXPECT_EQ((std::vector<uint8_t>(4, 0xFF)), Bytes(ee.LnaGain, 4));
        EXPECT_EQ(0xFF, ee.LedMode) << "completed later by the ASIC set-up";
        // A blank NIC configuration word 2 loses its high byte but keeps 0xFF in the low one.
        EXPECT_EQ(0x00FF, ee.NicConfig2);
        const UCHAR* own = pAd->Chip.Cfg.PermanentAddress;
        // No random source is installed here, so the address changes from run to run. Only the
        // group bit (0) and the local bit (1) can be compared.
        EXPECT_EQ(0x02, own[0] & 0x03) << "a blank address gives way to a local individual one";
        // Only the legacy group reads the TSSI reference. A blank one switches compensation off
        // there, while on the other chips the 1 set above must survive.
        const bool tssiRead = CHIP_GROUP_OF(pAd) == CHIP_GROUP_LEGACY;
        EXPECT_EQ(tssiRead ? 0 : 1, ee.Tssi24G.AutoCompEnable);
        EXPECT_EQ(c.rfGain24G, ee.RfGain24G);
    }
}

TEST(BlankEeprom, NewerChipDefaults) {
    auto jx4x = AdapterWith("E1B3", BlankImage("E1B3"));
    (*jx4x)->TxPower.Cfg.TxPowerLimitMode = 1;
    // Limit mode 1 is set before the read so that the effect of the blank power bytes on it can be
    // seen below.
    NICReadEEPROMParameters(jx4x->get());
    const ChipEepromSettings& j = (*jx4x)->Chip.EepromSettings;
    EXPECT_EQ((std::vector<uint8_t>{0x40, 0x80}), Bytes(j.Jx4xBbParam, 2));
    EXPECT_EQ(1, j.Jx4xAntMode) << "bit 7 of a blank word is set";
    EXPECT_EQ(0xFFFF, j.EepromTxPowerWord) << "blank power bytes stay; they are above the minimum";
    // Each blank power byte is 255, which is above the limit of 30, so mode 1 is given up just as
    // for a programmed byte that is too high.
    EXPECT_EQ(0, (*jx4x)->TxPower.Cfg.TxPowerLimitMode) << "blank power bytes rule out limit tables";
    // Blank power deltas count as no correction and are stored as 0, unlike the power bytes
    // themselves.
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0}), Bytes(j.EepromPowerDelta, 3));

    auto e1f6 = AdapterWith("E1F6", BlankImage("E1F6"));
    NICReadEEPROMParameters(e1f6->get());
    const ChipEepromSettings& f = (*e1f6)->Chip.EepromSettings;
    // A blank word turns thermal control off, yet both thresholds still get usable defaults.
    EXPECT_EQ(0, f.E1F6ThermalEnable);
    EXPECT_EQ(0x55, f.E1F6ThermalHigh);
    EXPECT_EQ(0x41, f.E1F6ThermalLow);
    // Word 0x9E is blank too, so it gives neither base nor correction. The base becomes the low
    // byte of 0x3A, 0xFF, of which the field keeps seven bits: 0x7F.
    EXPECT_EQ(0x7Fu << 8, e1f6->device().ReadExt1_32(0x0114) & (0x7Fu << 8)) << "blank offset: 0xFF of word 0x3A";
}

TEST(BlankEeprom, HardwareBypassKeepsEveryValueButForcesTheNewerAntenna) {
    for (const char* model : {"E1B3", "E1F6", "C6B8"}) {
        SCOPED_TRACE(model);
        auto ad = AdapterWith(model, BoardImage(model));
        QXMPAdapter* pAd = ad->get();
        // Must be set before the read, which checks it to decide whether the memory is used at
        // all.
        pAd->Usb.Regs.HwBypassFlag.Write(1);
        // A marker that differs from the board's word. C6B8 must derive its antenna word from it,
        // so the bypass still runs that step.
        pAd->Chip.EepromSettings.NicConfig0 = 0x0412;
        // 0x42 has bit 0 clear, so this is a valid station address. A group address would be
        // replaced and hide whether the old value was kept.
        std::memset(pAd->Chip.Cfg.PermanentAddress, 0x42, 6);
        NICReadEEPROMParameters(pAd);
        EXPECT_EQ((std::vector<uint8_t>(6, 0x42)), Bytes(pAd->Chip.Cfg.PermanentAddress, 6));
        EXPECT_EQ(0x0412, pAd->Chip.EepromSettings.NicConfig0);
        // E1B3 and E1F6 get the same antenna words as with a blank memory, whatever NicConfig0
        // holds.
        const uint16_t expected = std::string(model) == "E1B3" ? 0x0F11 : std::string(model) == "E1F6" ? 0x0F22 : 0x0412;
        EXPECT_EQ(expected, pAd->Chip.EepromSettings.AntennaWord);
        // The newer chips read through the eFuse in any case, so this count tells most for C6B8.
        EXPECT_EQ(0u, ad->device().RequestCount(0x09)) << "no EEPROM request";
    }
}

// ---- Country regions ----

TEST(CountryRegions, InRangeBytesBecomeRegionsFromTheEeprom) {
    struct Case {
        // The high byte is the 2.4 GHz region and the low byte the 5 GHz one: 0x0C05 gives region
        // 12 and region 5.
        uint16_t word;
        uint8_t region24G;
        uint8_t region5G;
        // A single column for two flags, because DFS and carrier detection are switched together.
        uint8_t dfs;
    };
    const Case cases[] = {
        {0x0C05, 0x8C, 0x85, 0},   // 2.4 GHz 12, 5 GHz 5
        {0x050C, 0x85, 0x8C, 1},   // 5 GHz 12 turns DFS and carrier detection on
        {0x211E, 0xA1, 0x9E, 0},   // the largest accepted: 33 and 30
        {0x2200, 0x05, 0x80, 0},   // 2.4 GHz 34 out of range: configured region stays
        {0x001F, 0x80, 0x07, 0},   // 5 GHz 31 out of range
        {0xFFFF, 0x05, 0x07, 0},   // blank
        {0x22FF, 0x05, 0x07, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        ConfigImage image = BoardImage("C6B8");
        // Word 0x38 is the country word of C6B8. C8F1 uses another word and has its own test
        // below.
        SetImageWord(image, 0x38, c.word);
        auto ad = AdapterWith("C6B8", image);
        (*ad)->Sta.Cfg.CountryRegion = 5;
        (*ad)->Sta.Cfg.CountryRegionABand = 7;
        NICReadEEPROMParameters(ad->get());
        // An accepted byte is stored with bit 7 set, so 0x21 becomes 0xA1. The two bytes are
        // judged separately: 0x2200 keeps the configured 5 for 2.4 GHz but still stores 0x80 for 5
        // GHz.
        EXPECT_EQ(c.region24G, (*ad)->Sta.Cfg.CountryRegion);
        EXPECT_EQ(c.region5G, (*ad)->Sta.Cfg.CountryRegionABand);
        EXPECT_EQ(c.dfs, (*ad)->Radio.Cfg.DfsEnable);
        EXPECT_EQ(c.dfs, (*ad)->Radio.Cfg.CarrierDetectEnable);
    }
}

TEST(CountryRegions, AConfiguredRegion12AlsoTurnsDfsOn) {
    ConfigImage image = BoardImage("C6B8");
    // The blank low byte leaves the configured 5 GHz region in place, while the high byte is a
    // valid 2.4 GHz region 1.
    SetImageWord(image, 0x38, 0x01FF);
    auto ad = AdapterWith("C6B8", image);
    (*ad)->Sta.Cfg.CountryRegionABand = 12;
    NICReadEEPROMParameters(ad->get());
    // The region stays a plain 12 without bit 7, so the DFS decision can't depend on where the
    // region came from.
    EXPECT_EQ(12, (*ad)->Sta.Cfg.CountryRegionABand);
    EXPECT_EQ(1, (*ad)->Radio.Cfg.DfsEnable);
}

TEST(CountryRegions, C8f1TakesItsCountryWordSwapped) {
    ConfigImage image = BoardImage("C8F1");
    SetImageWord(image, 0x3E, 0x0C05);  // 5 GHz 12 in the high byte
    SetImageWord(image, 0x38, 0x0505);  // C8F1's NIC configuration word 2, not a country word
    auto ad = AdapterWith("C8F1", image);
    NICReadEEPROMParameters(ad->get());
    // Swapping 0x0C05 gives 0x050C, in the byte order the other chips use, so the same range
    // checks then yield 0x85 for 2.4 GHz and 0x8C for 5 GHz.
    EXPECT_EQ(0x050C, (*ad)->Chip.EepromSettings.CountryWord);
    EXPECT_EQ(0x85, (*ad)->Sta.Cfg.CountryRegion);
    EXPECT_EQ(0x8C, (*ad)->Sta.Cfg.CountryRegionABand);
    // Had word 0x38 been taken as the country word, the 5 GHz region would be 0x85 and not 0x8C.
    EXPECT_EQ(0x0505, (*ad)->Chip.EepromSettings.NicConfig2);
}

// ---- Antenna, band and wireless mode ----

TEST(AntennaWord, OverridesOfTheConfigurationAndTheStbcBit) {
    struct Case {
        const char* model;
        uint16_t word;
        // Bits 11, 12 and 13 force 1x1, 2x2 and 3x3. They replace the two path counts and leave
        // the RF IC and the bits above it unchanged.
        ULONG debugFlags;
        // The value 1 asks for 2 TX and 3 RX paths. Any other value is reset to 0, as the row with
        // 7 shows.
        ULONG tx2rx3;
        uint16_t antenna;
        // Whether transmit STBC, bit 7 of the HT capability information, is set. Forcing 2x2
        // through the flags doesn't set it, while the fixed 2x2 of the E1F6 class does.
        bool stbc;
        ULONG tx2rx3After;
    };
    const Case cases[] = {
        {"C8D3", 0x1222, 0, 0, 0x1222, true, 0},              // used unchanged: 2 TX, 2 RX, RF IC 2
        {"C6B8", 0x0B11, 0, 0, 0x0B11, false, 0},
        {"C8D3", 0x0922, 1u << 11, 0, 0x0911, false, 0},      // forced 1x1 clears STBC again
        {"C6B8", 0x0B11, 1u << 12, 0, 0x0B22, false, 0},      // 2x2, STBC only from the EEPROM's paths
        {"C6B8", 0x0B11, (1u << 12) | (1u << 13), 0, 0x0B22, false, 0},  // first match wins
        {"C8F1", 0x0D11, 1u << 13, 0, 0x0D33, false, 0},
        {"C6B8", 0x0B11, 0, 1, 0x0B23, false, 1},             // 2 TX, 3 RX
        {"C6B8", 0x0B11, 1u << 11, 7, 0x0B11, false, 0},      // any other value is cleared
        {"E1F6", 0x0E11, 0, 0, 0x0E22, true, 0},              // the E1F6 class always runs 2x2
        {"C6B8", 0xFF12, 0, 0, 0x7F12, false, 0},             // a blank high byte loses bit 15
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " 0x" << std::hex << c.word << " flags " << c.debugFlags);
        ConfigImage image = BoardImage(c.model);
        SetImageWord(image, 0x34, c.word);
        auto ad = AdapterWith(c.model, image);
        QXMPAdapter* pAd = ad->get();
        // The flags and the 2T3R request are read during the parameter read, so both must be in
        // place before it.
        pAd->Mlme.Cfg.CoexTestFlags.Write(c.debugFlags);
        pAd->Chip.EepromCfg.AntennaTx2Rx3 = c.tx2rx3;
        NICReadEEPROMParameters(pAd);
        EXPECT_EQ(c.antenna, pAd->Chip.EepromSettings.AntennaWord);
        // The bit is kept in two capability structures, which have to agree.
        EXPECT_EQ(c.stbc, (pAd->Mlme.Cfg.OwnHtCapability.HtCapInfo & 0x80) != 0);
        EXPECT_EQ(c.stbc, (pAd->Mlme.Cfg.HtCapability2.HtCapInfo & 0x80) != 0);
        EXPECT_EQ(c.tx2rx3After, pAd->Chip.EepromCfg.AntennaTx2Rx3);
        const uint16_t a = c.antenna;
        // The path word is worked out after the overrides: 0x0B23 gives 3 + 16 * 2 = 0x23, not the
        // 0x11 of the programmed word.
        EXPECT_EQ((a & 0xF) + 16 * ((a >> 4) & 0xF), pAd->Chip.EepromCfg.PathWord);
    }
}

TEST(AntennaWord, BandAndWirelessModeFollowWhatTheRadioCanDo) {
    struct Case {
        const char* model;
        // Here the RF IC nibble matters: 2, 4 and 9 bring 5 GHz, as in 0x0412 for C6B8, while 0xB
        // and 0xF don't.
        uint16_t word;
        // Without 5 GHz, modes 5, 8, 10 and 11 become 9, and modes 2 and 3 become 0. Mode 7 needs
        // no change, and a radio with 5 GHz keeps what was configured.
        UCHAR modeIn;
        UCHAR bandIn;
        UCHAR modeOut;
        UCHAR bandOut;
    };
    const Case cases[] = {
        {"C8D3", 0x1222, 8, 1, 8, 1},    // RF IC 2 and the chip: both bands
        {"D4B8", 0x1222, 8, 1, 9, 0},    // RF IC 2, but D4B8 never has 5 GHz
        {"D4BC", 0x0F22, 5, 2, 9, 0},
        {"C6B8", 0x0B11, 10, 2, 9, 0},
        {"C6B8", 0x0B11, 11, 0, 9, 0},
        {"C6B8", 0x0B11, 3, 0, 0, 0},
        {"C6B8", 0x0B11, 2, 0, 0, 0},
        {"C6B8", 0x0B11, 7, 0, 7, 0},    // a 2.4 GHz mode stays
        {"C6B8", 0x0412, 8, 1, 8, 1},    // RF IC 4: 5 GHz
        {"C5A9", 0x0912, 3, 2, 3, 2},    // RF IC 9
        {"E1B3", 0x0111, 11, 2, 11, 2},  // the chip: 5 GHz whatever the RF IC
        {"E1A4", 0x0F11, 11, 1, 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " mode " << int(c.modeIn));
        ConfigImage image = BoardImage(c.model);
        SetImageWord(image, 0x34, c.word);
        auto ad = AdapterWith(c.model, image);
        QXMPAdapter* pAd = ad->get();
        pAd->Sta.Cfg.PhyMode = c.modeIn;
        pAd->Sta.Cfg.BandSelect = c.bandIn;
        NICReadEEPROMParameters(pAd);
        EXPECT_EQ(c.modeOut, pAd->Sta.Cfg.PhyMode);
        // The saved mode is the corrected one, so restoring it later can't bring back a mode the
        // radio doesn't support.
        EXPECT_EQ(c.modeOut, pAd->Chip.EepromCfg.WirelessModeSaved);
        // A radio without 5 GHz always ends with band selection 0, whether 1 or 2 was configured.
        EXPECT_EQ(c.bandOut, pAd->Sta.Cfg.BandSelect);
    }
}

// ---- Frequency offset ----

TEST(FrequencyOffset, E1f6ClassBaseAndCorrection) {
    struct Case {
        // The high byte is the base and the low byte a signed correction: bit 7 set subtracts,
        // clear adds, and the other seven bits are the amount. So 0x83 is minus 3 and 0x03 plus 3.
        uint16_t word9e;
        // Its low byte is the fallback base when the high byte of word 0x9E is 0 or 0xFF: 0x10 + 3
        // gives 0x13 and 0x10 - 3 gives 0x0D.
        uint16_t word3a;
        uint32_t bits;  // Ext1 0x0114 bits 8-14
    };
    const Case cases[] = {
        {0x1E83, 0x0210, 0x1B},  // 0x1E minus 3
        {0x0003, 0x0210, 0x13},  // base from word 0x3A, plus 3
        {0xFF83, 0x0210, 0x0D},
        {0x1EFF, 0x0210, 0x1E},  // blank correction
        {0x0285, 0x0210, 0x00},  // 2 minus 5 stops at 0
        {0x7F05, 0x0210, 0x04},  // 0x84 keeps its low seven bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word9e);
        ConfigImage image = BoardImage("E1F6");
        SetImageWord(image, 0x9E, c.word9e);
        SetImageWord(image, 0x3A, c.word3a);
        auto ad = AdapterWith("E1F6", image);
        NICReadEEPROMParameters(ad->get());
        // The sum is limited at the bottom but not at the top: 2 - 5 stops at 0, while 0x7F + 5 =
        // 0x84 is cut to 0x04 by the field's seven bits.
        EXPECT_EQ(c.bits, (ad->device().ReadExt1_32(0x0114) >> 8) & 0x7F);
        EXPECT_EQ(0u, (*ad)->Chip.EepromSettings.FreqOffset) << "kept in the chip only";
    }
}

TEST(FrequencyOffset, OtherChipsStoreItWithTheNewerCorrection) {
    struct Case {
        const char* model;
        uint16_t word3a;
        // The correction is in the high byte here, with bit 7 as the minus sign: 0x82 takes 0x10
        // to 0x0E and 0x05 takes it to 0x15. A blank byte means no correction.
        uint16_t wordDa;
        uint32_t offset;
    };
    const Case cases[] = {
        {"C6B8", 0x0118, 0x82FF, 0x18},  // older chips ignore 0xDA
        {"C6B8", 0x01FF, 0xFFFF, 0x00},
        {"E1B3", 0x0210, 0x82FF, 0x0E},
        {"E1B3", 0x0210, 0x05FF, 0x15},
        {"E1A4", 0x0210, 0xFFFF, 0x10},
        {"E1B3", 0x02FF, 0x83FF, 0x00},  // blank offset 0 minus 3 stays 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << std::hex << " " << c.word3a << " " << c.wordDa);
        ConfigImage image = BoardImage(c.model);
        SetImageWord(image, 0x3A, c.word3a);
        SetImageWord(image, 0xDA, c.wordDa);
        auto ad = AdapterWith(c.model, image);
        NICReadEEPROMParameters(ad->get());
        // A blank offset byte counts as 0 before the correction is applied, and the result never
        // goes below 0, so 0xFF with minus 3 gives 0 and not 0xFC.
        EXPECT_EQ(c.offset, (*ad)->Chip.EepromSettings.FreqOffset);
    }
}

// ---- Power word of the newer chips ----

TEST(PowerWord, NewerChipsRaiseLowBytesAndDropLimitTablesForHighOnes) {
    struct Case {
        // Each byte is a power of its own with a minimum of 8, so 0x0700 becomes 0x0808.
        uint16_t word;
        UCHAR modeIn;
        uint16_t stored;
        // Only the minimum changes the stored word. A byte that is too high, such as 0x20, stays
        // as it is and affects just the limit mode.
        UCHAR modeOut;
    };
    const Case cases[] = {
        {0x2005, 1, 0x2008, 0},  // 0x20 above 30 ends limit mode 1; 5 raised to 8
        {0x2005, 2, 0x2008, 2},  // other modes stay (the board's regions have a mode-2 table)
        {0x1E1E, 1, 0x1E1E, 1},  // 30 is still fine
        {0x0700, 0, 0x0808, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        ConfigImage image = BoardImage("E1B3");
        SetImageWord(image, 0x4E, c.word);
        auto ad = AdapterWith("E1B3", image);
        (*ad)->TxPower.Cfg.TxPowerLimitMode = c.modeIn;
        NICReadEEPROMParameters(ad->get());
        // Raising the low byte and dropping the mode are independent: the first row does both, the
        // last only the first.
        EXPECT_EQ(c.stored, (*ad)->Chip.EepromSettings.EepromTxPowerWord);
        EXPECT_EQ(c.modeOut, (*ad)->TxPower.Cfg.TxPowerLimitMode);
    }
    // The same word 0x2005 on an older chip: the 5 is not raised to 8.
    ConfigImage image = BoardImage("C6B8");
    SetImageWord(image, 0x4E, 0x2005);
    auto legacy = AdapterWith("C6B8", image);
    NICReadEEPROMParameters(legacy->get());
    EXPECT_EQ(0x2005, (*legacy)->Chip.EepromSettings.EepromTxPowerWord) << "older chips keep the word as read";
}

// ---- Regulatory table choice ----

struct LimitCase {
    const char* model;
    UCHAR mode;
    // The 2.4 GHz region without bit 7; the test adds that bit itself. The modes differ in what
    // they match on: E1A4 finds its table for (0,7) and (1,7), while E1B3 finds none for (1,9).
    UCHAR r24;
    UCHAR r5;
    // Sets ExtPwrTabLoaded, which allows the adapter's own copy where no built-in table fits or
    // the mode has none.
    bool loaded;
    // 0 means that no table was found and limiting is switched off. Where the requested mode is
    // repeated, it stays even if no table is set.
    UCHAR modeAfter;
    // "pair" is the two register-word tables, "jx4x2" and "jx4x3" the tables of modes 2 and 3,
    // "sku" the E1A4 limits, "c8f1" and "e1f6" the loaded copies of those chips, and "none"
    // expects no reference set.
    const char* table;  // which reference ends up set
    // Read only for "pair", "jx4x2", "jx4x3" and "sku"; in the other rows the value has no effect.
    int index;          // built-in table index, -1: the adapter's copy
};

// The casts to int matter: a UCHAR would be printed as a character, and small values as control
// codes.
std::ostream& operator<<(std::ostream& os, const LimitCase& c) {
    return os << c.model << " mode " << int(c.mode) << " (" << int(c.r24) << "," << int(c.r5) << ")"
              << (c.loaded ? " loaded" : "");
}

class LimitTableChoice : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LimitTableChoice, ModeChipAndRegionsPickTheTable) {
    const LimitCase& c = GetParam();
    // No image is loaded and the choice is called directly, so the EEPROM read can't change the
    // mode or the regions first.
    DeviceAdapter ad(c.model);
    QXMPAdapter* pAd = ad.get();
    pAd->TxPower.Cfg.TxPowerLimitMode = c.mode;
    pAd->TxPower.Cfg.ExtPwrTabLoaded = c.loaded ? 1 : 0;
    pAd->Sta.Cfg.CountryRegion = c.r24 | 0x80;  // bit 7 does not count
    pAd->Sta.Cfg.CountryRegionABand = c.r5;
    NICChoosePowerLimitTables(pAd);
    const PowerLimitRefs& refs = pAd->Chip.EepromSettings.Limits;
    const PowerLimitCopies& copies = pAd->Chip.EepromSettings.LimitCopies;

    EXPECT_EQ(c.modeAfter, pAd->TxPower.Cfg.TxPowerLimitMode);
    const std::string table = c.table;
    if (table == "pair") {
        // Both references must come from the same index, since the two arrays describe the same
        // pair of regions.
        EXPECT_EQ(&LIMIT_REG_WORD_TABLES[c.index], refs.LimitRegWordTable);
        EXPECT_EQ(&LIMIT_REG_WORD_TABLES_EX[c.index], refs.LimitRegWordTableEx);
    } else {
        EXPECT_EQ(nullptr, refs.LimitRegWordTableEx);
    }
    if (table == "c8f1") {
        EXPECT_EQ(&copies.ExtPwrRegWordsC8F1, refs.LimitRegWordTable);
    } else if (table != "pair") {
        EXPECT_EQ(nullptr, refs.LimitRegWordTable);
    }

    if (table == "jx4x2" || table == "jx4x3") {
        // Modes 2 and 3 have separate built-in arrays. An index below 0 expects the loaded copy,
        // which both modes share, and mode 4 uses it as well.
        const PwrTabJx4xData* tables = table == "jx4x2" ? PWR_TAB_JX4X_MODE2 : PWR_TAB_JX4X_MODE3;
        EXPECT_EQ(c.index < 0 ? copies.ExtPwrTabJx4x : tables[c.index].Record, refs.ActivePwrTabJx4x);
    } else {
        EXPECT_EQ(nullptr, refs.ActivePwrTabJx4x);
    }
    if (table == "sku") {
        ASSERT_NE(nullptr, refs.SkuTableE1A4);
        // The single-SKU set-up leaves the adapter's own limits in register units: every
        // limit of the chosen table doubled, saturating at 255; the channels kept.
        EXPECT_EQ(copies.SkuLimitsE1A4, refs.SkuTableE1A4);
        // The starting point for a loaded table. For index 0 or 1 it is replaced by the built-in
        // FCC or CE table.
        const SkuRecordE1A4* source = copies.ExtSkuTabE1A4;
        if (c.index >= 0) {
            // A working copy of the built-in table, never the shared table itself.
            source = (c.index == 0 ? SKU_TABLE_E1A4_FCC : SKU_TABLE_E1A4_CE).Record;
            // The adapter's working copy must still equal the shared table byte for byte. The
            // doubled limits go into SkuLimitsE1A4, a third buffer, so neither source is changed.
            EXPECT_EQ(0, std::memcmp(source, copies.BuiltinSkuTabE1A4, sizeof(copies.BuiltinSkuTabE1A4)));
        }
        for (ULONG i = 0; i < SKU_RECORDS_E1A4; ++i) {
            const uint8_t* from = reinterpret_cast<const uint8_t*>(&source[i]);
            const uint8_t* to = reinterpret_cast<const uint8_t*>(&refs.SkuTableE1A4[i]);
            // Byte 0 of a record is the channel number. Doubling it would make later look-ups by
            // channel miss.
            EXPECT_EQ(from[0], to[0]) << "channel of record " << i;
            // The rest of the record is treated as plain byte limits: 40 becomes 80, while 200
            // would be 400 and is stored as 255.
            for (size_t b = 1; b < sizeof(SkuRecordE1A4); ++b)
                EXPECT_EQ(std::min(2 * from[b], 255), to[b]) << "record " << i << " byte " << b;
        }
    } else {
        EXPECT_EQ(nullptr, refs.SkuTableE1A4);
    }
    // Checked for each row, so a table meant for another chip also fails the test if this
    // reference is set by mistake.
    EXPECT_EQ(table == "e1f6" ? copies.ExtPwrTabE1F6 : nullptr, refs.ActivePwrTabE1F6);
}

// Built-in tables come first and the loaded copy is the fallback. Without one, E1B3 in mode 4 and
// E1F6 in mode 5 drop to mode 0, but C8F1 in mode 4 keeps its mode with no table set.
INSTANTIATE_TEST_SUITE_P(
    Cases, LimitTableChoice,
    ::testing::Values(LimitCase{"C8F1", 1, 0, 9, false, 1, "pair", 0}, LimitCase{"D6BC", 1, 1, 1, false, 1, "pair", 1},
                      LimitCase{"D4BC", 1, 1, 2, true, 1, "pair", 2}, LimitCase{"E1F6", 1, 0, 9, false, 1, "pair", 0},
                      LimitCase{"E1A4", 1, 5, 5, false, 1, "none", 0},   // no pair: the mode stays
                      LimitCase{"C6B8", 1, 0, 9, false, 1, "none", 0},   // not a mode-1 chip
                      LimitCase{"E1A4", 2, 0, 7, false, 2, "sku", 0}, LimitCase{"E1A4", 2, 1, 7, false, 2, "sku", 1},
                      LimitCase{"E1A4", 2, 5, 0, false, 0, "none", 0},  // gives up
                      LimitCase{"E1A4", 2, 5, 0, true, 2, "sku", -1},
                      LimitCase{"E1B3", 2, 0, 9, false, 2, "jx4x2", 0}, LimitCase{"E1D9", 2, 1, 1, false, 2, "jx4x2", 1},
                      LimitCase{"E1B3", 2, 1, 9, false, 0, "none", 0}, LimitCase{"E1B3", 2, 1, 9, true, 2, "jx4x2", -1},
                      LimitCase{"E1B3", 3, 0, 9, false, 3, "jx4x3", 0}, LimitCase{"E1B3", 3, 1, 1, false, 3, "jx4x3", 1},
                      LimitCase{"E1B3", 3, 2, 2, false, 0, "none", 0}, LimitCase{"E1B3", 4, 0, 9, false, 0, "none", 0},
                      LimitCase{"E1B3", 4, 0, 9, true, 4, "jx4x2", -1}, LimitCase{"C8F1", 4, 0, 9, false, 4, "none", 0},
                      LimitCase{"C8F1", 4, 0, 9, true, 4, "c8f1", 0}, LimitCase{"E1F6", 5, 0, 9, false, 0, "none", 0},
                      LimitCase{"E1F6", 5, 0, 9, true, 5, "e1f6", 0}, LimitCase{"E1A4", 3, 0, 9, false, 3, "none", 0},
                      LimitCase{"E1F6", 2, 0, 9, false, 2, "none", 0}));

TEST(LimitTableChoiceMode1, AnUnmatchedPairDropsOnlyTheRegisterTable) {
    DeviceAdapter ad("E1B3");
    QXMPAdapter* pAd = ad.get();
    pAd->TxPower.Cfg.TxPowerLimitMode = 1;
    // Both references start at entry 2, so a reference that was cleared can be told from one that
    // was never touched.
    pAd->Chip.EepromSettings.Limits.LimitRegWordTableEx = &LIMIT_REG_WORD_TABLES_EX[2];
    pAd->Chip.EepromSettings.Limits.LimitRegWordTable = &LIMIT_REG_WORD_TABLES[2];
    // Regions 3 and 3 match none of the pairs, so the call takes the path where no table is found.
    pAd->Sta.Cfg.CountryRegion = 3;
    pAd->Sta.Cfg.CountryRegionABand = 3;
    NICChoosePowerLimitTables(pAd);
    EXPECT_EQ(nullptr, pAd->Chip.EepromSettings.Limits.LimitRegWordTable);
    EXPECT_EQ(&LIMIT_REG_WORD_TABLES_EX[2], pAd->Chip.EepromSettings.Limits.LimitRegWordTableEx);
    // The mode stays 1 although no register table is set, so code using these references has to
    // check for null and not rely on the mode.
    EXPECT_EQ(1, pAd->TxPower.Cfg.TxPowerLimitMode);
}

TEST(LimitTableChoiceE1a4, TwoAdaptersEachGetTheirOwnCopy) {
    DeviceAdapter first("E1A4");
    DeviceAdapter second("E1A4");
    // Both adapters ask for the same table, region 0 in mode 2. That is the case where a shared
    // buffer would show.
    for (DeviceAdapter* ad : {&first, &second}) {
        (*ad)->TxPower.Cfg.TxPowerLimitMode = 2;
        (*ad)->Sta.Cfg.CountryRegion = 0;
        NICChoosePowerLimitTables(ad->get());
    }
    first->Chip.EepromSettings.Limits.SkuTableE1A4[0].Cck[0] = 99;  // the single-SKU set-up rewrites in place
    // Doubled limits are even or 255, so 99 can't be a regular value of the second adapter; seeing
    // it would mean both use one buffer.
    EXPECT_NE(99, second->Chip.EepromSettings.Limits.SkuTableE1A4[0].Cck[0]);
    // The built-in table serves all adapters, so a write through one adapter's reference must not
    // reach it.
    EXPECT_NE(99, SKU_TABLE_E1A4_FCC.Record[0].Cck[0]);
}

// ---- EDCCA ----

TEST(Edcca, AutomaticModeRegionsOperationModeAndThresholds) {
    struct Case {
        const char* model;
        // 0 is off, 1 is on and 2 lets the regions decide. After the read only 0 or 1 is left,
        // because mode 2 is resolved there.
        ULONG mode;
        UCHAR r24;
        // In automatic mode the rows with 2.4 GHz region 1 and 5 GHz region 1, 6 or 10 switch it
        // on. With 2.4 GHz region 0 and 5 GHz region 6 it stays off.
        UCHAR r5;
        UCHAR opMode;
        ULONG modeAfter;
        // A-MSDU starts at 1 and is switched off together with EDCCA being on; where EDCCA ends up
        // off it must stay 1.
        UCHAR amsduAfter;
        // The pair depends on the chip and not on the region: C6B8 and E1B3 get 850000 and 750000,
        // while E1F6, D4B8 and E1A4 get 990000 and 950000.
        ULONG high;
        ULONG low;
    };
    const Case cases[] = {
        {"E1F6", 2, 1, 6, OP_MODE_STA, 1, 0, 990000, 950000},
        {"E1F6", 2, 1, 1, OP_MODE_STA, 1, 0, 990000, 950000},
        {"C6B8", 2, 1, 10, OP_MODE_STA, 1, 0, 850000, 750000},
        {"E1B3", 1, 0, 0, OP_MODE_STA, 1, 0, 850000, 750000},
        {"D4B8", 1, 0, 0, OP_MODE_STA, 1, 0, 990000, 950000},
        {"E1A4", 1, 0, 0, OP_MODE_STA, 1, 0, 990000, 950000},
        {"E1F6", 2, 0, 6, OP_MODE_STA, 0, 1, 0, 0},             // not an automatic region
        {"E1F6", 2, 1, 6, OP_MODE_SOFT_AP, 0, 1, 0, 0},         // access point: off, thresholds untouched
        {"C6B8", 0, 1, 1, OP_MODE_STA, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " mode " << c.mode << " (" << int(c.r24) << "," << int(c.r5)
                                        << ") op " << int(c.opMode));
        ConfigImage image = BoardImage(c.model);
        // The regions reach the driver through the image, as on a real board. Word 0x3E holds the
        // same pair with its bytes swapped, the order in which C8F1 expects them.
        SetImageWord(image, 0x38, static_cast<uint16_t>(c.r24 << 8 | c.r5));
        SetImageWord(image, 0x3E, static_cast<uint16_t>(c.r5 << 8 | c.r24));
        auto ad = AdapterWith(c.model, image);
        QXMPAdapter* pAd = ad->get();
        pAd->TxPower.Cfg.EdccaEnable = c.mode;
        // The operating mode has to be set before the read, because an access point turns EDCCA
        // off even in a region that would enable it.
        pAd->Ap.OpMode.Write(c.opMode);
        pAd->Mlme.Cfg.AmsduEnable = 1;
        NICReadEEPROMParameters(pAd);
        EXPECT_EQ(c.modeAfter, pAd->TxPower.Cfg.EdccaEnable);
        EXPECT_EQ(c.amsduAfter, pAd->Mlme.Cfg.AmsduEnable);
        // For the cases that end up off, 0 is the value of a new adapter, which shows that the
        // thresholds weren't written.
        EXPECT_EQ(c.high, pAd->Chip.EepromSettings.EdccaHighThreshold);
        EXPECT_EQ(c.low, pAd->Chip.EepromSettings.EdccaLowThreshold);
    }
}

// ---- NIC configuration word 1, cleaned ----

TEST(NicConfig1Clean, BlankBytesClearAndE1a4DropsBit8) {
    struct Case {
        const char* model;
        // Each byte is checked for 0xFF separately, so 0x12FF becomes 0x1200 and 0xFF34 becomes
        // 0x0034. On E1A4 bit 8 goes as well: 0x0301 becomes 0x0201.
        uint16_t word;
        uint16_t clean;
    };
    for (const Case& c : {Case{"C6B8", 0xFFFF, 0x0000}, Case{"C6B8", 0x12FF, 0x1200}, Case{"C6B8", 0xFF34, 0x0034},
                          Case{"C6B8", 0x0301, 0x0301}, Case{"E1A4", 0x0301, 0x0201}, Case{"E1A4", 0xFFFF, 0x0000}}) {
        SCOPED_TRACE(testing::Message() << c.model << std::hex << " " << c.word);
        // The word is placed in the settings directly, so only the cleaning step runs and no image
        // is needed.
        DeviceAdapter ad(c.model);
        ad->Chip.EepromSettings.NicConfig1 = c.word;
        NICStoreNicConfig1Clean(ad.get());
        EXPECT_EQ(c.clean, ad->Chip.EepromSettings.NicConfig1Clean);
        EXPECT_EQ(c.word, ad->Chip.EepromSettings.NicConfig1) << "the word as read stays";
    }
}

// ---- Station address ----

TEST(StationAddress, PermanentUnlessConfiguredAndProgrammedIntoTheMac) {
    for (bool configured : {false, true}) {
        SCOPED_TRACE(configured);
        auto ad = AdapterWith("C6B8", BoardImage("C6B8"));
        QXMPAdapter* pAd = ad->get();
        // 0x06 has bit 0 clear and bit 1 set, so this is an individual, locally administered
        // address that the driver can use as it is.
        const UCHAR mine[6] = {0x06, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
        if (configured) {
            std::memcpy(pAd->Chip.Cfg.CurrentAddress, mine, 6);
            pAd->Chip.Cfg.CurrentAddressValid = 1;
        }
        NICReadEEPROMParameters(pAd);
        // Has to follow the parameter read, which fills PermanentAddress; without a valid
        // configured address that one is copied to CurrentAddress.
        EXPECT_EQ(NDIS_STATUS_SUCCESS, NICSetCurrentAddress(pAd));
        const auto board = qx::sim::BoardAddress(ModelOf("C6B8"));
        EXPECT_EQ(Bytes(board.data(), 6), Bytes(pAd->Chip.Cfg.PermanentAddress, 6));
        const UCHAR* expected = configured ? mine : board.data();
        EXPECT_EQ(Bytes(expected, 6), Bytes(pAd->Chip.Cfg.CurrentAddress, 6));
        // The first byte goes into the lowest bits: 06 AA BB CC gives 0xCCBBAA06. The cast before
        // the shift by 24 keeps a byte of 0x80 or more from overflowing a signed int.
        EXPECT_EQ(uint32_t(expected[0] | expected[1] << 8 | expected[2] << 16 | uint32_t(expected[3]) << 24),
                  ad->device().ReadMac32(0x1008));
        // The upper register holds the last two bytes and 0xFF in bits 16-23, so DD EE gives
        // 0x00FFEEDD.
        EXPECT_EQ(uint32_t(expected[4] | expected[5] << 8 | 0xFF << 16), ad->device().ReadMac32(0x100C));
    }
}

// A station address must be individual (bit 0 of the first byte clear) and not all zero; one
// the driver makes up is also locally administered (bit 1 set), per IEEE 802.
TEST(StationAddress, AnAddressThatNamesNoStationIsReplacedByARandomLocalOne) {
    struct Case {
        const char* name;
        std::array<uint8_t, 6> eeprom;
        // Whether a current address is configured. It shields only CurrentAddress: the last row
        // still expects the blank permanent one to be replaced.
        bool configured;
        bool replaced;
    };
    const Case cases[] = {
        {"blank", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false, true},
        {"multicast", {0x01, 0x00, 0x5E, 0x10, 0x20, 0x30}, false, true},
        {"local group", {0x03, 0x11, 0x22, 0x33, 0x44, 0x55}, false, true},
        {"all zero", {0, 0, 0, 0, 0, 0}, false, true},
        {"individual", {0x00, 0x0C, 0x43, 0x12, 0x34, 0x56}, false, false},
        {"local individual", {0x02, 0x0C, 0x43, 0x12, 0x34, 0x56}, false, false},
        {"blank but configured", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true, true},
    };
    // The generator's bytes 0x11 0x22 ...: bit 0 of the first cleared, bit 1 set.
    const std::vector<uint8_t> drawn = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    // 0x11 with bit 0 cleared is 0x10, and with bit 1 set 0x12. The other five bytes are used as
    // drawn.
    const std::vector<uint8_t> local = {0x12, 0x22, 0x33, 0x44, 0x55, 0x66};
    const UCHAR mine[6] = {0x06, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigImage image = BoardImage("C6B8");
        // Packs the six bytes into words 0x04, 0x06 and 0x08 with the low byte first, so 01 00 of
        // the multicast address becomes 0x0001.
        for (int i = 0; i < 3; ++i)
            SetImageWord(image, uint16_t(0x04 + 2 * i), uint16_t(c.eeprom[2 * i] | c.eeprom[2 * i + 1] << 8));
        auto ad = AdapterWith("C6B8", image);
        QXMPAdapter* pAd = ad->get();
        if (c.configured) {
            std::memcpy(pAd->Chip.Cfg.CurrentAddress, mine, 6);
            pAd->Chip.Cfg.CurrentAddressValid = 1;
        }
        // Reset for each case so that the draw starts at 0x11 again. It is declared before the
        // source because the lambda refers to it and must not outlive it.
        size_t next = 0;
        // Replaces the random generator until the end of this pass, which makes the made-up
        // address predictable.
        qx::platform::ScopedRandomSource source([&](void* buffer, size_t length) {
            auto* out = static_cast<uint8_t*>(buffer);
            for (size_t i = 0; i < length; ++i) out[i] = drawn[next++ % drawn.size()];
            return true;
        });
        // Must exist before the read, or the warning about the replaced address would be missed.
        trace_test::TraceCapture trace(0xFFFFFFFFu, TRACE_LEVEL_WARNING);
        NICReadEEPROMParameters(pAd);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, NICSetCurrentAddress(pAd));
        // A second call must neither draw a new address nor log again; the checks below run after
        // both calls.
        EXPECT_EQ(NDIS_STATUS_SUCCESS, NICSetCurrentAddress(pAd));   // radio on again

        // The permanent address is judged by the memory alone and the current one also by the
        // configuration, so in the last row the two differ.
        const std::vector<uint8_t> permanent = c.replaced ? local : Bytes(c.eeprom.data(), 6);
        EXPECT_EQ(permanent, Bytes(pAd->Chip.Cfg.PermanentAddress, 6));
        const std::vector<uint8_t> current = c.configured ? Bytes(mine, 6) : permanent;
        EXPECT_EQ(current, Bytes(pAd->Chip.Cfg.CurrentAddress, 6));
        EXPECT_EQ(uint32_t(current[0] | current[1] << 8 | current[2] << 16 | uint32_t(current[3]) << 24),
                  ad->device().ReadMac32(0x1008));
        EXPECT_EQ(uint32_t(current[4] | current[5] << 8 | 0xFF << 16), ad->device().ReadMac32(0x100C));
        EXPECT_EQ(c.replaced ? 1 : 0, trace.CountContaining("random local address")) << "logged once";
    }
}

// The same result through the whole start-up path: here Initialize runs the parameter read and the
// address set-up, not the test.
TEST(StationAddress, InitialiseReadsTheBoardAndProgramsItsAddress) {
    qx::sim::Machine machine("eeprom");
    ASSERT_EQ(NDIS_STATUS_SUCCESS, machine.LoadDriver());
    qx::sim::SimUsbDeviceOptions options;
    // The image has to be in the options before AddAdapter, which creates the device from them.
    options.configImage = BoardImage("C6B8");
    qx::sim::HostAdapter& adapter = machine.AddAdapter(ModelOf("C6B8"), options);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, machine.Initialize(adapter));
    // The driver hands its adapter to NDIS as an untyped context, so the cast is right only for an
    // adapter that this driver initialised.
    auto* pAd = static_cast<QXMPAdapter*>(adapter.ndis->Attributes().adapterContext);
    ASSERT_NE(nullptr, pAd);
    const auto board = qx::sim::BoardAddress(ModelOf("C6B8"));
    EXPECT_EQ(Bytes(board.data(), 6), Bytes(pAd->Chip.Cfg.CurrentAddress, 6));
    EXPECT_EQ(0x0B11, pAd->Chip.EepromSettings.AntennaWord);
    EXPECT_EQ(uint32_t(board[0] | board[1] << 8 | board[2] << 16 | uint32_t(board[3]) << 24),
              adapter.device->ReadMac32(0x1008));
    // The settings and registers are compared before this call, while the adapter is still
    // running.
    machine.Halt(adapter);
}

}  // namespace
