// The transmit-power limits announced by access points.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// The transmit-power percentage (6 to 100, never above the configured one) for a cell power
// limit in dBm; 255 (none) changes nothing.
void CellPowerLimitToTxPower(QXMPAdapter* pAd, UCHAR limitDbm);
