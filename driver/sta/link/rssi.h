// Received signal strength and the transmit-power limits announced by access points.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// The raw RSSI byte of receive path 0, 1 or 2 (anything else counts as 2) in dBm, with the
// chip's LNA gain and per-path offset of the band of the tuned channel. `signal` is the
// frame's receive-descriptor signal byte (E1A4). A raw value of 0 gives -99. Any IRQL.
CHAR ConvertToRssi(QXMPAdapter* pAd, UCHAR raw, UCHAR path, UCHAR signal, UCHAR unused);
// The transmit-power percentage (6 to 100, never above the configured one) for a cell power
// limit in dBm; 255 (none) changes nothing.
void CellPowerLimitToTxPower(QXMPAdapter* pAd, UCHAR limitDbm);
