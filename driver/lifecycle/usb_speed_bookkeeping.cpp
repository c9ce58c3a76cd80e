/*
 * Compares the USB speed class the device came up with against the user's maximum and either
 * settles or starts one switch. Without a user maximum it only keeps the link mode in a chip
 * register and the speed in the settings. With one, UsbSpeedSwitchCount carries the state from one
 * start to the next through the registry: 0 allows an attempt, 1 means one was made, and 3 skips
 * the comparison.
 */
#include "driver/lifecycle/usb_speed_bookkeeping.h"

#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/include/trace_flags.h"
#include "driver/lifecycle/registry_params.h"
#include "driver/lifecycle/usb_speed_switch.h"
#include "driver/usb/mcu.h"
#include "driver/usb/register_access.h"

UCHAR UsbLinkModeToSpeed(ULONG mode) {
    switch (mode & 0x7) {
        case 1: return 1;
        case 3: return 2;
        case 4: return 3;
        default: return 0;
    }
}

BOOLEAN QXMPIsSpeedManagedChip(const QXMPAdapter* pAd) {
    return IS_E1F6_CLASS_CHIP(pAd) && AsicChipId(pAd->Chip.AsicVersionId) != CHIP_ID_E1C7 &&
                   pAd->Usb.Device.UsbProductId != USB_PRODUCT_ID_E100
               ? TRUE
               : FALSE;
}

namespace {

// A mode without a speed class leaves the earlier platform speed in place instead of overwriting
// it with 0.
void SetPlatformSpeedFromMode(LifecycleSettings& cfg, ULONG mode) {
    const UCHAR speed = UsbLinkModeToSpeed(mode);
    if (speed != 0) cfg.MaxPlatformUsbSpeed = speed;
}

// Counts the attempt in the registry, then switches towards the user's speed.
void StartSwitch(QXMPAdapter* pAd, NDIS_HANDLE context, LifecycleSettings& cfg) {
    cfg.UsbSpeedSwitchCount = 1;
    // The count is stored before the switch, because the adapter may count as gone afterwards and
    // the next start has to find the 1.
    QXMPWriteUsbSpeedSwitchCount(pAd, context, cfg.UsbSpeedSwitchCount);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "USB speed class %u, switching to %u",
             pAd->Usb.Device.UsbVersionClass, cfg.MaxUserUsbSpeed);
    UsbSpeedSwitch(pAd, cfg.MaxUserUsbSpeed);
}

}  // namespace

void QXMPUsbSpeedBookkeeping(QXMPAdapter* pAd, NDIS_HANDLE context) {
    LifecycleSettings& cfg = pAd->Lifecycle.Cfg;
    const USHORT current = pAd->Usb.Device.UsbVersionClass;
    if (cfg.SpeedBookkeepingOff != 0 || current == 1) return;
    if (!QXMPIsSpeedManagedChip(pAd)) return;

    if (cfg.MaxUserUsbSpeed == 0) {
        // No user maximum: remember what the platform offered, in the chip and the adapter only.
        ULONG saved = 0;
        ULONG link = 0;
        QXUSBReadMACRegisterExt1(pAd, EXT1_REG_SAVED_LINK_MODE, &saved);
        QXUSBReadMACRegisterExt1(pAd, EXT1_REG_USB_LINK_MODE, &link);
        // The link mode is kept one bit up, and bit 0 is preserved. Link mode 4 is stored as 8; a
        // later start reads 8 >> 1 = 4 and gets speed class 3 without using the present link.
        if ((saved >> 1) == 0) {
            saved |= (link & 0x7) << 1;
            QXUSBWriteMACRegisterExt1(pAd, EXT1_REG_SAVED_LINK_MODE, saved);
            SetPlatformSpeedFromMode(cfg, link & 0x7);
        } else {
            SetPlatformSpeedFromMode(cfg, (saved >> 1) & 0x7);
        }
        return;
    }

    if (cfg.UsbSpeedSwitchCount != 3) {
        // With class 2, a user maximum of 3 and count 0, the count becomes 1 and a switch to 3
        // starts. If the next start still shows class 2, the platform speed becomes 2 and the
        // count returns to 0.
        if (current < cfg.MaxUserUsbSpeed) {
            if (cfg.UsbSpeedSwitchCount == 0) {
                StartSwitch(pAd, context, cfg);
                return;
            }
            cfg.MaxPlatformUsbSpeed = static_cast<UCHAR>(current);
        }
        if (current == cfg.MaxUserUsbSpeed) {
            if (cfg.MaxPlatformUsbSpeed == 0) cfg.MaxPlatformUsbSpeed = static_cast<UCHAR>(current);
        } else {
            // Also reached when the device runs faster than the user allows; the higher class is
            // noted before the switch down.
            cfg.MaxPlatformUsbSpeed = static_cast<UCHAR>(current);
            if (cfg.UsbSpeedSwitchCount == 0) {
                StartSwitch(pAd, context, cfg);
                return;
            }
        }
    }
    // Settled: keep the platform's speed and clear the attempt count.
    QXMPWriteMaxPlatformUsbSpeed(pAd, context, cfg.MaxPlatformUsbSpeed);
    cfg.UsbSpeedSwitchCount = 0;
    QXMPWriteUsbSpeedSwitchCount(pAd, context, 0);
}
