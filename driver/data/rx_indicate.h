// The receive path's indications to the protocol stack: one 802.3 packet, or the subframes of
// an A-MSDU body. Callers: the data-frame steps and the block-ack reordering, at dispatch
// level in the bulk-in completion context or the tick's timer callback. No lock is taken.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Indicates one received 802.3 packet: writes the 14-byte header just before `data` (the
// receive buffer has room there), points CurrentRxPacket at the data, indicates the header
// with the whole packet as lookahead, then the receive-complete, and counts the packet in
// IndicatedFrameCount. A packet longer than ETH_MAX_PAYLOAD is dropped silently.
void QXMPIndicateRxPacket(QXMPAdapter* pAd, const UCHAR* ethHeader, PUCHAR data, ULONG length);

// Splits an A-MSDU body of `length` bytes into its subframes and indicates each as an 802.3
// packet (a subframe with the RFC 1042 header loses it; the header of another subframe is the
// first 14 bytes of its data). Stops at a subframe that does not fit what remains; a subframe
// too short to hold a packet is passed over. CurrentRxPacket is left as it is.
void QXMPIndicateAmsdu(QXMPAdapter* pAd, PUCHAR body, ULONG length);

// Hands each subframe of an A-MSDU body to `sink`: its 14-byte subframe header (destination,
// source, length), its data and the length n (never 0, always within the body). Stops at a
// subframe that does not fit what remains.
using RxAmsduSink = void (*)(QXMPAdapter* pAd, void* context, const UCHAR* subframeHeader, PUCHAR data, ULONG n);
void QXMPWalkAmsdu(QXMPAdapter* pAd, PUCHAR body, ULONG length, RxAmsduSink sink, void* context);
