// The access point a WPS run chose (the push-button pick or the WPS connect request). The
// join candidates put its entry first.
#pragma once

#include "driver/include/ieee80211.h"
#include "platform/kernel/nt_types.h"

struct WpsApChoice {
    UCHAR WscApBssid[MAC_ADDR_LEN];
    UCHAR WscApChannel;          // its channel
};
