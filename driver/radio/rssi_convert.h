// The raw RSSI byte of a received frame in dBm, by chip generation.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// The raw RSSI byte of receive path 0, 1 or 2 (anything else counts as 2) in dBm, with the
// chip's LNA gain and per-path offset of the band of the tuned channel. `signal` is the
// frame's receive-descriptor signal byte (E1A4). A raw value of 0 gives -99. Any IRQL.
CHAR ConvertToRssi(QXMPAdapter* pAd, UCHAR raw, UCHAR path, UCHAR signal, UCHAR unused);
