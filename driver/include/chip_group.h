// The chip generations as the register paths tell them apart, and the ids of the older
// chips that those paths name one by one. There is no stored group: each test is computed
// from the version word and the USB product id, as IS_E1XX_CHIP is.
#pragma once

#include "driver/include/chip_id.h"
#include "platform/kernel/nt_types.h"

constexpr USHORT CHIP_ID_C3D1 = 0xC3D1;
constexpr USHORT CHIP_ID_C3E8 = 0xC3E8;
constexpr USHORT CHIP_ID_C5A1 = 0xC5A1;
constexpr USHORT CHIP_ID_C5A3 = 0xC5A3;
constexpr USHORT CHIP_ID_C5A9 = 0xC5A9;
constexpr USHORT CHIP_ID_C6B8 = 0xC6B8;
constexpr USHORT CHIP_ID_C8D3 = 0xC8D3;
constexpr USHORT CHIP_ID_D4B8 = 0xD4B8;

enum ChipGroup : UCHAR {
    CHIP_GROUP_LEGACY = 0,  // every chip outside the E1xx family
    CHIP_GROUP_JX4X = 1,    // E1B3, E1D9
    CHIP_GROUP_E1A4 = 2,    // E1A4
    CHIP_GROUP_E1F6 = 3,    // E1F6, E1B5, E1A8, E1C7, or product id E100
};

inline ChipGroup ChipGroupOf(ULONG asicVersionId, USHORT usbProductId) {
    if (IsE1F6ClassChipId(asicVersionId, usbProductId)) return CHIP_GROUP_E1F6;
    const USHORT id = AsicChipId(asicVersionId);
    if (id == CHIP_ID_E1B3 || id == CHIP_ID_E1D9) return CHIP_GROUP_JX4X;
    if (id == CHIP_ID_E1A4) return CHIP_GROUP_E1A4;
    return CHIP_GROUP_LEGACY;
}

// On an adapter context.
#define CHIP_GROUP_OF(pAd) ChipGroupOf((pAd)->Chip.AsicVersionId, (pAd)->Usb.Device.UsbProductId)
#define CHIP_ID_OF(pAd) AsicChipId((pAd)->Chip.AsicVersionId)
