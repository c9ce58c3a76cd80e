// The data bulk-out ring of each access class: its geometry rules, the room test the dequeue
// runners consult, and the writer protocol every data-frame writer follows.
//
// A writer of ring `ring` (any context up to dispatch level, no queue lock held):
//   1. TxRingReserve: under the ring lock, room and busy tests; takes the 8-byte gap when
//      the batch is empty; marks the ring busy. Composing position in slot->Record.
//   2. Composes TxInfo (zeroed), TxWI (zeroed) and the frame at slot->Record, no lock held.
//   3. TxRingCommit(record length before padding): retakes the lock, takes the gap or moves
//      the frame 8 bytes forward when the scheduler took every earlier frame meanwhile;
//      slot->Record is the frame's final address. The descriptors are written now.
//   4. TxRingClose: pads, sets the TxInfo length and ring marks, advances the write
//      position over the segment rule, clears busy, marks the class pending, unlocks.
//
// Positions (WritePosition W, BulkOutStart R, NextBulkOutPosition C) change only under
// Locks.RingLock[ring]; the scheduler (driver/usb/bulk_out.h) reads what the writer leaves.
#pragma once

#include "driver/include/usb_transfer.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

constexpr UCHAR TX_RESOURCE_DATA = 10;
constexpr UCHAR TX_RESOURCE_MGMT = 12;

constexpr ULONG DATA_RING_CLOSING_ZONE = 4096;     // the last bytes of each segment
constexpr ULONG DATA_RING_MAX_RECORD = 4080;       // gap, record and trailing zeros fit a zone
constexpr ULONG DATA_RING_ROOM_MARGIN = 61440;     // kept free by the room test (two segments)
constexpr ULONG DATA_RING_WRITER_MARGIN = 32768;   // a writer keeps this far behind the scheduler
constexpr ULONG DATA_RING_NO_ZONE = 16;            // zone value outside every closing zone

// The room test: 0 when the data ring of the access class has room (kind TX_RESOURCE_DATA;
// count unused) or `count` consecutive management contexts are free (kind TX_RESOURCE_MGMT;
// class unused, no lock), else STATUS_UNSUCCESSFUL. The data kind takes the ring lock (it
// nests inside the class's send-queue lock) and, when it grants room behind the scheduler,
// marks the class pending. Dispatch level or below.
NTSTATUS QXUSBCheckFreeTxResource(QXMPAdapter* pAd, UCHAR kind, UCHAR accessClass, ULONG count);

// Closing zone of a ring position: k (1-15) inside the last 4,096 bytes of segment k
// (bounds exclusive, the ring's last zone from 456,705 on), else 16.
ULONG QXUSBGetBulkSegmentZone(ULONG position);

struct TxRingSlot {
    UCHAR Ring;
    BOOLEAN GapTaken;
    BOOLEAN Held;           // the ring stays the writer's until the packet's last record
    PUCHAR Record;          // TxInfo of the frame being composed
};

// NDIS_STATUS_SUCCESS with the ring marked busy, or NDIS_STATUS_RESOURCES (no room: the
// class is marked pending so that the scheduler keeps draining; or another writer is busy).
NDIS_STATUS TxRingReserve(QXMPAdapter* pAd, UCHAR ring, TxRingSlot* slot);
// The first record of a packet of `records` records (its fragments): room for all of them is
// tested before the first is written, so that a full ring never leaves part of a packet
// behind to be sent again with the whole. The ring then stays the writer's (busy) from record
// to record: TxRingClose with burst keeps it, TxRingReserveNext takes the next record, and
// the last record's close (or an abort) gives it up. Same results as TxRingReserve.
NDIS_STATUS TxRingReservePacket(QXMPAdapter* pAd, UCHAR ring, ULONG records, TxRingSlot* slot);
// The next record of a packet whose ring the slot holds. NDIS_STATUS_RESOURCES only if the
// room tested up front is gone (the ring is then given up).
NDIS_STATUS TxRingReserveNext(QXMPAdapter* pAd, TxRingSlot* slot);
// Returns with the ring lock held. recordLength = TxInfo + TxWI + MPDU + header pad, at
// most DATA_RING_MAX_RECORD.
void TxRingCommit(QXMPAdapter* pAd, TxRingSlot* slot, ULONG recordLength);
// Caller holds the ring lock (from TxRingCommit); releases it. A held slot keeps the ring busy
// while burst (more records of the packet) is set.
void TxRingClose(QXMPAdapter* pAd, TxRingSlot* slot, ULONG recordLength, BOOLEAN burst, BOOLEAN nonQos);
// Gives a reserved slot up instead of committing it (the frame could not be finished): the gap
// taken by reserve is handed back and the ring is no longer busy. Nothing reaches the
// scheduler and the write position does not move. Takes the ring lock.
void TxRingAbort(QXMPAdapter* pAd, TxRingSlot* slot);
