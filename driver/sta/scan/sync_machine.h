// The sync machine (MACHINE_SYNC): the station's scan, join and ad hoc start requests with
// their confirms to connect control, the join beacon timer and the scan dwell timer, the
// probe responses of an ad hoc network, and the routing of received beacons and probe
// responses by its state. MLME thread; the timer routines only post messages.
#pragma once

#include "driver/core/state_machine.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Fills the record and table (4 states, 11 messages) and creates BeaconTimer and ScanTimer.
void SyncStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
// TRUE when a scan-table entry on that channel is marked hidden.
BOOLEAN HasHiddenAPAtThisChannel(QXMPAdapter* pAd, UCHAR channel);
// Clears the scan-progress bytes (resumed scan, hidden re-probe request and done, kept
// entries); the MLME restart calls it.
void SyncClearScanProgress(QXMPAdapter* pAd);
// Timer routines (context: the adapter).
void BeaconTimeout(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);
void ScanTimeout(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);
void ScanResumeTimeout(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);
