// Direct links (DLS and TDLS): the request record connect control receives and the link
// tables it keeps, whose entries begin with that record. The direct-link machines take an
// MlmeDlsReq that points into these tables.
#pragma once

#include "driver/include/qxmp_timer.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG MAX_NUM_OF_DLS_ENTRY = 4;    // entry 0: the link this station asked for; 1-3: peers' requests
constexpr ULONG MAX_NUM_OF_TDLS_ENTRY = 4;

// DlsLinkRequest.Status of an established link.
constexpr UCHAR DLS_STATUS_ESTABLISHED = 2;
constexpr UCHAR TDLS_STATUS_ESTABLISHED = 3;

#pragma pack(push, 1)
// Body of the direct-link request (12 bytes), also the head of each link entry.
struct DlsLinkRequest {
    USHORT TimeOut;              // seconds
    USHORT CountDownTimer;
    UCHAR MacAddr[6];            // the peer
    UCHAR Status;                // DLS_STATUS_ESTABLISHED, TDLS_STATUS_ESTABLISHED, else not (yet)
    UCHAR Valid;                 // 1 set up, 0 tear down
};
#pragma pack(pop)
static_assert(sizeof(DlsLinkRequest) == 12);

struct DlsEntry {
    DlsLinkRequest Link;
};

struct TdlsLinkEntry {
    DlsLinkRequest Link;
    QXMPTimer SetupTimer;        // runs while a set-up waits for the peer
};
