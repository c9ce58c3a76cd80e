// Chip ids (upper half of the version word) and the two chip predicates that the whole
// driver tests inline.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr USHORT CHIP_ID_E1B3 = 0xE1B3;
constexpr USHORT CHIP_ID_E1D9 = 0xE1D9;
constexpr USHORT CHIP_ID_E1A4 = 0xE1A4;
constexpr USHORT CHIP_ID_E1F6 = 0xE1F6;
constexpr USHORT CHIP_ID_E1B5 = 0xE1B5;
constexpr USHORT CHIP_ID_E1A8 = 0xE1A8;
constexpr USHORT CHIP_ID_E1C7 = 0xE1C7;
constexpr USHORT CHIP_ID_B9E4 = 0xB9E4;
constexpr USHORT CHIP_ID_C8F1 = 0xC8F1;
constexpr USHORT CHIP_ID_D4BC = 0xD4BC;
constexpr USHORT CHIP_ID_D6BC = 0xD6BC;

// A device with this USB product id is E1F6-class whatever its version word says.
constexpr USHORT USB_PRODUCT_ID_E100 = 0xE100;

inline USHORT AsicChipId(ULONG asicVersionId) { return static_cast<USHORT>(asicVersionId >> 16); }
inline USHORT AsicRevision(ULONG asicVersionId) { return static_cast<USHORT>(asicVersionId & 0xFFFF); }

inline bool IsE1xxChipId(ULONG asicVersionId, USHORT usbProductId) {
    const USHORT id = AsicChipId(asicVersionId);
    return id == CHIP_ID_E1B3 || id == CHIP_ID_E1D9 || id == CHIP_ID_E1A4 || id == CHIP_ID_E1F6 ||
           id == CHIP_ID_E1B5 || id == CHIP_ID_E1A8 || id == CHIP_ID_E1C7 ||
           usbProductId == USB_PRODUCT_ID_E100;
}

inline bool IsE1F6ClassChipId(ULONG asicVersionId, USHORT usbProductId) {
    const USHORT id = AsicChipId(asicVersionId);
    return id == CHIP_ID_E1F6 || id == CHIP_ID_E1B5 || id == CHIP_ID_E1A8 || id == CHIP_ID_E1C7 ||
           usbProductId == USB_PRODUCT_ID_E100;
}

// On an adapter context: the version word of the chip block and the product id of the USB block.
#define IS_E1XX_CHIP(pAd) IsE1xxChipId((pAd)->Chip.AsicVersionId, (pAd)->Usb.Device.UsbProductId)
#define IS_E1F6_CLASS_CHIP(pAd) IsE1F6ClassChipId((pAd)->Chip.AsicVersionId, (pAd)->Usb.Device.UsbProductId)

// The chip groups (ChipGroup, CHIP_GROUP_OF) and the ids of the older chips.
#include "driver/include/chip_group.h"
