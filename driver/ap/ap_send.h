// The soft access point's send classification: each 802.3 packet from the protocol above (or
// relayed, or built by the authenticator) gets its WCID, user priority, access class, fragment
// count and rate index in its reserved area and goes to an access-class send queue, the held
// group queue while some station dozes, a dozing station's power-save queue, or its U-APSD
// queue. Runs in the caller's context, up to dispatch level.
#pragma once

#include "driver/include/ap_tx_reserved.h"
#include "driver/include/packet_queue.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct MacTableEntry;

// The batch of the send handler: every packet is either completed with failure at once (not
// ready, stopped, resetting, radio off, carrier detected, unmappable, a unicast destination
// not associated) or marked pending and handed to APSendPacket; then one dequeue pass and a
// bulk-out kick.
void APSendPackets(QXMPAdapter* pAd, PPNDIS_PACKET packetArray, UINT numberOfPackets);

// The destination's entry (null for a group address or an unknown one) with its state, AID,
// power-save mode and the rate index to send at (the group rate for group destinations,
// unknown ones and stations whose key handshake has not ended).
MacTableEntry* ApFindDestEntry(QXMPAdapter* pAd, const UCHAR* destination, ULONG* sst, USHORT* aid, UCHAR* psMode,
                               UCHAR* rateIndex);

// Classifies and queues one packet whose WCID and source mark the caller set.
// NDIS_STATUS_SUCCESS when queued; NDIS_STATUS_FAILURE when refused, the packet then already
// completed with failure (protocol packets) or freed (driver-built ones).
NDIS_STATUS APSendPacket(QXMPAdapter* pAd, PNDIS_PACKET packet);

// A driver-built packet (freed by the send path after transmission) holding header and payload
// in one buffer of memory tagged `tag`, addressed to WCID `wcid`; null when the pools or
// memory are exhausted (whatever was taken is given back).
PNDIS_PACKET ApBuildDriverPacket(QXMPAdapter* pAd, const UCHAR* header, ULONG headerLength, const UCHAR* payload,
                                 ULONG payloadLength, UCHAR wcid, ULONG tag);
