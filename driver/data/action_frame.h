// Headers shared by every action-frame and Block Ack Request builder, the action categories,
// and the request a block-ack set-up posts to the action machine (ACTION_MSG_MLME_ADDBA_REQ).
// Callers: the MLME thread, the command thread and the once-a-second work, at passive or
// dispatch level; no lock is taken.
#pragma once

#include "driver/include/ieee80211.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Action categories the driver builds or dispatches.
constexpr UCHAR ACTION_CATEGORY_SPECTRUM = 0;
constexpr UCHAR ACTION_CATEGORY_BLOCK_ACK = 3;
constexpr UCHAR ACTION_CATEGORY_PUBLIC = 4;
constexpr UCHAR ACTION_CATEGORY_HT = 7;
constexpr UCHAR ACTION_CATEGORY_VHT = 21;

// Positions in a received action frame, counted from its three-address header.
constexpr ULONG ACTION_FRAME_CODE = HDR_LEN_3ADDR + BODY_ACTION_CODE;
constexpr ULONG ACTION_FRAME_FIELDS = HDR_LEN_3ADDR + BODY_ACTION_FIELDS;

// The request of ACTION_MSG_MLME_ADDBA_REQ.
#pragma pack(push, 1)
struct BaAddbaRequest {
    UCHAR Wcid;
    UCHAR Addr[6];             // the peer
    UCHAR BaBufSize;           // window to offer
    USHORT TimeOutValue;       // block-ack timeout value
    UCHAR Tid;
    UCHAR Token;               // dialog token
};
#pragma pack(pop)
static_assert(sizeof(BaAddbaRequest) == 12);

// Writes the 24-byte header of an action frame: type management, subtype action, duration 0,
// Addr1 = `destination`, Addr2 = the adapter's current address, Addr3 = `bssid`, sequence 0.
void ActHeaderInit(QXMPAdapter* pAd, PUCHAR header, const UCHAR* destination, const UCHAR* bssid);

// Writes a 20-byte Block Ack Request to `receiver`: frame control, duration (a 20-byte frame
// at 1 Mb/s plus 16 us), RA, TA = the adapter's current address, BAR Control with only the
// compressed-bitmap bit. The caller sets the TID, the ack policy and the starting sequence.
void BarHeaderInit(QXMPAdapter* pAd, PUCHAR frame, const UCHAR* receiver);
