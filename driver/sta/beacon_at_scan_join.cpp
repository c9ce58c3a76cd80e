// Stand-in until the scan and join beacon handling is built.
#include "driver/sta/beacon_at_scan_join.h"

void PeerBeaconAtScanAction(QXMPAdapter*, MlmeQueueElem*) {}
void PeerBeaconAtJoinAction(QXMPAdapter*, MlmeQueueElem*) {}
