// Beacons and probe responses while the sync machine scans (recorded in the scan table) and
// while it joins (the target's parameters taken into MlmeAux, the join confirmed). Actions
// of the sync machine; MLME thread.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct MlmeQueueElem;
struct BeaconIntake;

void PeerBeaconAtScanAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void PeerBeaconAtJoinAction(QXMPAdapter* pAd, MlmeQueueElem* elem);

// The recording steps of the scan action for a frame already parsed and filtered: the scan
// table (or the client-extension measurement table), the coexistence list and the entries of
// a multiple-SSID element. The join stores its target's frame through it.
void BeaconAtScanRecord(QXMPAdapter* pAd, MlmeQueueElem* elem, const BeaconIntake& intake);
