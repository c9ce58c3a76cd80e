// Block of transmit-rate adaptation in the adapter context: the desired rates, the rate sets
// derived from the wireless mode and the link, and the adapter's transmit settings.
#pragma once

#include "driver/include/phy_cfg.h"
#include "driver/include/shared_field.h"
#include "driver/rate/rate_settings.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG LIMITED_RATE_TABLE_AREA = 200;

// The three counts of a transmit-status sample, in the order the counters keep them.
enum TxCountIndex : ULONG { TX_COUNT_SUCCESS, TX_COUNT_RETRY, TX_COUNT_FAIL, TX_COUNT_KINDS };

struct RateBlock {
    UCHAR DesiredRates[12];      // configured rate set, empty slots 0 (500 kb/s units)
    RateSettings Cfg;            // transmit-rate configuration
    // Per legacy rate index: the highest basic rate not above it (the acknowledgement's rate).
    Shared<UCHAR> AckRateTable[12];      // by LegacyRateIndex 0-11
    Shared<ULONG> BasicRateBitmap;       // bit i: legacy rate index i is basic (as in MAC 0x1408)
    UCHAR MaxDesiredRate;        // LegacyRateIndex of the highest desired rate
    UCHAR MaxTxRate;             // highest and lowest LegacyRateIndex the rate lists allow
    UCHAR MinTxRate;
    UCHAR RtsRateIndex;
    PhyCfg MgmtPhyCfg;           // transmit setting of management frames
    UCHAR MgmtRateIndex;         // its LegacyRateIndex (durations)
    UCHAR BasicMgmtRateIndex;
    PhyCfg MaxHtPhy;             // highest and lowest transmit settings (Cfg.HtTxPhy: the current)
    PhyCfg MinHtPhy;
    // The limited rate-switch table: the rows of a plain table whose HT MCS the access point
    // supports (header plus at most 15 rows are built). Shared by every peer; rebuilt at the
    // next selection for the access point once LimitedTableRows is cleared.
    UCHAR LimitedTable[LIMITED_RATE_TABLE_AREA];
    UCHAR LimitedTableRows;

    // ---- Rate switching (command thread) ----
    UCHAR VendorApFlag;           // 1: the access point's address has one of the vendor prefixes
    UCHAR TxGainAdjustActive;     // transmit-power control's gain adjustment is on (steps stay off)
    UCHAR LowMcsPowerStep;        // E1F6 class: the low-MCS power step is added to 0x13B0
    UCHAR Bw80PowerStep;          // E1F6 class: the 80 MHz power step is added to 0x13B0
    Shared<UCHAR> RateReportSgiHint;      // the low-traffic rule saw a long-GI MCS 7 or 15 row
    UCHAR TxGainRegAdjusted;      // E1F6 class, 5 GHz: 0x13B0 lowered for a strong signal
    UCHAR LowBandGainAdjusted;    // E1F6 class, 2.4 GHz: 0x23CC/D4/DC raised
    UCHAR KeepRetryLimits;        // 1: the 100 % PER retry reset leaves 0x134C as it is
    // The driver's transmit statistics: every transmit-status sample summed since the driver
    // reset or a counter reset (retry: every try after a frame's first; fail: frames given
    // up). The statistics query reports them; the rate switching's own counts are apart.
    Shared<ULONG> DriverTxCounts[TX_COUNT_KINDS];
    ULONG TxPowerTxCounts[3];     // success, retry, fail for the transmit-power routine
    ULONG TxPowerLastPer;         // that routine's last PER percent

    // ---- AGS switching of the E1xx chips ----
    UCHAR AgsSkipNextDecision;    // a quick re-check took an up-step back: skip the next period
    CHAR AgsRssiOffset;           // 0-50 dB in steps of 5, raises the two-candidate RSSI lines
    ULONG TxGainRegSaved;         // 0x13B0 before the 2.4 GHz 256-QAM gain adjustment
    // Bytes received and sent in the current second, read by the reverse-direction-grant
    // switching; the receive and data bulk-out paths add to them, the command thread zeroes
    // them once a second.
    Shared<ULONG> SecondRxBytes;
    Shared<ULONG> SecondTxBytes;
};

inline void DriverTxCountsZero(RateBlock& r) {
    for (Shared<ULONG>& count : r.DriverTxCounts) count.Write(0);
}
