// Legacy firmware path: the 4,096-byte program of the older chips' MCU, from the file
// "qxC3E4.bin" when it is well formed, intact and newer than the built-in image, then the
// MCU start sequence.
#include <array>

#include "driver/chip/chip_id.h"
#include "driver/chip/firmware.h"
#include "driver/chip/firmware_file.h"
#include "driver/chip/led.h"
#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/mac_regs.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/eeprom.h"
#include "driver/usb/mailbox.h"
#include "driver/usb/register_access.h"
#include "driver/usb/vendor_request.h"

namespace {

// CRC-16 table of polynomial 0x1021, non-reflected (T[1] = 0x1021).
constexpr std::array<USHORT, 256> MakeCrcTable() {
    std::array<USHORT, 256> table{};
    for (ULONG i = 0; i < 256; ++i) {
        // The index enters as the top byte of a 16-bit remainder and eight shifts divide it out.
        // Nothing masks the value on the way: bits above 15 pile up, but the test looks at bit 15
        // alone and the final cast drops the rest. For i = 1, 0x0100 reaches 0x8000 after seven
        // shifts, and the eighth gives 0x10000 ^ 0x1021 = 0x11021, stored as 0x1021.
        ULONG crc = i << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        table[i] = static_cast<USHORT>(crc);
    }
    return table;
}
constexpr std::array<USHORT, 256> CRC16_TABLE = MakeCrcTable();
static_assert(CRC16_TABLE[1] == 0x1021);

bool UsesFirstHalfOfFile(USHORT chipId) {
    // These chips take the first 4,096 bytes of the file and, without a usable file, built-in
    // image A. The others need the large file, because their program starts behind the first
    // image.
    return chipId == CHIP_ID_C3D1 || chipId == CHIP_ID_C3E8 || chipId == CHIP_ID_C5A1;
}

// Bits 0-1 of the mode word that say the device already runs its firmware.
ULONG FirmwarePresentModeBits(USHORT chipId) {
    return chipId == CHIP_ID_C3D1 || chipId == CHIP_ID_C3E8 ? DEVICE_MODE_FW_PRESENT_C3D1 : DEVICE_MODE_FW_PRESENT;
}

// Picks the image: the built-in one of the chip, replaced by the file's candidate when that
// is intact and newer. Returns the image to write; the file stays open (and maybe mapped).
const UCHAR* ChooseLegacyImage(QXMPAdapter* pAd, FirmwareFile* file) {
    const USHORT chipId = CHIP_ID_OF(pAd);
    LegacyBuiltinImage builtin = LEGACY_BUILTIN_B;
    // The mode is read as it stands on entry; the file's version may change it further down, after
    // this choice has been made.
    if (chipId == CHIP_ID_C8F1 && pAd->Chip.Fw.C8F1FwMode == 1) {
        builtin = LEGACY_BUILTIN_C;
    } else if (UsesFirstHalfOfFile(chipId)) {
        builtin = LEGACY_BUILTIN_A;
    }
    const UCHAR* chosen = LegacyBuiltinFirmware(builtin);

    NDIS_STRING name = NDIS_STRING_CONST(QX_LEGACY_FW_FILE_NAME);
    if (!FirmwareFileOpen(file, &name)) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "no " QX_LEGACY_FW_FILE_NAME ": built-in image %u", builtin);
        return chosen;
    }
    if (file->Length == 0 || file->Length > LEGACY_FW_FILE_SIZE_LARGE) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, QX_LEGACY_FW_FILE_NAME " of %u bytes ignored", file->Length);
        return chosen;
    }
    // A file that cannot be mapped is not read at all.
    if (FirmwareFileMap(file) != NDIS_STATUS_SUCCESS) return chosen;

    const UCHAR* candidate = nullptr;
    // Any other length leaves the candidate null. So does a one-image file on a chip that reads
    // the second half, since that half is not there. The accepted sizes also guarantee the full
    // image length that LegacyFirmwareIntact and WriteLegacyProgram read without a check of their
    // own.
    if (file->Length == LEGACY_FW_IMAGE_SIZE || file->Length == LEGACY_FW_FILE_SIZE_LARGE) {
        if (UsesFirstHalfOfFile(chipId)) {
            candidate = file->Data;
        } else if (file->Length == LEGACY_FW_FILE_SIZE_LARGE) {
            candidate = file->Data + LEGACY_FW_IMAGE_SIZE;
        }
    }
    if (candidate == nullptr) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, QX_LEGACY_FW_FILE_NAME " of %u bytes does not fit chip %04x",
                 file->Length, chipId);
        return chosen;
    }
    if (!LegacyFirmwareIntact(candidate)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, QX_LEGACY_FW_FILE_NAME ": CRC mismatch, built-in image used");
        return chosen;
    }
    const UCHAR version = candidate[LEGACY_FW_VERSION_OFFSET];
    // A version equal to the minimum is accepted; a lower one keeps the built-in image.
    if (version < LEGACY_FW_MIN_FILE_VERSION) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, QX_LEGACY_FW_FILE_NAME " version %u not newer", version);
        return chosen;
    }
    // Replaces the built-in version that LoadLegacyFirmware recorded before the call. The early
    // returns above leave that value in place, so the field matches the image returned.
    pAd->Chip.Fw.FirmwareVersion = version;
    if (chipId == CHIP_ID_C8F1) {
        pAd->Chip.Fw.C8F1FwMode = version == C8F1_FW_MODE_VERSION_A || version == C8F1_FW_MODE_VERSION_B ? 1 : 0;
    }
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, QX_LEGACY_FW_FILE_NAME " version %u used", version);
    return candidate;
}

