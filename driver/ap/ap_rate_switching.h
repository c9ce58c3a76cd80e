// The soft access point's transmit-rate adaptation: every 500 ms a pass over the associated
// stations that moves each one row up, one row down or keeps it, judged by the whole access
// point's statistics against the thresholds of the station's own row, and on the tick after
// a change a quick re-check that takes a step back at once when it did not pay off. Stations
// on AGS tables go to the AGS variants (ap_rate_ags.h). Command thread, passive level, one
// call at a time; entries are written without the MAC-table lock.
#pragma once

#include "driver/include/rate_adapt_state.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct MacTableEntry;

// `txStatFirst`: the sample of MAC 0x170C (failures in bits 0-15); `txStatSecond`: that of
// MAC 0x1710 (successes in bits 0-15, retries in bits 16-31).
void ApMlmeDynamicTxRateSwitching(QXMPAdapter* pAd, ULONG txStatFirst, ULONG txStatSecond);
void ApQuickResponeForRateUpExec(QXMPAdapter* pAd, ULONG txStatFirst, ULONG txStatSecond);

// The row the low-traffic rule picks in a plain table for the averaged RSSI.
UCHAR ApPlainRowByRssi(const QXMPAdapter* pAd, const UCHAR* table, UCHAR rowCount, CHAR avgRssi);

// Accumulated traffic at or below which a pass chooses the row by RSSI.
constexpr ULONG AP_LOW_TRAFFIC_TOTAL = 15;
