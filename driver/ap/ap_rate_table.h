// The soft access point's choice of a station's rate-switch table (with its row count and
// initial row) and the application of one row to the station's transmit setting. The tables
// are the rate subsystem's; the access point picks among them by its own rules: a test
// override, the configuration, what the station announced at association and what the
// adapter can do. Command thread inside rate adaptation, or the MLME thread when a station is
// admitted; the entry is read without the MAC-table lock, as the callers do.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct MacTableEntry;

// Always writes the three outputs: the chosen table, its header's row count and initial row.
// A forced-table selector other than 1 or 2 falls through to the configured general table.
void APMlmeSelectTxRateTable(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR** table, UCHAR* tableSize,
                             UCHAR* initialRow);

// Rewrites STBC, guard interval, MCS, mode, streams and (newer chips, VHT tables) bandwidth
// of the entry's transmit setting from `row` of `table`, within the station's capability.
void ApSetTxRateFromTable(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* row, const UCHAR* table);

