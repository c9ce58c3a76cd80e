// The management hard transmit: one management-ring slot becomes one complete transfer in a
// management bulk-out context (TxInfo, TxWI, the frame, zero padding, four zero bytes), ready
// for the bulk-out scheduler.
//
// Callers: the management-ring drain (mgmt_ring.h) and the hold-queue drain (noa_drain.h),
// each after a room test found the next context free; neither holds the ring lock. The
// hold-queue drain holds MgmtHoldQueueLock around the call and marks the slot FromHoldQueue:
// such a slot is never held again, so the lock is not taken a second time.
//
// The two drains may overlap: MgmtContextCleanupLock, which also keeps the clean-up of the
// management contexts out, is held from the test of the context at the fill index
// (MgmtFillIndex) to its claim, so a frame is changed only once its context is sure and two
// frames never share a context; a drain that finds the context taken gets the frame back
// untouched. The ready count (MgmtPendingCount) only changes with interlocked adds.
// TxSequence advances through QXMPNextTxSequence (one atomic step). Lock order: the hold
// queue's lock, then MgmtContextCleanupLock.
//
// The slot, its frame and the MLME buffer stay with the caller in every outcome; the frame is
// changed in place (frame control, duration, sequence, encryption).
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct MgmtTxRingSlot;

// The frame was held for a Wi-Fi Direct absence: the slot is on the hold queue, which owns it
// and its buffer from then on. Private to the transmit path, never reported outside it.
constexpr NDIS_STATUS NDIS_STATUS_MGMT_HELD = 0x40010103L;
// The next context was taken (by the other drain, after the caller's room test): the frame is
// untouched and goes back where it came from, to be sent first. Private to the transmit path.
constexpr NDIS_STATUS NDIS_STATUS_MGMT_NO_CONTEXT = 0x40010104L;


// Builds the transfer of the slot's frame. Returns
//   NDIS_STATUS_SUCCESS: the transfer is ready in a management context;
//   NDIS_STATUS_MGMT_HELD: held during a Wi-Fi Direct absence (the caller lets go of the slot);
//   NDIS_STATUS_PENDING: dropped, not sent (radar or carrier detection, TKIP failure);
//   NDIS_STATUS_MGMT_NO_CONTEXT: the next context is taken; the frame is as it was;
//   NDIS_STATUS_FAILURE: no frame, a frame too long for a context, CCMP failure.
// No context stays claimed after an outcome other than success. IRQL <= DISPATCH_LEVEL.
NDIS_STATUS QXUSBMlmeHardTransmit(QXMPAdapter* pAd, MgmtTxRingSlot* slot);
