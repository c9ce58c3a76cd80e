// Placeholders of station connection management, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "platform/ndis/ndis.h"
#include "driver/mlme/state_machine.h"
#include "driver/sta/fail_list.h"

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

// ---- Link upkeep services of the once-a-second work ----
// Posts a list scan to connect control when it is idle. Placeholder: traces only.
void MlmeAutoScan(QXMPAdapter* pAd);
// Posts the request to reconnect to the auto-reconnect SSID when connect control is idle.
// Placeholder: traces only.
void MlmeAutoReconnectLastSSID(QXMPAdapter* pAd, UCHAR adhocScanFirst);
// Sets ChannelQuality (0-100) from silence, RSSI and error rates. Placeholder: only the
// silence rule (0 when on an infrastructure link neither a FromDS frame nor a beacon of the
// joined BSS was heard for
// CHANNEL_QUALITY_SILENCE_MS, fewer than 2 frames of the last second left without retry,
// ConnectedSeconds > 1 and no scan runs); otherwise 100.
void MlmeCalculateChannelQuality(QXMPAdapter* pAd, ULONG now);
constexpr ULONG CHANNEL_QUALITY_SILENCE_MS = 8000;
// Looks for a better access point of the same SSID in the scan table and queues a roaming
// request to connect control. Placeholder: traces only.
void MlmeCheckForFastRoaming(QXMPAdapter* pAd, ULONG now);

// ---- Services connect control calls ----
// TRUE when the SSID is at most 32 bytes and none is below 0x20.
BOOLEAN MlmeValidateSSID(const UCHAR* ssid, UCHAR ssidLen);
// TRUE when the SSID is at most 32 bytes and every byte is printable (0x20-0x7E).
BOOLEAN MlmeValidateSSIDPrintable(const UCHAR* ssid, UCHAR ssidLen);
// FALSE only for the placeholder SSID a configuration service sets to drop a connection: 32
// bytes, each of them 1-31.
BOOLEAN MlmeSsidIsGenuine(const UCHAR* ssid, UCHAR ssidLen);
