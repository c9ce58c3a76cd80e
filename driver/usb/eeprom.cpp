// EEPROM read and write requests, the choice of the eFuse for reads, and the device-mode
// word of the older chips.
#include "driver/usb/eeprom.h"

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_group.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/efuse.h"
#include "driver/usb/vendor_request.h"

// On failure, and on E1xx chips, *word keeps the caller's value, so callers must set it
// beforehand.
NTSTATUS QXUSBReadDeviceModeWord(QXMPAdapter* pAd, PULONG word) {
    if (IS_E1XX_CHIP(pAd)) return STATUS_SUCCESS;
    // Short transfers are accepted, so bytes the device does not send read as 0.
    UCHAR bytes[4] = {};
    NTSTATUS status = QXUSB_VendorRequest(pAd, VENDOR_TRANSFER_IN_SHORT_OK, VENDOR_REQUEST_TYPE_IN,
                                          VENDOR_REQUEST_DEVICE, DEVICE_REQUEST_READ_MODE_WORD, 0, bytes,
                                          sizeof(bytes));
    if (NT_SUCCESS(status)) {
        *word = GetLe32(bytes);
    }
    return status;
}

UCHAR FlashInstallationWith8KBFirmware(QXMPAdapter* pAd) {
    ULONG word = 0;
    // The status can be ignored because word stays 0 on failure or on E1xx chips, and mode 0 does
    // not match the installed-firmware mode, giving 0.
    QXUSBReadDeviceModeWord(pAd, &word);
    return CHIP_ID_OF(pAd) != CHIP_ID_C3D1 && pAd->Chip.EepromSettings.EfuseModeFlag == 0 &&
                   (word & DEVICE_MODE_MASK) == DEVICE_MODE_INSTALLED_FIRMWARE
               ? 1
               : 0;
}

NTSTATUS QXUSBReadEEPROM(QXMPAdapter* pAd, USHORT offset, PUSHORT buffer, USHORT length) {
    if (pAd->Usb.Regs.HwBypassFlag.Read()) return STATUS_SUCCESS;
    // The flag is tested first, which saves a mode-word request to the device. While it is clear,
    // each read on a chip older than E1xx costs that extra request.
    if (pAd->Chip.EepromSettings.EfuseModeFlag || FlashInstallationWith8KBFirmware(pAd)) {
        return EFuseReadWords(pAd, offset, buffer, length);
    }
    return QXUSB_VendorRequest(pAd, VENDOR_TRANSFER_IN_SHORT_OK, VENDOR_REQUEST_TYPE_IN, VENDOR_REQUEST_EEPROM_READ,
                               0, offset, buffer, length);
}

NTSTATUS QXUSBWriteEEPROM(QXMPAdapter* pAd, USHORT offset, PUCHAR data, USHORT length) {
    if (pAd->Usb.Regs.HwBypassFlag.Read()) return STATUS_SUCCESS;
    if (pAd->Usb.Regs.VendorWrite16Flag == 1) {
        // Whole words only: an odd trailing byte has no partner to travel with.
        if (length & 1) QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "EEPROM word write of odd length %u", length);
        NTSTATUS status = STATUS_SUCCESS;
        // Each word travels in the request's value field with its own offset. Four bytes at 0x50
        // become requests for 0x50 and 0x52, and a fifth byte would not be sent. The sum is
        // computed as int, so a length of 0 or 1 sends nothing.
        for (USHORT position = 0; position + 1 < length; position += 2) {
            const USHORT word = GetLe16(data + position);
            status = QXUSB_VendorRequest(pAd, VENDOR_TRANSFER_OUT, VENDOR_REQUEST_TYPE_OUT,
                                         VENDOR_REQUEST_EEPROM_WRITE, word, static_cast<USHORT>(offset + position),
                                         nullptr, 0);
        }
        return status;
    }
    return QXUSB_VendorRequest(pAd, VENDOR_TRANSFER_OUT, VENDOR_REQUEST_TYPE_OUT, VENDOR_REQUEST_EEPROM_WRITE, 0,
                               offset, data, length);
}
