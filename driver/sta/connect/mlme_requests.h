// The request records that travel as the bodies of MLME queue elements to the station
// machines, and the routines that fill them. Records are packed little-endian layouts; the
// *_LEN constants are the lengths given to MlmeEnqueue.
//
// The fill routines only copy: no validation, no queuing. Callers queue the record with its
// length and set the MLME event when they are not on the MLME thread.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// The client extensions' diagnostic network: joining it enters the diagnostic channel mode,
// and only that mode may join it.
constexpr UCHAR DIAGNOSTIC_CHANNEL_SSID[] = {'D', 'i', 'a', 'g', 'n', 'o', 's', 't', 'i',
                                             'c', ' ', 'C', 'h', 'a', 'n', 'n', 'e', 'l'};

#pragma pack(push, 1)
// ASSOC_MSG_MLME_ASSOC_REQ and ASSOC_MSG_MLME_REASSOC_REQ.
struct MlmeAssocReq {
    UCHAR Addr[6];               // the access point
    USHORT CapabilityInfo;       // the given capability AND ASSOC_REQ_CAPABILITY_MASK
    USHORT ListenInterval;       // beacon intervals
    UCHAR Reserved[2];
    ULONG Timeout;               // ms
};
// AUTH_MSG_MLME_AUTH_REQ.
struct MlmeAuthReq {
    UCHAR Addr[6];               // the access point
    USHORT Alg;                  // AUTH_ALG_*
    ULONG Timeout;               // ms
};
// SYNC_MSG_MLME_SCAN_REQ, always queued whole.
struct MlmeScanReq {
    UCHAR Bssid[6];              // not set by the fill routine; nothing reads it
    UCHAR BssType;               // BSS_TYPE_ADHOC, BSS_TYPE_INFRA or BSS_TYPE_ANY
    UCHAR ScanType;              // SCAN_* (driver/sta/scan/scan_state.h)
    UCHAR SsidLen;               // 0-32; 0 = any SSID
    UCHAR Ssid[32];
};
// SYNC_MSG_MLME_START_REQ: the SSID of the ad hoc network to start.
struct MlmeStartReq {
    UCHAR Ssid[32];
    UCHAR SsidLen;               // at most 32
};
// ASSOC_MSG_MLME_DISASSOC_REQ, the station's and the soft access point's deauthentication
// and disassociation requests.
struct MlmeDisassocReq {
    UCHAR Addr[6];               // the peer
    USHORT Reason;               // 802.11 reason code
};
// SYNC_MSG_MLME_JOIN_REQ: the index of the candidate in MlmeAux.SsidBssTab.
struct MlmeJoinReq {
    ULONG BssIdx;
};
// The direct-link requests of MACHINE_DLS (queued with 10 bytes) and MACHINE_TDLS (16 bytes,
// the last 6 not set): a pointer into the adapter's own link tables, then the reason.
struct MlmeDlsReq {
    PVOID Link;                  // the DlsEntry or TdlsLinkEntry concerned
    USHORT Reason;               // 802.11 reason code; 1 for a set-up
    UCHAR Reserved[6];
};
#pragma pack(pop)

constexpr ULONG MLME_ASSOC_REQ_LEN = 16;
constexpr ULONG MLME_AUTH_REQ_LEN = 12;
constexpr ULONG MLME_SCAN_REQ_LEN = 41;
constexpr ULONG MLME_START_REQ_LEN = 33;
constexpr ULONG MLME_DISASSOC_REQ_LEN = 8;
constexpr ULONG MLME_JOIN_REQ_LEN = 4;
constexpr ULONG MLME_DLS_REQ_LEN = 10;
constexpr ULONG MLME_TDLS_REQ_LEN = 16;
static_assert(sizeof(MlmeAssocReq) == MLME_ASSOC_REQ_LEN);
static_assert(sizeof(MlmeAuthReq) == MLME_AUTH_REQ_LEN);
static_assert(sizeof(MlmeScanReq) == MLME_SCAN_REQ_LEN);
static_assert(sizeof(MlmeStartReq) == MLME_START_REQ_LEN);
static_assert(sizeof(MlmeDisassocReq) == MLME_DISASSOC_REQ_LEN);
static_assert(sizeof(MlmeJoinReq) == MLME_JOIN_REQ_LEN);
static_assert(sizeof(MlmeDlsReq) == MLME_TDLS_REQ_LEN);

// Capability bits an association request keeps: ESS, IBSS, privacy, short preamble,
// spectrum management, short slot time.
constexpr USHORT ASSOC_REQ_CAPABILITY_MASK = 0x0533;
// Authentication algorithms of MlmeAuthReq.Alg.
constexpr USHORT AUTH_ALG_OPEN = 0;
constexpr USHORT AUTH_ALG_SHARED = 1;
constexpr USHORT AUTH_ALG_NETWORK_EAP = 0x80;
// Authentication time-outs (ms): the E1F6 class answers slower.
constexpr ULONG AUTH_TIMEOUT_E1F6_CLASS_MS = 800;
constexpr ULONG AUTH_TIMEOUT_MS = 500;

void AssocParmFill(QXMPAdapter* pAd, MlmeAssocReq* request, const UCHAR* address, USHORT capability,
                   ULONG timeoutMs, USHORT listenInterval);
// The time-out follows the chip: AUTH_TIMEOUT_E1F6_CLASS_MS or AUTH_TIMEOUT_MS.
void AuthParmFill(QXMPAdapter* pAd, MlmeAuthReq* request, const UCHAR* address, USHORT algorithm);
// Copies ssidLen bytes (the caller passes at most 32) and the two type bytes.
void ScanParmFill(QXMPAdapter* pAd, MlmeScanReq* request, const UCHAR* ssid, UCHAR ssidLen, UCHAR bssType,
                  UCHAR scanType);
// A length above 32 is cut to 32.
void StartParmFill(QXMPAdapter* pAd, MlmeStartReq* request, const UCHAR* ssid, UCHAR ssidLen);
void DisassocParmFill(QXMPAdapter* pAd, MlmeDisassocReq* request, const UCHAR* address, USHORT reason);
void JoinParmFill(QXMPAdapter* pAd, MlmeJoinReq* request, ULONG bssIdx);
void DlsParmFill(QXMPAdapter* pAd, MlmeDlsReq* request, PVOID link, USHORT reason);
