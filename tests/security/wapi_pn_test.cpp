// WAPI packet numbers: 128-bit little-endian additions with carries across bytes and the
// wrap at 2^128, and their comparison from the most significant byte down.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "driver/security/wapi_pn.h"

namespace {

using Pn = std::array<UCHAR, 16>;

// A number from its low bytes; the rest zero.
Pn Low(std::vector<UCHAR> bytes) {
    // Value-initialised, so the bytes the list leaves out stay zero. The first byte is the least
    // significant: {0x5C, 0x36} is 0x365C. The loop does not check its bound, so a list may hold
    // at most 16 bytes.
    Pn pn{};
    for (size_t i = 0; i < bytes.size(); ++i) pn[i] = bytes[i];
    return pn;
}

Pn AllFf() {
    Pn pn;
    pn.fill(0xFF);
    return pn;
}

TEST(WapiPnTest, AddsLittleEndian) {
    struct Case {
        const char* name;
        Pn start;
        ULONG count;
        Pn expected;
    };
    // 0x7F above fifteen 0xFF bytes: adding 1 must ripple through all fifteen and leave 0x80 over
    // zeros, so a carry dropped at any byte shows.
    Pn topCarry = AllFf();
    topCarry[15] = 0x7F;
    Pn topCarried{};
    topCarried[15] = 0x80;
    // For instance 0xFFF0 + 0x1234 = 0x11224, stored as 24 12 01; 1 + 0xFFFFFFFF = 2^32 sets byte
    // 4 alone; and 2^128 - 1 plus 2 leaves 1, the final carry being dropped.
    const Case cases[] = {
        {"zero_plus_one", Low({}), 1, Low({0x01})},
        {"unicast_step", Low({0x5C, 0x36}), 2, Low({0x5E, 0x36})},
        {"carry_one_byte", Low({0xFF}), 1, Low({0x00, 0x01})},
        {"low_word_carries_into_word_1", Low({0xFF, 0xFF, 0xFF, 0xFF, 0x12}), 1, Low({0, 0, 0, 0, 0x13})},
        {"carry_through_words_1_and_2", Low({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         2, Low({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01})},
        {"unicast_step_carries", Low({0xFF, 0xFF, 0x00, 0x07}), 2, Low({0x01, 0x00, 0x01, 0x07})},
        {"count_wider_than_a_byte", Low({0xF0, 0xFF}), 0x1234, Low({0x24, 0x12, 0x01})},
        {"count_32_bits", Low({0x01}), 0xFFFFFFFF, Low({0x00, 0x00, 0x00, 0x00, 0x01})},
        {"carry_into_top_byte", topCarry, 1, topCarried},
        {"wraps_at_2_128", AllFf(), 2, Low({0x01})},
        {"add_zero", Low({0xAB}), 0, Low({0xAB})},
    };
    for (const Case& c : cases) {
        // The addition works in place, so each case adds to a copy of its constant start.
        Pn pn = c.start;
        WpiIncreasePn(pn.data(), c.count);
        EXPECT_EQ(pn, c.expected) << c.name;
    }
}

// a >= b: the first differing byte from byte 15 down decides; equal counts as >=.
TEST(WapiPnTest, Compares) {
    struct Case {
        const char* name;
        Pn a;
        Pn b;
        bool aAtLeastB;
    };
    Pn top{};
    // 2^120 against 2^120 - 1: they differ in all sixteen bytes, and just byte 15 speaks for the
    // larger one. A comparison starting at byte 0 would answer the other way round.
    top[15] = 0x01;
    Pn lowAllFf = Low({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    const Case cases[] = {
        {"equal_zero", Low({}), Low({}), true},
        {"equal", Low({0x37, 0x5C, 0x36}), Low({0x37, 0x5C, 0x36}), true},
        {"greater_low_byte", Low({0x39, 0x5C}), Low({0x37, 0x5C}), true},
        {"smaller_low_byte", Low({0x37, 0x5C}), Low({0x39, 0x5C}), false},
        {"higher_byte_outweighs_lower", Low({0x00, 0x01}), Low({0xFF, 0x00}), true},
        {"lower_byte_cannot_outweigh", Low({0xFF, 0x00}), Low({0x00, 0x01}), false},
        {"top_byte_decides", top, lowAllFf, true},
        {"top_byte_decides_against", lowAllFf, top, false},
        {"all_ff_against_zero", AllFf(), Low({}), true},
        {"zero_against_one", Low({}), Low({0x01}), false},
    };
    // Compared with FALSE first, so that any nonzero result counts as "at least".
    for (const Case& c : cases) EXPECT_EQ(WpiComparePn(c.a.data(), c.b.data()) != FALSE, c.aAtLeastB) << c.name;
}

}  // namespace
