// Choice of a peer's rate-switch table (with its row count and initial row) from the chip,
// the configuration, the link's and the peer's capabilities, and the limited table built
// for older chips from the rows whose HT MCS the access point supports. Command thread or
// MLME context; no lock (the limited table is adapter-wide, shared by every caller).
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct MacTableEntry;

// Writes the table, its row count and its initial row when a rule selects a table; leaves
// the three outputs untouched when none does (a forced-table selector other than 1 or 2).
// May build the limited table and reprogram the fallback registers from it.
void MlmeSelectTxRateTable(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR** table, UCHAR* tableSize,
                           UCHAR* initialRow);

// Builds `destination` (the adapter's limited table) from the plain table `source`: every
// legacy row, and every HT row whose MCS the link's MCS bitmap holds, renumbered from 0.
// At most LIMITED_TABLE_MAX_ROWS rows are kept; the initial row is the second-highest kept
// row, clamped to row 0 when fewer than two rows are kept.
void MlmeUpdateLimitTxRateTable(QXMPAdapter* pAd, const UCHAR* source, UCHAR* destination);

constexpr ULONG LIMITED_TABLE_MAX_ROWS = 15;

// The peer's VHT receive MCS map, from the VHT Capabilities body kept in its entry.
constexpr ULONG VHT_MAP_RX_OFFSET = 4;
USHORT EntryVhtRxMcsMap(const MacTableEntry* entry);
