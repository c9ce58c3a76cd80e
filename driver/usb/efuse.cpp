// eFuse access through the control and data registers: logical and physical reads,
// programming, and the logical write that moves a block when it cannot be programmed over.
#include "driver/usb/efuse.h"

#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/mac_regs.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/register_access.h"

namespace {

// The block map follows the data area directly, with one byte per 16-byte block. For E1xx, 480 /
// 16 = 30 blocks, so the map fills bytes 480 to 509.
struct EfuseLayoutRow {
    USHORT DataSize;
    USHORT MapEnd;
    USHORT BlockCount;
};
constexpr EfuseLayoutRow EFUSE_LAYOUT_E1XX = {480, 509, 30};
constexpr EfuseLayoutRow EFUSE_LAYOUT_LARGE = {960, 1019, 60};   // C8D3, C8F1, D6BC
constexpr EfuseLayoutRow EFUSE_LAYOUT_DEFAULT = {720, 764, 45};

bool DeviceGone(QXMPAdapter* pAd) { return QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST); }

USHORT ControlRegister(QXMPAdapter* pAd) { return MacRegisterMapOf(pAd).EfuseControl; }
USHORT DataBase(QXMPAdapter* pAd) { return MacRegisterMapOf(pAd).EfuseDataFirst; }

// Keeps the other control bits as read and replaces address, mode and kick. Offset 0x1E6 in
// physical-read mode selects block address 0x1E0, so with the other bits clear the command is
// 0x41E00040.
ULONG Command(ULONG current, USHORT offset, ULONG mode) {
    return (current & ~(EFUSE_ADDRESS_MASK | EFUSE_MODE_MASK)) |
           ULONG(offset & EFUSE_BLOCK_ADDRESS_MASK) << EFUSE_ADDRESS_SHIFT | mode << EFUSE_MODE_SHIFT | EFUSE_KICK;
}

// Waits for the chip to clear the kick bit: EFUSE_POLLS reads at most, EFUSE_POLL_US apart,
// ending early when the device is gone. Returns the last value read (or `last` if none).
ULONG PollControl(QXMPAdapter* pAd, USHORT control, ULONG last) {
    // Gives up after about 10 ms. The caller gets the last value even then, possibly with the kick
    // bit still set.
    for (ULONG poll = 0; poll < EFUSE_POLLS; ++poll) {
        if (DeviceGone(pAd)) break;
        QXUSBReadMACRegister(pAd, control, &last);
        if ((last & EFUSE_KICK) == 0) break;
        QXMPusecDelay(EFUSE_POLL_US);
    }
    return last;
}

// Starts one command on the block of `offset` and waits for it; returns the last value polled.
ULONG RunCommand(QXMPAdapter* pAd, USHORT control, USHORT offset, ULONG mode) {
    ULONG current = 0;
    QXUSBReadMACRegister(pAd, control, &current);
    QXUSBWriteMACRegister(pAd, control, Command(current, offset, mode));
    return PollControl(pAd, control, current);
}

// Takes the word at byte (offset & 3) of a data register.
void CopyWord(ULONG data, USHORT offset, USHORT length, PUSHORT out) {
    // Offset 6 has 2 in its low bits, so the word is taken from bits 16 to 31 of its register.
    data >>= 8 * (offset & 3);
    // Delivers one word at most, even for a longer length, which is why longer reads go word by
    // word. A one-byte read keeps the upper half of *out.
    if (length >= 2) {
        *out = static_cast<USHORT>(data);
    } else if (length == 1) {
        *out = static_cast<USHORT>((*out & 0xFF00) | (data & 0xFF));
    }
}

// Free-block search over the block map, from its top down; high byte of each word first.
bool FindFreeBlock(QXMPAdapter* pAd, PUSHORT block) {
    const EfuseLayout& layout = pAd->Usb.Efuse;
    // Starts at the even address of the last word. With a map end of 509 that is 508 and both
    // bytes count; with 764 the high byte would be address 765, past the map, and the bounds test
    // below skips it.
    for (LONG address = layout.EfuseMapEnd & ~1; address >= LONG(layout.EfuseDataSize); address -= 2) {
        USHORT word = 0;
        EFusePhysicalRead(pAd, static_cast<USHORT>(address), 2, &word);
        // A physical read leaves word at 0 once the device is gone, and 0 equals EFUSE_MAP_FREE.
        // Without this check a lost device would seem to offer a free block.
        if (DeviceGone(pAd)) return false;
        // The high byte belongs to the odd address. In an E1xx map, a free byte at 509 gives block
        // 509 - 480 = 29.
        if (address + 1 <= layout.EfuseMapEnd && (word >> 8) == EFUSE_MAP_FREE) {
            *block = static_cast<USHORT>(address + 1 - layout.EfuseDataSize);
            return true;
        }
        if ((word & 0xFF) == EFUSE_MAP_FREE) {
            *block = static_cast<USHORT>(address - layout.EfuseDataSize);
            return true;
        }
    }
    return false;
}

