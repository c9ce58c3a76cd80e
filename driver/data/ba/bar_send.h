// The Block Ack Request sender: the dequeue runner of an access class hands it a driver-built
// packet (source mark PKT_SRC_BAR) that the block-ack upkeep queued, and it writes the BAR
// into the class's data ring like a data frame without QoS Control, behind the frames queued
// before it. The scheduler refreshes the BAR's starting sequence number when it sends the
// record (QXUSBBulkOutFrameFixup), so the BAR carries the sequence state of that moment.
//
// The packet's first buffer holds the body the upkeep builds: u32 L1, the L1-byte BAR frame,
// u32 L2, then the peer's WCID byte at offset 8 + L1.
//
// Caller: the dequeue runner of the class (one at a time per class), passive or dispatch
// level, no send-queue lock held. Follows the ring writer protocol of driver/data/tx_ring.h.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// NDIS_STATUS_SUCCESS: the record is in the ring and the packet released (completed or
//   freed); the caller must not touch it again.
// NDIS_STATUS_RESOURCES: no room in the ring (the class is marked pending) or another writer
//   is composing; nothing consumed, the ring unchanged.
// NDIS_STATUS_FAILURE: the first buffer cannot be read, is empty, or does not hold the body
//   it announces (frame, WCID) or names a WCID outside the MAC table; nothing consumed.
NDIS_STATUS QXMPSendBAR(QXMPAdapter* pAd, PNDIS_PACKET packet, UCHAR accessClass);
