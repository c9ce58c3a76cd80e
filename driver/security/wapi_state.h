// Adapter-wide state of the WAI key exchanges: the sequence counters of the packets each end
// sends and the pre-shared keys. Written by the MLME thread, the retry timers and the set
// handler; no lock (the exchanges are serialised by the MLME thread).
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG WAPI_PSK_FIELD_LEN = 64;
constexpr ULONG WAPI_DEFAULT_PSK_LEN = 10;     // ten decimal digits

struct WapiAdapterState {
    ULONG AeWaiSequence;                       // Sequence of every packet the AE sends
    Shared<ULONG> AsueWaiSequence;                     // ... and of the ASUE's
    UCHAR ApWapiPsk[WAPI_PSK_FIELD_LEN];       // the soft access point's key
    UCHAR ApWapiPskLen;
    UCHAR StaWapiPsk[WAPI_PSK_FIELD_LEN];      // the station's key (set request)
    UCHAR StaWapiPskLen;
    UCHAR StaWapiPskConfigured;                // set: ad hoc beacons may start WAPI roles
    // The access point's default key while ApWapiPskLen is 0, from the registry; insecure, a
    // well-known value: nothing is keyed from it unless the setting was read.
    UCHAR ApDefaultPsk[WAPI_DEFAULT_PSK_LEN + 1];
    UCHAR ApDefaultPskRead;
};
