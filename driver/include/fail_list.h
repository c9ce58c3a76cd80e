// The connection-failure list of the station: up to 128 records of 9 bytes (BSSID, a zero
// byte, the reason byte, one unused byte), kept by connection management and reported to the
// client extensions.
#pragma once

#include "platform/ndis/ndis.h"

constexpr ULONG FAIL_LIST_ENTRIES = 128;
constexpr ULONG FAIL_LIST_ENTRY_SIZE = 9;

struct FailList {
    UCHAR Count;
    UCHAR Entry[FAIL_LIST_ENTRIES][FAIL_LIST_ENTRY_SIZE];
    // Held around every read and change of Count and Entry: the MLME thread, the command
    // thread and the set-information handler all use the list. Created by FailListClear at
    // the configuration defaults.
    NDIS_SPIN_LOCK Lock;
};
