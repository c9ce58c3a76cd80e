/*
 * Rewrites one six-bit field in a table of USB PHY registers once the link-mode register reports
 * mode 1. A failed read, of the mode or of a table register, leads to no write that depends on it.
 */
#include "driver/lifecycle/link_mode.h"

#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/lifecycle/usb_speed_bookkeeping.h"
#include "driver/usb/register_access.h"

namespace {

struct LinkModeRegister {
    USHORT Ext1Offset;
    ULONG Value;  // ORed into bits 8-13
};

constexpr ULONG LINK_MODE_FIELD_MASK = 0x00003F00;

constexpr LinkModeRegister LINK_MODE_1_TABLE[] = {
    {0x2144, 0x300}, {0x2154, 0x100}, {0x2244, 0x300}, {0x2254, 0x300},
    {0x2264, 0x300}, {0x2274, 0x300}, {0x2294, 0x300}, {0x2284, 0x100},
};

}  // namespace

void QXMPLinkMode1Adjust(QXMPAdapter* pAd) {
    for (const LinkModeRegister& reg : LINK_MODE_1_TABLE) {
        ULONG value = 0;
        // A register that could not be read is left alone rather than overwritten.
        if (!NT_SUCCESS(QXUSBReadMACRegisterExt1(pAd, reg.Ext1Offset, &value))) continue;
        // The value is ORed in unmasked, so table values must stay within bits 8-13. For 0x2144, a
        // read of 0x1234ABCD is written back as 0x123483CD.
        value = (value & ~LINK_MODE_FIELD_MASK) | reg.Value;
        QXUSBWriteMACRegisterExt1(pAd, reg.Ext1Offset, value);
    }
}

void QXMPApplyLinkModeAdjust(QXMPAdapter* pAd) {
    if (!IS_E1F6_CLASS_CHIP(pAd)) return;
    ULONG mode = 0;
    if (!NT_SUCCESS(QXUSBReadMACRegisterExt1(pAd, EXT1_REG_USB_LINK_MODE, &mode))) return;
    // Stored for whatever mode was read, before the mode 1 test; a failed read keeps the earlier
    // code.
    pAd->Lifecycle.Cfg.HwModeCode = UsbLinkModeToSpeed(mode);
    if ((mode & USB_LINK_MODE_MASK) == USB_LINK_MODE_1) QXMPLinkMode1Adjust(pAd);
}
