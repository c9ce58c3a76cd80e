// The dwell of the scan engine on one channel: a first-match table of rules (scan type,
// Wi-Fi Direct situation, slice and fast scans, band, chip and wireless mode), kept as data
// in scan_dwell.cpp. MLME thread; reads the adapter and changes nothing.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

struct ScanDwell {
    ULONG Ms;              // how long ScanTimer runs on the channel
    BOOLEAN CountsSlice;   // the channel counts in the slice of a sliced scan
    const char* Rule;      // the row that decided (traces, test messages)
};

// The dwell on `channel` for the effective scan type `scanType`.
ScanDwell ScanDwellFor(const QXMPAdapter* pAd, UCHAR scanType, UCHAR channel);
