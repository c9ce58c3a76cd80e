// MlmeAux: the station's MLME working area. It holds the request in progress (scan, join,
// ad hoc start, authentication), the join target's parameters copied from its beacon for
// link up (reduced by the HT and VHT negotiation to what both sides can do), the join and
// roaming candidates with the index being tried, and the timers of the station machines.
//
// Written and read on the MLME thread only (the scan-resume timer routine copies one byte; the
// auto-reconnect SSID has its own lock): connect control, the sync machine, authentication,
// association and link up share it.
#pragma once

#include "driver/include/bss_entry.h"
#include "driver/include/edca_parm.h"
#include "driver/include/ht_elements.h"
#include "driver/include/ieee80211.h"
#include "driver/include/qxmp_timer.h"
#include "driver/include/shared_field.h"
#include "driver/include/vht_elements.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG MLME_AUX_EXT_CAP_LEN = 8;
constexpr UCHAR NEW_EXT_CHANNEL_OFFSET_NONE = 255;   // the target sent no secondary channel offset

struct MlmeAuxRecord {
    UCHAR BssType;               // BSS_TYPE_* of the request in progress (BSS_TYPE_ANY: scans)
    UCHAR Ssid[MAX_SSID_LEN];    // of the scan, join or start in progress
    UCHAR SsidLen;               // 0 at a join: taken from the target's beacon
    UCHAR Bssid[MAC_ADDR_LEN];   // the join target; authentication reuses it
    // The SSID connect control is trying to reach: only through auto_reconnect_ssid.h.
    UCHAR AutoReconnectSsid[MAX_SSID_LEN];
    UCHAR AutoReconnectSsidLen;
    USHORT Alg;                  // algorithm of the authentication in progress
    UCHAR ScanType;              // SCAN_* of the scan in progress
    Shared<UCHAR> Channel;               // the current scan step (0: list exhausted), or the join/start channel
    Shared<UCHAR> ScanResumeChannel;     // where a paused scan goes on
    UCHAR CentralChannel;        // of the join target or the started ad hoc network
    USHORT Aid;                  // from the association response
    USHORT CapabilityInfo;       // of the join target (masked) or the started network
    USHORT BeaconPeriod;         // TU
    USHORT CfpMaxDuration;
    USHORT CfpPeriod;
    USHORT AtimWin;
    ULONG ScanChannelCount;      // channels scanned so far in this scan
    UCHAR SupRate[BSS_RATE_LEN]; // 500 kb/s units, bit 7 basic
    UCHAR ExtRate[BSS_RATE_LEN];
    UCHAR SupRateLen;
    UCHAR ExtRateLen;
    HtCapabilityIe HtCapability; // the HT capability used with the target
    UCHAR HtCapabilityLen;       // 26 when HT is used with the target, else 0
    UCHAR AddHtInfo[HT_OPERATION_IE_LEN];   // the target's HT operation body
    UCHAR ExtCapInfo[MLME_AUX_EXT_CAP_LEN];
    UCHAR NewExtChannelOffset;   // NEW_EXT_CHANNEL_OFFSET_NONE when absent
    UCHAR VhtCapable;            // VHT is used with the target
    VhtCapabilityIe VhtCapability;
    VhtOperationIe VhtOperation;
    UCHAR QosCapability[BSS_QOS_CAPABILITY_LEN];
    ::EdcaParm EdcaParm;
    UCHAR QbssLoad[BSS_QBSS_LOAD_LEN];
    ULONG PeerVendorCapability;
    BssTable SsidBssTab;         // join candidates (BssTableSsidSort)
    BssTable RoamTab;            // roaming candidates
    ULONG BssIdx;                // the join candidate being tried
    ULONG RoamIdx;               // the roaming candidate being tried
    UCHAR IndicateDisconnectNow; // link down reports the media disconnect at once
    UCHAR ScanRestarted;         // a connect scan was restarted from the first channel
    ULONG ConnectScanRounds;     // connect-scan passes that ended without a candidate
    QXMPTimer BeaconTimer;       // join beacon wait, BeaconTimeout
    QXMPTimer ScanTimer;         // scan dwell, ScanTimeout
    QXMPTimer AuthTimer;         // authentication frame 2 or 4 wait, AuthTimeout
    QXMPTimer AssocTimer;        // association response wait (and comeback time), AssocTimeout
    QXMPTimer ReassocTimer;      // reassociation response wait, ReassocTimeout
    QXMPTimer DisassocTimer;     // disassociation confirm, DisassocTimeout
};
