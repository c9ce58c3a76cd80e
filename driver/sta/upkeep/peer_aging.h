// Aging of the peers of an ad hoc network the station has started or joined.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// A peer silent for more than this many ms is sent a unicast probe request ...
constexpr ULONG PEER_AGING_PROBE_MS = 6000;
// ... and one silent for more than this many ms is deleted from the MAC table.
constexpr ULONG PEER_AGING_DELETE_MS = 10000;

// Walks MAC-table entries 1 to 31 while the table holds any: probes or deletes the silent
// peers; with `address` not null, deletes the peer of that address at once. Command thread.
void STAPeerAgingCheck(QXMPAdapter* pAd, const UCHAR* address);
