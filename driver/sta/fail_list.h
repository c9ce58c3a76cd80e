// The connection-failure list (access points that refused the station or dropped it before its
// port was secured) and the failure reports sent to the access point of the next connection.
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/include/fail_list.h"

struct QXMPAdapter;

constexpr UCHAR FAIL_REASON_REFUSED = 1;
constexpr UCHAR FAIL_REASON_DROPPED = 2;

void FailListClear(FailList* list);
// Index of the first entry of that address, or -1.
LONG FailListFind(FailList* list, const UCHAR* address);
void FailListSetEntry(QXMPAdapter* pAd, UCHAR* entry, const UCHAR* address, UCHAR reason);
// An existing address takes the new reason; a new one is appended. -1 when the list is full.
LONG FailListAdd(QXMPAdapter* pAd, FailList* list, const UCHAR* address, UCHAR reason);
void FailListRemove(FailList* list, const UCHAR* address);
void FailListReset(QXMPAdapter* pAd);
// The short failure report (only when no reason or reason 5 is pending).
void SendFailureReasonReport(QXMPAdapter* pAd);
// The short report, then the full report of the lost link when one is owed.
void SendFailureReport(QXMPAdapter* pAd);
