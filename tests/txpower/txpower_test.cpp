// Transmit power from the EEPROM: the 59-entry channel list and its numbering, per-chain
// powers with their range rules per chip, the E1A4 base power, the C8F1 chains and extra
// values, the legacy per-rate words with their 40 MHz deltas, the C8F1 per-rate packing,
// the limit-row choice, and the shape of the built-in limit tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "driver/chip/eeprom_params.h"
#include "driver/radio/tx_power_comp.h"
#include "driver/txpower/power_limit_tables.h"
#include "driver/txpower/tx_power.h"
#include "tests/support/chip_asic_support.h"
#include "tests/support/chip_eeprom_support.h"

using namespace chip_eeprom_test;
using qx::sim::ConfigImage;
using qx::sim::SetImageWord;
using usbdev::DeviceAdapter;

namespace {

// The channel numbers as the EEPROM read numbers the list, and as the older chips renumber it.
const std::vector<int> kEepromNumbering = {1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,
                                           14,  36,  40,  44,  48,  52,  56,  60,  64,  100, 104, 108, 112,
                                           116, 120, 124, 128, 132, 136, 140, 149, 153, 157, 161, 165};
// 53 channels in four runs, and other tests rely on their positions: index 0 is channel 1, 14 is
// 36, 26 is 100 and 42 is 149. Inserting a number shifts the later indices away from the EEPROM
// bytes they are compared with.
const std::vector<int> kLegacyNumbering = {
    1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  36,  38,  40,  44,
    46,  48,  52,  54,  56,  60,  62,  64,  100, 102, 104, 108, 110, 112, 116, 118, 120, 124,
    126, 128, 132, 134, 136, 140, 149, 151, 153, 157, 159, 161, 165, 167, 169, 171, 173};
// E1B3/E1D9: the older chips' numbering, then the 80 MHz centres 42, 58, 106, 122 and 155.
std::vector<int> Jx4xNumbering() {
    // The five extra centres go to the end, at indices 53-57, so the positions of the first 53
    // stay as they are. The result is no longer in ascending order.
    std::vector<int> out = kLegacyNumbering;
    out.insert(out.end(), {42, 58, 106, 122, 155});
    return out;
}

// Copies the channel numbers in list order, unused entries included, so a comparison covers the
// full list and not just its filled part.
std::vector<int> Channels(const QXMPAdapter* pAd) {
    std::vector<int> out;
    for (const ChannelPowerEntry& e : pAd->Chip.EepromSettings.ChannelList) out.push_back(e.Channel);
    return out;
}

// Fills up with 0, the number an unused entry must have. The 38 numbers of the EEPROM numbering,
// for example, are followed by 21 zeros.
std::vector<int> Padded(std::vector<int> channels) {
    channels.resize(CHANNEL_POWER_LIST_SIZE, 0);
    return channels;
}

// A real 802.11 channel: 2.4 GHz 1-14, or a 5 GHz channel whose centre lies in 5170-5925 MHz.
bool IsWifiChannel(int channel) {
    if (channel >= 1 && channel <= 14) return true;
    // Channel numbers count in 5 MHz steps from 5000 MHz: 34 gives 5170 and 185 gives 5925, the
    // two ends of the accepted range. Channel 0, the mark of an unused entry, is rejected.
    const int mhz = 5000 + 5 * channel;
    return channel >= 34 && mhz >= 5170 && mhz <= 5925;
}

// The index is a position in the list, not a channel number: index 14 is channel 36. The reference
// points into the adapter, so it reflects later reads and must not outlive it.
const ChannelPowerEntry& Entry(DeviceAdapter& ad, size_t index) { return ad->Chip.EepromSettings.ChannelList[index]; }

// Byte `index` of a group of power words: the low byte of word index/2 first.
uint8_t PowerByte(const ConfigImage& image, uint16_t base, size_t index) { return image.at(base + index); }

}  // namespace

// ---- The channel list ----

TEST(ChannelList, FiftyNineEntriesNumberedPerChipFamily) {
    // The literal 59 is deliberate here: comparing with CHANNEL_POWER_LIST_SIZE would let a change
    // of that constant pass unnoticed.
    static_assert(sizeof(ChipEepromSettings::ChannelList) / sizeof(ChannelPowerEntry) == 59);
    struct Case {
        const char* model;
        std::vector<int> numbering;
    };
    for (const Case& c : {Case{"C6B8", kLegacyNumbering}, Case{"C8F1", kLegacyNumbering}, Case{"D6BC", kLegacyNumbering},
                          Case{"E1B3", Jx4xNumbering()}, Case{"E1F6", kEepromNumbering}, Case{"E1A4", kEepromNumbering}}) {
        SCOPED_TRACE(c.model);
        auto ad = AdapterWith(c.model, BoardImage(c.model));
        // Must come before the EEPROM read: E1A4 takes bits 16-21 of this register as the largest
        // power it accepts, and 63 is the most they can hold.
        ad->device().WriteMac32(0x13B0, 63u << 16);
        NICReadEEPROMParameters(ad->get());
        EXPECT_EQ(Padded(c.numbering), Channels(ad->get()));
    }
}

// is_sorted accepts equal neighbours, so the set's size is compared as well; together they prove
// that the numbers strictly ascend.
TEST(ChannelList, NumbersAreRealChannelsInAscendingOrder) {
    for (const auto* numbering : {&kEepromNumbering, &kLegacyNumbering}) {
        EXPECT_TRUE(std::is_sorted(numbering->begin(), numbering->end()));
        EXPECT_EQ(numbering->size(), std::set<int>(numbering->begin(), numbering->end()).size());
        for (int channel : *numbering) EXPECT_TRUE(IsWifiChannel(channel)) << channel;
    }
}

// ---- Per-chain powers of the older chips ----

