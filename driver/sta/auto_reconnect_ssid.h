// The SSID connect control goes back to (MlmeAux.AutoReconnectSsid and its length). The MLME
// thread sets and reads it while request contexts and the SA Query timer clear it, so every
// access goes through these routines, under the auto-reconnect lock.
#pragma once

#include "driver/include/ieee80211.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

struct AutoReconnectSsidCopy {
    UCHAR Ssid[MAX_SSID_LEN];
    UCHAR Length;
};

// Stores `length` bytes of `ssid` (at most MAX_SSID_LEN), the rest zero.
void AutoReconnectSsidSet(QXMPAdapter* pAd, const UCHAR* ssid, UCHAR length);
// No SSID to go back to: zero bytes with the full length, which no SSID check accepts.
void AutoReconnectSsidClear(QXMPAdapter* pAd);
AutoReconnectSsidCopy AutoReconnectSsidGet(QXMPAdapter* pAd);
