// Connect control's own bookkeeping (pAd->Sta.Connect): request and roaming times, the roam in
// progress, the ciphers the join iterator chose for the candidate being joined, and the few
// client-extension and held-frame switches connect control reads and clears.
//
// Written on the MLME thread by connect control; fields marked shared are also read or written
// by the once-a-second work, the receive path or key installation (through shared_field.h).
#pragma once

#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

// Bits of IdlePowerPolicy: what the end of an idle list scan may do to save power.
constexpr ULONG IDLE_POWER_RADIO_OFF = 0x1;      // power the radio down (else the chip sleeps by MCU command)
constexpr ULONG IDLE_POWER_AFTER_SCAN = 0x2;     // power down after an idle list scan at all

struct ConnectState {
    ULONG LastConnectRequestTime;   // up-time ms of the last SSID, BSSID or roaming request
    ULONG LastRoamTime;             // up-time ms of the last roaming request
    Shared<UCHAR> RoamingInProgress;        // shared: a fast-roaming reassociation is under way
    ULONG IdlePowerPolicy;          // configuration: IDLE_POWER_* (0: never)
    Shared<ULONG> JoinTickCount;            // shared: ticks since an ad hoc join; zeroed when it succeeds
    UCHAR Ieee8021xWep;             // configuration: WEP keys come from 802.1X (port starts closed)
    Shared<UCHAR> HoldEarlyRxFrame;         // shared: the receive path keeps the first data frame until link up
    SharedBytes<MAC_ADDR_LEN> JoiningBssid; // shared: the access point whose frames are kept, set before the hold

    // Ciphers chosen for the candidate being joined (IterateOnBssTab); association requests and
    // the supplicant read them.
    ULONG GroupWepSuite;            // the candidate's WEP group suite (1 WEP-40, 5 WEP-104) or 0
    USHORT ApRsnCapabilities;       // RSN capabilities of the candidate (bit 7: management frame protection)
    UCHAR ApSha256Akm;              // the candidate offers a SHA-256 AKM
    UCHAR MixedCipher;              // pairwise and group ciphers differ (never cleared by the join)

    // Client extensions.
    Shared<UCHAR> CcxKeyReady;              // shared: fast-roaming keys are in place (set by key installation)
    UCHAR CcxMeasurePending;        // a measurement report waits for the end of the scan
    UCHAR CcxRefusedApBssid[MAC_ADDR_LEN];   // the access point that refused the station (zero: none)
};