TEST(ChannelPower, OlderChipTakesEveryGroupFromItsWords) {
    // The expected values are taken from the image itself, byte for byte. This works because the
    // board's powers lie inside the accepted range; a byte outside it would be replaced and no
    // longer match.
    const ConfigImage image = BoardImage("C6B8");
    auto ad = AdapterWith("C6B8", image);
    NICReadEEPROMParameters(ad->get());
    // The 14 channels of 2.4 GHz take one byte each: chain 0 from 0x52 to 0x5F, chain 1 from 0x60
    // to 0x6D.
    for (size_t e = 0; e < 14; ++e) {
        EXPECT_EQ(PowerByte(image, 0x52, e), Entry(*ad, e).Power) << e;
        EXPECT_EQ(PowerByte(image, 0x60, e), Entry(*ad, e).Power2) << e;
    }
    struct Group {
        size_t first;
        size_t count;
        uint16_t chain0;
        uint16_t chain1;
    };
    // The three 5 GHz runs lie back to back, 12, 16 and 12 bytes from 0x78, and chain 1 repeats
    // the layout 0x2E higher (0x78 + 0x2E = 0xA6). Entry 30, for instance, is the fifth of the
    // second run: bytes 0x88 and 0xB6.
    for (const Group& g : {Group{14, 12, 0x78, 0xA6}, Group{26, 16, 0x84, 0xB2}, Group{42, 12, 0x94, 0xC2}}) {
        for (size_t i = 0; i < g.count; ++i) {
            EXPECT_EQ(PowerByte(image, g.chain0, i), Entry(*ad, g.first + i).Power) << g.first + i;
            EXPECT_EQ(PowerByte(image, g.chain1, i), Entry(*ad, g.first + i).Power2) << g.first + i;
        }
    }
    EXPECT_EQ(0, Entry(*ad, 53).Channel) << "the twelfth byte of the last group has no channel";
    // The last run has twelve bytes for eleven channels. The spare byte, at 0x94 + 11 = 0x9F, is
    // still stored as a power.
    EXPECT_EQ(13, Entry(*ad, 53).Power);
}

TEST(ChannelPower, BlankC5a1GivesDefaultsAndWritesNoRateRegister) {
    auto ad = AdapterWith("C5A1", BlankImage("C5A1"));
    // Clears the log so that the request check at the end sees just what the EEPROM read itself
    // sends.
    ad->device().ClearControlLog();
    NICReadEEPROMParameters(ad->get());
    for (size_t e = 0; e < 14; ++e) {
        EXPECT_EQ(5, Entry(*ad, e).Power) << e;  // 0xFF is negative
        EXPECT_EQ(5, Entry(*ad, e).Power2) << e;
    }
    // Runs to 53 inclusive, because that entry gets a power although no channel belongs to it.
    for (size_t e = 14; e <= 53; ++e) {
        EXPECT_EQ(-1, Entry(*ad, e).Power) << e;  // 0xFF lies inside -7 ... 15
        EXPECT_EQ(-1, Entry(*ad, e).Power2) << e;
    }
    // A blank word stays 0xFFFFFFFF in each group: the 40 MHz delta is blank as well and changes
    // nothing.
    for (const auto& group : (*ad)->Chip.EepromSettings.TxPwrPerRate) {
        for (ULONG word : group) EXPECT_EQ(0xFFFFFFFFu, word);
    }
    // Request type 0x40 is a USB vendor request from host to device, a write. The address range
    // covers the five 32-bit registers from 0x1314 to 0x1324.
    for (const usbdev::Request& r : usbdev::RequestsAt(ad->device(), 0x1314, 0x1327)) {
        EXPECT_NE(0x40, r.type) << "no write to the per-rate registers: " << r;
    }
}

TEST(ChannelPower, RangeRulesOfThe24GhzBytesPerChip) {
    struct Case {
        const char* model;
        int chain;
        uint8_t byte;
        int power;
    };
    // Pairs of neighbouring bytes pin the upper limits: C5A3 keeps 31 and replaces 32, D4BC keeps
    // 39 and replaces 40. The replacement is 5. Bytes with the top bit set are negative, so 0xFF
    // and 0x80 also become 5, except on chain 0 of C6B8, where 0xF0 stays -16. Zero is a valid
    // power.
    const Case cases[] = {
        {"C6B8", 0, 0x28, 40},  // C6B8 takes chain 0 as it is
        {"C6B8", 0, 0xF0, -16},
        {"C6B8", 1, 0x28, 5},
        {"C5A3", 0, 0x28, 5},   {"C5A3", 0, 0x1F, 31}, {"C5A3", 0, 0x20, 5}, {"C5A3", 0, 0xFF, 5},
        {"D4BC", 0, 0x27, 39},  {"D4BC", 0, 0x28, 5},  {"D4BC", 1, 0x27, 39}, {"D4BC", 1, 0x28, 5},
        {"D6BC", 0, 0x80, 5},   {"D4B8", 0, 0x00, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " chain " << c.chain << " byte 0x" << std::hex << int(c.byte));
        ConfigImage image = BoardImage(c.model);
        // Channel 1 is the first byte of either chain's block, so one changed byte is enough to
        // test the rule.
        SetImageByte(image, c.chain == 0 ? 0x52 : 0x60, c.byte);
        auto ad = AdapterWith(c.model, image);
        NICReadEEPROMParameters(ad->get());
        EXPECT_EQ(c.power, c.chain == 0 ? Entry(*ad, 0).Power : Entry(*ad, 0).Power2);
    }
    auto d4b8 = AdapterWith("D4B8", BoardImage("D4B8"));
    (*d4b8)->Chip.EepromSettings.ChannelList[0].Power2 = 77;
    // 77 was put in beforehand as a marker. It can survive just if the read never stores a second
    // chain for this entry.
    NICReadEEPROMParameters(d4b8->get());
    EXPECT_EQ(77, Entry(*d4b8, 0).Power2) << "D4B8 reads no second chain at 2.4 GHz";
}

