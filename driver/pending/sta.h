// Placeholders of station connection management, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "driver/core/state_machine.h"
#include "driver/sta/connect/fail_list.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// ---- Connection services the command thread calls ----
struct MlmeQueueElem;

// ---- Services of the MLME handler and the state-machine restart ----
struct StateMachine;

// Clears the paused-scan flag unless the paused scan came from a list-scan request.
// Placeholder: there is no scan pause yet.
void StaClearPausedScan(QXMPAdapter* pAd);
// Clears the fast-roaming reassociation flag. Placeholder: there is no roaming yet.
void StaClearFastRoamingReassoc(QXMPAdapter* pAd);

// ---- Services connect control calls ----
// FALSE only for the placeholder SSID a configuration service sets to drop a connection: 32
// bytes, each of them 1-31.
BOOLEAN MlmeSsidIsGenuine(const UCHAR* ssid, UCHAR ssidLen);

// ---- Ad hoc peer rates the station's periodic work keeps ----
// TRUE while the periodic work has seen only CCK (11b) peers in the ad hoc network (its first
// peer-rate flag set, its second clear); the link-speed report then gives 11 Mb/s.
// Placeholder: the periodic work keeps no peer-rate flags yet; FALSE.
BOOLEAN StaAdhocPeersCckOnly(const QXMPAdapter* pAd);
