// MACHINE_AP_SYNC: the soft access point's (and the Wi-Fi Direct group owner's) handler of
// received probe requests (ap_probe.h) and of other BSSs' beacons and probe responses. A
// legacy neighbour on the operating channel (non-ERP stations, or at most four rates) keeps
// the ERP protection on for 10 s after its last beacon; a non-HT neighbour heard above the
// RSSI floor turns on non-member HT protection, which ends 10 s after the last such beacon.
// As group owner, probe responses go to the Wi-Fi Direct scan handler. MLME thread.
#pragma once

#include "driver/core/state_machine.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct MlmeQueueElem;

// ApSyncMsg: the machine's messages.
constexpr ULONG AP_SYNC_MSG_PEER_PROBE_REQ = 0;
constexpr ULONG AP_SYNC_MSG_PEER_BEACON = 1;
constexpr ULONG AP_SYNC_MSG_P2P_PEER_FRAME = 2;

// A non-HT neighbour counts for HT protection only with a raw RSSI byte (signed) below this.
constexpr CHAR AP_NON_HT_NEIGHBOUR_RSSI_BELOW = 56;
// HT protection mode 1: non-member protection (a non-HT BSS overlaps).
constexpr USHORT HT_PROTECTION_NON_MEMBER = 1;

// One state, the three messages, DropAction by default.
void APSyncStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);
void APPeerBeaconAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
void APPeerP2pBeaconProbeAction(QXMPAdapter* pAd, MlmeQueueElem* elem);

// Once a second (command thread): non-member HT protection set by a neighbour ends once no
// non-HT neighbour was heard for 10 s; the beacon is marked dirty when it ends.
void ApAgeNeighbourHtProtection(QXMPAdapter* pAd);
