// The Wi-Fi Direct records the user-mode service reads through the vendor queries: the event
// record it is signalled about, the status word, the configuration block, the flag word and
// the two 64-byte key fields. The Wi-Fi Direct engine fills them; until it exists nothing
// writes them and they stay as the adapter was created (zero).
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG P2P_EVENT_RECORD_LEN = 1808;
constexpr ULONG P2P_CONFIG_BLOCK_LEN = 52;
constexpr ULONG P2P_KEY_FIELD_LEN = 64;
constexpr ULONG P2P_FLAG_DEFAULTS_BIT = 0x4;    // bit 2 of the flag word: set from bit 0 of the flag request, reported by the query
constexpr UCHAR P2P_EVENT_SLOT_FREE = 1;        // byte 0 of the event record: it may be filled again

// One event for the service; byte 0 is the slot state (P2P_EVENT_SLOT_FREE when released).
struct P2pEventRecord {
    UCHAR SlotState;
    UCHAR Body[P2P_EVENT_RECORD_LEN - 1];
};
static_assert(sizeof(P2pEventRecord) == P2P_EVENT_RECORD_LEN);

struct P2pUserRecords {
    P2pEventRecord EventRecord;
    UCHAR StatusWord[4];
    UCHAR ConfigBlock[P2P_CONFIG_BLOCK_LEN];
    ULONG FlagWord;
    UCHAR KeyField[P2P_KEY_FIELD_LEN];           // the group passphrase copy while Wi-Fi Direct is on
    UCHAR SecondBlockKeyField[P2P_KEY_FIELD_LEN];  // the second block's field, answered while it is off
};
