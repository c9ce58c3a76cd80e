// The management send entry and its ring: every frame the driver composes in an MLME buffer
// (management and action frames, EAPOL and WAI frames of its own supplicant) is handed to
// MiniportMMRequest, queued in the 40-slot MgmtTxRing and drained into the management
// bulk-out contexts through the management hard transmit (mgmt_hard_transmit.h).
//
// Ownership: from the call on, MiniportMMRequest owns the MLME buffer. It goes back to the
// pool with MlmeFreeMemory exactly once: when the frame has been copied into a context, when
// it is dropped or refused, or when the ring is cleaned up. A frame the hard transmit holds
// for a Wi-Fi Direct absence keeps its buffer and its slot until the hold-queue drain
// (noa_drain.h) sends it.
//
// Locks: Locks.MgmtRingLock (the ring) and Locks.MgmtRingDrainLock (the single-drainer byte)
// are leaves and never held together; neither is held across the hard transmit or a free.
// The drain reaches the room test and the hard transmit through TxSendersOf(pAd).
#pragma once

#include "driver/include/phy_cfg.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Queues the frame of `length` bytes in `buffer` (an MLME buffer) and sends what it can: the
// ring is drained, and when a management transfer is ready a dozing chip is woken, an idle
// radio turned on and the bulk-out kicked. A null buffer only drains and kicks. In transmit-test
// hold every frame is freed at once and nothing else happens. Freed before the drain: a frame
// whose length plus its protected-management tail room exceeds MLME_BUFFER_SIZE (counted in
// RefusedCount), and a frame whose slot is still in use (counted in DropCount).
// IRQL <= DISPATCH_LEVEL.
void MiniportMMRequest(QXMPAdapter* pAd, PUCHAR buffer, ULONG length);

// A sounding frame of the beamforming code: queued as it stands (no tail room, never sealed)
// with `ndp` as its NDP flag and `phy` as the peer's transmit word, read when the frame leaves;
// then drained and kicked as MiniportMMRequest does. A slot still in use drops the frame (buffer
// back, DropCount counted) and the ring is still drained. IRQL <= DISPATCH_LEVEL.
void MgmtRingQueueSounding(QXMPAdapter* pAd, PUCHAR buffer, ULONG length, const PhyCfg* phy, UCHAR ndp);

// Moves queued frames into free management contexts until the ring is empty or no context is
// free. One drain at a time: a caller that finds one running returns at once, and the running
// one also sends what was queued meanwhile. IRQL <= DISPATCH_LEVEL.
void QXUSBDeQueueMgmtRing(QXMPAdapter* pAd);

// Drops every queued frame (buffers back to the pool); both indices stay where they are and
// the ring is left empty. Slots on the hold queue are not touched. IRQL <= DISPATCH_LEVEL.
void QXUSBCleanUpMgmtRing(QXMPAdapter* pAd);

// True when the frame goes out protected in software: protected management frames are in use
// with the joined access point (or the client extensions protect them), address 1 is the
// BSSID, and it is a disassociation, deauthentication or non-public action frame. `length`
// bounds what is read.
bool ProtectedMgmtCondition(const QXMPAdapter* pAd, const UCHAR* frame, ULONG length);

// The cipher that protects management frames: the pairwise cipher when it is set and differs
// from EncryptionStatus, else EncryptionStatus.
ULONG MgmtProtectionCipher(const QXMPAdapter* pAd);

// Bytes of tail room the cipher needs behind a protected management frame (TKIP 34, CCMP 16,
// any other 0).
ULONG MgmtTailRoom(ULONG cipher);
