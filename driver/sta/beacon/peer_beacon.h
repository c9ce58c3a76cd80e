// Beacons and probe responses while the sync machine is idle: the connected network's frames
// keep the link's settings (protection, slot time, preamble, EDCA, 20/40 width, power save),
// follow a channel switch of the own access point, merge and learn ad hoc peers, and keep the
// join candidates and the scan table fresh. MLME thread.
#pragma once

struct QXMPAdapter;
struct MlmeQueueElem;

// Sync-machine action of SYNC_MSG_PEER_BEACON and SYNC_MSG_PEER_PROBE_RSP in SYNC_IDLE.
void PeerBeacon(QXMPAdapter* pAd, MlmeQueueElem* elem);
