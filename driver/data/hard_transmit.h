// The station's hard transmit: one protocol packet becomes one or more 802.11 data frames,
// each behind its TxInfo and TxWI, in the data ring of an access class. Built as a chain of
// small steps over one TxBuild record (driver/data/tx_build.h).
//
// Caller: the dequeue runner of the access class (any context up to dispatch level, no
// send-queue lock held), after the room test. The routine never blocks; it completes the
// packet (NdisMSendComplete for a protocol packet, QXMPFreeNdisPacket for a driver-built
// one) only when it returns NDIS_STATUS_SUCCESS or NDIS_STATUS_NOT_COPIED.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// NDIS_STATUS_SUCCESS: every fragment written, the packet completed.
// NDIS_STATUS_NOT_COPIED: a second packet was offered and not carried (the first was sent
//   and completed; the second is untouched).
// NDIS_STATUS_RESOURCES: no room in the ring, another writer holds it, or a buffer of a packet
//   cannot be mapped (nothing of this fragment written).
// NDIS_STATUS_ADAPTER_NOT_READY: a key is being installed and the frame is not EAPOL.
// NDIS_STATUS_FAILURE: refused (radar or carrier detection, 802.1X or WAPI port closed, header
//   too short), or the frame's protection failed (it never reaches the ring); nothing
//   completed.
NDIS_STATUS QXUSBHardTransmit(QXMPAdapter* pAd, PNDIS_PACKET first, UCHAR fragmentCount, UCHAR accessClass,
                              PNDIS_PACKET second);

// The access point's twin (access-point-like operation): the same statuses, never
// NDIS_STATUS_ADAPTER_NOT_READY. The packet's reserved area carries the WCID, TID and the
// More Data and EOSP marks the send side set. Refused with NDIS_STATUS_FAILURE besides: a
// WDS link (none is configured), a frame other than EAPOL to a station whose 802.1X port is
// closed, a WPA frame with no key to protect it, and a unicast frame whose WCID no longer
// holds the destination as an associated station (it left while the frame waited).
NDIS_STATUS APHardTransmit(QXMPAdapter* pAd, PNDIS_PACKET first, UCHAR fragmentCount, UCHAR accessClass,
                           PNDIS_PACKET second);
