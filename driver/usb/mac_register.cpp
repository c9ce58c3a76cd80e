// MAC register access: 32-bit reads and writes, 16-bit writes, block reads and writes, and
// the Ext1 register space of the E1xx chips.
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_group.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/register_access.h"
#include "driver/usb/vendor_request.h"

namespace {

// Turns register accesses into QXUSB_VendorRequest calls, with the register offset passed along
// and 32-bit values carried as four little-endian bytes. A 32-bit write takes one of three routes,
// chosen by chip and by the roaming mark: the block writer, one direct block request, or two
// 16-bit writes. The block writer in turn sends 4-byte requests or falls back to 16-bit writes,
// which pass through the even-offset helper so that odd addresses work on E1xx chips. The Ext1
// calls mirror the plain read and write with their own request codes and refuse other chips. No
// state is kept between calls.
constexpr ULONG MAC_WORD_BYTES = 4;

// Every E1xx chip except E1A4 takes a 32-bit MAC write as a block write.
bool WritesMacWordAsBlock(QXMPAdapter* pAd) {
    // The product id is tested independently of the chip id, so a device with that product id
    // takes the block route whatever its chip id is.
    const USHORT id = CHIP_ID_OF(pAd);
    return id == CHIP_ID_E1B3 || id == CHIP_ID_E1D9 || id == CHIP_ID_E1F6 || id == CHIP_ID_E1B5 ||
           id == CHIP_ID_E1A8 || id == CHIP_ID_E1C7 || pAd->Usb.Device.UsbProductId == USB_PRODUCT_ID_E100;
}

// E1B3 and E1D9 send block writes as 4-byte requests unless configured for 16-bit writes.
bool WritesBlockInWords(QXMPAdapter* pAd) {
    // Only the flag value 1 turns these two chips to 16-bit writes; on other chips the flag has no
    // effect here, because they use 16-bit writes anyway.
    const USHORT id = CHIP_ID_OF(pAd);
    return (id == CHIP_ID_E1B3 || id == CHIP_ID_E1D9) && pAd->Usb.Regs.MacBlockWrite16Flag != 1;
}

// Byte `index` of the caller's block, or 0 past its end: the rounded-up tail is never read
// from the caller's memory.
UCHAR BlockByte(const UCHAR* bytes, ULONG length, ULONG index) { return index < length ? bytes[index] : 0; }

}  // namespace

NTSTATUS QXUSBReadMACRegister(QXMPAdapter* pAd, USHORT offset, PULONG value) {
    UCHAR bytes[MAC_WORD_BYTES] = {};
    NTSTATUS status = QXUSB_VendorRequest(pAd, VENDOR_TRANSFER_IN, VENDOR_REQUEST_TYPE_IN,
                                          VENDOR_REQUEST_MAC_READ_BLOCK, 0, offset, bytes, MAC_WORD_BYTES);
    // The caller's variable is written only on success, so a value preset by the caller survives a
    // failed read. Callers such as the mailbox poll rely on this to choose what a failure looks
    // like.
    if (NT_SUCCESS(status)) *value = GetLe32(bytes);
    return status;
}

NTSTATUS QXUSBSingleWrite(QXMPAdapter* pAd, USHORT offset, USHORT value) {
    // The 16 data bits travel in the request's value argument, so there is no buffer and the
    // length is 0.
    return QXUSB_VendorRequest(pAd, VENDOR_TRANSFER_OUT, VENDOR_REQUEST_TYPE_OUT, VENDOR_REQUEST_MAC_WRITE16,
                               value, offset, nullptr, 0);
}

