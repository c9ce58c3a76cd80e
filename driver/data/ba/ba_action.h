// The block-ack actions of the action machine: a peer's ADDBA request, ADDBA response and
// DELBA, and the MLME's own requests to send an ADDBA request or end an agreement. Each has
// the StateMachineFunc shape; a peer action's element holds the frame from its 24-byte
// header on and the transmitter's WCID, a request's element the 12-byte request.
//
// Callers: the action machine, in the MLME thread, one element at a time (passive level).
// Session states, tokens and the peers' index bytes and bitmaps change only under
// BaTableLock; a recipient session is freed under BaReorderLock first. No frame is built or
// sent, and no buffer taken, while a spin lock is held. Frames go out through
// MiniportMMRequest, which owns their buffers.
#pragma once

#include "driver/core/mlme_queue.h"

struct QXMPAdapter;

// Block Ack category: dispatches on the action code to the three peer actions below.
void PeerBAAction(QXMPAdapter* pAd, MlmeQueueElem* elem);

// The peer asks to be originator: answers with an ADDBA response (status 0 with the window
// granted, 37 declined, 1 malformed) and makes the recipient session when accepted.
void PeerAddBAReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem);

// The answer to this adapter's ADDBA request: establishes the pending session (and sends a
// BAR twice), tears it down when declined, or retries with a smaller offer.
void PeerAddBARspAction(QXMPAdapter* pAd, MlmeQueueElem* elem);

// The peer ends an agreement in either direction; an ended originator session is re-armed
// as an automatic one when automatic sessions are on.
void PeerDelBAAction(QXMPAdapter* pAd, MlmeQueueElem* elem);

// ACTION_MSG_MLME_ADDBA_REQ: sends the ADDBA request a BaAddbaRequest describes.
void MlmeADDBAAction(QXMPAdapter* pAd, MlmeQueueElem* elem);

// ACTION_MSG_MLME_DELBA_REQ: sends a BAR without acknowledgement, then the DELBA twice.
void MlmeDELBAAction(QXMPAdapter* pAd, MlmeQueueElem* elem);

// No effect.
void MlmeNoAction(QXMPAdapter* pAd, MlmeQueueElem* elem);

// Writes the 20-byte BAR of a session to `receiver`: TID, ack policy (noAck) and starting
// sequence number (12 bits).
void BaBuildBar(QXMPAdapter* pAd, PUCHAR frame, const UCHAR* receiver, UCHAR tid, BOOLEAN noAck, USHORT startSeq);
