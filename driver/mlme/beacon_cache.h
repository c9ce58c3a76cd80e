// The BSSIDs whose beacon was queued during the scan of the current channel, kept only on a
// USB 1.1 connection to thin out repeated beacons. The all-zero address marks a free slot.
// Written by the receive path only; the channel switch clears it.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG BEACON_CACHE_SLOTS = 10;
constexpr ULONG BEACON_CACHE_ADDR_LEN = 6;

struct BeaconCache {
    UCHAR Bssid[BEACON_CACHE_SLOTS][BEACON_CACHE_ADDR_LEN];
};