TEST(ChannelPower, RangeRulesOfThe5GhzBytesPerChip) {
    struct Case {
        const char* model;
        uint8_t byte;
        int power;
    };
    // The bytes are signed and the range depends on the chip. C5A1 keeps -7 to 15, shown by both
    // edges: 0xF9 and 0x0F stay, 0xF8 and 0x10 become 5. D6BC keeps 63 and -1 but not 64 or -6;
    // D4BC keeps -6 but not 32.
    const Case cases[] = {
        {"D6BC", 0x20, 32}, {"D4BC", 0x20, 5},  {"D4BC", 0xFA, -6}, {"D6BC", 0xFA, 5},  {"D6BC", 0x40, 5},
        {"D4BC", 0x40, 5},  {"D6BC", 0x3F, 63}, {"D6BC", 0xFF, -1}, {"C5A1", 0xF9, -7}, {"C5A1", 0xF8, 5},
        {"C5A1", 0x0F, 15}, {"C5A1", 0x10, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " byte 0x" << std::hex << int(c.byte));
        ConfigImage image = BoardImage(c.model);
        // The same byte goes to one entry of each chain, so a single read checks the rule for
        // both. The second address is 0xC2 + 1, which is entry 42 + 1 = 43.
        SetImageByte(image, 0x78, c.byte);   // channel 36, chain 0
        SetImageByte(image, 0xC3, c.byte);   // second byte of the 149-173 chain 1 words: channel 151
        auto ad = AdapterWith(c.model, image);
        NICReadEEPROMParameters(ad->get());
        EXPECT_EQ(36, Entry(*ad, 14).Channel);
        EXPECT_EQ(c.power, Entry(*ad, 14).Power);
        EXPECT_EQ(151, Entry(*ad, 43).Channel);
        EXPECT_EQ(c.power, Entry(*ad, 43).Power2);
    }
}

// ---- E1A4 ----

TEST(ChannelPowerE1a4, BasePowerAndTheMaximumOfTheChip) {
    struct Case {
        uint32_t reg13b0;
        uint8_t base;
        int basePower;
        int chain0;  // entry 0, from a byte of 16
    };
    // The base power is kept from 1 up to the maximum in the register and otherwise becomes 32: 63
    // stays, 64 and 0 do not. The same maximum limits the channel powers, where the replacement is
    // 5. In 0xFFC0FFFF bits 16-21 are the clear ones, so the maximum is 0 although the bits around
    // them are set.
    const Case cases[] = {
        {63u << 16, 0x14, 20, 16},
        {63u << 16, 0x3F, 63, 16},
        {63u << 16, 0x40, 32, 16},   // above the maximum
        {63u << 16, 0x00, 32, 16},
        {63u << 16, 0xFF, 32, 16},   // blank: no usable base power either
        {0x0000, 0x14, 32, 5},       // a maximum of 0: every positive value is out of range
        {0xFFC0FFFF, 0x14, 32, 5},   // only bits 16-21 count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.reg13b0 << " base " << int(c.base));
        ConfigImage image = BoardImage("E1A4");
        SetImageByte(image, 0xD0, c.base);
        SetImageWord(image, 0x36, 0x0000);   // per-channel powers: no internal ALC, no fixed base
        auto ad = AdapterWith("E1A4", image);
        ad->device().WriteMac32(0x13B0, c.reg13b0);
        (*ad)->Chip.EepromSettings.ChannelList[0].Power2 = 77;
        // Reads after the register, the image and the marker 77 are in place; a later write to
        // 0x13B0 would not change powers already taken.
        NICReadEEPROMParameters(ad->get());
        EXPECT_EQ(c.basePower, (*ad)->Chip.EepromSettings.BasePowerE1A4);
        EXPECT_EQ(c.chain0, Entry(*ad, 0).Power);
        EXPECT_EQ(77, Entry(*ad, 0).Power2) << "E1A4 has one chain at 2.4 GHz";
        EXPECT_EQ(0, Entry(*ad, 14).Power) << "no 5 GHz powers";
    }
}

// Bit 13 of word 0x36 makes the channels share the base power. Byte 0xD0 is 0, so the base itself
// falls back to 32, and the 3 stored for channel 1 must not show up.
TEST(ChannelPowerE1a4, FixedBasePowerForEveryChannel) {
    ConfigImage image = BoardImage("E1A4");
    SetImageByte(image, 0xD0, 0x00);
    SetImageWord(image, 0x36, 0x2000);
    SetImageByte(image, 0x52, 3);
    auto ad = AdapterWith("E1A4", image);
    ad->device().WriteMac32(0x13B0, 63u << 16);
    NICReadEEPROMParameters(ad->get());
    for (size_t e = 0; e < 14; ++e) {
        EXPECT_EQ(static_cast<int>(e + 1), Entry(*ad, e).Channel);
        EXPECT_EQ(32, Entry(*ad, e).Power) << e;
    }
    // The shared power replaces the per-channel values but not the numbering, which still covers
    // the 5 GHz channels.
    EXPECT_EQ(Padded(kEepromNumbering), Channels(ad->get()));
}

// ---- C8F1 ----

