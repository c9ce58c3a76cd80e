// Configuration-memory access: EEPROM words through the device firmware's requests, with
// reads sent to the eFuse (driver/usb/efuse.h) when the chip keeps its configuration
// there, and the device-mode word of the older chips. Offsets are byte offsets, lengths are
// bytes, words are little-endian. PASSIVE_LEVEL only.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Reads length bytes of words at offset: from the eFuse when EfuseModeFlag is set or the
// device runs from its installed firmware, otherwise with request 0x09. Returns success at
// once, buffer untouched, while HwBypassFlag is set.
NTSTATUS QXUSBReadEEPROM(QXMPAdapter* pAd, USHORT offset, PUSHORT buffer, USHORT length);
// One word; a word that cannot be read counts as blank (0xFFFF).
inline USHORT QXUSBReadEEPROMWord(QXMPAdapter* pAd, USHORT offset) {
    USHORT word = 0xFFFF;
    QXUSBReadEEPROM(pAd, offset, &word, sizeof(word));
    return word;
}
// One byte of the little-endian word it sits in; blank (0xFF) when the word cannot be read.
inline UCHAR QXUSBReadEEPROMByte(QXMPAdapter* pAd, USHORT offset) {
    const USHORT word = QXUSBReadEEPROMWord(pAd, static_cast<USHORT>(offset & ~1u));
    return static_cast<UCHAR>((offset & 1u) != 0 ? word >> 8 : word & 0xFF);
}
// Request 0x08 with the data block, or one request per word in the value field when
// VendorWrite16Flag is 1. Never reaches the eFuse. Success at once while HwBypassFlag is set.
NTSTATUS QXUSBWriteEEPROM(QXMPAdapter* pAd, USHORT offset, PUCHAR data, USHORT length);

// Request 0x01 value 0x11 (4 bytes in). E1xx chips: success without a transfer, *word
// unchanged.
NTSTATUS QXUSBReadDeviceModeWord(QXMPAdapter* pAd, PULONG word);
constexpr ULONG DEVICE_MODE_MASK = 3;
constexpr ULONG DEVICE_MODE_INSTALLED_FIRMWARE = 2;   // runs its installed firmware, configuration in eFuse

// 1 when the device runs from its installed firmware and configuration comes from the eFuse
// (not on C3D1, not once EfuseModeFlag is set).
UCHAR FlashInstallationWith8KBFirmware(QXMPAdapter* pAd);
