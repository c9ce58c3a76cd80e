// Checks of the internal direct-link request and of received DLS action frames, run by the
// DLS and TDLS machines before they act. They keep no state, never write the frame, read
// nothing past `frameLength`, and copy what the action needs into the caller's record.
// Frames start with their 24-byte management header; category and action are at 24 and 25.
//
// Callers: the DLS and TDLS machines' actions (MLME thread). No lock.
#pragma once

#include "driver/include/ht_elements.h"
#include "driver/include/ieee80211.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// What the DLS frame checkers copy out. Fields a frame does not carry stay zero.
struct DlsFrameFields {
    UCHAR Da[MAC_ADDR_LEN];
    UCHAR Sa[MAC_ADDR_LEN];
    USHORT Capability;
    USHORT Timeout;              // request
    USHORT Status;               // response
    USHORT Reason;               // teardown
    HtCapabilityIe HtCapability; // the first HtCapabilityLen bytes are the peer's
    ULONG HtCapabilityLen;       // 0: the frame carries no usable HT capability
};

// The internal request (driver/sta/connect/mlme_requests.h MlmeDlsReq): copies the link-record
// pointer and the u16 at byte 8. FALSE when the request is shorter than those.
BOOLEAN DlsReqSanity(QXMPAdapter* pAd, const void* msg, ULONG msgLength, PVOID* link, USHORT* reason);

// DLS request: DA, SA, capability, time-out, then the HT capability after the rate
// elements. FALSE only when the frame is shorter than its fixed fields.
BOOLEAN PeerDlsReqSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, DlsFrameFields* out);

// DLS response: status, DA, SA, capability, then the HT capability as for the request.
BOOLEAN PeerDlsRspSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, DlsFrameFields* out);

// DLS teardown: DA, SA and reason.
BOOLEAN PeerDlsTearDownSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, DlsFrameFields* out);