// Writes the image as 1,024 little-endian words from MAC 0x3000.
NDIS_STATUS WriteLegacyProgram(QXMPAdapter* pAd, const UCHAR* image) {
    // Register address and image offset advance together: k = 1 sends image bytes 4 to 7 to
    // 0x3004, and the last word, k = 1023, goes to 0x3FFC.
    for (ULONG k = 0; k < LEGACY_FW_IMAGE_SIZE / 4; ++k) {
        const ULONG word = GetLe32(image + 4 * k);
        const NTSTATUS status = QXUSBWriteMACRegister(pAd, static_cast<USHORT>(MAC_REG_MCU_PROGRAM_BASE + 4 * k), word);
        // The first failed write ends the download, and LoadLegacyFirmware then returns before
        // StartLegacyMcu, so a partly written program is not started.
        if (!NT_SUCCESS(status)) {
            QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "firmware word %u not written: 0x%08x", k, status);
            return NDIS_STATUS_FAILURE;
        }
    }
    return NDIS_STATUS_SUCCESS;
}

// Runs after a fresh download and also when the device reported its firmware present. The run
// request comes first, the mailbox and done registers are set before the wait, and the start
// command goes out after the second round of clearing.
void StartLegacyMcu(QXMPAdapter* pAd) {
    QXUSBFirmwareRun(pAd);
    QXUSBWriteMACRegister(pAd, MAC_REG_MCU_MAILBOX, 0);
    QXUSBWriteMACRegister(pAd, MAC_REG_MCU_DONE_TOKENS, MCU_DONE_REG_CLEAR);
    QXUSBWriteMACRegister(pAd, MAC_REG_MCU_DONE_STATUS, MCU_DONE_REG_CLEAR);
    QXMPusecDelay(LEGACY_MCU_START_WAIT_US);
    QXUSBWriteMACRegister(pAd, MAC_REG_BBP_CONTROL, 0);
    QXUSBWriteMACRegister(pAd, MAC_REG_MCU_MAILBOX, 0);
    QXUSBWriteMACRegister(pAd, MAC_REG_MCU_INT_STATUS, 0);
    AsicSendCommandToMcu(pAd, LEGACY_MCU_START_COMMAND, MCU_TOKEN_START, 0, 0);
    QXMPSetLED(pAd, 0);
}

}  // namespace

UCHAR BitReverse(UCHAR value) {
    UCHAR result = 0;
    // The top bit of value enters result at bit 7, then both shift in opposite directions, so the
    // first bit taken ends lowest. 0x80 sets result at once and seven right shifts bring it to
    // 0x01. The last step must not shift, or that first bit would fall out.
    for (int step = 0; step < 8; ++step) {
        if (value & 0x80) result |= 0x80;
        if (step != 7) {
            value = static_cast<UCHAR>(value << 1);
            result = static_cast<UCHAR>(result >> 1);
        }
    }
    return result;
}