// Programs one map byte as a 16-bit word, the other half 0 (eFuse bits only get set, so
// the neighbouring byte keeps what it holds).
void ProgramMapByte(QXMPAdapter* pAd, USHORT mapAddress, UCHAR value) {
    USHORT word = (mapAddress & 1) ? static_cast<USHORT>(value << 8) : value;
    EFusePhysicalWrite(pAd, static_cast<USHORT>(mapAddress & ~1), 2, &word);
}

// Retires a block by setting the lowest clear bit of its map byte, which breaks the check bits.
void RetireBlock(QXMPAdapter* pAd, USHORT mapAddress) {
    USHORT word = 0;
    EFusePhysicalRead(pAd, static_cast<USHORT>(mapAddress & ~1), 2, &word);
    const UCHAR shift = (mapAddress & 1) ? 8 : 0;
    const UCHAR byte = static_cast<UCHAR>(word >> shift);
    if (byte == 0xFF) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "eFuse map byte %u has no bit left to retire it", mapAddress);
        return;
    }
    // Adding 1 carries through the trailing ones into the lowest clear bit. For 0x45, ~0x45 & 0x46
    // is 0x02, so the byte becomes 0x47. The other half of the word is written back as read.
    const UCHAR lowestClear = static_cast<UCHAR>(~byte & (byte + 1));
    word = static_cast<USHORT>(word | lowestClear << shift);
    EFusePhysicalWrite(pAd, static_cast<USHORT>(mapAddress & ~1), 2, &word);
}

// Reads by physical address, so the check does not depend on the block map.
bool BlockMatches(QXMPAdapter* pAd, USHORT block, const USHORT* image) {
    for (USHORT j = 0; j < EFUSE_BLOCK_WORDS; ++j) {
        USHORT word = 0;
        EFusePhysicalRead(pAd, static_cast<USHORT>(block * EFUSE_BLOCK_BYTES + 2 * j), 2, &word);
        if (word != image[j]) return false;
    }
    return true;
}

}  // namespace

// Bit 6 is set when bits 0 to 3 hold an even number of ones, and bit 7 when bits 2 to 5 do. Block
// 5 has two ones in the low group and one in the high group, giving 0x45. Block 0 gives 0xC0, so a
// block in use is never mistaken for a free one.
UCHAR EfuseMapByte(UCHAR logicalBlock) {
    const UCHAR l = logicalBlock & 0x3F;
    const bool lowEven = __builtin_popcount(l & 0x0F) % 2 == 0;
    const bool highEven = __builtin_popcount((l >> 2) & 0x0F) % 2 == 0;
    return static_cast<UCHAR>(l | (lowEven ? 0x40 : 0) | (highEven ? 0x80 : 0));
}

// Must run before EFuseLogicalWrite, which refuses to work while the block count is 0 and uses
// these bounds to search and address the map.
void InitEFuseConfig(QXMPAdapter* pAd) {
    EfuseLayout& layout = pAd->Usb.Efuse;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "eFuse layout before: %u %u %u", layout.EfuseDataSize,
             layout.EfuseMapEnd, layout.EfuseBlockCount);
    const USHORT chip = CHIP_ID_OF(pAd);
    const EfuseLayoutRow& row = IS_E1XX_CHIP(pAd)                                                   ? EFUSE_LAYOUT_E1XX
                                : (chip == CHIP_ID_C8D3 || chip == CHIP_ID_C8F1 || chip == CHIP_ID_D6BC) ? EFUSE_LAYOUT_LARGE
                                                                                                      : EFUSE_LAYOUT_DEFAULT;
    layout.EfuseDataSize = row.DataSize;
    layout.EfuseMapEnd = row.MapEnd;
    layout.EfuseBlockCount = row.BlockCount;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "eFuse layout: %u %u %u", layout.EfuseDataSize, layout.EfuseMapEnd,
             layout.EfuseBlockCount);
}

