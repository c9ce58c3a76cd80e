// Channel programming of D4B8 and D4BC: the RF writes of a switch per chip, board option and
// revision, the power limit, the filter bit, the crystal trim by mailbox, and the channels
// the family does not program.
#include <gtest/gtest.h>

#include "driver/usb/mailbox.h"
#include "tests/support/rf_family_support.h"

using namespace rf_family_test;

namespace {

constexpr uint8_t P = RF_PRESET;
constexpr int NONE = -1;

struct D4Case {
    const char* what;
    const char* model;
    uint16_t revision;
    uint16_t antenna;     // bits 12-13: board option B
    uint8_t channel;
    int8_t p0, p1;
    uint8_t bandwidth;    // CurrentBandwidth
    uint8_t scanning;
    uint8_t r49Power;     // expected power field of R49 (and R50 on D4BC)
    uint8_t r50Power;
    int r55, r59;         // expected, NONE: not written
    uint8_t filterBit5;   // bit 5 of the filter code the switch uses
};

// Filter codes of the calibration: bit 5 clear at 20 MHz, set at 40 MHz.
constexpr uint8_t FILTER_BW20 = 0x16;
constexpr uint8_t FILTER_BW40 = 0x36;

std::vector<Write> Expected(const D4Case& c) {
    const RfFreqEntry& row = RowOf(RfFreqTable2G, RF_FREQ_TABLE_2G_ROWS, c.channel);
    const bool d4bc = std::string(c.model) == "D4BC";
    std::vector<Write> w = {
        Rf(8, uint8_t(row.D)),
        Rf(9, uint8_t(row.R & 0x0F)),
        Rf(11, uint8_t((P & 0xFC) | (row.K & 0x03))),
        Rf(49, uint8_t((P & 0xC0) | c.r49Power)),
    };
    if (d4bc) w.push_back(Rf(50, uint8_t((P & 0xC0) | c.r50Power)));
    w.push_back(Rf(1, d4bc ? uint8_t((P & 0xC0) | 0x3F) : uint8_t((P & 0xF0) | 0x0F)));
    if (c.r55 != NONE) w.push_back(Rf(55, uint8_t(c.r55)));
    if (c.r59 != NONE) w.push_back(Rf(59, uint8_t(c.r59)));
    const uint8_t b = c.filterBit5;
    const uint8_t r30 = uint8_t((P & 0xF9) | (b << 1) | (b << 2));
    w.push_back(Rf(30, r30));
    w.push_back(Rf(30, uint8_t((r30 & 0xE7) | 0x10)));
    w.push_back(Rf(3, uint8_t(P | 0x80)));
    return w;
}

}  // namespace

