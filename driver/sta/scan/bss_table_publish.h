// The scan table as the MLME thread last left it, for readers outside that thread. The MLME
// changes the scan table without a lock (it waits on the device in between), so a reader at
// dispatch level (the BSSID-list query) never copies the live table: the MLME thread
// publishes it after every message under a lock of its own, and readers copy what was
// published under the same lock.
#pragma once

#include "driver/include/bss_entry.h"

struct QXMPAdapter;

// MLME thread, passive level, after a message has run.
void BssTablePublish(QXMPAdapter* pAd);
// Any thread up to dispatch level: the last published table (its used entries) into `copy`.
void BssTableCopyPublished(QXMPAdapter* pAd, BssTable* copy);