NTSTATUS QXUSBEvenSingleWrite(QXMPAdapter* pAd, USHORT offset, USHORT value) {
    if (!IS_E1XX_CHIP(pAd) || (offset & 1) == 0) return QXUSBSingleWrite(pAd, offset, value);

    // The E1xx chips take 16-bit writes at even offsets only: rebuild the two aligned halves
    // around the odd offset from the bytes next to it. Read failures leave those bytes 0.
    UCHAR oldLow = 0;   // byte at offset - 1
    UCHAR oldHigh = 0;  // byte at offset + 2
    ULONG word = 0;
    // Here both neighbours lie in one aligned word, so one read is enough: for offset 0x1001 the
    // word at 0x1000 holds byte 0x1000 in bits 0-7 and byte 0x1003 in bits 24-31.
    if ((offset & 3) == 1) {
        QXUSBReadMACRegister(pAd, static_cast<USHORT>(offset - 1), &word);
        oldLow = static_cast<UCHAR>(word);
        oldHigh = static_cast<UCHAR>(word >> 24);
    } else {
        // Here the value straddles two words: for offset 0x1003 the byte at 0x1002 is bits 16-23
        // of the word at 0x1000, and the byte at 0x1005 is bits 8-15 of the word at 0x1004.
        QXUSBReadMACRegister(pAd, static_cast<USHORT>(offset - 3), &word);
        oldLow = static_cast<UCHAR>(word >> 16);
        // Cleared again so that a failed second read yields 0 and not a byte of the first word.
        word = 0;
        QXUSBReadMACRegister(pAd, static_cast<USHORT>(offset + 1), &word);
        oldHigh = static_cast<UCHAR>(word >> 8);
    }
    // Example: 0xABCD at offset 0x1001 with neighbours 0x11 and 0x22 gives lower 0xCD11 at 0x1000
    // and upper 0x22AB at 0x1002.
    const USHORT lower = static_cast<USHORT>(oldLow | (value & 0xFF) << 8);
    const USHORT upper = static_cast<USHORT>((value >> 8) | oldHigh << 8);
    NTSTATUS status = QXUSBSingleWrite(pAd, static_cast<USHORT>(offset - 1), lower);
    // The halves are separate requests: a failure here leaves the upper half unwritten, while a
    // failure of the second leaves the lower half already changed.
    if (!NT_SUCCESS(status)) return status;
    return QXUSBSingleWrite(pAd, static_cast<USHORT>(offset + 1), upper);
}

NTSTATUS QXUSBWriteMACRegister(QXMPAdapter* pAd, USHORT offset, ULONG value) {
    UCHAR bytes[MAC_WORD_BYTES];
    PutLe32(bytes, value);
    // The block writer still picks the request size: one 4-byte request on E1B3 and E1D9 unless
    // they are set to 16-bit writes, two 16-bit writes on the other chips.
    if (WritesMacWordAsBlock(pAd)) return QXUSBMultiWrite(pAd, offset, bytes, MAC_WORD_BYTES);
    // This calls the raw block request directly, so the word goes out whole and is not split into
    // halves.
    if (RoamingInProgressRead(pAd->Usb.Regs) == 1) return QXUSBMultiWriteBlock(pAd, offset, bytes, MAC_WORD_BYTES);

    // Low half first: 0x12345678 at 0x1000 sends 0x5678 to 0x1000, then 0x1234 to 0x1002.
    NTSTATUS status = QXUSBEvenSingleWrite(pAd, offset, static_cast<USHORT>(value));
    if (!NT_SUCCESS(status)) return status;
    return QXUSBEvenSingleWrite(pAd, static_cast<USHORT>(offset + 2), static_cast<USHORT>(value >> 16));
}

NTSTATUS QXUSBUpdateMACRegister(QXMPAdapter* pAd, USHORT offset, ULONG keep, ULONG set) {
    ULONG value = 0;
    const NTSTATUS status = QXUSBReadMACRegister(pAd, offset, &value);
    // Without a valid old value the kept bits would be written as 0, so a failed read ends the
    // update before any write.
    if (!NT_SUCCESS(status)) return status;
    // Example: old value 0x12345678, keep 0xFFFF00FF and set 0x0000AB00 write 0x1234AB78. Bits
    // outside both masks become 0.
    return QXUSBWriteMACRegister(pAd, offset, (value & keep) | set);
}

NTSTATUS QXUSBMultiRead(QXMPAdapter* pAd, USHORT offset, PVOID buffer, USHORT length) {
    return QXUSB_VendorRequest(pAd, VENDOR_TRANSFER_IN_SHORT_OK, VENDOR_REQUEST_TYPE_IN,
                               VENDOR_REQUEST_MAC_READ_BLOCK, 0, offset, buffer, length);
}

NTSTATUS QXUSBMultiWriteBlock(QXMPAdapter* pAd, USHORT offset, const void* buffer, USHORT length) {
    // An outgoing transfer only reads the buffer.
    return QXUSB_VendorRequest(pAd, VENDOR_TRANSFER_OUT, VENDOR_REQUEST_TYPE_OUT, VENDOR_REQUEST_MAC_WRITE_BLOCK,
                               0, offset, const_cast<PVOID>(buffer), length);
}

