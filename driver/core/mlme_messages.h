// Message ids of the state machines (MlmeQueueElem.MsgType), per machine. Each id indexes
// the column (id - Base) of its machine's action table.
#pragma once

#include "platform/kernel/nt_types.h"

// MACHINE_ASSOC
constexpr ULONG ASSOC_MSG_MLME_ASSOC_REQ = 0;      // MlmeAssocReq
constexpr ULONG ASSOC_MSG_MLME_REASSOC_REQ = 1;    // MlmeAssocReq
constexpr ULONG ASSOC_MSG_MLME_DISASSOC_REQ = 2;   // MlmeDisassocReq
constexpr ULONG ASSOC_MSG_PEER_DISASSOC = 3;
constexpr ULONG ASSOC_MSG_PEER_ASSOC_REQ = 4;
constexpr ULONG ASSOC_MSG_PEER_ASSOC_RSP = 5;
constexpr ULONG ASSOC_MSG_PEER_REASSOC_REQ = 6;
constexpr ULONG ASSOC_MSG_PEER_REASSOC_RSP = 7;
constexpr ULONG ASSOC_MSG_DISASSOC_TIMEOUT = 8;
constexpr ULONG ASSOC_MSG_ASSOC_TIMEOUT = 9;
constexpr ULONG ASSOC_MSG_REASSOC_TIMEOUT = 10;

// MACHINE_AUTH and MACHINE_AUTH_RSP
constexpr ULONG AUTH_MSG_MLME_AUTH_REQ = 0;        // MlmeAuthReq
constexpr ULONG AUTH_MSG_PEER_AUTH_EVEN = 1;
constexpr ULONG AUTH_MSG_TIMEOUT = 2;             // posted by AuthTimeout
constexpr ULONG AUTH_RSP_MSG_PEER_AUTH_ODD = 1;
constexpr ULONG AUTH_RSP_MSG_PEER_DEAUTH = 2;
constexpr ULONG AUTH_MSG_MLME_DEAUTH_REQ = 36;

// MACHINE_SYNC
constexpr ULONG SYNC_MSG_MLME_SCAN_REQ = 0;      // MlmeScanReq
constexpr ULONG SYNC_MSG_MLME_JOIN_REQ = 1;      // MlmeJoinReq
constexpr ULONG SYNC_MSG_MLME_START_REQ = 2;     // MlmeStartReq
constexpr ULONG SYNC_MSG_PEER_BEACON = 3;
constexpr ULONG SYNC_MSG_PEER_PROBE_RSP = 4;
constexpr ULONG SYNC_MSG_PEER_ATIM = 5;
constexpr ULONG SYNC_MSG_SCAN_TIMEOUT = 6;
constexpr ULONG SYNC_MSG_BEACON_TIMEOUT = 7;
constexpr ULONG SYNC_MSG_PEER_PROBE_REQ = 9;
constexpr ULONG SYNC_MSG_SCAN_RESUME = 10;

// MACHINE_WMM_TSPEC
constexpr ULONG WMM_TSPEC_MSG_MLME_REQ = 1;
// Two-byte operations of WMM_TSPEC_MSG_MLME_REQ posted when a SIP voice call starts or ends.
constexpr USHORT TSPEC_OP_CALL_START = 240;
constexpr USHORT TSPEC_OP_CALL_END = 242;
constexpr ULONG WMM_TSPEC_MSG_PEER_RSP = 2;

// MACHINE_CCX
constexpr ULONG CCX_MSG_IAPP_FRAME = 0;
constexpr ULONG CCX_MSG_MEASURE_DONE = 2;          // builds the pending measurement report
constexpr ULONG CCX_MSG_SEND_FRAME = 3;            // an IAPP frame of a configuration utility

// MACHINE_DLS (requests take an MlmeDlsReq)
constexpr ULONG DLS_MSG_MLME_REQ = 0;
constexpr ULONG DLS_MSG_MLME_TEARDOWN = 3;
constexpr ULONG DLS_MSG_PEER_REQ = 1;
constexpr ULONG DLS_MSG_PEER_RSP = 2;
constexpr ULONG DLS_MSG_PEER_TEARDOWN = 4;

// MACHINE_ACTION: a received action frame's message is its category without the top bit.
constexpr ULONG ACTION_MSG_SPECTRUM = 0;
constexpr ULONG ACTION_MSG_BLOCK_ACK = 3;
constexpr ULONG ACTION_MSG_PUBLIC = 4;
constexpr ULONG ACTION_MSG_HT = 7;
constexpr ULONG ACTION_MSG_MLME_ADDBA_REQ = 8;   // BaAddbaRequest
constexpr ULONG ACTION_MSG_MLME_DELBA_REQ = 9;   // BaDelbaRequest
constexpr ULONG ACTION_MSG_MLME_NOP = 13;
constexpr ULONG ACTION_MSG_VHT = 21;
constexpr ULONG ACTION_MSG_LAST_CATEGORY = 21;   // categories above go to ACTION_MSG_MLME_NOP
constexpr ULONG ACTION_MSG_MLME_VHT_OPMODE_NOTIFY = 22;

// MACHINE_WSC (its table starts at WSC_MSG_BASE)
constexpr ULONG WSC_MSG_BASE = 34;
constexpr ULONG WSC_MSG_EAP_REQ = 34;            // EAPOL-Start or EAP-Request
constexpr ULONG WSC_MSG_EAP_RSP = 35;
constexpr ULONG WSC_MSG_EAP_FAIL = 36;

// MACHINE_WAPI_AE and MACHINE_WAPI_ASUE
constexpr ULONG WAPI_AE_MSG_START_UNICAST = 0;   // a 6-byte peer address, or a received frame
constexpr ULONG WAPI_AE_MSG_START_MULTICAST = 1; // a 6-byte peer address
constexpr ULONG WAPI_AE_MSG_WAI_FRAME = 3;
constexpr ULONG WAPI_ASUE_MSG_WAI_FRAME = 1;

// MACHINE_TDLS (requests take an MlmeDlsReq)
constexpr ULONG TDLS_MSG_MLME_SETUP_REQ = 0;
constexpr ULONG TDLS_MSG_MLME_TEARDOWN_REQ = 2;
constexpr ULONG TDLS_MSG_PEER_ACTION = 1;

// MACHINE_P2P: the Wi-Fi Direct action frame's subtype.
constexpr ULONG P2P_MSG_PEER_NOA = 0;
constexpr ULONG P2P_MSG_PEER_PRESENCE_REQ = 1;
constexpr ULONG P2P_MSG_PEER_PRESENCE_RSP = 2;
constexpr ULONG P2P_MSG_PEER_GO_DISCOVERABILITY_REQ = 3;

// MACHINE_PMF
constexpr ULONG PMF_MSG_SA_QUERY_START = 0;
constexpr ULONG PMF_MSG_PEER_SA_QUERY_REQ = 1;
constexpr ULONG PMF_MSG_PEER_SA_QUERY_RSP = 2;
constexpr ULONG PMF_MSG_SA_QUERY_RESTART_TIMER = 3;