TEST(ChannelPowerC8f1, ChainsFollowThePathCounts) {
    struct Case {
        uint16_t antenna;
        uint16_t chain0Base;
        int chain1Base;  // -1: chain 1 not stored
        int chain2Base;  // -1: chain 2 not stored
    };
    // In these rows bits 4-7 of the antenna word set how many chains are stored, 2, 3, 2 and 1. A
    // 3 in the low digit moves the start of the blocks from 0x52 to 0x60. A block is 14 bytes, so
    // the next chain begins 0x0E higher: 0x60, 0x6E, 0x7C.
    for (const Case& c : {Case{0x0D23, 0x60, 0x6E, -1}, Case{0x0D33, 0x60, 0x6E, 0x7C}, Case{0x0D22, 0x52, 0x60, -1},
                          Case{0x0D11, 0x52, -1, -1}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.antenna);
        ConfigImage image = BoardImage("C8F1");
        SetImageWord(image, 0x34, c.antenna);
        // Fills the 14 bytes from 0x52 to 0x5F with 5 and 6 in turn, so the cases whose first
        // block starts there read known powers without an extra value.
        for (uint16_t w = 0; w < 7; ++w) SetImageWord(image, static_cast<uint16_t>(0x52 + 2 * w), 0x0605);
        auto ad = AdapterWith("C8F1", image);
        // 99 does not fit the five power bits, so finding it after the read proves that the chain
        // was left alone.
        for (ChannelPowerEntry& e : (*ad)->Chip.EepromSettings.ChannelList) e.Power2 = e.Power3 = 99;
        NICReadEEPROMParameters(ad->get());
        for (size_t e = 0; e < 14; ++e) {
            // One byte holds two values: the power in the low five bits and an extra value in the
            // top three, where anything above 4 is stored as 0. For 0x05 that gives power 5, extra
            // 0.
            const uint8_t b0 = PowerByte(image, c.chain0Base, e);
            EXPECT_EQ(b0 & 0x1F, Entry(*ad, e).Power) << e;
            const uint8_t ext0 = (b0 >> 5) & 7;
            EXPECT_EQ(ext0 > 4 ? 0 : ext0, Entry(*ad, e).PowerExt0) << e;
            if (c.chain1Base >= 0) {
                EXPECT_EQ(PowerByte(image, c.chain1Base, e) & 0x1F, Entry(*ad, e).Power2) << e;
            } else {
                EXPECT_EQ(99, Entry(*ad, e).Power2);
            }
            if (c.chain2Base >= 0) {
                EXPECT_EQ(PowerByte(image, c.chain2Base, e) & 0x1F, Entry(*ad, e).Power3) << e;
            } else {
                EXPECT_EQ(99, Entry(*ad, e).Power3);
            }
        }
    }
}

TEST(ChannelPowerC8f1, ExtraValuesAndFiveGigahertzBytes) {
    ConfigImage image = BoardImage("C8F1");
    // 0xE7 is 111 00111 in binary and 0x87 is 100 00111: the same power with an extra value of 7
    // or 4. The two sit on both sides of the limit.
    SetImageByte(image, 0x60, 0xE7);  // power 7, extra 7: above 4, stored 0
    SetImageByte(image, 0x61, 0x87);  // power 7, extra 4
    // The top three bits are 111 here too, and at 5 GHz they are dropped, so 0xE9 is just 0 1001,
    // or 9.
    SetImageByte(image, 0x96, 0xE9);  // 5 GHz: power 9, no extra value
    auto ad = AdapterWith("C8F1", image);
    NICReadEEPROMParameters(ad->get());
    EXPECT_EQ(7, Entry(*ad, 0).Power);
    EXPECT_EQ(0, Entry(*ad, 0).PowerExt0);
    EXPECT_EQ(7, Entry(*ad, 1).Power);
    EXPECT_EQ(4, Entry(*ad, 1).PowerExt0);
    EXPECT_EQ(9, Entry(*ad, 14).Power);
    EXPECT_EQ(0, Entry(*ad, 14).PowerExt0);
    // The nested choices pick the run's first byte and first entry. Entry 30 lies in the run that
    // starts at entry 26, so chain 1 reads 0xD6 + 4 = 0xDA. The chain 2 blocks lie 0x34 higher,
    // here at 0x10E.
    for (size_t e = 14; e < 54; ++e) {
        ASSERT_EQ(PowerByte(image, e < 26 ? 0xCA : e < 42 ? 0xD6 : 0xE6, e - (e < 26 ? 14 : e < 42 ? 26 : 42)) & 0x1F,
                  Entry(*ad, e).Power2)
            << e;
        ASSERT_EQ(PowerByte(image, e < 26 ? 0xFE : e < 42 ? 0x10A : 0x11A, e - (e < 26 ? 14 : e < 42 ? 26 : 42)) & 0x1F,
                  Entry(*ad, e).Power3)
            << e;
    }
}

// ---- Per-rate words of the older chips ----

TEST(PerRatePower, FortyMegahertzDeltaPerNibble) {
    struct Case {
        ULONG raw;
        UCHAR delta;
        ULONG result;
    };
    // In the delta byte bit 7 marks it valid, bit 6 selects adding, and the low bits are the size.
    // Each nibble is limited by itself, with no carry into its neighbour: adding 3 to 0x0F8F1234
    // turns 8 into B and leaves F at F, while subtracting 3 turns 8 into 5 and 1, 2 and 3 into 0.
    const Case cases[] = {
        {0x0F8F1234, 0xC3, 0x3FBF4567},  // add 3, at most 15
        {0x0F8F1234, 0x83, 0x0C5C0001},  // subtract 3, not below 0
        {0x0F8F1234, 0xFF, 0x0F8F1234},  // blank: no delta
        {0x0F8F1234, 0x43, 0x0F8F1234},  // bit 7 clear: size 0
        {0x0F8F1234, 0x03, 0x0F8F1234},
        {0x11111111, 0x81, 0x00000000},
        {0xFFFFFFFF, 0xCF, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, ApplyPowerDelta40M(c.raw, c.delta)) << std::hex << c.raw << " " << int(c.delta);
    }
}

