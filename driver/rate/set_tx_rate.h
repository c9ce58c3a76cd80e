// Application of a rate-switch row to a peer's transmit setting (and, for the access point of
// a station or any peer of an access point, to the adapter's own), and the lower-rate-bound
// test of a step down. Command thread or MLME actions at passive level; MlmeSetTxRate may
// read and write chip registers. No lock: the transmit path reads the words as they change.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct MacTableEntry;

// Writes mode, MCS, bandwidth, guard interval, STBC and streams of `row` (a plain row or the
// first six bytes of an AGS row of `table`) into the entry's transmit setting, bounded by
// what the peer and the adapter can do. On the access point's path it also reprograms
// protection when the MCS enters or leaves the lowest rates, steps the E1F6 class's transmit
// power and mirrors the rate to the MAC.
void MlmeSetTxRate(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* row, const UCHAR* table);

// TRUE when the rate one MCS below the entry's current transmit setting is at or below the
// configured lower rate bound. `currentRow` and `downRow` are only traced.
BOOLEAN MlmeIsAtLowerRateBound(QXMPAdapter* pAd, MacTableEntry* entry, UCHAR rowMode, UCHAR currentRow, UCHAR downRow);
