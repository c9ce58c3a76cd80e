// The 12-byte record of the register peek and poke OIDs (OID_QX_HARDWARE_REGISTER and its
// compatible twin): a register kind, an address whose encoding depends on the kind and the
// chip, and a value. Little-endian, no padding; the peek answers in the caller's own record.
#pragma once

#include "platform/kernel/nt_types.h"

struct HwRegisterAccess {
    ULONG Kind;
    ULONG Address;
    ULONG Value;
};
static_assert(sizeof(HwRegisterAccess) == 12, "the record is 12 bytes on the wire");

constexpr ULONG HW_REG_ACCESS_KIND_OFFSET = 0;
constexpr ULONG HW_REG_ACCESS_ADDRESS_OFFSET = 4;
constexpr ULONG HW_REG_ACCESS_VALUE_OFFSET = 8;

// Register kinds.
constexpr ULONG HW_REG_MAC = 0;      // MAC, Ext1, the banked RF of the E1F6 class, pseudo addresses
constexpr ULONG HW_REG_BBP = 1;      // 8-bit baseband registers
constexpr ULONG HW_REG_RF = 2;       // RF registers
constexpr ULONG HW_REG_EEPROM = 3;   // 16-bit configuration-memory words (eFuse in eFuse mode)

// HW_REG_MAC addresses.
constexpr ULONG HW_REG_SCAN_COUNT_ADDRESS = 0xFF000000;   // peek: entries of the scan table
constexpr ULONG HW_REG_EXTENDED_BASE = 0xFF000000;        // from here: the tagged extended space
constexpr ULONG HW_REG_EXTENDED_NONE_TAG = 0xFF100000;    // peek: nothing
constexpr ULONG HW_REG_EXTENDED_EXT1_TAG = 0xFF200000;    // Ext1 register of the low 16 bits
constexpr ULONG HW_REG_E1F6_EXT1_BASE = 0x00F30000;       // E1F6 class: Ext1 from here
constexpr ULONG HW_REG_E1F6_RF_BASE = 0x00F00000;         // E1F6 class: banked RF from here
constexpr ULONG HW_REG_E1F6_RF_BANK1_BASE = 0x00F10000;   // poke: bank 1 from here
constexpr ULONG HW_REG_LOW16_MASK = 0x0000FFFF;

// HW_REG_RF addresses with a bank: bank in bits 28-31.
constexpr ULONG HW_REG_RF_BANK_SHIFT = 28;
constexpr ULONG HW_REG_RF_REGISTER_MASK = 0x0FFFFFFF;
