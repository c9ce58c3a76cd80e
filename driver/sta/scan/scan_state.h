// The scan engine's vocabulary and bookkeeping: the scan types of MlmeScanReq and what a
// scan, its slices, its hidden-SSID re-probes and its end leave behind for the sync
// machine, the beacon handlers and connect control. MLME thread only, unless a field says
// otherwise.
#pragma once

#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

// ScanType of a scan request.
constexpr UCHAR SCAN_PASSIVE = 18;
constexpr UCHAR SCAN_ACTIVE = 19;                 // SSID of the scan, plus ConnectProbeSsid
constexpr UCHAR SCAN_CCX_BEACON_PASSIVE = 20;     // client-extension measurements: one dwell
constexpr UCHAR SCAN_CCX_BEACON_ACTIVE = 21;      // on CcxMeasureChannel
constexpr UCHAR SCAN_CCX_NOISE = 22;
constexpr UCHAR SCAN_CCX_LOAD = 23;
constexpr UCHAR SCAN_CCX_NEIGHBOR = 24;           // directed probe of the neighbour list
constexpr UCHAR SCAN_CONNECT = 25;                // connect control looking for its SSID
constexpr UCHAR SCAN_ACTIVE_VARIANT = 26;
constexpr UCHAR SCAN_ACTIVE_2G_ONLY = 27;         // never leaves 2.4 GHz (20/40 coexistence)
constexpr UCHAR SCAN_P2P = 28;                    // Wi-Fi Direct
constexpr UCHAR SCAN_TYPE_FIRST = SCAN_PASSIVE;
constexpr UCHAR SCAN_TYPE_LAST = SCAN_P2P;

// The client-extension measurement scans: one dwell on the measured channel.
constexpr bool IsMeasurementScan(UCHAR type) { return type >= SCAN_CCX_BEACON_PASSIVE && type <= SCAN_CCX_LOAD; }

// The scan types whose probes name the scan's SSID and are followed by one for the latest
// connect request's SSID (ConnectProbeSsid).
constexpr bool ScanTypeProbesConnectSsid(UCHAR t) {
    return t == SCAN_ACTIVE || t == SCAN_CONNECT || t == SCAN_ACTIVE_VARIANT;
}

struct ScanState {
    UCHAR ScanResumed;           // 1 while a resumed scan runs
    UCHAR HiddenReprobeRequest;  // probe the current channel once more
    UCHAR HiddenReprobeDone;     // that probe was made
    UCHAR ScanKeepEntries;       // keep a channel's entries when it is scanned again
    UCHAR PartialScanSliceCount; // channels dwelt on in the current slice
    UCHAR PartialScanLastChannel;
    UCHAR PassiveScanOnly;       // every channel is scanned passively
    UCHAR ApHeardDuringScan;     // a beacon of the joined BSS was heard during the scan
    UCHAR ScanLedPending;        // connect control restores the LED at the scan end
    Shared<UCHAR> ScanLedRequest;        // the list-scan OID asks for the scan LED
    UCHAR NeighborScanIndex;     // client-extension neighbour-list scan position
    UCHAR JoinKeepChannel;       // a join on the current channel keeps the radio as it is
    UCHAR LinkWasUp;
    UCHAR AdhocStartHt40;        // link up: this station started the ad hoc network
    UCHAR AdhocJoinHt40;         // link up: this station joined it
    ULONG ScanRequestCount;
    ULONG LastScanStartTime;     // up-time ms
    ULONG LastScanEndTime;       // up-time ms at the end of the last complete scan
    Shared<ULONG> LastBeaconRxTime;      // up-time ms of the last beacon of the joined BSS
    UCHAR ConnectProbeSsid[MAX_SSID_LEN];   // SSID of the latest connect request, probed by name
    UCHAR ConnectProbeSsidLen;
    // Set by the list-scan request: the scan returns to the operating channel between channels.
    UCHAR BackgroundScan;
    UCHAR BackgroundScanReturn;
    UCHAR BackgroundScanChannelIndex;
    Shared<ULONG> LastUserScanTime;      // up-time (ms) of the last list-scan request taken (shared)
};
