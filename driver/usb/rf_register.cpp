// RF register access: the 8-bit RF registers behind RfControlRegister in its four layouts,
// the indirect RF registers of the E1F6 class and the serial RF word of the older chips.
// The RF sequences rely on the chip's busy bits only; they take no lock.
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_group.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/register_access.h"

// clang-format off
//                                               reg shift, mask  bank shift, mask  write bit    busy bit     write polls
const RfControlLayout RF_LAYOUT_LEGACY_5BIT = {  8, 0x1F,          0,  0x0,          0x00010000u, 0x00020000u, 10};
// The wider mask keeps register numbers up to 63 apart: R40 (0x28) stays 0x28 here, while the
// 5-bit mask 0x1F would turn it into R8. A bank mask of 0 makes the bank argument drop out.
const RfControlLayout RF_LAYOUT_LEGACY_6BIT = {  8, 0x3F,          0,  0x0,          0x00010000u, 0x00020000u, 20};
const RfControlLayout RF_LAYOUT_E1A4 =        {  8, 0x3F,          14, 0xF,          0x40000000u, 0x80000000u, 20};
// Register bits 8-14, bank bits 15-17, so the same address encodes differently from E1A4: bank 5
// R17 is 0x29100 here and 0x15100 in the E1A4 layout.
const RfControlLayout RF_LAYOUT_JX4X =        {  8, 0x7F,          15, 0x7,          0x40000000u, 0x80000000u, 20};
// clang-format on

namespace {

constexpr ULONG RF_INDIRECT_POLLS = 20;
constexpr ULONG RF_INDIRECT_POLL_US = 10;
constexpr ULONG RF_SERIAL_POLLS = 10;
constexpr UCHAR JX4X_MAX_BANK = 7;
constexpr UCHAR JX4X_MAX_REGISTER = 127;

// Covers register, bank and data but not the write and busy bits. Both banked layouts give
// 0x3FFFF, the 5-bit legacy layout 0x1FFF.
ULONG FieldsMask(const RfControlLayout& layout) {
    return ULONG(layout.RegisterMask) << layout.RegisterShift | ULONG(layout.BankMask) << layout.BankShift |
           RF_CSR_DATA_MASK;
}

// Each number is masked before it is shifted, so a value that is too large wraps inside its own
// field and cannot spill into the neighbouring one: R70 (0x46) in the E1A4 layout selects R6.
ULONG AddressFields(const RfControlLayout& layout, UCHAR bank, UCHAR rfRegister) {
    return ULONG(rfRegister & layout.RegisterMask) << layout.RegisterShift |
           ULONG(bank & layout.BankMask) << layout.BankShift;
}

ULONG AddressMask(const RfControlLayout& layout) { return FieldsMask(layout) & ~RF_CSR_DATA_MASK; }

// Waits for the chip to finish the previous command, then issues one register write in a single
// control word. It does not wait for its own command to finish; the busy poll of the next access
// does that.
NTSTATUS RfControlWrite(QXMPAdapter* pAd, const RfControlLayout& layout, UCHAR bank, UCHAR rfRegister, UCHAR value) {
    ULONG current = 0;
    bool idle = false;
    for (ULONG reads = 0; reads < layout.WritePolls; ++reads) {
        if (QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST)) break;
        // A failed read counts as busy: its value says nothing about the chip, and it would also
        // supply the preserved bits of the command below.
        if (NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_RF_CONTROL, &current)) && (current & layout.BusyBit) == 0) {
            idle = true;
            break;
        }
    }
    if (!idle) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "RF write bank %u R%u: control register busy or device gone", bank,
                 rfRegister);
        return STATUS_UNSUCCESSFUL;
    }
    // Bits outside the layout's fields keep the value just read. With those bits zero, writing
    // 0x12 to R5 in the 5-bit layout sends 0x00030512: write and busy bits, register 5, data 0x12.
    ULONG command = current & ~FieldsMask(layout);
    command |= layout.WriteBit | layout.BusyBit | AddressFields(layout, bank, rfRegister) | value;
    QXUSBWriteMACRegister(pAd, MAC_REG_RF_CONTROL, command);
    return STATUS_SUCCESS;
}