UCHAR EFuseLogicalRead(QXMPAdapter* pAd, USHORT offset, USHORT length, PUSHORT out) {
    USHORT control;
    USHORT data;
    if (IS_E1XX_CHIP(pAd)) {
        // The E1xx chips answer logical reads in registers counting upwards.
        control = MAC_REGISTER_MAP_NEW.EfuseControl;
        data = static_cast<USHORT>(EFUSE_LOGICAL_DATA_E1XX + (offset & 0xC));
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "eFuse logical read 0x%04x", offset);
    } else {
        control = ControlRegister(pAd);
        // The four data registers count downwards here: offset 0x36 lies in bytes 4 to 7 of its
        // block, so the register at base - 4 is read.
        data = static_cast<USHORT>(DataBase(pAd) - (offset & 0xC));
    }
    const ULONG last = RunCommand(pAd, control, offset, EFUSE_MODE_LOGICAL_READ);
    const UCHAR result = static_cast<UCHAR>(last & EFUSE_RESULT_MASK);
    // No physical block holds this logical block, so the data registers are not read and the
    // result looks like blank EEPROM. A one-byte read sets only the low byte to 0xFF.
    if (result == EFUSE_RESULT_NONE) {
        for (USHORT i = 0; i + 2 <= length; i += 2) out[i / 2] = 0xFFFF;
        if (length == 1) *out |= 0x00FF;
    } else {
        ULONG word = 0;
        QXUSBReadMACRegister(pAd, data, &word);
        CopyWord(word, offset, length, out);
    }
    return result;
}

NTSTATUS EFuseReadWords(QXMPAdapter* pAd, USHORT offset, PUSHORT buffer, USHORT length) {
    // Words of unwritten blocks come back as 0xFFFF, and an odd last byte of the buffer is left
    // untouched. The result fields are dropped, so a caller that must tell blank from stored data
    // needs EFuseLogicalRead.
    for (USHORT i = 0; i + 2 <= length; i += 2) EFuseLogicalRead(pAd, static_cast<USHORT>(offset + i), 2, &buffer[i / 2]);
    return STATUS_SUCCESS;
}

void EFusePhysicalRead(QXMPAdapter* pAd, USHORT offset, USHORT length, PUSHORT out) {
    // The output is left unchanged here, so callers set a starting value before the call.
    if (DeviceGone(pAd)) return;
    RunCommand(pAd, ControlRegister(pAd), offset, EFUSE_MODE_PHYSICAL_READ);
    ULONG word = 0;
    QXUSBReadMACRegister(pAd, static_cast<USHORT>(DataBase(pAd) - (offset & 0xC)), &word);
    CopyWord(word, offset, length, out);
}

void EFusePhysicalReadBlock(QXMPAdapter* pAd, const EfuseBlockRead* block, PUSHORT out) {
    for (USHORT i = 0; i + 2 <= block->Length; i += 2) {
        EFusePhysicalRead(pAd, static_cast<USHORT>(block->Offset + i), 2, &out[i / 2]);
    }
}

void EFusePhysicalWrite(QXMPAdapter* pAd, USHORT offset, USHORT /*length*/, PUSHORT value) {
    if (DeviceGone(pAd)) return;
    const USHORT control = ControlRegister(pAd);
    const USHORT base = DataBase(pAd);

    // Load the block, merge the word, and program the whole block back.
    ULONG last = RunCommand(pAd, control, offset, EFUSE_MODE_PHYSICAL_READ);
    ULONG words[4] = {};
    for (USHORT k = 0; k < 4; ++k) QXUSBReadMACRegister(pAd, static_cast<USHORT>(base - 4 * k), &words[k]);
    // Picks the register and then the half to replace. Offset 0x1E6 gives k = 1, and its low bits
    // are not 0, so the value goes into the upper half of words[1].
    const USHORT k = (offset & 0xC) >> 2;
    if (offset & 3) {
        words[k] = (words[k] & 0x0000FFFF) | ULONG(*value) << 16;
    } else {
        words[k] = (words[k] & 0xFFFF0000) | *value;
    }
    for (USHORT j = 0; j < 4; ++j) QXUSBWriteMACRegister(pAd, static_cast<USHORT>(base - 4 * j), words[j]);

    last = (last & ~EFUSE_ADDRESS_MASK) | ULONG(offset & EFUSE_BLOCK_ADDRESS_MASK) << EFUSE_ADDRESS_SHIFT;
    // The program mode sets both mode bits, so it can be ORed over the read mode left in last
    // without clearing it first.
    last |= EFUSE_MODE_PROGRAM << EFUSE_MODE_SHIFT | EFUSE_KICK;
    QXUSBWriteMACRegister(pAd, control, last);
    PollControl(pAd, control, last);
}

void EFusePhysicalWriteBlock(QXMPAdapter* pAd, const EfuseBlockWrite* block) {
    // Words holds one block, so a larger length is cut to 16 bytes to stay inside the array.
    const USHORT length = block->Length < EFUSE_BLOCK_BYTES ? block->Length : EFUSE_BLOCK_BYTES;
    // Each word is a full load, merge and program cycle of its own, so a whole block takes eight
    // program commands.
    for (USHORT i = 0; i + 2 <= length; i += 2) {
        USHORT word = block->Words[i / 2];
        EFusePhysicalWrite(pAd, static_cast<USHORT>(block->Offset + i), 2, &word);
    }
}

