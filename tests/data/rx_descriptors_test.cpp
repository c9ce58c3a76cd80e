// Receive descriptors: the RxWI of every chip layout decoded field by field from words a test
// wrote, the layout each chip takes, and the derived MCS and stream count.
#include <gtest/gtest.h>

#include "driver/data/rx_descriptors.h"
#include "driver/include/phy_cfg.h"
#include "tests/support/rx_parse_support.h"

using namespace rx_test;

namespace {

struct Expected {
    uint8_t rssi0, rssi1, rssi2, snr0, snr1, snr2, freqOffset, agcGain;
};

// Word 2 holds 21 22 23 24 and word 3 holds 31 32 33 34 (hex, byte order); what each chip
// reads from them, from the layout tables.
struct WordCase {
    const char* chip;
    Expected e;
};
const WordCase kWordCases[] = {
    {"C3E4", {0x21, 0x22, 0x23, 0x31, 0x32, 0x00, 0x34, 0x00}},
    {"D6BC", {0x21, 0x22, 0x23, 0x31, 0x32, 0x00, 0x34, 0x00}},
    {"C8F1", {0x21, 0x22, 0x23, 0x31, 0x32, 0x33, 0x34, 0x00}},
    {"C8D3", {0x21, 0x22, 0x23, 0x31, 0x00, 0x00, 0x32, 0x00}},
    {"E1A4", {0x33, 0x00, 0x00, 0x31, 0x32, 0x00, 0x34, 0x32}},
    {"E1B3", {0x21, 0x22, 0x23, 0x33, 0x34, 0x00, 0x32, 0x00}},
    {"E1B5", {0x21, 0x22, 0x23, 0x33, 0x34, 0x00, 0x32, 0x00}},
    {"P-E100", {0x21, 0x22, 0x23, 0x33, 0x34, 0x00, 0x32, 0x00}},
};

const RxChip& Chip(const char* name) {
    for (const RxChip& c : RxChips())
        if (std::string(c.name) == name) return c;
    ADD_FAILURE() << name;
    return RxChips().front();
}

const RxWiLayout& LayoutOf(const RxChip& c) { return RxWiLayoutOfChip(c.macGen, uint32_t(c.chipId) << 16 | 0x0101); }

}  // namespace

TEST(RxDescriptors, EachChipTakesItsLayout) {
    EXPECT_EQ(&RXWI_OLDER_LEGACY, &LayoutOf(Chip("C3E4")));
    EXPECT_EQ(&RXWI_OLDER_LEGACY, &LayoutOf(Chip("D6BC")));
    EXPECT_EQ(&RXWI_OLDER_C8F1, &LayoutOf(Chip("C8F1")));
    EXPECT_EQ(&RXWI_OLDER_C8D3, &LayoutOf(Chip("C8D3")));
    EXPECT_EQ(&RXWI_OLDER_E1A4, &LayoutOf(Chip("E1A4")));
    EXPECT_EQ(&RXWI_NEWER, &LayoutOf(Chip("E1B3")));
    EXPECT_EQ(&RXWI_NEWER, &LayoutOf(Chip("E1B5")));
    // A device of the E100 product runs MAC generation 2 whatever its chip id.
    EXPECT_EQ(&RXWI_NEWER, &LayoutOf(Chip("P-E100")));
    EXPECT_EQ(RXWI_LAYOUT_OLDER, RXWI_OLDER_E1A4.Id);
}

TEST(RxDescriptors, WordsTwoAndThreeFollowTheChip) {
    for (const WordCase& c : kWordCases) {
        SCOPED_TRACE(c.chip);
        const RxChip& chip = Chip(c.chip);
        WiSpec w;
        const uint8_t w2[4] = {0x21, 0x22, 0x23, 0x24}, w3[4] = {0x31, 0x32, 0x33, 0x34};
        std::memcpy(w.word2, w2, 4);
        std::memcpy(w.word3, w3, 4);
        const std::vector<uint8_t> bytes = BuildRxWi(chip.kind, chip.rxwiSize, w, 100);
        const RxWiFields f = RxWiDecode(LayoutOf(chip), bytes.data(), chip.e1f6Class);
        EXPECT_EQ(c.e.rssi0, f.Rssi0);
        EXPECT_EQ(c.e.rssi1, f.Rssi1);
        EXPECT_EQ(c.e.rssi2, f.Rssi2);
        EXPECT_EQ(c.e.snr0, f.Snr0);
        EXPECT_EQ(c.e.snr1, f.Snr1);
        EXPECT_EQ(c.e.snr2, f.Snr2);
        EXPECT_EQ(c.e.freqOffset, f.FreqOffset);
        EXPECT_EQ(c.e.agcGain, f.AgcGain);
    }
}

