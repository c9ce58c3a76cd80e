// The on-chip eFuse: one-time programmable memory reached through the eFuse control and
// data registers. It holds physical 16-byte blocks and a block map of one byte per block;
// a logical (EEPROM-offset) block lives in whichever physical block the map names, so a
// word can be rewritten by moving its block to a fresh physical block and retiring the old
// one. PASSIVE_LEVEL only; no lock: callers are the serial initialisation and command
// thread contexts.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// ---- Registers ----
// The control register and the first data register (bytes 0-3 of a block; the other three
// count downwards) are those of the chip's MAC register map (driver/chip/chip_id.h). The
// E1xx chips answer logical reads in the data registers counting upwards from this one:
constexpr USHORT EFUSE_LOGICAL_DATA_E1XX = 0x0028;

// Control register fields.
constexpr ULONG EFUSE_RESULT_MASK = 0x0000003F;   // logical read: physical block, or none
constexpr UCHAR EFUSE_RESULT_NONE = 0x3F;
constexpr ULONG EFUSE_MODE_SHIFT = 6;
constexpr ULONG EFUSE_MODE_MASK = 0x000000C0;
constexpr ULONG EFUSE_MODE_LOGICAL_READ = 0;
constexpr ULONG EFUSE_MODE_PHYSICAL_READ = 1;
constexpr ULONG EFUSE_MODE_PROGRAM = 3;
constexpr ULONG EFUSE_ADDRESS_SHIFT = 16;
constexpr ULONG EFUSE_ADDRESS_MASK = 0x03FF0000;
constexpr USHORT EFUSE_BLOCK_ADDRESS_MASK = 0x03F0;  // offset bits that select a 16-byte block
constexpr ULONG EFUSE_KICK = 0x40000000;          // set by the driver, cleared by the chip
constexpr ULONG EFUSE_IN_USE = 0x80000000;        // the chip runs from its eFuse

constexpr USHORT EFUSE_BLOCK_BYTES = 16;
constexpr USHORT EFUSE_BLOCK_WORDS = EFUSE_BLOCK_BYTES / 2;
constexpr USHORT EFUSE_LOGICAL_BLOCKS = 64;       // 6-bit logical block numbers
constexpr USHORT EFUSE_LOGICAL_BYTES = EFUSE_LOGICAL_BLOCKS * EFUSE_BLOCK_BYTES;
constexpr ULONG EFUSE_POLLS = 100;
constexpr ULONG EFUSE_POLL_US = 100;
constexpr ULONG EFUSE_WRITE_PASSES = 5;

// Block map byte: bits 0-5 logical block, bits 6-7 check bits.
constexpr UCHAR EFUSE_MAP_FREE = 0x00;
UCHAR EfuseMapByte(UCHAR logicalBlock);

// Arguments of the block routines: a run of words at an eFuse byte address.
struct EfuseBlockRead {
    USHORT Offset;
    USHORT Length;                          // bytes
};
struct EfuseBlockWrite {
    USHORT Offset;
    USHORT Length;                          // bytes, at most one block
    USHORT Words[EFUSE_BLOCK_WORDS];
};

// Sets EfuseDataSize, EfuseMapEnd and EfuseBlockCount from the chip.
void InitEFuseConfig(QXMPAdapter* pAd);

// Logical read of one word (length 2) at an EEPROM offset; 0xFFFF when the logical block
// was never written. Returns the result field: the physical block, or EFUSE_RESULT_NONE.
UCHAR EFuseLogicalRead(QXMPAdapter* pAd, USHORT offset, USHORT length, PUSHORT out);
// Logical reads word by word into buffer[i / 2]; returns 0.
NTSTATUS EFuseReadWords(QXMPAdapter* pAd, USHORT offset, PUSHORT buffer, USHORT length);

// Physical read of one word at an eFuse byte address (nothing when the device is gone).
void EFusePhysicalRead(QXMPAdapter* pAd, USHORT offset, USHORT length, PUSHORT out);
void EFusePhysicalReadBlock(QXMPAdapter* pAd, const EfuseBlockRead* block, PUSHORT out);
// Programs one word: loads its block, merges the word, programs the block. eFuse bits are
// only ever set: a word that needs a bit cleared cannot be programmed over.
void EFusePhysicalWrite(QXMPAdapter* pAd, USHORT offset, USHORT length, PUSHORT value);
void EFusePhysicalWriteBlock(QXMPAdapter* pAd, const EfuseBlockWrite* block);

// Writes one word (length 2) at an even EEPROM offset below EFUSE_LOGICAL_BYTES, moving its
// logical block to a new physical block when needed. STATUS_UNSUCCESSFUL when the eFuse is
// full or the block still does not verify after EFUSE_WRITE_PASSES passes;
// STATUS_INVALID_PARAMETER for an offset outside the logical space.
NTSTATUS EFuseLogicalWrite(QXMPAdapter* pAd, USHORT offset, USHORT length, PUSHORT value);
// Logical writes word by word from words[i / 2]; stops at and returns the first failure.
NTSTATUS EFuseWriteWords(QXMPAdapter* pAd, USHORT offset, PUSHORT words, USHORT length);
