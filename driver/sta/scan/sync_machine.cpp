// The sync machine's record and action table, its state accessors and the small services it
// shares with the MLME core (timer cancelling, the scan-progress reset, hidden-AP look-up).
#include "driver/sta/scan/sync_machine.h"

#include "driver/core/mlme_machines.h"
#include "driver/core/mlme_messages.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/sta/beacon/beacon_at_scan_join.h"
#include "driver/sta/beacon/peer_beacon.h"
#include "driver/sta/scan/scan_channel_list.h"
#include "driver/sta/scan/scan_engine.h"
#include "driver/sta/scan/sync_actions.h"

namespace {

// Every pair not listed drops its message.
const StateMachineRow SYNC_ACTIONS[] = {
    {SYNC_IDLE, SYNC_MSG_MLME_SCAN_REQ, MlmeScanReqAction},
    {SYNC_IDLE, SYNC_MSG_MLME_JOIN_REQ, MlmeJoinReqAction},
    {SYNC_IDLE, SYNC_MSG_MLME_START_REQ, MlmeStartReqAction},
    {SYNC_IDLE, SYNC_MSG_PEER_BEACON, PeerBeacon},
    {SYNC_IDLE, SYNC_MSG_PEER_PROBE_RSP, PeerBeacon},
    {SYNC_IDLE, SYNC_MSG_PEER_PROBE_REQ, PeerProbeReqAction},

    {SYNC_JOIN_WAIT_BEACON, SYNC_MSG_MLME_SCAN_REQ, InvalidStateWhenScan},
    {SYNC_JOIN_WAIT_BEACON, SYNC_MSG_MLME_JOIN_REQ, InvalidStateWhenJoin},
    {SYNC_JOIN_WAIT_BEACON, SYNC_MSG_MLME_START_REQ, InvalidStateWhenStart},
    {SYNC_JOIN_WAIT_BEACON, SYNC_MSG_PEER_BEACON, PeerBeaconAtJoinAction},
    {SYNC_JOIN_WAIT_BEACON, SYNC_MSG_PEER_PROBE_RSP, PeerBeaconAtJoinAction},
    {SYNC_JOIN_WAIT_BEACON, SYNC_MSG_BEACON_TIMEOUT, BeaconTimeoutAtJoinAction},

    {SYNC_SCAN_LISTEN, SYNC_MSG_MLME_SCAN_REQ, InvalidStateWhenScanListen},
    {SYNC_SCAN_LISTEN, SYNC_MSG_MLME_JOIN_REQ, InvalidStateWhenJoin},
    {SYNC_SCAN_LISTEN, SYNC_MSG_MLME_START_REQ, InvalidStateWhenStart},
    {SYNC_SCAN_LISTEN, SYNC_MSG_PEER_BEACON, PeerBeaconAtScanAction},
    {SYNC_SCAN_LISTEN, SYNC_MSG_PEER_PROBE_RSP, PeerBeaconAtScanAction},
    {SYNC_SCAN_LISTEN, SYNC_MSG_SCAN_TIMEOUT, ScanTimeoutAction},
    {SYNC_SCAN_LISTEN, SYNC_MSG_PEER_PROBE_REQ, PeerProbeReqAtScanAction},
    {SYNC_SCAN_LISTEN, SYNC_MSG_SCAN_RESUME, ScanResumeAction},

    {SYNC_SCAN_PENDING, SYNC_MSG_MLME_SCAN_REQ, MlmeScanReqAction},
};

}  // namespace

void SyncStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table) {
    // StateMachineInit comes first because it gives the table its default, DropAction; the rows of
    // SYNC_ACTIONS are then laid over it. In the opposite order the defaults would replace the
    // real actions.
    StateMachineInit(sm, table, SYNC_STATE_COUNT, SYNC_MSG_COUNT, DropAction, SYNC_IDLE, 0);
    StateMachineSetActions(sm, SYNC_ACTIONS);
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    // Both timers must exist before the first request runs, since the join and start actions begin
    // by cancelling them through SyncCancelTimers. The adapter is passed as context for the timer
    // routines.
    QXMPInitTimer(pAd, &aux.BeaconTimer, BeaconTimeout, FALSE, pAd);
    QXMPInitTimer(pAd, &aux.ScanTimer, ScanTimeout, FALSE, pAd);
}

// This only records the state and runs no action; it decides which row of SYNC_ACTIONS the next
// message meets. Actions therefore set it before they confirm to connect control.
void SyncSetState(QXMPAdapter* pAd, ULONG state) {
    pAd->Mlme.Machines.Record[MACHINE_SYNC].CurrState.Write(state);
}

ULONG SyncStateOf(const QXMPAdapter* pAd) { return pAd->Mlme.Machines.Record[MACHINE_SYNC].CurrState.Read(); }

// Both timers are cancelled whatever the state, and the result is ignored. A timeout message
// already posted is not withdrawn by this; if it arrives in SYNC_IDLE, the table drops it.
void SyncCancelTimers(QXMPAdapter* pAd) {
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&pAd->Sta.MlmeAux.BeaconTimer, &cancelled);
    QXMPCancelTimer(&pAd->Sta.MlmeAux.ScanTimer, &cancelled);
}

// Only progress is reset here. Settings such as PassiveScanOnly and BackgroundScan, and the
// recorded scan times, keep their values.
void SyncClearScanProgress(QXMPAdapter* pAd) {
    ScanState& scan = pAd->Sta.Scan;
    scan.ScanResumed = 0;
    scan.HiddenReprobeRequest = 0;
    scan.ScanKeepEntries = 0;
    scan.HiddenReprobeDone = 0;
}

UCHAR SyncNeighborChannel(QXMPAdapter* pAd, ULONG index) {
    const CcxNeighborTable& list = pAd->Ext.CcxNeighborList;
    // The index counts from 0, so with Count 3 the last valid one is 2 and index 3 gives 0. The
    // second bound holds the read inside Row even if Count is larger than the array.
    if (index >= list.Count || index >= CCX_NEIGHBOR_MAX) return 0;
    const UCHAR channel = list.Row[index].Channel;
    // A listed neighbour on a channel outside the scan list also gives 0, so a caller cannot read
    // 0 as the end of the neighbour list.
    return ChannelIsInList(pAd, channel) ? channel : 0;
}

// A scan request that meets a running scan waits for it: that scan confirms when it ends.
void InvalidStateWhenScanListen(QXMPAdapter*, MlmeQueueElem*) {}

BOOLEAN HasHiddenAPAtThisChannel(QXMPAdapter* pAd, UCHAR channel) {
    const BssTable& tab = pAd->Mlme.ScanTab;
    // The walk covers the general scan table, not the candidate table used by joins, and stops at
    // the first hidden entry on the channel. An empty table gives FALSE.
    for (ULONG i = 0; i < tab.BssNr.Read() && i < MAX_LEN_OF_BSS_TABLE; ++i)
        if (tab.Entry[i].Channel == channel && tab.Entry[i].HiddenInBeacon == 1) return TRUE;
    return FALSE;
}
