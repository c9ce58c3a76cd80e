// The WPA2 supplicant's PMKID cache: (BSSID, PMKID) pairs of the networks it authenticated
// with.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG PMKID_CACHE_ENTRIES = 4;
constexpr ULONG PMKID_LEN = 16;

struct PmkidCacheEntry {
    UCHAR Bssid[6];
    UCHAR Pmkid[PMKID_LEN];
};
static_assert(sizeof(PmkidCacheEntry) == 22);

struct PmkidCache {
    ULONG Count;
    PmkidCacheEntry Entry[PMKID_CACHE_ENTRIES];
};
