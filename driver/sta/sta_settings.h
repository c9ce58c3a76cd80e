// The station's 802.11 user configuration and connection settings: wireless mode, channels
// and regions, SSIDs, power save, ad hoc, roaming and scan switches, and the channel list
// and failure list they work on.
#pragma once

#include "driver/include/shared_field.h"

#include "driver/include/bss_entry.h"
#include "driver/include/channel_list.h"
#include "driver/include/fail_list.h"
#include "driver/include/ieee80211.h"
#include "driver/include/phy_mode.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG COUNTRY_CODE_LEN = 3;

// NDIS power modes of PsMode.
constexpr ULONG PS_MODE_CAM = 0;
constexpr ULONG PS_MODE_MAX_PSP = 1;
constexpr ULONG PS_MODE_FAST_PSP = 2;

// Seconds the once-a-second work holds off after start-up and after each connect-control request.
constexpr UCHAR DEFAULT_IDLE_COUNTDOWN = 5;

// NDIS media states.
constexpr ULONG MEDIA_STATE_CONNECTED = 0;
constexpr ULONG MEDIA_STATE_DISCONNECTED = 1;

struct StaSettings {
    UCHAR PhyMode;                 // wireless mode (5-12 with HT, 11-12 with VHT)
    UCHAR CountryRegion;           // 2.4 GHz; bit 7: taken from the EEPROM
    UCHAR CountryRegionABand;      // 5 GHz
    Shared<UCHAR> Channel;                 // configured channel
    UCHAR CentralChannel;
    UCHAR BandSelect;              // 0 2.4 GHz only, 1 both bands, 2 5 GHz only
    USHORT ChannelMask24;          // non-zero: bits 0-13 = channels 1-14 replace the 2.4 GHz region
    ULONG ChannelMask5;            // non-zero in bits 0-27: the 5 GHz channels instead of the region
    UCHAR PreferABand;             // sort 5 GHz candidates first
    UCHAR ChannelMode;
    UCHAR StrictWepMatch;          // refuse privacy-bit acceptance of open/WEP candidates
    UCHAR InfrastructureMode;      // 1 infrastructure, 0 ad hoc
    USHORT BeaconPeriod;           // time units
    Shared<ULONG> MediaState;              // MEDIA_STATE_*
    Shared<ULONG> MediaStateReported;

    UCHAR Ssid[MAX_SSID_LEN];      // configured SSID
    UCHAR SsidLen;
    UCHAR AutoReconnectSsid[MAX_SSID_LEN];
    UCHAR AutoReconnectSsidLen;
    UCHAR AutoReconnect;           // the periodic work reconnects to AutoReconnectSsid
    UCHAR CountryCode[COUNTRY_CODE_LEN];

    UCHAR WifiTest;                // interoperability test mode: no block-ack sessions
    UCHAR ApsdAc[4];               // U-APSD per access class BE, BK, VI, VO
    UCHAR MaxSpLength;
    UCHAR PspXlinkMode;
    UCHAR VendorCapEnable;         // vendor capability announced in association requests
    UCHAR Ch14BOnly;               // channel 14 with CCK rates only
    // The configured legacy rate lists of the wireless mode (500 kb/s units, bit 7 basic).
    UCHAR SupRate[BSS_RATE_LEN];
    UCHAR SupRateLen;
    UCHAR ExtRate[BSS_RATE_LEN];
    UCHAR ExtRateLen;

    ULONG AdhocMode;               // ad hoc rate mode (also set by OID_QX_HT_BANDWIDTH_SET); 0: CCK only on 2.4 GHz
    UCHAR AdhocNMode;              // HT in ad hoc networks
    UCHAR AdhocNModeSaved;         // the configured AdhocNMode the set OIDs restore
    UCHAR AdhocNForceMulticastRate;
    UCHAR Adhoc5GDisable;
    UCHAR AdhocN40MHzAllowed;
    UCHAR AdhocBw20Only;           // 1: ad hoc networks run at 20 MHz whatever is allowed
    UCHAR AdhocN14Ch40MHzAllowed;
    ULONG AdhocMcastRate;          // ad hoc group-rate policy: bit 28 on; upper half 0x1001 or 0x1010

    ULONG PsMode;                  // PS_MODE_*
    ULONG PsModeSaved;
    UCHAR PsModeHold;              // 1: power save held at CAM; PsModeSaved keeps the configured mode
    USHORT BeaconWakeupCount;      // beacons between wake-ups in power save
    ULONG PsConfigWord;            // bit 0 allows the timed radio-off sleep
    UCHAR ForcedConnectMode;       // non-zero: no timed radio-off sleep (set by the vendor configuration request, not built yet)

    UCHAR RoamingLevel;            // fast-roaming sensitivity 1-5
    UCHAR RoamTendency;            // second roaming level 1-3
    UCHAR RoamPresetActive;        // a roaming level is active
    UCHAR CcxRoamInterval;         // margin of the fast-roaming check
    UCHAR RoamRssiOffset;
    UCHAR RoamRssiDelta;
    USHORT LastSignalWord;
    UCHAR IdleCountdown;           // seconds of hold-off of the once-a-second work
    UCHAR BeaconCountdownReload;
    ULONG IdleTime;
    UCHAR SmartScan;
    UCHAR ScanForConnectEnable;    // the control byte of QXMPCheckCntlFlag
    UCHAR FirstScanLongDwell;      // scan option of the E1F6 class
    UCHAR ReconnectPending;
    UCHAR DiagnosticChannelMode;
    UCHAR ScanWithCurrentSsid;
    UCHAR ScanBroadcastOverride;
    UCHAR FastScanRequest;
    UCHAR MlmePauseFlag;
    UCHAR SavedProfileEnabled;     // a scan or join request may take over a busy sync machine
    UCHAR ChipTestMode;            // 1: a join keeps the retry limits as they are
    USHORT AtimWindow;             // ATIM window of an ad hoc network this station starts (TU)

    ScanChannelList ChannelList;   // rebuilt whenever the wireless mode is applied
    UCHAR ScanChannelIndex;        // position of the channel the scan walk returned last
    struct FailList FailList;      // connection-failure list
};
