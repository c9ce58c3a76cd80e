// Chip identification: the version word, the hardware-version record with its two MAC
// register layouts, the Vorn MCU flag and the VHT switches. The chip tests themselves
// (IS_E1XX_CHIP, IS_E1F6_CLASS_CHIP, ChipGroupOf) are in driver/include/chip_id.h and
// driver/include/chip_group.h; every place that behaves per chip tests them inline.
// Everything here that touches the device runs at PASSIVE_LEVEL.
#pragma once

#include "driver/chip/chip_block.h"
#include "driver/include/chip_group.h"
#include "driver/include/chip_id.h"
#include "driver/include/mac_regs.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// ---- Version word ----
constexpr ULONG ASIC_VERSION_NONE = 0;                  // the chip has not answered yet
constexpr ULONG ASIC_VERSION_INVALID = 0xFFFFFFFF;      // ... nor this
constexpr USHORT E1F6_MIN_SUPPORTED_REVISION = 0x22;    // lower E1F6-class revisions are refused

inline BOOLEAN AsicVersionValid(ULONG versionWord) {
    return versionWord != ASIC_VERSION_NONE && versionWord != ASIC_VERSION_INVALID;
}

// Refreshes AsicVersionId from MAC 0x0000, and for chips that are not E1xx from MAC 0x1000.
// Returns the address that holds the version word of this chip (0x0000 or 0x1000); callers
// that only want to know whether the device still answers read it. A failed read of 0x0000
// leaves AsicVersionId as it was.
USHORT GET_ASIC_VERSION_ID(QXMPAdapter* pAd);

// ---- Hardware-version record ----
constexpr UCHAR MAC_GEN_NEW = 2;  // MacGen that selects MAC_MAP_NEW (always tested for equality)

// The record per group, first match wins: not E1xx, E1F6 class, E1B3/E1D9, E1A4.
constexpr HwVersionRecord HW_VERSION_LEGACY = {1, 1, 1, 1};
constexpr HwVersionRecord HW_VERSION_E1F6 = {2, 2, 3, 2};
constexpr HwVersionRecord HW_VERSION_JX4X = {2, 2, 2, 2};
constexpr HwVersionRecord HW_VERSION_E1A4 = {2, 2, 2, 2};

// Fills HwVersionRecord from AsicVersionId and UsbProductId.
void InitHwVersion(QXMPAdapter* pAd);
// VornMcuFlag = 1 on every E1xx chip (downloaded Vorn firmware), 0 for the legacy MCU.
void InitFwCtrl(QXMPAdapter* pAd);
// Sets both VHT switches to 1 on E1B3, E1D9 and the E1F6 class (and builds the own VHT
// elements), to 0 on every other chip.
void InitVhtCtrl(QXMPAdapter* pAd);


// The null-frame template follows the chip class, not MacGen.
constexpr USHORT NULL_FRAME_TEMPLATE_E1F6 = 0xB780;
constexpr USHORT NULL_FRAME_TEMPLATE_OTHER = 0x7780;
USHORT NullFrameTemplateAddress(const QXMPAdapter* pAd);

// ---- Unsupported revisions ----
// Version words refused at start-up: B9E4, E1D9 and E1B3, each revision 1.
constexpr ULONG REFUSED_ASIC_VERSIONS[] = {0xB9E40001, 0xE1D90001, 0xE1B30001};
// NDIS_STATUS_DEVICE_FAILED when AsicVersionId is one of them (traced), else success.
NDIS_STATUS QXMPNonSupportDeviceCheck(QXMPAdapter* pAd);
// An E1F6-class chip below revision 0x22: refused after the firmware download.
BOOLEAN E1F6ClassRevisionRefused(const QXMPAdapter* pAd);
