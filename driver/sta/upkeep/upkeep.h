// Station upkeep: what keeps a station connected without the operating system's help.
// After beacon loss an automatic list scan, while disconnected a reconnect to the last SSID
// asked for, while connected the channel quality and the search for a better access point of
// the same network. None of them touches the chip: each changes adapter fields or posts a
// request to connect control and wakes the MLME thread.
//
// Callers: the once-a-second work (command thread) and connect control and the station
// machines (MLME thread). They read the connect-control and sync states without a lock: a
// request that meets a busy connect control is dropped there.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Posts a list scan to connect control when it is idle.
void MlmeAutoScan(QXMPAdapter* pAd);

// Posts a connect request for MlmeAux.AutoReconnectSsid when connect control is idle, the
// radio is on, the SSID is valid and neither WPS nor Wi-Fi Direct own the connection.
void MlmeAutoReconnectLastSSID(QXMPAdapter* pAd, UCHAR adhocScanFirst);

// TRUE when the SSID is at most 32 bytes and none is below 0x20.
BOOLEAN MlmeValidateSSID(const UCHAR* ssid, UCHAR ssidLen);

// TRUE when the SSID is at most 32 bytes and every byte is printable (0x20-0x7E).
BOOLEAN MlmeValidateSSIDPrintable(const UCHAR* ssid, UCHAR ssidLen);

// Within 10 s of a scan: fills MlmeAux.RoamTab with better access points of the current SSID
// from the scan table and posts a roaming request; otherwise starts a scan for them. `now` is
// the up-time (ms) of the caller's run.
void MlmeCheckForFastRoaming(QXMPAdapter* pAd, ULONG now);

// Sets ChannelQuality (0-100) from the RSSI and the last second's error rates; 0 when an
// infrastructure link has heard nothing of its BSS for more than 8 s and sends next to nothing.
void MlmeCalculateChannelQuality(QXMPAdapter* pAd, ULONG now);
constexpr ULONG CHANNEL_QUALITY_SILENCE_MS = 8000;

// The once-a-second work while no link is up: reconnects to MlmeAux.AutoReconnectSsid when
// automatic reconnection is on and connect control is idle; with an empty scan table it first
// scans for that SSID (at most once every 10 s). `now` is the up-time (ms) of the run.
void StaReconnectUpkeep(QXMPAdapter* pAd, ULONG now);
