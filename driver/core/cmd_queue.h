// The internal command queue: work that must run at passive level is posted here from any
// context at or below dispatch level and run later by the command thread.
//
// Posting: QXUSBEnqueueInternalCmd (internal work, a copy of the argument) and
// QXUSBEnqueueCmdFromNdis (a deferred NDIS query or set). Both refuse with
// NDIS_STATUS_RESOURCES while ADAPTER_FLAG_CMDQ_CLOSED is set (a reset drains the queue) or
// when no element or argument copy can be had; nothing stays allocated then.
//
// The deferred request contract: a query and the three key sets (OID_802_11_ADD_KEY,
// OID_QXC_ADD_KEY, INTCMD_SET_KEY) return NDIS_STATUS_PENDING and are completed exactly once
// later; every other deferred set returns NDIS_STATUS_SUCCESS at once and is never completed.
#pragma once

#include "driver/core/cmd_codes.h"
#include "driver/core/internal_cmd.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Argument copies of a length above this come from the tagged allocator, at most this many tries.
constexpr ULONG CMD_ARGUMENT_ALLOC_ATTEMPTS = 4;

// Empties the queue. Called once while the transfer resources are set up, before any thread.
void QXUSBInitializeCmdQ(InternalCmdQueue* queue);

// Posts an internal command with a copy of `length` bytes at `data` (data may be null when
// length is 0; a length of 0 queues no argument). Wakes the command thread.
// NDIS_STATUS_SUCCESS when queued, NDIS_STATUS_RESOURCES otherwise. IRQL <= DISPATCH_LEVEL.
NDIS_STATUS QXUSBEnqueueInternalCmd(QXMPAdapter* pAd, InternalCmdCode code, const void* data, ULONG length);

// Defers an NDIS request (isSet 1: a set, 0: a query). The nine by-reference queries keep the
// caller's buffer itself (the result is written into it) and the time they were queued; every
// other request gets a copy of a non-null buffer. Returns NDIS_STATUS_PENDING for a query and
// the three key sets, NDIS_STATUS_SUCCESS for any other set, NDIS_STATUS_RESOURCES when
// refused. The caller returns this status to NDIS. IRQL <= DISPATCH_LEVEL.
NDIS_STATUS QXUSBEnqueueCmdFromNdis(QXMPAdapter* pAd, InternalCmdCode oid, UCHAR isSet, PVOID buffer,
                                    ULONG length);

// Unlinks the head element into *element (null when empty). The caller holds
// InternalCmdQueueLock. The element's own Next is left as it was.
void QXUSBDequeueCmd(InternalCmdQueue* queue, InternalCmdElem** element);

// Takes the head element under InternalCmdQueueLock; null when the queue is empty.
InternalCmdElem* QXUSBTakeCmd(QXMPAdapter* pAd);

// Releases an element taken from the queue: its argument copy (a lookaside block up to 64
// bytes, else tagged memory of BufferLength bytes), never a by-reference caller's buffer,
// then the element itself.
void QXUSBFreeCmdElem(QXMPAdapter* pAd, InternalCmdElem* elem);

// Number of queued elements (a snapshot).
ULONG QXUSBCmdQueueCount(QXMPAdapter* pAd);
