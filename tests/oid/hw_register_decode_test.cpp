// Address decoding of the register peek and poke: for each (chip, kind, address) the space,
// bank and register reached, nothing, or a refusal outside the chip's space. Expected targets
// are written from the address tables by hand.
#include <gtest/gtest.h>

#include <cstdio>

#include "driver/include/hw_register_access.h"
#include "driver/oid/hw_register_decode.h"
#include "tests/support/driver_test_support.h"

static void PrintTo(const HwRegTarget& t, std::ostream* os) {
    *os << "{space " << int(t.Space) << " bank " << int(t.Bank) << " register 0x" << std::hex << t.Register << "}";
}

namespace {

using S = HwRegSpace;

struct Chip {
    const char* name;
    ULONG versionWord;
    USHORT productId;
    HwVersionRecord hw;
};
constexpr Chip C3E4{"C3E4", 0xC3E40102, 0xC3E4, {1, 1, 1, 1}};
constexpr Chip C5A1{"C5A1", 0xC5A10201, 0xC5A1, {1, 1, 1, 1}};
constexpr Chip C8F1{"C8F1", 0xC8F10211, 0xC8F1, {1, 1, 1, 1}};
constexpr Chip E1A4{"E1A4", 0xE1A40001, 0xE1A4, {2, 2, 2, 2}};
constexpr Chip E1B3{"E1B3", 0xE1B30002, 0xE1B3, {2, 2, 2, 2}};
constexpr Chip E1F6{"E1F6", 0xE1F60022, 0xE1F6, {2, 2, 3, 2}};
constexpr Chip E100{"E100", 0xE1000022, 0xE100, {2, 2, 3, 2}};  // E1F6 class by its product id

enum class Op { PEEK, POKE, BOTH };

struct Case {
    Chip chip;
    Op op;
    ULONG kind;
    ULONG address;
    HwRegTarget expected;
};

const Case kCases[] = {
    // MAC kind, peek: the tagged extended space.
    {C3E4, Op::PEEK, HW_REG_MAC, 0xFF000000, {S::SCAN_COUNT, 0, 0}},
    {C3E4, Op::PEEK, HW_REG_MAC, 0xFF100000, {S::NONE, 0, 0}},
    {E1F6, Op::PEEK, HW_REG_MAC, 0xFF300010, {S::NONE, 0, 0}},        // the "nothing" tag wins
    {E1F6, Op::PEEK, HW_REG_MAC, 0xFF201234, {S::EXT1, 0, 0x1234}},
    {E1A4, Op::PEEK, HW_REG_MAC, 0xFF200040, {S::EXT1, 0, 0x0040}},
    {C3E4, Op::PEEK, HW_REG_MAC, 0xFF200040, {S::REFUSED, 0, 0}},     // no Ext1 space
    {E1F6, Op::PEEK, HW_REG_MAC, 0xFF400000, {S::NONE, 0, 0}},
    // MAC kind, peek: the E1F6-class ranges.
    {E1F6, Op::PEEK, HW_REG_MAC, 0x00F31000, {S::EXT1, 0, 0x1000}},
    {C3E4, Op::PEEK, HW_REG_MAC, 0x00F31000, {S::NONE, 0, 0}},
    {E1A4, Op::PEEK, HW_REG_MAC, 0x00F31000, {S::NONE, 0, 0}},
    {E1F6, Op::PEEK, HW_REG_MAC, 0x00F10123, {S::RF_INDIRECT, 1, 0x123}},
    {E1F6, Op::PEEK, HW_REG_MAC, 0x00F20123, {S::RF_INDIRECT, 0, 0x123}},  // bank is bit 16
    {E100, Op::PEEK, HW_REG_MAC, 0x00F00010, {S::RF_INDIRECT, 0, 0x010}},
    {E1F6, Op::PEEK, HW_REG_MAC, 0x00F01000, {S::REFUSED, 0, 0}},     // beyond 12 register bits
    {E1A4, Op::PEEK, HW_REG_MAC, 0x00F10123, {S::NONE, 0, 0}},
    // MAC kind, both: plain registers of the low 16 bits.
    {C3E4, Op::BOTH, HW_REG_MAC, 0x00121234, {S::MAC, 0, 0x1234}},
    {E1F6, Op::BOTH, HW_REG_MAC, 0x0000FFFC, {S::MAC, 0, 0xFFFC}},
    {C3E4, Op::BOTH, HW_REG_MAC, 0x0000FFFE, {S::REFUSED, 0, 0}},     // a word past the space
    // MAC kind, poke.
    {E1F6, Op::POKE, HW_REG_MAC, 0x00F20123, {S::RF_INDIRECT, 1, 0x123}},  // bank by range
    {E1F6, Op::POKE, HW_REG_MAC, 0x00F00123, {S::RF_INDIRECT, 0, 0x123}},
    {E1F6, Op::POKE, HW_REG_MAC, 0x00F0F000, {S::REFUSED, 0, 0}},
    {E1F6, Op::POKE, HW_REG_MAC, 0x00F31000, {S::EXT1, 0, 0x1000}},
    {E1F6, Op::POKE, HW_REG_MAC, 0xFF100008, {S::EXT1, 0, 0x0008}},   // from 0x00F30000 up
    {C3E4, Op::POKE, HW_REG_MAC, 0xFF100008, {S::MAC, 0, 0x0008}},
    {C3E4, Op::POKE, HW_REG_MAC, 0x00F31000, {S::MAC, 0, 0x1000}},
    {E1A4, Op::POKE, HW_REG_MAC, 0xFF201000, {S::EXT1, 0, 0x1000}},
    {C3E4, Op::POKE, HW_REG_MAC, 0xFF201000, {S::REFUSED, 0, 0}},
    // RF kind: one access path per chip, bounded by its fields.
    {C3E4, Op::BOTH, HW_REG_RF, 0x00000005, {S::NONE, 0, 0}},
    {C5A1, Op::BOTH, HW_REG_RF, 0x0000001F, {S::RF_CONTROL, 0, 0x1F}},
    {C5A1, Op::BOTH, HW_REG_RF, 0x10000013, {S::RF_CONTROL, 0, 0x13}},  // no bank on this path
    {C5A1, Op::BOTH, HW_REG_RF, 0x00000020, {S::REFUSED, 0, 0}},        // 5-bit register field
    {C8F1, Op::BOTH, HW_REG_RF, 0x0000003F, {S::RF_CONTROL, 0, 0x3F}},
    {C8F1, Op::BOTH, HW_REG_RF, 0x00000040, {S::REFUSED, 0, 0}},        // 6-bit register field
    {E1A4, Op::BOTH, HW_REG_RF, 0x3000003F, {S::RF_BANKED, 3, 0x3F}},
    {E1A4, Op::BOTH, HW_REG_RF, 0xF0000001, {S::RF_BANKED, 15, 0x01}},
    {E1A4, Op::BOTH, HW_REG_RF, 0x00000040, {S::REFUSED, 0, 0}},
    {E1B3, Op::BOTH, HW_REG_RF, 0x7000007F, {S::RF_BANKED, 7, 0x7F}},
    {E1B3, Op::BOTH, HW_REG_RF, 0x80000001, {S::REFUSED, 0, 0}},
    {E1B3, Op::BOTH, HW_REG_RF, 0x00000080, {S::REFUSED, 0, 0}},
    {E1F6, Op::BOTH, HW_REG_RF, 0x10000FFF, {S::RF_INDIRECT, 1, 0xFFF}},
    {E1F6, Op::BOTH, HW_REG_RF, 0x20000001, {S::REFUSED, 0, 0}},
    {E1F6, Op::BOTH, HW_REG_RF, 0x00001000, {S::REFUSED, 0, 0}},
    // BBP kind: ids below 255 on the chips that reach BBP registers.
    {C3E4, Op::BOTH, HW_REG_BBP, 0x00000042, {S::BBP, 0, 0x42}},
    {C3E4, Op::BOTH, HW_REG_BBP, 0x00001242, {S::BBP, 0, 0x42}},
    {C3E4, Op::BOTH, HW_REG_BBP, 0x000000FF, {S::REFUSED, 0, 0}},
    {E1A4, Op::BOTH, HW_REG_BBP, 0x00000042, {S::BBP, 0, 0x42}},
    {E1B3, Op::BOTH, HW_REG_BBP, 0x00000042, {S::NONE, 0, 0}},
    {E1F6, Op::BOTH, HW_REG_BBP, 0x00000042, {S::NONE, 0, 0}},
    // EEPROM kind: one word that fits in the configuration memory.
    {C3E4, Op::BOTH, HW_REG_EEPROM, 0x000001FE, {S::CONFIG_WORD, 0, 0x1FE}},
    {C3E4, Op::BOTH, HW_REG_EEPROM, 0x000001FF, {S::REFUSED, 0, 0}},
    {C3E4, Op::BOTH, HW_REG_EEPROM, 0x00000200, {S::REFUSED, 0, 0}},
    {C8F1, Op::BOTH, HW_REG_EEPROM, 0x000003FE, {S::CONFIG_WORD, 0, 0x3FE}},
    {C8F1, Op::BOTH, HW_REG_EEPROM, 0x00000400, {S::REFUSED, 0, 0}},
    {E1F6, Op::BOTH, HW_REG_EEPROM, 0x00010020, {S::CONFIG_WORD, 0, 0x020}},
    // Unknown kinds.
    {C3E4, Op::BOTH, 4, 0x00000000, {S::REFUSED, 0, 0}},
};

TEST(HwRegisterDecode, EachChipKindAndAddressReachesItsSpace) {
    auto ad = driver_test::ZeroAdapter();
    for (const Case& c : kCases) {
        char name[80];
        std::snprintf(name, sizeof(name), "%s kind %u address 0x%08X", c.chip.name, c.kind, c.address);
        SCOPED_TRACE(name);
        ad->Chip.AsicVersionId = c.chip.versionWord;
        ad->Usb.Device.UsbProductId = c.chip.productId;
        ad->Chip.HwVersion = c.chip.hw;
        if (c.op != Op::POKE) EXPECT_EQ(c.expected, HwRegDecodePeek(ad.get(), c.kind, c.address)) << "peek";
        if (c.op != Op::PEEK) EXPECT_EQ(c.expected, HwRegDecodePoke(ad.get(), c.kind, c.address)) << "poke";
    }
}

}  // namespace
