// Connect control's vocabulary: its states, the message ids of its requests and of the
// confirms the station machines send it, the status every confirm carries, and the body
// of the SSID request (the direct-link request's body: driver/include/direct_link.h).
//
// The state is the CurrState word of the MACHINE_CNTL record. Besides connect control on
// the MLME thread, other subsystems write it (after queuing a scan or a disassociation of
// their own, or to force it idle), from the command thread and from timer routines: every
// read and write goes through CntlStateOf and SetCntlState, whole 32-bit atomic values.
#pragma once

#include "driver/include/direct_link.h"   // DlsLinkRequest, the body of CNTL_MSG_DLS_REQ
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// ---- States (what connect control waits for) ----
constexpr ULONG CNTL_IDLE = 0;                   // a request
constexpr ULONG CNTL_WAIT_DISASSOC = 1;          // the disassociation confirm, then join or start
constexpr ULONG CNTL_WAIT_JOIN = 2;
constexpr ULONG CNTL_WAIT_REASSOC = 3;
constexpr ULONG CNTL_WAIT_START = 4;
constexpr ULONG CNTL_WAIT_AUTH = 5;              // the first authentication attempt
constexpr ULONG CNTL_WAIT_ASSOC = 6;
constexpr ULONG CNTL_WAIT_AUTH2 = 7;             // a repeated authentication attempt
constexpr ULONG CNTL_WAIT_OID_LIST_SCAN = 8;     // a list scan (or a scan other code queued)
constexpr ULONG CNTL_WAIT_OID_DISASSOC = 9;
constexpr ULONG CNTL_WAIT_SCAN_FOR_CONNECT = 10; // a scan made to find the requested SSID
constexpr ULONG CNTL_STATE_LAST = CNTL_WAIT_SCAN_FOR_CONNECT;

// ---- Message ids of MACHINE_CNTL ----
// Confirms: the body is a little-endian u16 MlmeStatus.
constexpr ULONG CNTL_MSG_ASSOC_CONF = 34;
constexpr ULONG CNTL_MSG_AUTH_CONF = 35;
constexpr ULONG CNTL_MSG_DEAUTH_CONF = 36;
constexpr ULONG CNTL_MSG_DISASSOC_CONF = 37;
constexpr ULONG CNTL_MSG_REASSOC_CONF = 38;
constexpr ULONG CNTL_MSG_JOIN_CONF = 40;
constexpr ULONG CNTL_MSG_SCAN_CONF = 41;
constexpr ULONG CNTL_MSG_START_CONF = 42;
// Requests: the list-scan, SSID, disassociate and BSSID requests carry the codes of
// driver/core/cmd_codes.h (OID_802_11_BSSID_LIST_SCAN, OID_802_11_SSID with a CntlSsidReq,
// OID_802_11_DISASSOCIATE, CNTL_MSG_BSSID_REQ with the 6-byte BSSID).
constexpr ULONG CNTL_MSG_ROAMING_REQ = 52;       // no body: the candidates are in MlmeAux.RoamTab
constexpr ULONG CNTL_MSG_DLS_REQ = 0x0DF10132;   // body: DlsLinkRequest

// ---- MlmeStatus: the u16 of every confirm ----
// The authentication and association machines pass a peer's 802.11 status code through, so
// any value can arrive; these are the driver's own.
constexpr USHORT MLME_STATUS_SUCCESS = 0;
constexpr USHORT MLME_STATUS_UNSPECIFIED_FAILURE = 1;
constexpr USHORT MLME_STATUS_TIMEOUT = 16;
constexpr USHORT MLME_STATUS_INVALID_FORMAT = 81;        // a request failed its sanity check
constexpr USHORT MLME_STATUS_NO_RESOURCE = 82;           // no MLME buffer
constexpr USHORT MLME_STATUS_STATE_MACHINE_REJECT = 83;  // the request met a busy machine

#pragma pack(push, 1)
// Body of the SSID request (44 bytes).
struct CntlSsidReq {
    ULONG SsidLength;            // 0-32; the set handler refuses more
    UCHAR Ssid[32];
    ULONG BssType;               // BSS_TYPE_INFRA or BSS_TYPE_ADHOC, as configured at the request
    UCHAR AdhocScanFirst;        // 1: an ad hoc request scans before it starts a network
    UCHAR Reserved[3];
};
#pragma pack(pop)
static_assert(sizeof(CntlSsidReq) == 44);

// The connect-control state, read and written atomically from any context.
ULONG CntlStateOf(const QXMPAdapter* pAd);
void SetCntlState(QXMPAdapter* pAd, ULONG state);
