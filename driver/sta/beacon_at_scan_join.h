// Beacons and probe responses while the sync machine scans (recorded in the scan table) and
// while it joins (the target's parameters taken into MlmeAux, the join confirmed). Actions
// of the sync machine; MLME thread.
#pragma once

struct QXMPAdapter;
struct MlmeQueueElem;

void PeerBeaconAtScanAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void PeerBeaconAtJoinAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
