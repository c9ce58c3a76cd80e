// Station record: the connection-failure report owed to the access point of the next
// connection (which access point was lost, when and why).
//
// Written where a link is lost (MLME thread, the once-a-second work) and read by the reports
// (command thread, link up): the three scalars go through shared_field.h.
#pragma once

#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

// FailReportReason values.
constexpr UCHAR FAIL_REPORT_NONE = 0;
constexpr UCHAR FAIL_REPORT_BEACON_LOST = 1;
constexpr UCHAR FAIL_REPORT_ASSOC_REFUSED = 3;
constexpr UCHAR FAIL_REPORT_NEIGHBOR_ROAM = 4;
constexpr UCHAR FAIL_REPORT_UNSPECIFIED = 5;     // what a report says when no reason is held
constexpr UCHAR FAIL_REPORT_FAST_ROAM = 8;
constexpr UCHAR FAIL_REPORT_DEAUTHENTICATED = 9; // or disassociated by the access point

// The lost link a full report describes.
struct LostLinkRecord {
    UCHAR Ssid[MAX_SSID_LEN];
    UCHAR SsidLen;
    UCHAR Bssid[MAC_ADDR_LEN];
    USHORT Channel;
};

struct FailReportState {
    Shared<UCHAR> FailReportPending;     // 1: a full report is owed
    Shared<UCHAR> FailReportReason;      // FAIL_REPORT_*
    Shared<ULONG> FailReportTime;        // up-time (ms) when the link was lost
    LostLinkRecord ApHistoryRecord;
};
