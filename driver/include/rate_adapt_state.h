// Per-peer state of transmit-rate switching, kept in each MAC-table entry, and the
// statistics record of one switching run.
#pragma once

#include "platform/kernel/nt_types.h"

// Rows a rate-switch table can have beyond its header row.
constexpr ULONG RATE_SWITCH_MAX_ROWS = 32;

// Values of LastAction and PrevAction.
constexpr UCHAR RATE_ACTION_NONE = 0;
constexpr UCHAR RATE_ACTION_UP = 1;
constexpr UCHAR RATE_ACTION_DOWN = 2;

// Zeroed with the entry; link up gives RowIndex the table's initial row, and from then on only
// the rate switching changes the fields.
struct TxRateAdaptState {
    UCHAR RowIndex;                          // current row (0 = first row after the header)
    USHORT HoldCount[RATE_SWITCH_MAX_ROWS];  // a move up to a row needs its count at 0
    ULONG LastPeriodSuccess;                 // success count of the last periodic decision's sample
    UCHAR RowPer[RATE_SWITCH_MAX_ROWS];      // last packet error rate (percent) seen at each row
    UCHAR UpDelay;                           // non-zero: a good period counts this down instead
    ULONG StablePeriods;                     // decision periods since the last row change
    UCHAR LegacyProtectProbe;                // 1: the legacy protection probe holds 0x1364/0x1368
    UCHAR RssiChosen;                        // the low-traffic RSSI rule chose the last row
    UCHAR LastAction;                        // RATE_ACTION_*
    UCHAR PrevAction;                        // LastAction when the current period began
    UCHAR AgsSelector;                       // up-candidate selector of the AGS variants, 0-3
    UCHAR AgsPrevRow;                        // row before the last AGS row change
};

// Built once per periodic run or quick re-check from one statistics sample.
struct RateSwitchTxStats {
    CHAR AvgRssi;          // dBm, averaged over the receive chains
    ULONG Per;             // (Fail + Retry) x 100 / PeriodTotal; 0 when PeriodTotal is 0
    ULONG SecondTotal;     // frames of the current (or, on the quick re-check, last) second
    ULONG PeriodTotal;     // Success + Retry + Fail
    ULONG Success;
    ULONG Retry;
    ULONG Fail;
};
