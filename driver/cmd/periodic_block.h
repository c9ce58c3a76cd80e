// Adapter state of the command thread's periodic and recovery work (part of the USB block):
// the tick counts, the once-a-second calibration and thermal state, the rate-adaptation
// sampling and per-second traffic counters, the receive-stall watchdog, and the radio-switch
// and push-button poll. Only the command thread and the 100 ms tick touch it, except the
// counters the send and receive paths add to (atomic adds).
//
// A few fields are written by subsystems that are not built yet; they are kept here, next
// to the work that reads them, and say who writes them.
#pragma once

#include "driver/include/shared_field.h"
#include "driver/include/usb_transfer.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG RATE_TX_SECOND_COUNTERS = 3;   // their sum: frames sent in the second
constexpr ULONG RATE_OTHER_SECOND_COUNTERS = 5;

struct PeriodicWorkBlock {
    // ---- Counts of the 100 ms tick (Mlme.Core.PeriodicTimer) that feeds the command thread ----
    Shared<ULONG> PeriodicTickCount;        // ticks
    Shared<ULONG> PeriodicSecondCount;      // every 10th tick

    // ---- Once-a-second work ----
    UCHAR TxRateWordPending;        // E1F6 class: rewrite the per-WCID rate word at the next frame
    UCHAR VcoCalHold;               // 1 suspends the periodic VCO calibration (defaults, link down)
    Shared<UCHAR> VcoCalCountdown;          // 3 after each VCO cycle, minus one per second
    UCHAR RfMaintenanceOff;         // setting: skip calibration and transmit-power upkeep
    // Thermal protection of the E1F6 class. Its switch and thresholds come from the EEPROM
    // (ChipEepromSettings E1F6Thermal*); the threshold word (bits 16-23 high, 0-7 low) from the
    // debug port's 0xA7FF. Not the E1B3/E1D9 thresholds (TxPowerSettings.ThermalThresholds).
    ULONG ThermalThresholdWord;
    UCHAR ThermalThrottleActive;
    UCHAR ThermalThrottleChanged;   // read and cleared by rate adaptation
    LONG ThermalSmoothedTemp;       // degrees Celsius
    LONG TempReferenceReading;      // sensor reading of the power-up calibration
    // Deferred initial transmit power of the E1F6 class: armed by link up (MLME thread) with
    // the chains' powers, cleared by link down, written to MAC 0x13B0 by the fifth TSSI
    // period after (command thread).
    Shared<UCHAR> TxGainRestorePending;
    Shared<UCHAR> TxGainRestoreCount;
    Shared<CHAR> TxGainSaved0;
    Shared<CHAR> TxGainSaved1;
    // ---- Rate adaptation and traffic ----
    ULONG RateAdaptCount;
    ULONG TrafficFrameMark;         // data frames sent plus received at the previous run
    Shared<ULONG> TrafficFramesLastPeriod;  // latched by each run; read by the list-scan request (shared)
    ULONG TxStatSampleTime;         // up-time (ms) of the last sample; 0 before the first
    ULONG TxStatInterval;           // ms between the last two samples
    ULONG TxStatPrevInterval;
    ULONG TxStatFirst;              // the last sample of MAC 0x170C and 0x1710
    ULONG TxStatSecond;
    UCHAR ApQuickCheckRequest;      // set by the access point's rate routines after a change
    UCHAR StaQuickCheckRequest;     // set by the station's rate routines after a change
    ULONG RateTxSecondCount[RATE_TX_SECOND_COUNTERS];     // filled by rate adaptation
    ULONG RateTxLastSecondCount[RATE_TX_SECOND_COUNTERS];
    ULONG RateOtherSecondCount[RATE_OTHER_SECOND_COUNTERS];
    ULONG ProtectionSettingWord;    // rate adaptation; bits 17-18 tested by the EDCA adjustment
    UCHAR ProtectionByte;           // kept by AsicUpdateProtect
    UCHAR StaEdcaAdjustByte;        // kept by the station's once-a-second work
    USHORT LinkUpBssValue;          // recorded by LinkUp for the operating BSS
    Shared<ULONG> AcTxCount[NUM_ACCESS_CLASSES];       // packets queued in the current second (atomic adds)
    Shared<ULONG> AcTxBytesCount[NUM_ACCESS_CLASSES];  // further per-second traffic counters beside them
    UCHAR UsbDmaTrafficToggle;      // setting
    UCHAR UsbDmaLowByteCleared;
    UCHAR IbssBeaconSync;           // set by the ad hoc sync start and the beacon handling
    ULONG Mac1114Shadow;            // last value written to MAC 0x1114

    // ---- Receive-stall watchdog ----
    ULONG RxStallSeenCount;
    ULONG RxStallQueueMark;         // upper byte of MAC 0x438 at the first unchanged check

    // ---- Radio switch and WPS push button ----
    ULONG WpsButtonOnRadioGpio;     // setting: the button uses the radio-switch input
    UCHAR WpsButtonHoldCheck;       // setting: a press counts when still down 2 s later
    Shared<UCHAR> WpsButtonPollEnable;      // set by the station query handler, cleared by each poll
    UCHAR WpsButtonSuspend;         // set by a set handler
    UCHAR WpsButtonSeen;
    UCHAR WpsButtonStarted;
    ULONG C8F1Gpio6Mode;            // setting
    UCHAR C8F1Gpio6State;           // read by the transmit-power upkeep of C8F1
};

// Frames sent in the last second: without retry, with retries, failed.
inline ULONG TxEventsLastSecond(const PeriodicWorkBlock& p) {
    ULONG total = 0;
    for (ULONG count : p.RateTxLastSecondCount) total += count;
    return total;
}
