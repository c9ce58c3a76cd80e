// The connection-failure list of the station: up to 128 records of 9 bytes (BSSID, reason,
// count, ...), kept by connection management and reported to the client extensions.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG FAIL_LIST_ENTRIES = 128;
constexpr ULONG FAIL_LIST_ENTRY_SIZE = 9;

struct FailList {
    UCHAR Count;
    UCHAR Entry[FAIL_LIST_ENTRIES][FAIL_LIST_ENTRY_SIZE];
};
