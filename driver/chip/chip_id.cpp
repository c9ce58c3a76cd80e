/*
 * Works out which chip family the adapter has and derives the per-family choices other code relies
 * on. GET_ASIC_VERSION_ID refreshes the version word; the hardware-version record, MCU flag and
 * VHT switches are then set from the chip tests. MacMapKindOf and MacRegisterMapOf read the stored
 * record, so InitHwVersion has to run before them. The two refusal checks compare the stored
 * version word, so they need a completed read.
 */
#include "driver/chip/chip_id.h"

#include "driver/chip/own_vht_elements.h"
#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/register_access.h"

USHORT GET_ASIC_VERSION_ID(QXMPAdapter* pAd) {
    ULONG value = 0;
    if (!NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_ASIC_VERSION_E1XX, &value))) {
        return IS_E1XX_CHIP(pAd) ? MAC_REG_ASIC_VERSION_E1XX : MAC_REG_ASIC_VERSION_LEGACY;
    }
    // Stored before the chip test below, so a chip whose class is first learned here takes the
    // right branch.
    pAd->Chip.AsicVersionId = value;
    if (IS_E1XX_CHIP(pAd)) return MAC_REG_ASIC_VERSION_E1XX;
    // The older chips keep their version word further up; the status of this read is not
    // tested, a failed read leaves the word of 0x0000.
    if (NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_ASIC_VERSION_LEGACY, &value))) pAd->Chip.AsicVersionId = value;
    return MAC_REG_ASIC_VERSION_LEGACY;
}

void InitHwVersion(QXMPAdapter* pAd) {
    if (!IS_E1XX_CHIP(pAd)) {
        pAd->Chip.HwVersion = HW_VERSION_LEGACY;
    } else if (IS_E1F6_CLASS_CHIP(pAd)) {
        pAd->Chip.HwVersion = HW_VERSION_E1F6;
    } else if (CHIP_ID_OF(pAd) == CHIP_ID_E1B3 || CHIP_ID_OF(pAd) == CHIP_ID_E1D9) {
        pAd->Chip.HwVersion = HW_VERSION_JX4X;
    } else if (CHIP_ID_OF(pAd) == CHIP_ID_E1A4) {
        pAd->Chip.HwVersion = HW_VERSION_E1A4;
    } else {
        // The record keeps its previous contents here, so the register map choice does too.
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "no hardware-version record for version word %08x",
                 pAd->Chip.AsicVersionId);
    }
}

void InitFwCtrl(QXMPAdapter* pAd) { pAd->Chip.VornMcuFlag = IS_E1XX_CHIP(pAd) ? 1 : 0; }

void InitVhtCtrl(QXMPAdapter* pAd) {
    const USHORT id = CHIP_ID_OF(pAd);
    // E1A4 is absent from this list, so it gets both switches as 0 although it is an E1xx chip.
    const bool vht = id == CHIP_ID_E1B3 || id == CHIP_ID_E1D9 || id == CHIP_ID_E1F6 || id == CHIP_ID_E1B5 ||
                     id == CHIP_ID_E1A8 || id == CHIP_ID_E1C7 || pAd->Usb.Device.UsbProductId == USB_PRODUCT_ID_E100;
    if (!vht) {
        pAd->Chip.Vht.StaVhtEnabled = 0;
        pAd->Chip.Vht.ApVhtEnabled = 0;
        return;
    }
    pAd->Chip.Vht.StaVhtEnabled = 1;
    pAd->Chip.Vht.ApVhtEnabled = 1;
    InitVhtMimoCtrlField(pAd);
    InitVhtCapIE(pAd);
    InitVhtOpIE(pAd);
    InitVhtExtBssLoadIE(pAd);
}

MacMapKind MacMapKindOf(const QXMPAdapter* pAd) {
    return pAd->Chip.HwVersion.MacGen == MAC_GEN_NEW ? MAC_MAP_NEW : MAC_MAP_LEGACY;
}

const MacRegisterMap& MacRegisterMapOf(const QXMPAdapter* pAd) {
    return MacMapKindOf(pAd) == MAC_MAP_NEW ? MAC_REGISTER_MAP_NEW : MAC_REGISTER_MAP_LEGACY;
}

USHORT NullFrameTemplateAddress(const QXMPAdapter* pAd) {
    return IS_E1F6_CLASS_CHIP(pAd) ? NULL_FRAME_TEMPLATE_E1F6 : NULL_FRAME_TEMPLATE_OTHER;
}

NDIS_STATUS QXMPNonSupportDeviceCheck(QXMPAdapter* pAd) {
    // The whole word must match: 0xE1D90001 is refused while 0xE1D90002 passes.
    for (ULONG refused : REFUSED_ASIC_VERSIONS) {
        if (pAd->Chip.AsicVersionId == refused) {
            QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "unsupported chip revision %08x", refused);
            return NDIS_STATUS_DEVICE_FAILED;
        }
    }
    return NDIS_STATUS_SUCCESS;
}

BOOLEAN E1F6ClassRevisionRefused(const QXMPAdapter* pAd) {
    // Revision 0x21 is refused and 0x22 accepted; chips outside the class pass at any revision.
    return IS_E1F6_CLASS_CHIP(pAd) && AsicRevision(pAd->Chip.AsicVersionId) < E1F6_MIN_SUPPORTED_REVISION;
}