TEST(PerRatePower, OlderChipFillsFourArraysAndWritesTheRawWords) {
    struct Case {
        uint16_t delta;
        std::vector<ULONG> forty24G;
        std::vector<ULONG> forty5G;
    };
    const std::vector<ULONG> raw = {0x88886666, 0x77776666, 0x66665555, 0x55554444, 0x00004444};
    // The low byte of the delta word belongs to 2.4 GHz and the high byte to 5 GHz: 0x8281 means
    // -1 and -2, 0xC5C3 means +3 and +5. The last raw word has four zero nibbles; they stay 0 when
    // lowered, but rise to 3 or 5 when raised.
    const Case cases[] = {
        {0x8281,
         {0x77775555, 0x66665555, 0x55554444, 0x44443333, 0x00003333},
         {0x66664444, 0x55554444, 0x44443333, 0x33332222, 0x00002222}},
        {0xC5C3,
         {0xBBBB9999, 0xAAAA9999, 0x99998888, 0x88887777, 0x33337777},
         {0xDDDDBBBB, 0xCCCCBBBB, 0xBBBBAAAA, 0xAAAA9999, 0x55559999}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.delta);
        ConfigImage image = BoardImage("C6B8");
        SetImageWord(image, 0x50, c.delta);
        auto ad = AdapterWith("C6B8", image);
        NICReadEEPROMParameters(ad->get());
        const auto& words = (*ad)->Chip.EepromSettings.TxPwrPerRate;
        EXPECT_EQ(raw, std::vector<ULONG>(words[TX_PWR_20M_5G], words[TX_PWR_20M_5G] + 5));
        EXPECT_EQ(raw, std::vector<ULONG>(words[TX_PWR_20M_24G], words[TX_PWR_20M_24G] + 5));
        EXPECT_EQ(c.forty24G, std::vector<ULONG>(words[TX_PWR_40M_24G], words[TX_PWR_40M_24G] + 5));
        EXPECT_EQ(c.forty5G, std::vector<ULONG>(words[TX_PWR_40M_5G], words[TX_PWR_40M_5G] + 5));
        // The registers get the raw words whatever the delta is; the 40 MHz versions exist in
        // memory only at this point.
        for (ULONG i = 0; i < 5; ++i) EXPECT_EQ(raw[i], ad->device().ReadMac32(static_cast<uint16_t>(0x1314 + 4 * i)));
    }
}

// E1A4 fills these words with its own reader (tests/newgen/per_rate_power_test.cpp).
TEST(PerRatePower, NewerChipsLeaveTheLegacyWordsAlone) {
    // Both the arrays and the first per-rate register must still be 0 after the read. The board
    // image is a filled one, so zeros cannot come from blank words.
    for (const char* model : {"E1B3", "E1F6"}) {
        SCOPED_TRACE(model);
        auto ad = AdapterWith(model, BoardImage(model));
        ad->device().WriteMac32(0x13B0, 63u << 16);
        NICReadEEPROMParameters(ad->get());
        for (const auto& group : (*ad)->Chip.EepromSettings.TxPwrPerRate) {
            for (ULONG word : group) EXPECT_EQ(0u, word);
        }
        EXPECT_EQ(0u, ad->device().ReadMac32(0x1314));
    }
}

// ---- C8F1 per-rate packing ----

TEST(PerRatePowerC8f1, PackingOfTheFifteenRegisterValues) {
    UCHAR n[32];
    // Numbering the nibbles by their last digit makes the packing visible in the result:
    // 0x33221100 is nibbles 0 to 3, each written twice, and 0x03020100 the same four written once
    // per byte. A digit is ambiguous by tens, so an 8 may stand for nibble 8, 18 or 28.
    for (int k = 0; k < 32; ++k) n[k] = static_cast<UCHAR>(k % 10);
    const std::vector<ULONG> group0 = {0x33221100, 0x03020100, 0x99885544, 0x09080504, 0x44331100,
                                       0x04030100, 0x55446655, 0x05040605, 0x00007766, 0x00000706,
                                       0x09990888, 0x01110000, 0x02220666, 0x02220777, 0x00000888};
    ULONG values[15];
    PackTxPwrPerRateExt(n, 0, values);
    EXPECT_EQ(group0, std::vector<ULONG>(values, values + 15));
    for (ULONG g = 1; g < 4; ++g) {
        PackTxPwrPerRateExt(n, g, values);
        // Groups 1 to 3 differ from group 0 in the first two values alone, and there just in the
        // low two bytes; nibbles 2 and 3 in the upper half stay.
        std::vector<ULONG> expected = group0;
        expected[0] = 0x33226666;  // no CCK outside 2.4 GHz 20 MHz
        expected[1] = 0x03020606;
        EXPECT_EQ(expected, std::vector<ULONG>(values, values + 15)) << g;
    }
    EXPECT_EQ(0x1314, POWER_REG_ORDER_EXT[0]);
    EXPECT_EQ(0x13DC, POWER_REG_ORDER_EXT[14]);
}

TEST(PerRatePowerC8f1, NibblesAreCappedAtTwelve) {
    DeviceAdapter ad("C8F1");
    // 12 and 13 are the two sides of the cap. 0xFF shows that the whole byte is compared and not
    // its low nibble.
    for (UCHAR in : {UCHAR(0), UCHAR(12), UCHAR(13), UCHAR(15), UCHAR(0xFF)}) {
        // The function changes the value in place, so it works on a copy and the input stays
        // available for the expectation.
        UCHAR value = in;
        QXMPVerifyTxPwrPerRateExt(ad.get(), &value);
        EXPECT_EQ(in > 12 ? 12 : in, value);
    }
    ConfigImage image = BoardImage("C8F1");
    // A group takes 16 bytes, or 32 nibbles, from 0x140 + 16 x group. Word 0x16E is therefore the
    // eighth word of group 2, and its nibbles are 0, 0, 0xD and 0xF from the low end.
    SetImageWord(image, 0x140, 0xFFFF);  // group 0, nibbles 0-3
    SetImageWord(image, 0x150, 0xFFFF);  // group 1, nibbles 0-3
    SetImageWord(image, 0x16E, 0xFD00);  // group 2, nibbles 28-31: N28 = 0
    auto board = AdapterWith("C8F1", image);
    board->device().ClearControlLog();
    NICReadEEPROMParameters(board->get());
    const auto& ext = (*board)->Chip.EepromSettings.TxPwrPerRateExt;
    // Four nibbles of 15 are capped at 12 before packing, which gives 0xC throughout, doubled in
    // the first value and single in the second.
    EXPECT_EQ(0xCCCCCCCCu, ext[0][0]);
    EXPECT_EQ(0x0C0C0C0Cu, ext[0][1]);
    // The upper half is nibbles 2 and 3, capped at 12. The 15s in nibbles 0 and 1 do not appear in
    // the low half, because this group carries no CCK powers.
    EXPECT_EQ(0xCCCC6666u, ext[1][0]);
    EXPECT_EQ(0x0C0C0606u, ext[1][1]);
    EXPECT_EQ(0u, ext[2][14]);
    // An untouched board word: word 2 of group 3 holds nibbles 8 and 9 of register 0x1318.
    const uint16_t w2g3 = qx::sim::ImageWord(image, 0x140 + 16 * 3 + 4);  // nibbles 8-11 of group 3
    // Multiplying by 0x11 writes a nibble twice into a byte: 5 x 0x00110000 is 0x00550000. Nibble
    // 8 fills bits 16-23 and nibble 9 bits 24-31; the mask leaves out the low half, which comes
    // from other nibbles.
    EXPECT_EQ((w2g3 >> 4 & 0xF) * 0x11000000u | (w2g3 & 0xF) * 0x00110000u, ext[3][2] & 0xFFFF0000u);
    for (const usbdev::Request& r : usbdev::RequestsAt(board->device(), 0x1314, 0x13DF)) {
        EXPECT_NE(0x40, r.type) << "nothing written to the chip: " << r;
    }
}

