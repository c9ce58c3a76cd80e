// Checks of received TDLS set-up and teardown frames, run by the TDLS machine before it acts.
// TDLS frames arrive as data frames: Addr3 at 16, an 8-byte LLC/SNAP header, payload type,
// category and action (24-34, not examined here), then the action's fields from 35. Each
// checker keeps no state, never writes the frame and reads nothing past `frameLength`; it
// copies what the action needs into the caller's record (fields written before a FALSE
// result keep what was written).
//
// Callers: the TDLS machine's actions (MLME thread). No lock.
#pragma once

#include "driver/include/bss_entry.h"
#include "driver/include/edca_parm.h"
#include "driver/include/ht_elements.h"
#include "driver/include/ieee80211.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

constexpr ULONG TDLS_RSN_IE_MAX = 63;          // id, length and a body of at most 61 bytes
constexpr ULONG TDLS_FTIE_LEN = 84;            // id, length and the 82-byte body
constexpr ULONG TDLS_TIMEOUT_IE_LEN = 7;       // id, length and the 5-byte body
constexpr ULONG TDLS_EXT_CAP_LEN = 8;
constexpr USHORT TDLS_CONFIRM_STATUS_UNSET = 37;   // the confirm's status until its field is read

struct TdlsFrameFields {
    UCHAR DialogToken;
    UCHAR Addr3[MAC_ADDR_LEN];
    UCHAR PeerAddr[MAC_ADDR_LEN];  // set-up: the initiator (request, confirm) or responder (response);
                                   // teardown: the other end of the link
    UCHAR IAmInitiator;            // teardown: this station initiated the link
    USHORT Capability;
    USHORT Status;
    USHORT Reason;
    UCHAR SupRate[BSS_RATE_LEN];
    UCHAR SupRateLen;
    UCHAR ExtRate[BSS_RATE_LEN];
    UCHAR ExtRateLen;
    HtCapabilityIe HtCapability;
    UCHAR HtCapabilityLen;
    UCHAR QosCapability;
    UCHAR QosCapabilityPresent;
    UCHAR RsnIe[TDLS_RSN_IE_MAX];  // whole elements, id and length included
    UCHAR RsnIeLen;
    UCHAR Ftie[TDLS_FTIE_LEN];
    UCHAR FtieLen;
    UCHAR TimeoutIe[TDLS_TIMEOUT_IE_LEN];
    UCHAR TimeoutIeLen;
    UCHAR ExtCap[TDLS_EXT_CAP_LEN];
    EdcaParm Edca;                 // confirm: the WMM parameters (Valid 0 when absent)
};

// Set-up request for this station from a peer of the current BSS: dialog token, Addr3, the
// initiator, capability and the elements. FALSE when a field is missing, the link identifier
// names another BSS or responder, or the supported rates exceed 12.
BOOLEAN PeerTdlsSetupReqSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, TdlsFrameFields* out);

// Set-up response to this station's request: status, dialog token; with status 0 also Addr3,
// the responder, capability and the elements.
BOOLEAN PeerTdlsSetupRspSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, TdlsFrameFields* out);

// Set-up confirm: status, dialog token, the initiator; with status 0 the RSN, fast-BSS-
// transition and time-out elements and the WMM parameters.
BOOLEAN PeerTdlsSetupConfSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, TdlsFrameFields* out);

// Teardown of a link of the current BSS this station is an end of: reason, the peer, which
// end this station is; under WPA2 the fast-BSS-transition element must follow.
BOOLEAN PeerTdlsTearDownSanity(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLength, TdlsFrameFields* out);
