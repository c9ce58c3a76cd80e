// The relay between the stations of the soft access point's BSS: a received frame, already an
// 802.3 header and payload, goes back out through the send path when it is for another
// associated station or for a group. Receive path, dispatch level; the send-side locks are
// taken inside APSendPacket and the dequeue, not here.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// TRUE when the destination is an associated station (relayed, unless ApIsolateStations is
// set): the caller must not indicate the frame. FALSE for the own address, any group address
// (relayed to the BSS unless isolated, and indicated by the caller) and any other unicast
// address. A relay that finds no packet, buffer or memory is lost (counted in
// Ap.Rx.Data.RelayFailed) and the result stands.
BOOLEAN ApForwardIntraBss(QXMPAdapter* pAd, const UCHAR* header, ULONG headerLength, const UCHAR* payload,
                          ULONG payloadLength);
