// State of the station's once-a-second work, the energy-detect monitor and the radio
// switch: the per-second counts the work keeps, the energy-detect samples, and the link
// watch words the station's connection management shares with it.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

// Sampling state of the energy-detect monitor; the stop state it shares with the radio code
// (EdccaPaStopped, EdccaStopPaCounter) and its thresholds live in the transmit-power and
// EEPROM settings.
struct EdccaMonitorState {
    ULONGLONG LastSampleTime;   // system time (100 ns) of the previous call
    ULONG PrevCounter;          // previous reading of MAC 0x1110
    UCHAR Channel;              // channel of the last valid sample
    ULONG LastCount;            // last valid energy-detect count (MAC 0x1140)
    ULONG BusyCount;            // consecutive valid samples above the high threshold
    ULONG QuietCount;           // consecutive valid samples below the low threshold
    ULONG SavedPaConfig;        // MAC 0x1328 before the amplifiers were switched off
    ULONGLONG StopTime;         // system time of the last switch-off
};

struct StaPeriodicState {
    // Kept by the once-a-second work.
    Shared<ULONG> LastSecTxCount;            // frames sent in the last second (read by power-save entry)
    ULONG LastSecRxCount;            // data frames received in the last second
    ULONG RxCount30s;                // data frames received in the running 30 seconds
    Shared<ULONG> LastRxCount30s;            // the last complete 30-second sum
    ULONG ConnectedSeconds;          // seconds connected and not scanning
    UCHAR Rev0101Toggle;             // which value MAC 0x1340 holds on revision 0x0101
    ULONG BadQualityReconnects;      // reconnects started for a channel quality below 5
    ULONG RxDataFrameMark;           // RxDataFrameCount at the previous run
    ULONGLONG RxGoodFrameMark;       // RxGoodFrameCount at the previous run
    ULONG BulkAggregationOffSeconds; // consecutive seconds with bulk-out aggregation off

    // Link watch, shared with the station's connection management (shared fields).
    Shared<ULONG> ChannelQuality;            // 0-100; 0: the BSS is lost
    Shared<ULONG> LastScanTime;              // up-time (ms) the last scan started
    ULONG RadioOffDelaySeconds;      // seconds before the idle radio-off may run
    Shared<UCHAR> LinkLost;                  // the link was dropped for silence
    Shared<UCHAR> RadioOffDisconnect;        // the radio-off request disassociated or deauthenticated
    UCHAR KeepBssEntryOnRadioOff;    // vendor option: radio off keeps the current BSS entry
    UCHAR RfTestMode;                // RF test mode: no idle radio-off
    UCHAR NoaPeerPresent;            // a Wi-Fi Direct notice-of-absence peer is recorded

    EdccaMonitorState Edcca;
};
