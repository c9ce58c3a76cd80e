// The end of a scan (channel 0) or of a slice of a sliced scan: the operating channel and
// bandwidth come back, the access point learns that the station is awake, and either the
// sync machine rests in SYNC_SCAN_PENDING until the next slice or the scan is confirmed to
// connect control. Called by ScanNextChannel only. MLME thread, passive level.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// `channel`: the channel the scan stopped at; 0 for a complete scan.
void ScanEndOrPause(QXMPAdapter* pAd, UCHAR channel);
