// Block of station connection management (scan, join, association, roaming) in the adapter context.
// Its fields arrive with the subsystem.
#pragma once

#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/sta/auth/assoc_info.h"
#include "driver/sta/auth/assoc_state.h"
#include "driver/sta/auth/auth_state.h"
#include "driver/sta/beacon/beacon_state.h"
#include "driver/sta/beacon/connected_beacon_state.h"
#include "driver/sta/beacon/peer_vendor_state.h"
#include "driver/sta/connect/cntl_state.h"
#include "driver/sta/connect/connect_state.h"
#include "driver/sta/connect/fail_report_state.h"
#include "driver/sta/connect/mlme_aux.h"
#include "driver/sta/link/joined_bss_record.h"
#include "driver/sta/link/link_down_state.h"
#include "driver/sta/link/link_params.h"
#include "driver/sta/link/link_state.h"
#include "driver/sta/link/link_templates.h"
#include "driver/sta/link/link_tuning_state.h"
#include "driver/sta/scan/scan_state.h"
#include "driver/sta/scan/sync_state.h"
#include "driver/sta/sta_settings.h"
#include "driver/sta/upkeep/upkeep_state.h"
#include "platform/kernel/nt_types.h"

struct StaBlock {
    MlmeAuxRecord MlmeAux;       // the MLME working area of scan, join and connection
    ScanState Scan;              // scan bookkeeping
    ConnectState Connect;        // connect control's bookkeeping
    BeaconHandlingState Beacon;  // beacon handling at scan, join and while connected
    LinkParams CurrentLinkParams;   // the current link's rates, HT and VHT state
    USHORT ListenInterval;       // used in (re)association requests
    SharedBytes<MAC_ADDR_LEN> Bssid;   // BSSID of the current link (zero: none)
    UCHAR CurrentSsid[MAX_SSID_LEN];   // SSID of the current link (link up)
    UCHAR CurrentSsidLen;
    UCHAR SuspendTxHeld;         // a join holds the link's transmission; cleared once it waits
    UCHAR ExtChannelByte;        // bits 0-1: HT40 extension-channel side (ChooseExtChannel)
    UCHAR LinkDownPbcMark;       // set by the WPS push button before it disconnects
    ULONG StaRestartNeeded;      // set by the WPS push button: restart the state machines
    ULONG ScanTypeWord;          // read by the scan request; 3 for a WPS push-button scan
    UCHAR MonitorModeResetByte;  // cleared when monitor mode is switched on
    UCHAR StaHtLink;             // the joined BSS carries HT (read by the GPIO LED)
    UCHAR HtOperating;           // link up found an HT BSS in an HT wireless mode
    StaSettings Cfg;             // user configuration of the station
    UCHAR AdhocPeerWcid;         // the ad hoc peer whose data frames set LastRxDataPhyCfg
    Shared<UCHAR> DisconnectPending;     // the link is being dropped (beacon loss, disassociation, deauthentication)
    UCHAR HtLimit;               // 1: the BSS being joined gets at most MCS 0-13 and no short GI 40
    UCHAR AmpduLimit;            // 1 (C8F1): offer this BSS A-MPDU exponent 2
    UCHAR VendorApQuirk;         // E1xx: the joined access point's beacon carries a listed vendor OUI; cleared at link down
    ULONG AdhocBeaconCount;      // ad hoc beacon contention; reset when ad hoc synchronisation starts
    UCHAR AdhocBeaconFlag;
    PeerVendorState PeerVendor;  // the join target's vendor elements (beacon parser)
    JoinedBssRecord JoinedBss;   // the BSSID-list record of the joined BSS
    AuthMachineState Auth;       // authentication machines
    AssocMachineState Assoc;     // association machine
    AssocInfoRecord AssocInfo;   // association information of the last (re)association
    FailReportState FailReport;  // connection-failure reports
    LinkState Link;              // per-link state of link up and link down
    LinkTemplates Templates;     // PS-Poll, Null and ad hoc beacon frames
    LinkDownState LinkEnd;       // what link down keeps besides the per-link state
    LinkTuningState Tuning;      // transmit-ALC reference of the link-up tuning
    UpkeepState Upkeep;          // automatic scan, reconnect, roaming, channel quality
    ConnectedBeaconState ConnectedBeacon;  // beacons of the connected network
};
