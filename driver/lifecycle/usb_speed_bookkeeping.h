// The USB-speed bookkeeping at the end of a successful initialise on the E1F6 class: it
// remembers the highest speed class the platform offered, and switches the device once per
// start towards the speed the user asked for ("MaxUserUsbSpeed"), counting the attempt in
// "UsbSpeedSwitchCount" so that the next start settles instead of switching again.
#pragma once

#include "driver/lifecycle/link_mode.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Ext1 registers of the bookkeeping.

// Speed class of a 3-bit link mode (1 -> 1, 3 -> 2, 4 -> 3), or 0 for a mode without one.
UCHAR UsbLinkModeToSpeed(ULONG mode);
// TRUE for an E1F6-class chip other than E1C7 and the E100 product.
BOOLEAN QXMPIsSpeedManagedChip(const QXMPAdapter* pAd);
// Runs the bookkeeping; it may write "MaxPlatformUsbSpeed" and "UsbSpeedSwitchCount" back and
// may start a speed switch (the adapter then counts as gone until the switch ends).
void QXMPUsbSpeedBookkeeping(QXMPAdapter* pAd, NDIS_HANDLE wrapperConfigurationContext);
