// The connection-failure list (access points that refused the station or dropped it before its
// port was secured) and the failure reports sent to the access point of the next connection.
//
// The list operations take the list's own spin lock, so the MLME thread, the command thread and
// the set-information handler may call them at the same time (up to dispatch level). The
// reports run at passive level or on the MLME thread.
#pragma once

#include "driver/include/fail_list.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// FailList entry bytes.
constexpr ULONG FAIL_ENTRY_ADDR = 0;      // 6 bytes: the access point's BSSID
constexpr ULONG FAIL_ENTRY_ZERO = 6;      // always 0
constexpr ULONG FAIL_ENTRY_REASON = 7;    // FAIL_REASON_* or a reason given by the vendor request

constexpr UCHAR FAIL_REASON_REFUSED = 1;
constexpr UCHAR FAIL_REASON_DROPPED = 2;

// Creates the list's lock and empties the list (Count 0, every entry zeroed). Configuration
// defaults only, before any other user of the list: whatever the bytes held before.
void FailListClear(FailList* list);
// Index of the first entry of that address, or -1.
LONG FailListFind(FailList* list, const UCHAR* address);
// Writes one entry: address, a zero byte, the reason. The caller holds the list's lock.
void FailListSetEntry(QXMPAdapter* pAd, UCHAR* entry, const UCHAR* address, UCHAR reason);
// An existing address takes the new reason; a new one is appended. -1 when the list is full.
LONG FailListAdd(QXMPAdapter* pAd, FailList* list, const UCHAR* address, UCHAR reason);
// Removes the first entry of that address; later entries move down one place.
void FailListRemove(FailList* list, const UCHAR* address);
// Empties the adapter's list (Count 0, every entry zeroed) under its lock.
void FailListReset(QXMPAdapter* pAd);

// Notes the loss of the current link for the full failure report: the time is now, a report is
// owed, and the reason is `reason` unless one is already held.
void FailReportLinkLost(QXMPAdapter* pAd, UCHAR reason);
// The access point fell silent: the time is when it was last heard (`lastHeard`, up-time ms),
// a report is owed, and the reason is beacon loss whatever was held (the connect request's
// "unspecified" among them).
void FailReportBeaconLost(QXMPAdapter* pAd, ULONG lastHeard);

// The 802.3 frames of the two reports: 14-byte Ethernet header, 8-byte IAPP SNAP header, then the
// IAPP body (25 bytes for the short report, 77 for the full one).
constexpr ULONG FAIL_REASON_REPORT_BODY_LEN = 25;
constexpr ULONG FAIL_FULL_REPORT_BODY_LEN = 77;
constexpr ULONG FAIL_REPORT_HEADER_LEN = 22;
// Compose a report into `frame` (room for FAIL_REPORT_HEADER_LEN + body) and return its length.
// `reason` is the FailReportReason the report carries (0 is sent as 5); `now` the up-time (ms).
ULONG BuildFailureReasonReport(QXMPAdapter* pAd, UCHAR* frame, UCHAR reason);
ULONG BuildFailureReport(QXMPAdapter* pAd, UCHAR* frame, UCHAR reason, ULONG now);
// The short failure report (only when no reason or reason 5 is pending).
void SendFailureReasonReport(QXMPAdapter* pAd);
// The short report, then the full report of the lost link when one is owed.
void SendFailureReport(QXMPAdapter* pAd);