TEST(ChannelRfD4b8, SwitchWritesTheRfSequenceOfTheChipAndChannel) {
    // clang-format off
    const D4Case cases[] = {
        // what                              model   rev     antenna ch  p0    p1    bw sc  r49   r50   R55   R59   b
        {"D4B8 B=0 channel 1",               "D4B8", 0x0502, 0x0F11, 1,  0x10, 0x05, 0, 0, 0x10, 0,    0x23, 0x07, 0},
        {"D4B8 B=0 channel 4",               "D4B8", 0x0502, 0x0F11, 4,  0x12, 0x05, 0, 0, 0x12, 0,    0x23, 0x07, 0},
        {"D4B8 B=0 channel 5, power limit",  "D4B8", 0x0502, 0x0F11, 5,  0x3F, 0x05, 0, 0, 0x27, 0,    0x13, 0x07, 0},
        {"D4B8 B=0 channel 6",               "D4B8", 0x0502, 0x0F11, 6,  0x27, 0x05, 0, 0, 0x27, 0,    0x13, 0x07, 0},
        {"D4B8 B=0 channel 7",               "D4B8", 0x0502, 0x0F11, 7,  0x28, 0x05, 0, 0, 0x27, 0,    0x03, 0x07, 0},
        {"D4B8 B=0 channel 10, 40 MHz",      "D4B8", 0x0502, 0x0F11, 10, 0x08, 0x05, 1, 0, 0x08, 0,    0x03, 0x07, 1},
        {"D4B8 B=0 channel 11",              "D4B8", 0x0502, 0x0F11, 11, 0x08, 0x05, 0, 0, 0x08, 0,    0x03, 0x06, 0},
        {"D4B8 B=0 channel 12",              "D4B8", 0x0502, 0x0F11, 12, 0x08, 0x05, 0, 0, 0x08, 0,    0x03, 0x05, 0},
        {"D4B8 B=0 channel 13",              "D4B8", 0x0502, 0x0F11, 13, 0x08, 0x05, 0, 0, 0x08, 0,    0x03, 0x04, 0},
        {"D4B8 B=0 channel 14",              "D4B8", 0x0502, 0x0F11, 14, 0x08, 0x05, 0, 0, 0x08, 0,    0x03, 0x04, 0},
        {"D4B8 B=1 rev 502 channel 1",       "D4B8", 0x0502, 0x1F11, 1,  0x08, 0x05, 0, 0, 0x08, 0,    0x43, 0x0F, 0},
        {"D4B8 B=2 rev 503 channel 11",      "D4B8", 0x0503, 0x2F11, 11, 0x08, 0x05, 0, 0, 0x08, 0,    0x43, 0x0F, 0},
        {"D4B8 B=1 rev 502 channel 12",      "D4B8", 0x0502, 0x1F11, 12, 0x08, 0x05, 0, 0, 0x08, 0,    0x23, 0x0D, 0},
        {"D4B8 B=3 rev 502 channel 13",      "D4B8", 0x0502, 0x3F11, 13, 0x08, 0x05, 0, 0, 0x08, 0,    0x23, 0x0B, 0},
        {"D4B8 B=1 rev 502 channel 14",      "D4B8", 0x0502, 0x1F11, 14, 0x08, 0x05, 0, 0, 0x08, 0,    0x23, 0x0B, 0},
        {"D4B8 B=1 rev 501: neither",        "D4B8", 0x0501, 0x1F11, 6,  0x08, 0x05, 0, 0, 0x08, 0,    NONE, NONE, 0},
        {"D4BC channel 1",                   "D4BC", 0x0211, 0x1F22, 1,  0x0C, 0x0D, 0, 0, 0x0C, 0x0D, NONE, 0x0F, 0},
        {"D4BC channel 11, P1 limit",        "D4BC", 0x0211, 0x1F22, 11, 0x0C, 0x30, 0, 0, 0x0C, 0x27, NONE, 0x0F, 0},
        {"D4BC channel 12, six-bit power",   "D4BC", 0x0211, 0x1F22, 12, 0x65, 0x45, 0, 0, 0x25, 0x05, NONE, 0x0B, 0},
        {"D4BC channel 14, 40 MHz",          "D4BC", 0x0211, 0x0F22, 14, 0x0C, 0x0D, 1, 0, 0x0C, 0x0D, NONE, 0x0B, 1},
        {"D4BC 40 MHz scanning: 20 MHz code","D4BC", 0x0211, 0x0F22, 3,  0x0C, 0x0D, 1, 1, 0x0C, 0x0D, NONE, 0x0F, 0},
    };
    // clang-format on
    for (const D4Case& c : cases) {
        SCOPED_TRACE(c.what);
        RfFamilyRig rig(c.model, asic_test::WithRevision(c.revision));
        rig->Chip.EepromSettings.AntennaWord = c.antenna;
        rig->Chip.Asic.FilterCalResult[FILTER_CAL_BW20] = FILTER_BW20;
        rig->Chip.Asic.FilterCalResult[FILTER_CAL_BW40] = FILTER_BW40;
        rig->Radio.CurrentBandwidth = c.bandwidth;
        rig->Radio.TunedChannel.Write(9);
        ProgramChannelD4B8(rig.Ad(), c.channel, c.scanning, {c.p0, c.p1, 0x05, {0, 0, 0}});
        EXPECT_EQ(Expected(c), rig.RfWrites());
        EXPECT_EQ(c.channel, rig->Radio.TunedChannel.Read());
        EXPECT_TRUE(rig.BbpWrites().empty());
    }
}

// The trim goes to R17 through mailbox command 0x74 (new value, old value), never directly.
TEST(ChannelRfD4b8, CrystalTrimGoesByMailbox) {
    RfFamilyRig rig("D4BC");
    rig->Chip.EepromSettings.FreqOffset = 0x20;
    rig.SetRfRegister(17, 0x13);
    ProgramChannelD4B8(rig.Ad(), 6, 0, {0x10, 0x10, 0x05, {0, 0, 0}});
    EXPECT_TRUE(OnlyRegisters(rig.RfWrites(), {17}).empty());
    const auto commands = rig.Asic().Mailbox()->Commands();
    ASSERT_EQ(1u, commands.size());
    EXPECT_EQ(MCU_MB_FREQ_OFFSET, commands[0].command);
    EXPECT_EQ(0x20, commands[0].arg0);
    EXPECT_EQ(0x13, commands[0].arg1);
}

// A channel outside the table, or a chip of another family, programs nothing at all.
TEST(ChannelRfD4b8, NothingForAChannelOrChipItDoesNotServe) {
    struct Case {
        const char* model;
        uint8_t channel;
    };
    for (const Case& c : {Case{"D4B8", 15}, Case{"D4BC", 36}, Case{"D4B8", 0}, Case{"D6BC", 6}, Case{"C8F1", 6}}) {
        SCOPED_TRACE(testing::Message() << c.model << " channel " << int(c.channel));
        RfFamilyRig rig(c.model);
        rig->Radio.TunedChannel.Write(3);
        ProgramChannelD4B8(rig.Ad(), c.channel, 0, {0x10, 0x10, 0x05, {0, 0, 0}});
        EXPECT_TRUE(rig.Asic().Writes().All().empty());
        EXPECT_TRUE(rig.Asic().Mailbox()->Commands().empty());
        EXPECT_EQ(3, rig->Radio.TunedChannel.Read());
    }
}
