// Block of radio and baseband control of the older generations in the adapter context.
// Its fields arrive with the subsystem.
#pragma once

#include "driver/include/qxmp_timer.h"
#include "driver/include/shared_field.h"
#include "driver/radio/desired_tssi.h"
#include "driver/radio/mac_link_state.h"
#include "driver/radio/radio_settings.h"
#include "driver/radio/traffic_monitor.h"
#include "driver/radio/tx_power_comp.h"
#include "platform/kernel/nt_types.h"

struct RadioBlock {
    Shared<UCHAR> RadarDetectMode;       // 1 while the operating channel is a radar channel
    UCHAR RadarDetectCount;
    Shared<UCHAR> CarrierDetected;       // the carrier-detection step found a carrier: data frames wait
    Shared<UCHAR> TunedChannel;          // channel the radio was last switched to; 0 until the first switch
    UCHAR CurrentBandwidth;      // bandwidth code last given to the baseband: 0 20, 1 40, 2 80 MHz, 4 narrow
    Shared<UCHAR> AdaptiveFreqOffset;    // crystal trim in use while an infrastructure link is up (MLME and command threads)
    UCHAR JapanTxFilterActive;   // 1 while the channel-14 transmit filter is applied
    ULONG LatchedRfWords[4];     // serial-word RF: words R1-R4 of the last channel programmed
    Shared<UCHAR> ChannelSwitchInProgress;  // 1 while a channel switch or a transmit suspend or resume runs
    UCHAR CarrierDetectModeSet;  // carrier detection running
    UCHAR CarrierDetectHitCount; // 0-3: rises by one per busy detection window, falls by one per quiet one
    QXMPTimer TrafficMonitorTimer;  // C5A1 traffic monitor, armed at start when it runs
    TrafficMonitorState Traffic;    // C5A1 traffic monitor: counters, level and adaptation flags
    RadioSettings Cfg;           // radio and baseband configuration
    Shared<UCHAR> TxBfSoundingCtrl;  // 1: HT announcements leave their NDP bit clear, every frame sounds
    // The RSSI (dBm) the last receive-gain tuning went by, and how many tunings read one;
    // read by diagnostics.
    Shared<CHAR> RxGainTuningRssi;
    Shared<ULONG> RxGainTuningRuns;
    FreqTrackRecord FreqTrack;   // offsets of the BSS's beacons
    MacLinkState Mac;            // EDCA record and own beacon of the MAC link setters
    DesiredTssiTables Tssi;      // closed-loop transmit power of C6B8 and the D4/D6 chips
    TxPowerCompState TxComp;     // the periodic transmit-power compensation between runs
};
