// The access point's event log: the last 256 events (start, association, disassociation,
// age-out, MIC failure) for a configuration utility, read and cleared by its query OID.
// Writers (MLME actions, the periodic work, the command thread) and the query meet over
// ApRecordsLock: a slot is taken and filled in one step, never past 256, and the query's copy
// and clear see no half-written record.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

constexpr USHORT AP_EVENT_START = 0;
constexpr USHORT AP_EVENT_ASSOC = 1;
constexpr USHORT AP_EVENT_DISASSOC = 2;
constexpr USHORT AP_EVENT_AGEOUT = 3;
constexpr USHORT AP_EVENT_MIC_FAILURE = 4;

constexpr ULONG AP_EVENT_LOG_SLOTS = 256;

#pragma pack(push, 1)
struct ApWirelessEvent {
    ULONGLONG SystemTime;   // 100 ns units since 1 January 1601
    UCHAR Addr[6];
    USHORT EventCode;       // AP_EVENT_*
};
struct ApEventLog {
    ULONG Count;            // 0 to AP_EVENT_LOG_SLOTS
    UCHAR Reserved[4];
    ApWirelessEvent Event[AP_EVENT_LOG_SLOTS];
};
#pragma pack(pop)
static_assert(sizeof(ApWirelessEvent) == 16);
static_assert(sizeof(ApEventLog) == 4104);

constexpr ULONG AP_EVENT_LOG_HEADER_LEN = 8;

// Appends an event with the current system time; a full log drops it. Any level up to dispatch.
void ApLogWirelessEvent(QXMPAdapter* pAd, const UCHAR* address, USHORT code);

// Copies the log's header and its records (8 + 16 x Count bytes) into `out` (room for the
// whole record) and empties the log, in one step. Returns the bytes copied.
ULONG ApTakeEventLog(QXMPAdapter* pAd, ApEventLog* out);
