// The data-frame steps of the station receive path: what a data frame (type 2) goes through
// after the per-frame steps, from the acceptance rules to the indication of its 802.3
// packets, its hand-off to the block-ack reordering or the MLME, or its reassembly.
//
// Dispatch level, in the bulk-in completion context, in place in the transfer buffer; only
// one receive path runs at a time. Refusals are silent: counters and trace messages only.
// Locks: the MAC-table lock around the direct-link idle reset, BaReorderLock around each
// hand-off to the reordering, a lock of its own while the held EAPOL frame or the EAP-Identity
// capture takes and fills its MLME buffer.
#pragma once

#include "driver/data/rx_data_state.h"

struct QXMPAdapter;
struct RxFrame;

// Runs the data-frame steps on one frame whose payload and header length are those the
// per-frame steps set (header + 24, M - 24, 24).
void QXMPRxDataFrame(QXMPAdapter* pAd, RxFrame* frame);

// Gives the MLME buffers of the held EAPOL frame and the EAP-Identity capture back to the pool
// and empties both (their frames are lost). Device recovery calls it before it reclaims every
// buffer, so that no buffer is left with two users. IRQL <= DISPATCH_LEVEL.
void QXMPRxReleaseHeldFrames(QXMPAdapter* pAd);

// Takes the held EAPOL frame (its 802.3 header, then the payload) out of the receive path: the
// caller owns the MLME buffer (nullptr: none) and gives it back with MlmeFreeMemory. Taking it
// under the receive path's lock hands the frame over once, and never a buffer that device
// recovery is reclaiming. IRQL <= DISPATCH_LEVEL.
RxHeldEapolFrame QXMPRxTakeHeldEapol(QXMPAdapter* pAd);

// The same for the EAP-Identity capture (its enable byte is left as it is).
RxEapIdentityCapture QXMPRxTakeEapIdentity(QXMPAdapter* pAd);
