// The adjustment of the USB PHY registers that E1F6-class chips need when their USB link
// runs in mode 1 (Ext1 0x2800 bits 0-2). Initialise applies it before the firmware download
// and the reset thread again after a device reset.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
constexpr ULONG USB_LINK_MODE_MASK = 0x7;
constexpr ULONG USB_LINK_MODE_1 = 1;

// For each register of the table: read, clear bits 8-13, OR in its value, write back.
// Passive level.
void QXMPLinkMode1Adjust(QXMPAdapter* pAd);
// Reads the link mode, keeps its code (1, 2 or 3 by the link-mode mapping; 0 for a mode the
// mapping does not know) as the hardware mode code, and applies the adjustment when it is 1
// (E1F6-class chips only; nothing on other chips). Passive level.
void QXMPApplyLinkModeAdjust(QXMPAdapter* pAd);
