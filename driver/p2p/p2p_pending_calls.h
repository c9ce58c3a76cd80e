// NOT DONE: what the Wi-Fi Direct placeholders of the set requests were asked to do, kept
// until the Wi-Fi Direct engine arrives so that tests can see the calls.
#pragma once

#include "platform/kernel/nt_types.h"

struct P2pPendingCalls {
    ULONG DefaultConfigs;            // P2pSetDefaultConfig
    ULONG PersistentTables;          // P2pSetPersistentTable
    UCHAR LastPersistentFirstByte;   // byte 0 of the last table record handed over
    ULONG ConnectsAsClient;          // P2pConnectAsClient
    UCHAR LastConnectAddress[6];
};
