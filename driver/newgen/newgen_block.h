// Block of newer-generation bring-up, baseband and RF in the adapter context.
// Its fields arrive with the subsystem.
#pragma once

#include "driver/newgen/newgen_settings.h"
#include "driver/newgen/per_rate_power.h"
#include "platform/kernel/nt_types.h"

// One row of the receive VGA gain table.
struct RxAgcVgaGainRow {
    UCHAR RssiThreshold;         // dBm, diagnostic
    UCHAR StrongBaseGain;        // strong-signal base gain
    UCHAR DefaultGain;           // weak signal, reset, long distance
    UCHAR SavedVga;              // E1F6 class
    UCHAR SavedVgaLess12;        // E1F6 class
};
static_assert(sizeof(RxAgcVgaGainRow) == 5);

// Receive AGC/VGA tuning control (rx_agc_vga.h).
struct RxAgcVgaTuningCtrl {
    UCHAR Enabled;               // 1: the E1B3/E1D9 table-driven tuning is on
    RxAgcVgaGainRow* Row;        // the adapter's gain row; null until the tuning is set up
    UCHAR TuningMode;            // receive-gain tuning mode 0 to 3 of BbAdjustRxAgcVga
    CHAR Band;                   // E1F6 class: RSSI band of the last run (-45, -60, -75, -100 dBm)
    CHAR PrevBand;
    CHAR GainOffset;             // E1F6 class: false-CCA driven offset, even, 0 or below
    UCHAR SavedVga;              // the gain the hardware held at link up; the E1F6-class base
    UCHAR HighFccaMode;          // E1F6 class: 1 while the high-false-CCA mode is on
    UCHAR HighFccaCount;         // counts runs to enter and leave that mode
};
constexpr ULONG RX_AGC_VGA_GAIN_ROWS = 3;
constexpr ULONG IQ_CAL_SETTINGS_BYTES = 24;

struct NewGenBlock {
    NewGenSettings Cfg;          // calibration and bring-up configuration
    // Bandwidth and primary 20 MHz position read back from the baseband before a scan; the
    // scan puts them back when it returns to the operating channel.
    UCHAR SavedBw;
    UCHAR SavedPrimary20Location;
    // Rate adaptation's strong-signal register adjustment on E1F6-class 2.4 GHz links: set
    // while applied; the channel switch clears both so that it is applied again.
    UCHAR StrongSignalTuneFlags[2];
    RxAgcVgaTuningCtrl RxAgcVga;
    RxAgcVgaGainRow RxAgcVgaGainTable[RX_AGC_VGA_GAIN_ROWS];  // this adapter's gain rows
    UCHAR BwCalResultBw80;       // E1B3/E1D9: 80 MHz filter code derived at the last 80 MHz switch
    ULONG E1A4RefPerRateWord;    // E1A4: per-rate word of MAC 0x1314 (20 MHz, 2.4 GHz) from the EEPROM
    CHAR E1A4Bw40Delta2G;        // E1A4: decoded 40 MHz power deltas, -8..8
    CHAR E1A4Bw40Delta5G;
    PerRatePowerSets PerRatePower;  // E1B3/E1D9: the per-rate register sets of the two bands
    // E1B3/E1D9: stored IQ corrections of four channel groups, transmit (3 bytes a group) then
    // receive (3 bytes a group), read once from the configuration memory.
    UCHAR IqCalSettings[IQ_CAL_SETTINGS_BYTES];
};