// ---- Limit rows ----

namespace {

// Each value names its own place, row in the second byte and column in the first: row 3, column 14
// holds 0x30E. A wrong row and a wrong column can then be told apart in a failure.
PowerLimitTable NumberedTable() {
    PowerLimitTable t{};
    for (ULONG r = 0; r < POWER_LIMIT_ROWS; ++r) {
        for (ULONG i = 0; i < TX_PWR_EXT_REGS; ++i) t.Row[r][i] = r << 8 | i;
    }
    return t;
}

// The same idea with a mark for the band: row 5, column 6 at 2.4 GHz is 0x2456, and row 11, column
// 7 at 5 GHz is 0x50B7. Rows and columns both stay below 16, so the digits do not run into each
// other.
PowerLimitTableE1xx NumberedTableEx() {
    PowerLimitTableE1xx t{};
    for (ULONG r = 0; r < LIMIT_E1XX_ROWS_24G; ++r) {
        for (ULONG i = 0; i < LIMIT_E1XX_REGS_24G; ++i) t.Row24G[r][i] = 0x2400 | r << 4 | i;
    }
    for (ULONG r = 0; r < LIMIT_E1XX_ROWS_5G; ++r) {
        for (ULONG i = 0; i < LIMIT_E1XX_REGS_5G; ++i) t.Row5G[r][i] = 0x5000 | r << 4 | i;
    }
    return t;
}

struct RowCase {
    const char* model;
    UCHAR channel;
    UCHAR bandwidth;
    int row;  // -1: no pairs
};

}  // namespace

TEST(LimitRows, OlderChipsAndC8f1) {
    const PowerLimitTable table = NumberedTable();
    // Even rows go with bandwidth 0 and odd rows with bandwidth 1, while bandwidth 2 has no row.
    // The chip matters too: channel 9 takes row 0 on C8F1 but row 2 on C6B8, and channel 11 at
    // bandwidth 0 takes row 0 on C6B8.
    const RowCase cases[] = {
        {"C8F1", 1, 0, 0},   {"C8F1", 1, 1, 1},   {"C8F1", 3, 0, 2},  {"C8F1", 11, 1, 3}, {"C8F1", 9, 0, 0},
        {"C8F1", 14, 1, 1},  {"C8F1", 36, 0, 6},  {"C8F1", 48, 1, 7}, {"C8F1", 52, 0, 4}, {"C8F1", 149, 1, 5},
        {"C8F1", 42, 2, -1}, {"C6B8", 9, 0, 2},   {"C6B8", 11, 0, 0}, {"C6B8", 3, 1, 3},  {"C6B8", 38, 1, 7},
        {"D6BC", 100, 0, 4}, {"D6BC", 6, 2, -1},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " ch " << int(c.channel) << " bw " << int(c.bandwidth));
        DeviceAdapter ad(c.model);
        ad->Chip.EepromSettings.Limits.LimitRegWordTable = &table;
        TxPwrRegSet set;
        // Filled with a pattern instead of zeros, so a count of 0 shows that the function wrote it
        // and did not merely leave it alone.
        std::memset(&set, 0xAA, sizeof(set));
        GetChannelTxPwrRegsFor(ad.get(), c.channel, c.bandwidth, &set);
        if (c.row < 0) {
            EXPECT_EQ(0, set.Count);
            continue;
        }
        const bool c8f1 = std::string(c.model) == "C8F1";
        ASSERT_EQ(c8f1 ? 15 : 5, set.Count);
        for (ULONG i = 0; i < set.Count; ++i) {
            // For the fifth pair of an older chip i is 4 and the place is 8; on C6B8 channel 9,
            // row 2, the expected value is 0x208.
            const ULONG place = c8f1 ? i : 2 * i;  // the older chips take the five even places
            const USHORT reg = set.Pair[i].Register;  // packed: read by value
            const ULONG value = set.Pair[i].Value;
            EXPECT_EQ(POWER_REG_ORDER_EXT[place], reg);
            EXPECT_EQ(ULONG(c.row) << 8 | place, value);
        }
        if (!c8f1) {
            const USHORT first = set.Pair[0].Register;
            const USHORT last = set.Pair[4].Register;
            EXPECT_EQ(0x1314, first);
            EXPECT_EQ(0x1324, last);
        }
    }
}

