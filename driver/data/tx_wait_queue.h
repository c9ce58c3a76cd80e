// Driver-built transmit packets (from the driver's own packet and buffer pools, one buffer
// over one tagged allocation each), their release, and the clean-up of every transmit queue.
#pragma once

#include "driver/include/packet_queue.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

constexpr ULONG QX_TAG_TX_WAIT_FRAME = QX_TAG("C3En");

// What differs between the driver's own packets: the tag of their memory, the source mark the
// transmit side frees them by, and the fragment count (0: left to the send classification).
struct DriverPacketForm {
    ULONG Tag;
    UCHAR SourceMark;
    UCHAR Fragments;
};

// A packet from the adapter's pool with one buffer from its buffer pool over `size` bytes of
// fresh memory (returned in `memory`), marked as `form` says; its counts are recomputed at the
// first query. Null with nothing taken when a pool or the memory is exhausted, the failing
// status in `status`.
PNDIS_PACKET QXMPAllocateDriverPacket(QXMPAdapter* pAd, ULONG size, const DriverPacketForm& form, PUCHAR* memory,
                                      NDIS_STATUS* status);

// Wraps up to two byte strings (each written after its u32 length; a null or empty piece is
// left out with its length) into a packet with `sourceMark`, appends it to the class's send
// queue and starts dequeuing. The TID is not used. Success, or the failing allocation's
// status with nothing taken. Passive or dispatch level.
NDIS_STATUS QXMPSendTxWaitQueue(QXMPAdapter* pAd, UCHAR tid, UCHAR accessClass, UCHAR sourceMark, ULONG length1,
                                const UCHAR* piece1, ULONG length2, const UCHAR* piece2);

// Releases a driver-built packet: its buffer, the memory the buffer describes, the descriptor.
void QXMPFreeNdisPacket(QXMPAdapter* pAd, PNDIS_PACKET packet);

// Completes (protocol packets, with failure) or frees (driver-built packets) every packet of
// the queue. The caller holds whatever lock guards the queue.
void ApFlushPacketQueue(QXMPAdapter* pAd, PacketQueue* queue);

// Empties the four send queues (protocol packets completed with failure, others freed), the
// power-save and U-APSD queues of the MAC table, and sets the pending-send count to 0. Never
// completes or frees while a send-queue lock is held.
void QXMPCleanUpTxQueues(QXMPAdapter* pAd);
