// The sync machine's own actions (its action table is filled by SyncStateMachineInit) and the
// helpers its topics share. MLME thread, one element at a time.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct MlmeQueueElem;

void MlmeScanReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void MlmeJoinReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void MlmeStartReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void PeerProbeReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void PeerProbeReqAtScanAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void InvalidStateWhenScanListen(QXMPAdapter* pAd, MlmeQueueElem* elem);
void ScanTimeoutAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void ScanResumeAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void BeaconTimeoutAtJoinAction(QXMPAdapter* pAd, MlmeQueueElem* elem);

// How long a join waits for its target's beacon or probe response.
constexpr ULONG JOIN_BEACON_TIMEOUT_MS = 12000;

// Sets the sync machine's state (the record other threads may read).
void SyncSetState(QXMPAdapter* pAd, ULONG state);
ULONG SyncStateOf(const QXMPAdapter* pAd);
// Cancels the join beacon timer and the scan dwell timer.
void SyncCancelTimers(QXMPAdapter* pAd);
// A checked scan request becomes the scan in progress: its start time stamped, both timers
// cancelled, its BSS type, scan type and SSID (at most 32 bytes) taken into MlmeAux.
void SyncTakeScanRequest(QXMPAdapter* pAd, UCHAR bssType, UCHAR scanType, const UCHAR* ssid, UCHAR ssidLen);
// The channel of neighbour `index` of the client-extension neighbour list when it is in the
// scan channel list, else 0 (also for an index past the list).
UCHAR SyncNeighborChannel(QXMPAdapter* pAd, ULONG index);
