// Block-ack reordering of recipient sessions. Frames of a session can arrive out of order;
// each session's reorder window holds early frames in a 100-slot ring (one of the eight
// reorder stores of the MLME block) until the missing ones come, or until the window is
// forced forward by a later frame, by a Block Ack Request from the peer, or by the time-out
// check of the 100 ms tick. Sequence numbers are 12-bit and compared modulo 4096.
//
// Contexts and locks: all entry points run at dispatch level. IndicateAmpduPacket and
// CntlEnqueueForRecv run in the bulk-in completion context, BARecReorderTimeoutCheck in the
// tick's timer callback. Every change of a session's reorder state and of its ring is made
// under the session's SessionLock, and frames are indicated with it held, so indications of
// one session leave in sequence order whichever context releases them. Lock order:
// BaReorderLock, BaTableLock, SessionLock. Nothing is allocated: holding a frame copies it
// into its slot's preallocated buffer.
#pragma once

#include "driver/mlme/mlme_block.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Reorders one frame that the receive descriptor marks as belonging to a block-ack session
// (not a QoS Null). The sequence number that counts is the one of the 802.11 header inside
// the record; descriptorSeq is not used. ethHeader is the 14-byte 802.3 header built for the
// frame; the payload (or A-MSDU body) lies payloadOffset bytes after the record start.
// Returns 1 when the frame was taken (indicated, held or dropped) and 0 when the caller must
// indicate it itself (no established session, or a jump of two windows or more). A frame that
// must be held but does not fit its slot is dropped and counted in RxReorderDropCount.
// The caller holds BaReorderLock; reserved is passed as 0.
UCHAR IndicateAmpduPacket(QXMPAdapter* pAd, UCHAR isAmsdu, UCHAR reserved, const UCHAR* ethHeader, UCHAR wcid,
                          UCHAR tid, USHORT descriptorSeq, UCHAR payloadOffset, PUCHAR record, USHORT payloadLen);

// Handles a received Block Ack Request (control subtype 8) of mpduLength bytes from the peer
// of the WCID: keeps the peer's repeated-request statistics and moves the session's window to
// the starting sequence number, releasing what it passes (at most one window per request).
// Ignored while halting, for a length other than 20 bytes, a WCID of 32 or more or a TID of
// 8 or more.
void CntlEnqueueForRecv(QXMPAdapter* pAd, ULONG wcid, ULONG mpduLength, PUCHAR frame);

// The reorder time-out check, run by the 100 ms tick with the timer's arguments (only the
// function context, the adapter, is used). A session with held frames that received nothing
// since the previous check skips one missing sequence number and releases the frames that
// follow it. Does nothing while the infrastructure link is up and the chip dozes.
void BARecReorderTimeoutCheck(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2,
                              PVOID systemSpecific3);

// Indicates the held frame of a slot (a single frame only when its payload is at most
// ETH_MAX_PAYLOAD bytes, an A-MSDU subframe by subframe) and frees the slot. The caller holds
// the owning session's SessionLock.
void BAReleaseReorderSlot(QXMPAdapter* pAd, BaReorderSlot* slot);

// Frees every slot of a store without indicating anything: a store taken by a new session
// starts empty. The caller owns the store (it is not in use by any session).
void BAClearReorderStore(BaReorderStore* store);