// Each pass waits for an idle register, issues the read command and polls for the answer, starting
// over when the answer cannot be used. The caller's variable is written only from an answer that
// passed the checks.
NTSTATUS RfControlRead(QXMPAdapter* pAd, const RfControlLayout& layout, UCHAR bank, UCHAR rfRegister, PUCHAR value) {
    const ULONG address = AddressFields(layout, bank, rfRegister);
    ULONG current = 0;
    for (ULONG pass = 0; pass < RF_READ_PASSES; ++pass) {
        QXUSBReadMACRegister(pAd, MAC_REG_RF_CONTROL, &current);
        // A busy register costs one pass, so the wait for an earlier command and the retries share
        // the same limit of 20.
        if (current & layout.BusyBit) continue;
        // The missing write bit makes this a read. Unlike a write, the command carries no bits
        // over from the previous value.
        QXUSBWriteMACRegister(pAd, MAC_REG_RF_CONTROL, layout.BusyBit | address);
        NTSTATUS polled = STATUS_SUCCESS;
        for (ULONG reads = 0; reads < RF_READ_PASSES; ++reads) {
            polled = QXUSBReadMACRegister(pAd, MAC_REG_RF_CONTROL, &current);
            if ((current & layout.BusyBit) == 0) break;
        }
        // The register must still show the requested address, otherwise the data belongs to
        // another access. For bank 5 R17 in the Jx4x layout, 0x2915A matches address 0x29100 and
        // yields 0x5A.
        if (NT_SUCCESS(polled) && (current & layout.BusyBit) == 0 && (current & AddressMask(layout)) == address) {
            *value = static_cast<UCHAR>(current & RF_CSR_DATA_MASK);
            break;
        }
    }
    if (current & layout.BusyBit) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "RF read bank %u R%u: no answer", bank, rfRegister);
        return STATUS_UNSUCCESSFUL;
    }
    // A device that vanished during the sequence overrides the result, since the last value read
    // then proves nothing.
    return QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST) ? STATUS_DEVICE_NOT_CONNECTED : STATUS_SUCCESS;
}

bool AcceptsE1A4Layout(QXMPAdapter* pAd) {
    const USHORT chip = CHIP_ID_OF(pAd);
    return chip == CHIP_ID_E1B3 || chip == CHIP_ID_E1D9 || chip == CHIP_ID_E1A4;
}

// Polls the indirect command register until the chip cleared its busy bit.
bool WaitRfIndirect(QXMPAdapter* pAd) {
    // A failed read is treated like a busy chip and uses up one of the 20 polls; the sleeps add at
    // least 200 us before the wait is given up.
    for (ULONG reads = 0; reads < RF_INDIRECT_POLLS; ++reads) {
        ULONG command = 0;
        if (NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_RF_INDIRECT_CMD, &command)) &&
            (command & RF_INDIRECT_BUSY) == 0) {
            return true;
        }
        NdisMSleep(RF_INDIRECT_POLL_US);
    }
    return false;
}

// The word is laid out in little-endian byte order first, so 0x11223344 is handed to the block
// write as 44 33 22 11 whatever the size of its requests.
NTSTATUS WriteMacWord(QXMPAdapter* pAd, USHORT offset, ULONG value) {
    UCHAR bytes[4];
    PutLe32(bytes, value);
    return QXUSBMultiWrite(pAd, offset, bytes, sizeof(bytes));
}

}  // namespace

// Does not look for E1xx chips, which would get the 5-bit layout like any unlisted chip; the
// callers sort them out first. The result refers to a constant and never expires.
const RfControlLayout& RfLegacyLayout(const QXMPAdapter* pAd) {
    const USHORT chip = CHIP_ID_OF(pAd);
    const bool sixBit = chip == CHIP_ID_D4B8 || chip == CHIP_ID_D4BC || chip == CHIP_ID_C8F1 || chip == CHIP_ID_D6BC;
    return sixBit ? RF_LAYOUT_LEGACY_6BIT : RF_LAYOUT_LEGACY_5BIT;
}

NTSTATUS QXUSBWriteRFReg(QXMPAdapter* pAd, UCHAR rfRegister, UCHAR value) {
    if (IS_E1XX_CHIP(pAd)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "plain RF write R%u on an E1xx chip", rfRegister);
        return STATUS_UNSUCCESSFUL;
    }
    return RfControlWrite(pAd, RfLegacyLayout(pAd), 0, rfRegister, value);
}

NTSTATUS QXUSBReadRFReg(QXMPAdapter* pAd, UCHAR rfRegister, PUCHAR value) {
    // Callers must preset *value, because this success stores nothing in it.
    if (IS_E1XX_CHIP(pAd)) return STATUS_SUCCESS;
    return RfControlRead(pAd, RfLegacyLayout(pAd), 0, rfRegister, value);
}

NTSTATUS WriteQYE1A4RfReg(QXMPAdapter* pAd, UCHAR bank, UCHAR rfRegister, UCHAR value) {
    if (!AcceptsE1A4Layout(pAd)) return STATUS_UNSUCCESSFUL;
    return RfControlWrite(pAd, RF_LAYOUT_E1A4, bank, rfRegister, value);
}