// Words 0 and 1 with every field at a distinct value next to its neighbours' bits.
TEST(RxDescriptors, WordsZeroAndOneOfBothLayouts) {
    struct Case {
        const char* chip;
        WiSpec w;
        uint16_t mpdu;
        // expected
        uint16_t mpduRead;
        uint8_t tid, mcs, phyMcs, nss;
    };
    const Case cases[] = {
        // Older: 12-bit length with the TID above it, 7-bit MCS, two-bit STBC, mode 3 (HT
        // greenfield): MCS 0x55 has bits 3-5 = 2.
        {"C3E4", {0x5A, 2, 0xD, 0x9E7, 0x55, 1, 1, 2, 3, {}, {}}, 0xABC, 0xABC, 0xD, 0x55, 0x55, 2},
        {"E1A4", {0x7F, 3, 0x1, 0x001, 0x0F, 1, 0, 1, 2, {}, {}}, 0xFFF, 0xFFF, 0x1, 0x0F, 0x0F, 1},
        // Newer: 14-bit length, TID in word 1, 6-bit MCS, mode 2 (HT mixed): 0x2B has bits 3-5 = 5.
        {"E1B3", {0xA5, 1, 0x7, 0x123, 0x2B, 2, 1, 1, 2, {}, {}}, 0x2ABC, 0x2ABC, 0x7, 0x2B, 0x2B, 5},
        // OFDM and CCK count no streams.
        {"E1B3", {0x01, 0, 0x0, 0xFFF, 0x07, 0, 0, 0, 1, {}, {}}, 24, 24, 0x0, 0x07, 0x07, 0},
        {"C8F1", {0x01, 0, 0x3, 0x800, 0x03, 0, 0, 0, 0, {}, {}}, 14, 14, 0x3, 0x03, 0x03, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " mcs " + std::to_string(c.w.mcs));
        const RxChip& chip = Chip(c.chip);
        const std::vector<uint8_t> bytes = BuildRxWi(chip.kind, chip.rxwiSize, c.w, c.mpdu);
        const RxWiFields f = RxWiDecode(LayoutOf(chip), bytes.data(), chip.e1f6Class);
        EXPECT_EQ(c.w.wcid, f.Wcid);
        EXPECT_EQ(c.w.keyIdx, f.KeyIdx);
        EXPECT_EQ(c.mpduRead, f.MpduLength);
        EXPECT_EQ(c.tid, f.Tid);
        EXPECT_EQ(c.w.sn, f.Sn);
        EXPECT_EQ(c.mcs, f.Mcs);
        EXPECT_EQ(c.w.bw, f.Bw);
        EXPECT_EQ(c.w.sgi, f.Sgi);
        EXPECT_EQ(c.w.stbc, f.Stbc);
        EXPECT_EQ(c.w.phyMode, f.PhyMode);
        EXPECT_EQ(c.phyMcs, f.PhyMcs);
        EXPECT_EQ(c.nss, f.Nss);
    }
}

// VHT (newer layout only): MCS bits 16-19, streams bits 20-21 minus STBC except on the E1F6
// class; a count never goes below zero.
TEST(RxDescriptors, VhtMcsAndStreams) {
    struct Case {
        const char* chip;
        uint8_t streams, vhtMcs, stbc;
        uint8_t phyMcs, nss;
    };
    const Case cases[] = {
        {"E1B3", 2, 9, 1, 9, 1},
        {"E1B3", 2, 9, 0, 9, 2},
        {"E1B5", 2, 9, 1, 9, 2},
        {"P-E100", 3, 7, 1, 7, 3},
        {"E1B3", 0, 4, 1, 4, 0},
        {"E1B3", 3, 0, 0, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " streams " + std::to_string(c.streams) + " stbc " + std::to_string(c.stbc));
        const RxChip& chip = Chip(c.chip);
        WiSpec w;
        w.phyMode = PHYCFG_MODE_VHT;
        w.mcs = static_cast<uint8_t>(c.streams << 4 | c.vhtMcs);
        w.stbc = c.stbc;
        const std::vector<uint8_t> bytes = BuildRxWi(chip.kind, chip.rxwiSize, w, 100);
        const RxWiFields f = RxWiDecode(LayoutOf(chip), bytes.data(), chip.e1f6Class);
        EXPECT_EQ(w.mcs, f.Mcs);
        EXPECT_EQ(c.phyMcs, f.PhyMcs);
        EXPECT_EQ(c.nss, f.Nss);
    }
}
