// The block-ack session table: 32 originator and 8 recipient sessions with their counters.
// The MLME core owns the sessions; the entries grow with it.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG MAX_BA_ORI_ENTRIES = 32;
constexpr ULONG MAX_BA_REC_ENTRIES = 8;

struct BaOriEntry {
    UCHAR State;               // 0: unused
};

struct BaRecEntry {
    UCHAR State;               // 0: unused
};

struct BaTable {
    ULONG NumOriEntries;
    ULONG NumRecEntries;
    BaOriEntry Ori[MAX_BA_ORI_ENTRIES];
    BaRecEntry Rec[MAX_BA_REC_ENTRIES];
};