NTSTATUS EFuseLogicalWrite(QXMPAdapter* pAd, USHORT offset, USHORT /*length*/, PUSHORT value) {
    const EfuseLayout& layout = pAd->Usb.Efuse;
    if ((offset & 1) || offset >= EFUSE_LOGICAL_BYTES) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "eFuse write at offset 0x%04x refused", offset);
        return STATUS_INVALID_PARAMETER;
    }
    if (layout.EfuseBlockCount == 0) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "eFuse write before the layout is known");
        return STATUS_UNSUCCESSFUL;
    }
    if (DeviceGone(pAd)) return STATUS_DEVICE_NOT_CONNECTED;

    USHORT block = 0;
    USHORT current = 0;
    // A block that is already mapped is tried in place first; a new one is taken from the map only
    // when the logical block has no home yet.
    const UCHAR found = EFuseLogicalRead(pAd, offset, 2, &current);
    if (found != EFUSE_RESULT_NONE) {
        block = found;
    } else if (!FindFreeBlock(pAd, &block)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "eFuse full: no block for offset 0x%04x", offset);
        return DeviceGone(pAd) ? STATUS_DEVICE_NOT_CONNECTED : STATUS_UNSUCCESSFUL;
    }
    if (block >= layout.EfuseBlockCount) {
        // A block number past the data area would program the block map itself.
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "eFuse names block %u of %u", block, layout.EfuseBlockCount);
        return STATUS_UNSUCCESSFUL;
    }

    // The wanted content of the logical block: what it holds now, with the new word.
    USHORT image[EFUSE_BLOCK_WORDS] = {};
    const EfuseBlockRead whole = {static_cast<USHORT>(block * EFUSE_BLOCK_BYTES), EFUSE_BLOCK_BYTES};
    EFusePhysicalReadBlock(pAd, &whole, image);
    // Offset 0x36 is word 3 of logical block 3, so image[3] changes and the map byte becomes 0xC3.
    // The other seven words must survive a move to another block.
    image[(offset & 0xE) / 2] = *value;
    const UCHAR mapByte = EfuseMapByte(static_cast<UCHAR>(offset >> 4));

    for (ULONG pass = 0; pass < EFUSE_WRITE_PASSES; ++pass) {
        EfuseBlockWrite write = {};
        if (pass == 0) {
            // In place: enough when the new word only sets bits.
            write.Offset = static_cast<USHORT>(block * EFUSE_BLOCK_BYTES + (offset & 0xF));
            write.Length = 2;
            write.Words[0] = *value;
        } else {
            write.Offset = static_cast<USHORT>(block * EFUSE_BLOCK_BYTES);
            write.Length = EFUSE_BLOCK_BYTES;
            for (USHORT j = 0; j < EFUSE_BLOCK_WORDS; ++j) write.Words[j] = image[j];
        }
        EFusePhysicalWriteBlock(pAd, &write);
        // Computed before FindFreeBlock overwrites block, so that RetireBlock below still acts on
        // the block that failed.
        const USHORT mapAddress = static_cast<USHORT>(layout.EfuseDataSize + block);
        // The map byte is programmed in every pass, since from the second pass on the block is a
        // new one that the map does not name yet. Repeating it on a block already mapped sets no
        // new bits.
        ProgramMapByte(pAd, mapAddress, mapByte);

        // Must come before the comparison: reads from a lost device yield 0, which would match an
        // image of zeros.
        if (DeviceGone(pAd)) return STATUS_DEVICE_NOT_CONNECTED;
        // Compares all eight words even after a one-word write. If the old word was 0x0003 and the
        // new one is 0x0001, bit 1 cannot be cleared, the check fails and the next pass writes the
        // full image elsewhere.
        if (BlockMatches(pAd, block, image)) return STATUS_SUCCESS;

        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "eFuse block %u does not verify (pass %u)", block, pass + 1);
        // The replacement is found before the old block is retired, so when the eFuse is full the
        // old block keeps its place in the map.
        if (!FindFreeBlock(pAd, &block)) {
            QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "eFuse full while moving offset 0x%04x", offset);
            return DeviceGone(pAd) ? STATUS_DEVICE_NOT_CONNECTED : STATUS_UNSUCCESSFUL;
        }
        RetireBlock(pAd, mapAddress);
    }
    // Every pass failed to verify: the word is not stored.
    QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "eFuse write at 0x%04x unverified after %u passes", offset,
             EFUSE_WRITE_PASSES);
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS EFuseWriteWords(QXMPAdapter* pAd, USHORT offset, PUSHORT words, USHORT length) {
    // Each word may move its block by itself. After a failure the words before it stay written, as
    // eFuse programming cannot be undone.
    for (USHORT i = 0; i + 2 <= length; i += 2) {
        NTSTATUS status = EFuseLogicalWrite(pAd, static_cast<USHORT>(offset + i), 2, &words[i / 2]);
        if (!NT_SUCCESS(status)) return status;
    }
    return STATUS_SUCCESS;
}