USHORT LegacyFirmwareCrc(const UCHAR* image) {
    ULONG crc = 0xFFFF;
    for (ULONG i = 0; i < LEGACY_FW_CRC_SPAN; ++i) {
        // Handles eight bits per step: the high byte of the remainder, mixed with the reversed
        // data byte, picks the table entry. If the first image byte is 0, the index is 0xFF, its
        // entry is 0x1EF0, and 0xFFFF becomes 0xFF00 ^ 0x1EF0 = 0xE1F0.
        crc = ((crc << 8) ^ CRC16_TABLE[((crc >> 8) ^ BitReverse(image[i])) & 0xFF]) & 0xFFFF;
    }
    return static_cast<USHORT>(crc);
}

BOOLEAN LegacyFirmwareIntact(const UCHAR* image) {
    const USHORT crc = LegacyFirmwareCrc(image);
    // The image stores both CRC halves bit-reversed, as MakeLegacyImage writes them, so the
    // computed halves are reversed before the comparison.
    return image[LEGACY_FW_CRC_HIGH_OFFSET] == BitReverse(static_cast<UCHAR>(crc >> 8)) &&
           image[LEGACY_FW_CRC_LOW_OFFSET] == BitReverse(static_cast<UCHAR>(crc & 0xFF));
}

NTSTATUS QXUSBFirmwareRun(QXMPAdapter* pAd) {
    return QXUSB_VendorRequest(pAd, VENDOR_TRANSFER_OUT, VENDOR_REQUEST_TYPE_OUT, VENDOR_REQUEST_DEVICE,
                               DEVICE_REQUEST_START_LEGACY_MCU, 0, nullptr, 0);
}

NDIS_STATUS LoadLegacyFirmware(QXMPAdapter* pAd) {
    bool valid = false;
    // The chip ID read further down steers the whole load, so nothing else starts until the
    // version is valid. The loop ends at the first valid reading and waits after each invalid one.
    for (ULONG poll = 0; poll < LEGACY_VERSION_POLLS; ++poll) {
        GET_ASIC_VERSION_ID(pAd);
        if (AsicVersionValid(pAd->Chip.AsicVersionId)) {
            valid = true;
            break;
        }
        QXMPusecDelay(LEGACY_VERSION_POLL_US);
    }
    if (!valid) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "chip version never became valid (%08x)", pAd->Chip.AsicVersionId);
        return NDIS_STATUS_FAILURE;
    }

    QXUSBReadDeviceModeWord(pAd, &pAd->Chip.Fw.DeviceModeWord);
    pAd->Chip.Fw.FirmwareVersion = LEGACY_FW_BUILTIN_VERSION;
    const USHORT chipId = CHIP_ID_OF(pAd);
    const ULONG mode = pAd->Chip.Fw.DeviceModeWord & DEVICE_MODE_MASK;

    if (mode != FirmwarePresentModeBits(chipId)) {
        FirmwareFile file;
        // The record needs no initial value, because ChooseLegacyImage opens the file on every
        // path and the open clears the record first.
        const UCHAR* image = ChooseLegacyImage(pAd, &file);
        ULONG versionReg = 0;
        QXUSBReadMACRegister(pAd, MAC_REG_ASIC_VERSION_LEGACY, &versionReg);
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "loading legacy firmware, MAC 0x1000 = %08x", versionReg);
        const NDIS_STATUS status = WriteLegacyProgram(pAd, image);
        // The image may point into the mapped file, so the release has to follow the write. It
        // precedes the status test so that a failed write frees the file too.
        FirmwareFileRelease(&file);
        if (status != NDIS_STATUS_SUCCESS) return status;
    } else {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "device reports its firmware present (mode %08x)",
                 pAd->Chip.Fw.DeviceModeWord);
    }

    // This comes after ChooseLegacyImage, so a mode of 1 set there from the file's version does
    // not outlast either of these device modes.
    if (chipId == CHIP_ID_C8F1 && (mode == DEVICE_MODE_FW_PRESENT_C3D1 || mode == DEVICE_MODE_FW_PRESENT)) {
        pAd->Chip.Fw.C8F1FwMode = 0;
    }
    StartLegacyMcu(pAd);
    return NDIS_STATUS_SUCCESS;
}