NTSTATUS QXUSBMultiWrite(QXMPAdapter* pAd, USHORT offset, const void* buffer, USHORT length) {
    const auto* bytes = static_cast<const UCHAR*>(buffer);
    // A zero length skips both loops and returns this success without any request.
    NTSTATUS status = STATUS_SUCCESS;
    if (WritesBlockInWords(pAd)) {
        if (offset & 1) QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "block write at odd offset 0x%04x", offset);
        for (ULONG position = 0; position < length; position += MAC_WORD_BYTES) {
            UCHAR word[MAC_WORD_BYTES];
            // A length of 6 sends two requests, the second with bytes 4 and 5 followed by two
            // zeros, so the two register bytes after the block are overwritten with 0.
            for (ULONG i = 0; i < MAC_WORD_BYTES; ++i) word[i] = BlockByte(bytes, length, position + i);
            status = QXUSBMultiWriteBlock(pAd, static_cast<USHORT>(offset + position), word, MAC_WORD_BYTES);
        }
        return status;
    }
    for (ULONG position = 0; position < length; position += 2) {
        // Bytes 0x34, 0x12 form 0x1234. With an odd length the last half has a zero high byte,
        // which also lands in the register byte after the block.
        const USHORT half = static_cast<USHORT>(BlockByte(bytes, length, position) |
                                                BlockByte(bytes, length, position + 1) << 8);
        // On E1xx chips with an odd offset, each half rereads its neighbours, so it picks up the
        // byte the previous half has just written and preserves it.
        status = QXUSBEvenSingleWrite(pAd, static_cast<USHORT>(offset + position), half);
    }
    return status;
}

NTSTATUS QXUSBReadMACRegisterExt1(QXMPAdapter* pAd, USHORT offset, PULONG value) {
    if (!IS_E1XX_CHIP(pAd)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "Ext1 read 0x%04x on a chip without Ext1 registers", offset);
        return STATUS_UNSUCCESSFUL;
    }
    UCHAR bytes[MAC_WORD_BYTES] = {};
    NTSTATUS status = QXUSB_VendorRequest(pAd, VENDOR_TRANSFER_IN, VENDOR_REQUEST_TYPE_IN,
                                          VENDOR_REQUEST_EXT1_READ32, 0, offset, bytes, MAC_WORD_BYTES);
    if (NT_SUCCESS(status)) *value = GetLe32(bytes);
    return status;
}

NTSTATUS QXUSBWriteMACRegisterExt1(QXMPAdapter* pAd, USHORT offset, ULONG value) {
    if (!IS_E1XX_CHIP(pAd)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "Ext1 write 0x%04x on a chip without Ext1 registers", offset);
        return STATUS_UNSUCCESSFUL;
    }
    // With this flag the value goes as two 16-bit requests without a buffer, low half first, and a
    // failed low half stops the high one.
    if (pAd->Usb.Regs.VendorWrite16Flag) {
        NTSTATUS status = QXUSB_VendorRequest(pAd, VENDOR_TRANSFER_OUT, VENDOR_REQUEST_TYPE_OUT,
                                              VENDOR_REQUEST_EXT1_WRITE16, static_cast<USHORT>(value), offset,
                                              nullptr, 0);
        if (!NT_SUCCESS(status)) return status;
        return QXUSB_VendorRequest(pAd, VENDOR_TRANSFER_OUT, VENDOR_REQUEST_TYPE_OUT, VENDOR_REQUEST_EXT1_WRITE16,
                                   static_cast<USHORT>(value >> 16), static_cast<USHORT>(offset + 2), nullptr, 0);
    }
    UCHAR bytes[MAC_WORD_BYTES];
    PutLe32(bytes, value);
    // The low half is sent twice: in the value argument and as the first two bytes of the buffer.
    return QXUSB_VendorRequest(pAd, VENDOR_TRANSFER_OUT, VENDOR_REQUEST_TYPE_OUT, VENDOR_REQUEST_EXT1_WRITE32,
                               static_cast<USHORT>(value), offset, bytes, MAC_WORD_BYTES);
}
