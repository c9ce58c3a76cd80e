// Placeholders of the frame transmit and receive path, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "platform/ndis/ndis.h"
#include "driver/include/phy_cfg.h"

struct QXMPAdapter;

// Moves frames of the MgmtTxRing into free management TxContexts (one drainer at a time).
// Dispatch level. Placeholder: there is no management ring yet; the call is only traced.
void QXUSBDeQueueMgmtRing(QXMPAdapter* pAd);

struct MgmtTxRingSlot;
// Turns the frame of one management-ring slot into a transfer in a management bulk-out
// context. SUCCESS: the transfer is ready; NDIS_STATUS_PENDING: not sent (held for a Wi-Fi
// Direct absence, or dropped); NDIS_STATUS_FAILURE: the slot has no frame. A slot whose
// FromHoldQueue byte is set comes from the hold-queue drain, which holds MgmtHoldQueueLock
// around the call: it is never held again. Placeholder: nothing is sent; every slot with a
// frame is reported as dropped (NDIS_STATUS_PENDING), none is held.
NDIS_STATUS QXUSBMlmeHardTransmit(QXMPAdapter* pAd, MgmtTxRingSlot* slot);

// ---- Clean-up of the transmit side (check-for-hang, halt) ----
// Frees every management frame still queued in the MgmtTxRing (its MLME buffers go back to
// the pool) and resets the ring positions.
void QXUSBCleanUpMgmtRing(QXMPAdapter* pAd);

// The management send entry: queues a complete frame built in an MLME buffer on the
// MgmtTxRing and kicks bulk-out. Owns the buffer from the call on, in every outcome (a frame
// that finds its ring slot taken is dropped and its buffer freed). IRQL <= DISPATCH_LEVEL;
// takes the management-ring lock, never the MAC-table lock. Callers ignore the result.
// Placeholder: the frame is queued on the ring (or dropped) and handed at once to the
// adapter's management hard transmit (TxSendersOf), then its buffer is freed.
NDIS_STATUS MiniportMMRequest(QXMPAdapter* pAd, PUCHAR buffer, ULONG length);

