// Upkeep of the originator block-ack sessions: one pass over the originator entries re-posts
// unanswered ADDBA requests (giving up after the tries counted in Token), posts the request
// of sessions the transmit path triggered when the cipher allows block ack, and, when rate
// adaptation asked for it (BaSendBarRequest), queues a BAR on every established session so
// the peer flushes its reorder window. And the switch of automatic set-up for every peer.
//
// Callers: BAOriSessionSetupMaintain: the station's once-a-second work (command thread,
// passive level), the 100 ms tick every tenth tick in access-point-like operation and rate
// adaptation (dispatch level), concurrently with the MLME thread's block-ack actions.
// ApSetBaSessionByOid: the set-information handler. Entry states, tokens and the peers'
// bitmaps change only under BaTableLock; requests are posted and BARs queued after it is
// released. Nothing is reported: a request the MLME queue refuses is re-posted next pass.
#pragma once

struct QXMPAdapter;

void BAOriSessionSetupMaintain(QXMPAdapter* pAd);

// Applies the automatic set-up switch (AutoBa) just changed: on, every valid peer gets a
// waiting automatic session on each TID without one; off, every originator session that is
// not established is freed.
void ApSetBaSessionByOid(QXMPAdapter* pAd);
