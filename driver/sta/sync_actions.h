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
// Wireless modes 5 to 12 carry HT.
bool SyncHtWirelessMode(UCHAR mode);
// The channel of neighbour `index` of the client-extension neighbour list when it is in the
// scan channel list, else 0 (also for an index past the list).
UCHAR SyncNeighborChannel(QXMPAdapter* pAd, ULONG index);
// OFDM rates of probes on channels above 14: 6, 9, 12, 18, 24, 36, 48, 54 Mb/s, basic 6, 12, 24.
constexpr UCHAR SYNC_OFDM_RATES[] = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
constexpr UCHAR SYNC_CCK_RATE_COUNT = 4;   // the 1, 2, 5.5 and 11 Mb/s rates lead the 2.4 GHz lists
