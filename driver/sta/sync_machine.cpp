// Stand-in: the table drops every message until the sync machine is built.
#include "driver/sta/sync_machine.h"

#include "driver/include/adapter.h"
#include "driver/mlme/mlme_machines.h"

void SyncStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, SYNC_STATE_COUNT, SYNC_MSG_COUNT, DropAction, SYNC_IDLE, 0);
}

// One matching entry is enough, and HiddenInBeacon must be exactly 1. ScanTimeoutAction asks this
// before it repeats a dwell with a probe.
BOOLEAN HasHiddenAPAtThisChannel(QXMPAdapter* pAd, UCHAR channel) {
    const BssTable& tab = pAd->Mlme.ScanTab;
    // The second bound keeps the walk inside the table even if BssNr exceeds it.
    for (ULONG i = 0; i < tab.BssNr && i < MAX_LEN_OF_BSS_TABLE; ++i)
        if (tab.Entry[i].Channel == channel && tab.Entry[i].HiddenInBeacon == 1) return TRUE;
    return FALSE;
}

void BeaconTimeout(PVOID, PVOID, PVOID, PVOID) {}
void ScanTimeout(PVOID, PVOID, PVOID, PVOID) {}
void ScanResumeTimeout(PVOID, PVOID, PVOID, PVOID) {}
