// Where a register peek or poke lands: the address of an HwRegisterAccess decoded for the
// chip into one register space, bank and register, or nothing, or a refusal when the address
// lies outside the chip's space for that access path.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

enum class HwRegSpace : UCHAR {
    NONE,         // nothing to read or write on this chip
    REFUSED,      // outside the chip's space: refused and traced
    SCAN_COUNT,   // no register: the entry count of the scan table
    MAC,          // 32-bit MAC register
    EXT1,         // 32-bit Ext1 register
    RF_INDIRECT,  // 32-bit indirect RF register of the E1F6 class (bank 0 or 1)
    RF_BANKED,    // 8-bit banked RF register (E1A4, E1B3, E1D9)
    RF_CONTROL,   // 8-bit RF register through the RF control register (older chips)
    BBP,          // 8-bit baseband register
    CONFIG_WORD,  // 16-bit EEPROM (or eFuse) word at a byte offset
};

struct HwRegTarget {
    HwRegSpace Space;
    UCHAR Bank;
    USHORT Register;
    bool operator==(const HwRegTarget&) const = default;
};

// Highest offset of a 32-bit MAC or Ext1 register in the 64 KiB spaces.
constexpr USHORT HW_REG_LAST_WORD_OFFSET = 0xFFFC;
// BBP ids 0 to 254; 255 is no register.
constexpr ULONG HW_REG_BBP_IDS = 255;
// Bytes of configuration memory (EEPROM image, or its copy in the eFuse).
constexpr USHORT CONFIG_MEMORY_BYTES = 512;
constexpr USHORT CONFIG_MEMORY_BYTES_C8F1 = 1024;

USHORT HwRegConfigMemoryBytes(const QXMPAdapter* pAd);

// The peek's and the poke's decoding. They differ only for HW_REG_MAC: the poke has no scan
// count, writes Ext1 from the tagged extended space without the "nothing" tag, and picks the
// E1F6-class RF bank by range instead of by bit 16.
HwRegTarget HwRegDecodePeek(const QXMPAdapter* pAd, ULONG kind, ULONG address);
HwRegTarget HwRegDecodePoke(const QXMPAdapter* pAd, ULONG kind, ULONG address);
