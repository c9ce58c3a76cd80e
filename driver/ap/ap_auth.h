// The soft access point's authentication machines: MACHINE_AP_AUTH takes the driver's own
// deauthentication requests, MACHINE_AP_AUTH_RSP received Authentication (open system and
// shared key) and Deauthentication frames; and the senders around them, with the answers to
// data frames from stations that are not authenticated or not associated.
//
// The actions run in the MLME thread; the class-2/3 answers in the receive path (dispatch
// level). Every frame is built in an MLME buffer and handed to MiniportMMRequest; without a
// free buffer it is not sent while the table changes made before it stand.
#pragma once

#include "driver/core/state_machine.h"
#include "platform/kernel/nt_types.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// MACHINE_AP_AUTH.
constexpr ULONG AP_AUTH_MSG_MLME_DEAUTH_REQ = 0;
// MACHINE_AP_AUTH_RSP.
constexpr ULONG AP_AUTH_RSP_MSG_PEER_AUTH = 1;
constexpr ULONG AP_AUTH_RSP_MSG_PEER_DEAUTH = 2;

constexpr USHORT AUTH_ALGORITHM_OPEN = 0;
constexpr USHORT AUTH_ALGORITHM_SHARED_KEY = 1;

// The body of a deauthentication or disassociation request: the station and the reason.
#pragma pack(push, 1)
struct ApStationRequest {
    UCHAR Addr[6];
    USHORT Reason;
};
#pragma pack(pop)
static_assert(sizeof(ApStationRequest) == 8);

void APAuthStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
// Also seeds the jitter shift register from the platform generator.
void APAuthRspStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);

void APMlmeDeauthReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void APPeerAuthReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void APPeerDeauthReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem);

// Sends an Authentication (algorithm, sequence, status) to the transmitter of `header`.
void APSendAuthRsp(QXMPAdapter* pAd, const UCHAR* header, USHORT algorithm, USHORT sequence, USHORT status);
// Sends a Deauthentication with the request's reason to its address; the table is not touched.
void APSendDeauthFrame(QXMPAdapter* pAd, const ApStationRequest* request);
// A data frame from a station that is not authenticated (Deauthentication, reason 6) or
// authenticated but not associated (Disassociation, reason 7): the station's entry, if any,
// is deleted and the frame sent. Any IRQL up to dispatch level. Result not used.
NDIS_STATUS APClass2ErrorAction(QXMPAdapter* pAd, const UCHAR* address);
NDIS_STATUS APClass3ErrorAction(QXMPAdapter* pAd, const UCHAR* address);

// Writes the header of a management frame of the access point to `station`: Addr2 the own
// address, Addr3 the BSSID.
void ApMgmtHeader(QXMPAdapter* pAd, PUCHAR frame, UCHAR subtype, const UCHAR* station);
// Sends a Deauthentication or Disassociation (`subtype`) with `reason` to `address`; FALSE
// when no MLME buffer was free.
BOOLEAN ApSendReasonFrame(QXMPAdapter* pAd, UCHAR subtype, const UCHAR* address, USHORT reason);
