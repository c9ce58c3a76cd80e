// ApThreadSettings: settings of the soft access point that the command thread writes (from
// OID_QX_AP_CONFIG, OID_QX_HT_BANDWIDTH_SET, OID_802_11_SSID and the Wi-Fi Direct key path) and
// that the access point's own code reads.
#pragma once

#include "driver/include/qxmp_timer.h"
#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG AP_PMK_LEN = 32;

struct ApThreadSettings {
    Shared<UCHAR> ApRunning;         // the soft access point (or group owner) is up and may carry data
    UCHAR ShortSlotEnabled;
    UCHAR Pmk[AP_PMK_LEN];           // pairwise master key
    UCHAR BeaconFlag;                // tested by the beacon and probe-response builders
    UCHAR BeaconUpdated;             // 1: the beacon was rebuilt on request
    UCHAR ApIsolateStations;         // 1: no relay between associated stations (default 0)
    ULONG PeerBeaconSetting;         // 32-bit setting read by PeerBeacon and the ERP update
    UCHAR SlotByte;                  // short-slot choice passed to AsicSetSlotTime
    UCHAR SsidChanged;               // set when the SSID request stored a new SSID; read by APStartUp
    USHORT TxSetting1344;            // transmit setting APStartUp writes into MAC 0x1344 bits 8-23
    QXMPTimer McastPsFlushTimer;     // callback ApMcastPsFlushTimer
};