TEST(LimitRows, NewerChips) {
    const PowerLimitTableE1xx table = NumberedTableEx();
    struct Case {
        UCHAR channel;
        UCHAR bandwidth;
        bool band5G;
        int row;
    };
    // At 5 GHz the rows come in blocks of four, one block per bandwidth and one row per part of
    // the band: channel 100 is part 2, so bandwidth 2 gives 8 + 2 = 10. Bandwidth 3 uses the first
    // block, as channel 64 shows with row 1. At 2.4 GHz the blocks have three rows, and bandwidth
    // 2 again falls back to the first.
    const Case cases[] = {
        {1, 0, false, 0},  {3, 0, false, 0},  {6, 0, false, 1},  {7, 1, false, 4},   {11, 1, false, 5},
        {4, 0, false, 2},  {1, 2, false, 0},  {42, 2, true, 8},  {36, 0, true, 0},   {56, 1, true, 5},
        {100, 2, true, 10}, {140, 0, true, 2}, {149, 0, true, 3}, {165, 1, true, 7},  {155, 2, true, 11},
        {64, 3, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ch " << int(c.channel) << " bw " << int(c.bandwidth));
        DeviceAdapter ad("E1B3");
        ad->Chip.EepromSettings.Limits.LimitRegWordTableEx = &table;
        TxPwrRegSet set{};
        GetChannelTxPwrRegsFor(ad.get(), c.channel, c.bandwidth, &set);
        // Stops here on a wrong count, because the loop and the look at pair 7 below take it for
        // granted.
        ASSERT_EQ(c.band5G ? 8 : 7, set.Count);
        for (ULONG i = 0; i < set.Count; ++i) {
            const USHORT reg = set.Pair[i].Register;
            const ULONG value = set.Pair[i].Value;
            EXPECT_EQ(POWER_REG_ORDER_E1XX[i], reg);
            EXPECT_EQ((c.band5G ? 0x5000u : 0x2400u) | ULONG(c.row) << 4 | i, value);
        }
        if (c.band5G) {
            const USHORT eighth = set.Pair[7].Register;
            EXPECT_EQ(0x13D8, eighth) << "each 5 GHz row's eighth value";
        }
    }
}

TEST(LimitRows, NoTableNoPairs) {
    for (const char* model : {"C8F1", "C6B8", "E1A4"}) {
        DeviceAdapter ad(model);
        TxPwrRegSet set;
        // A stale count that the function has to reset. The pairs stay uninitialised and are not
        // read, since a count of 0 says that there are none.
        set.Count = 9;
        GetChannelTxPwrRegsFor(ad.get(), 6, 0, &set);
        EXPECT_EQ(0, set.Count) << model;
    }
}

// ---- Built-in limit tables ----

TEST(BuiltinLimitTables, JX4xRecordsCoverRealChannelsInOrder) {
    std::set<int> seen;
    for (ULONG i = 0; i < PWR_TAB_RECORDS_JX4X; ++i) {
        const int channel = JX4X_LIMIT_CHANNELS[i];
        // The last record is checked for 0 and ends the loop, so the channel tests below never see
        // it. The later loops leave it out by running while i + 1 is below the count.
        if (i + 1 == PWR_TAB_RECORDS_JX4X) {
            EXPECT_EQ(0, channel) << "the last record is unused";
            break;
        }
        EXPECT_TRUE(IsWifiChannel(channel)) << channel;
        // insert reports false in its second part when the number is already in the set, which is
        // how a repeated channel is found.
        EXPECT_TRUE(seen.insert(channel).second) << "duplicate " << channel;
    }
    EXPECT_TRUE(std::is_sorted(JX4X_LIMIT_CHANNELS, JX4X_LIMIT_CHANNELS + 14));
    // Both modes must follow the shared channel list record by record. A 2.4 GHz record keeps its
    // 5 GHz column at 0 and a 5 GHz record has no CCK limit, and a wider channel may match the
    // narrower one's limit but not exceed it.
    for (const PwrTabJx4xData* tables : {PWR_TAB_JX4X_MODE2, PWR_TAB_JX4X_MODE3}) {
        for (ULONG t = 0; t < JX4X_LIMIT_TABLES_PER_MODE; ++t) {
            for (ULONG i = 0; i + 1 < PWR_TAB_RECORDS_JX4X; ++i) {
                const PwrTabRecordJx4x& r = tables[t].Record[i];
                SCOPED_TRACE(testing::Message() << "table " << t << " channel " << int(r.Channel));
                EXPECT_EQ(JX4X_LIMIT_CHANNELS[i], r.Channel);
                if (r.Channel <= 14) {
                    EXPECT_GT(r.Cck, 0);
                    EXPECT_LE(r.Ht40M24G, r.Ht20M24G);
                    EXPECT_EQ(0, r.Ht20M5G);
                } else {
                    EXPECT_EQ(0, r.Cck) << "no CCK at 5 GHz";
                    EXPECT_GT(r.Ht20M5G, 0);
                    EXPECT_LE(r.Ht40M5G, r.Ht20M5G);
                    EXPECT_LE(r.Ht80M5G, r.Ht40M5G);
                }
            }
        }
    }
    // Mode 3 is the stricter pair.
    for (ULONG t = 0; t < JX4X_LIMIT_TABLES_PER_MODE; ++t) {
        // Compares the OFDM limits of the same table and channel in both modes. Equal values are
        // allowed.
        for (ULONG i = 0; i + 1 < PWR_TAB_RECORDS_JX4X; ++i) {
            EXPECT_LE(PWR_TAB_JX4X_MODE3[t].Record[i].Ofdm, PWR_TAB_JX4X_MODE2[t].Record[i].Ofdm);
        }
    }
}

TEST(BuiltinLimitTables, E1a4SkuTablesHaveOneRecordPerChannel) {
    for (const SkuTableE1A4Data* table : {&SKU_TABLE_E1A4_FCC, &SKU_TABLE_E1A4_CE}) {
        for (ULONG i = 0; i < SKU_RECORDS_E1A4; ++i) {
            const SkuRecordE1A4& r = table->Record[i];
            EXPECT_EQ(i + 1, r.Channel);
            // With greater as the order, is_sorted demands values that never rise; neighbouring
            // rates may share one limit.
            EXPECT_TRUE(std::is_sorted(std::begin(r.Ofdm), std::end(r.Ofdm), std::greater<>())) << "faster rates, less power";
            for (ULONG m = 0; m < 16; ++m) {
                EXPECT_GT(r.Ht20M[m], 0);
                EXPECT_LE(r.Ht40M[m], r.Ht20M[m]);
            }
        }
    }
    // Covers the first eleven records, channels 1 to 11, and their first CCK limit only.
    for (ULONG i = 0; i < 11; ++i) {
        EXPECT_LE(SKU_TABLE_E1A4_CE.Record[i].Cck[0], SKU_TABLE_E1A4_FCC.Record[i].Cck[0]);
    }
}

TEST(BuiltinLimitTables, RegisterTablesKeepTheirFieldLayouts) {
    for (ULONG p = 0; p < LIMIT_TABLE_PAIRS; ++p) {
        for (ULONG r = 0; r < POWER_LIMIT_ROWS; ++r) {
            const ULONG* row = LIMIT_REG_WORD_TABLES[p].Row[r];
            // Byte k caps nibbles 2k and 2k+1: one limit a byte, the same over the row, in a
            // nibble's range (a limit byte 0x99 would cap a 4-bit power at 153, not 9).
            for (ULONG i = 0; i < TX_PWR_EXT_REGS; ++i) EXPECT_EQ((row[0] & 0xFF) * 0x01010101u, row[i]) << i;
            // Looking at the first byte of the row is enough for the range, because the loop above
            // has shown that the other bytes and words repeat it.
            EXPECT_GT(row[0] & 0xFF, 0u);
            EXPECT_LE(row[0] & 0xFF, 12u);
        }
        // Wider channels get no more power than 20 MHz ones.
        EXPECT_LE(LIMIT_REG_WORD_TABLES[p].Row[LIMIT_ROW_24G_40M][0] & 0xF,
                  LIMIT_REG_WORD_TABLES[p].Row[LIMIT_ROW_24G_20M][0] & 0xF);
        const PowerLimitTableE1xx& ex = LIMIT_REG_WORD_TABLES_EX[p];
        // The E1xx rows: one whole-dB limit in every byte, within the six bits a byte's limit has.
        auto oneLimitPerByte = [](ULONG word) {
            const ULONG limit = word & 0xFF;
            EXPECT_EQ(limit * 0x01010101u, word);
            EXPECT_GT(limit, 0u);
            EXPECT_LE(limit, 31u);
        };
        for (const auto& row : ex.Row24G)
            for (ULONG word : row) oneLimitPerByte(word);
        for (const auto& row : ex.Row5G)
            for (ULONG word : row) oneLimitPerByte(word);
        for (ULONG s = 0; s < 4; ++s) {
            EXPECT_LE(ex.Row5G[4 + s][0] & 0xF, ex.Row5G[s][0] & 0xF);
            EXPECT_LE(ex.Row5G[8 + s][0] & 0xF, ex.Row5G[4 + s][0] & 0xF);
        }
    }
}

// An older chip in limit mode 1 takes byte k of the built-in limit word as the cap of nibbles
// 2k and 2k+1. D4B8 on channel 3 (a band edge of pair 0: limit 8) with every nibble 8, base 16
// and a country ceiling of 30: the reference is 12 (the CCK nibbles count 4 more), so the
// targets are 16 + 8 - 12 = 12, and 15 on the CCK nibbles 0-3 of 0x1314 (3 more in limit
// mode); lowered by what passes 8, the CCK nibbles become 1 and the others 4.
TEST(BuiltinLimitTables, OlderChipsCapEachNibblePairAtItsByte) {
    asic_test::AsicRig rig("D4B8");
    QXMPAdapter* pAd = rig.Ad();
    // The mode, the ceiling, the table and the channel must be set before AsicAdjustTxPower runs,
    // since it works from this state and the limits have no effect on words already written.
    pAd->TxPower.Cfg.TxPowerLimitMode = 1;
    pAd->TxPower.Cfg.TxPowerCeiling2G = 30;
    pAd->Chip.EepromSettings.Limits.LimitRegWordTable = &LIMIT_REG_WORD_TABLES[0];
    pAd->Chip.EepromSettings.EepromTxPowerWord = 0x1010;
    pAd->Chip.EepromSettings.AntennaWord = 0x0011;
    pAd->Radio.Cfg.TxPowerPercentageInEffect = 100;
    pAd->Sta.Cfg.Channel.Write(UCHAR(3));
    pAd->Sta.Cfg.CentralChannel = 3;
    pAd->Cmd.Periodic.PeriodicSecondCount.Write(1);
    // Each group gets the same word, so the result does not depend on which group the bandwidth
    // and band select.
    for (auto& group : pAd->Chip.EepromSettings.TxPwrPerRate)
        for (ULONG& word : group) word = 0x88888888;
    if (rig.BbpRegisters() != nullptr) rig.BbpRegisters()->SetRegister(1, 0);
    // Drops the writes made during set-up, so the values collected below come from the adjustment
    // alone.
    rig.Writes().Clear();
    AsicAdjustTxPower(pAd);
    // A register may be written more than once, and the last value is what stays in the chip. The
    // assertion comes first because calling back() on an empty vector is undefined.
    const std::vector<uint32_t> first = rig.Writes().MacValues(0x1314);
    ASSERT_FALSE(first.empty());
    // The CCK target 15 passes the limit 8 by 7 and ends at 8 - 7 = 1; the others pass it by 4 and
    // end at 8 - 4 = 4. The CCK nibbles are the low four.
    EXPECT_EQ(0x44441111u, first.back());
    // The other four registers hold no CCK nibbles, so the whole word is 4.
    for (uint16_t reg : {0x1318, 0x131C, 0x1320, 0x1324}) {
        const std::vector<uint32_t> words = rig.Writes().MacValues(reg);
        ASSERT_FALSE(words.empty()) << std::hex << reg;
        EXPECT_EQ(0x44444444u, words.back()) << std::hex << reg;
    }
}
