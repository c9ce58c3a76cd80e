// The send entry of protocol packets: refusal, classification into the four send queues, and
// the start of dequeuing. Callers: NDIS (the send handler, deserialised: any processor, IRQL
// up to dispatch) and the producers of driver-built data frames (QXMPSendPacket).
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// NDIS send-packets handler: refuses the batch in monitor mode, otherwise hands it to the
// role's send. Every packet it does not queue is completed before it returns.
void QXMPSendPackets(NDIS_HANDLE miniportAdapterContext, PPNDIS_PACKET packetArray, UINT numberOfPackets);

// The station's send of a batch: queues each packet by its class while a link is up,
// completes the others, then starts dequeuing and kicks bulk-out.
void StaSendPackets(QXMPAdapter* pAd, PPNDIS_PACKET packetArray, UINT numberOfPackets);

// Classifies `packet` and queues it on its class's send queue (at the head when `atHead` is 1
// on an infrastructure link). Success when queued; NDIS_STATUS_RESOURCES when the
// admitted-stream throttle dropped it; NDIS_STATUS_FAILURE when refused. Neither completes
// nor dequeues. Takes one send-queue lock around the list operation.
NDIS_STATUS QXMPSendPacket(QXMPAdapter* pAd, PNDIS_PACKET packet, UCHAR firstOfBatch, UCHAR atHead);

// Completes a protocol packet to NDIS with `status` and counts it; frees any other packet.
void QXMPFinishTxPacket(QXMPAdapter* pAd, PNDIS_PACKET packet, NDIS_STATUS status);