NTSTATUS ReadQYE1A4RfReg(QXMPAdapter* pAd, UCHAR bank, UCHAR rfRegister, PUCHAR value) {
    if (!AcceptsE1A4Layout(pAd)) return STATUS_UNSUCCESSFUL;
    return RfControlRead(pAd, RF_LAYOUT_E1A4, bank, rfRegister, value);
}

NTSTATUS WriteRfRegExt(QXMPAdapter* pAd, UCHAR bank, UCHAR rfRegister, UCHAR value) {
    const USHORT chip = CHIP_ID_OF(pAd);
    // No range check on this path: the E1A4 layout masks the numbers, so bank 20 becomes bank 4.
    if (chip == CHIP_ID_E1A4) return WriteQYE1A4RfReg(pAd, bank, rfRegister, value);
    if (chip != CHIP_ID_E1B3 && chip != CHIP_ID_E1D9) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "banked RF write on chip %04x", chip);
        return STATUS_UNSUCCESSFUL;
    }
    // Refused rather than masked, since bank 8 would otherwise wrap to bank 0 and change an
    // unrelated register.
    if (bank > JX4X_MAX_BANK || rfRegister > JX4X_MAX_REGISTER) return STATUS_UNSUCCESSFUL;
    return RfControlWrite(pAd, RF_LAYOUT_JX4X, bank, rfRegister, value);
}

NTSTATUS ReadRfRegExt(QXMPAdapter* pAd, UCHAR bank, UCHAR rfRegister, PUCHAR value) {
    const USHORT chip = CHIP_ID_OF(pAd);
    if (chip == CHIP_ID_E1A4) return ReadQYE1A4RfReg(pAd, bank, rfRegister, value);
    if (chip != CHIP_ID_E1B3 && chip != CHIP_ID_E1D9) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "banked RF read on chip %04x", chip);
        return STATUS_UNSUCCESSFUL;
    }
    if (bank > JX4X_MAX_BANK || rfRegister > JX4X_MAX_REGISTER) return STATUS_UNSUCCESSFUL;
    return RfControlRead(pAd, RF_LAYOUT_JX4X, bank, rfRegister, value);
}

NTSTATUS QXUSBWriteJx4xRfReg(QXMPAdapter* pAd, ULONG path, ULONG rfRegister, ULONG value) {
    // The value must be in place before the command, because writing the command starts the
    // transfer. Path 1, register 0x12 gives command 0x11012; only the lowest bit of path counts.
    WriteMacWord(pAd, MAC_REG_RF_INDIRECT_VALUE, value);
    WriteMacWord(pAd, MAC_REG_RF_INDIRECT_CMD,
                 (rfRegister & RF_INDIRECT_REG_MASK) | RF_INDIRECT_WRITE | (path & 1) << RF_INDIRECT_PATH_SHIFT);
    if (!WaitRfIndirect(pAd)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "indirect RF write path %u R%u: no answer", path, rfRegister);
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

NTSTATUS QXUSBReadJx4xRfReg(QXMPAdapter* pAd, ULONG path, ULONG rfRegister, PULONG value) {
    // Same command as for a write but without the write bit: path 1, register 0x12 gives 0x10012.
    WriteMacWord(pAd, MAC_REG_RF_INDIRECT_CMD, (rfRegister & RF_INDIRECT_REG_MASK) | (path & 1) << RF_INDIRECT_PATH_SHIFT);
    if (!WaitRfIndirect(pAd)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "indirect RF read path %u R%u: no answer", path, rfRegister);
    }
    QXUSBReadMACRegister(pAd, MAC_REG_RF_INDIRECT_READ, value);
    return STATUS_SUCCESS;
}

NTSTATUS QXUSBWriteRFSerialWord(QXMPAdapter* pAd, ULONG word) {
    // Success here lets callers run their sequence unchanged while the bypass is set.
    if (pAd->Usb.Regs.HwBypassFlag.Read()) return STATUS_SUCCESS;
    bool idle = false;
    for (ULONG reads = 0; reads < RF_SERIAL_POLLS; ++reads) {
        if (QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST)) break;
        ULONG current = 0;
        if (NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_RF_SERIAL, &current)) && (current & RF_SERIAL_BUSY) == 0) {
            idle = true;
            break;
        }
    }
    if (!idle) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "serial RF word 0x%08x: previous word still going out", word);
        return STATUS_UNSUCCESSFUL;
    }
    // Sent whole, with nothing kept from the value read. The next call waits for this word to go
    // out.
    QXUSBWriteMACRegister(pAd, MAC_REG_RF_SERIAL, word);
    return STATUS_SUCCESS;
}
