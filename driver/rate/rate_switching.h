// Station-side rate switching on plain rate-switch tables: the periodic run (every 500 ms)
// and the quick re-check on the tick after a change. Both walk MAC-table entries 1 to 31 and
// hand entries on AGS tables to the AGS variants. Command thread, passive level; entries are
// read and written without the MAC-table lock; only the rate-change hint takes a lock.
#pragma once

#include "driver/include/rate_adapt_state.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct MacTableEntry;

// `txStatFirst` is the sample of MAC 0x170C (fail count in bits 0-15), `txStatSecond` that of
// MAC 0x1710 (success in bits 0-15, retry in bits 16-31).
void MlmeDynamicTxRateSwitching(QXMPAdapter* pAd, ULONG txStatFirst, ULONG txStatSecond);
void StaQuickResponeForRateUpExec(QXMPAdapter* pAd, ULONG txStatFirst, ULONG txStatSecond);

// ---- Pieces both runs share ----

constexpr ULONG RATE_SWITCH_FIRST_WCID = 1;
constexpr ULONG RATE_SWITCH_LAST_WCID = 31;
constexpr USHORT RATE_HOLD_AFTER_BAD = 4;   // hold count that sends a row down / keeps it from up
constexpr ULONG QUICK_DOWN_KEEP_PER = 50;
constexpr ULONG THROUGHPUT_MARGIN = 2;

// Adds the sample (fail, success and retry counts) to the per-second, driver and
// transmit-power counters, asks the block-ack upkeep for BARs after failures and computes the
// PER; AvgRssi and SecondTotal are left 0.
RateSwitchTxStats FoldTxSample(QXMPAdapter* pAd, ULONG txStatFirst, ULONG txStatSecond);

// The offset (dB) of the plain tables' two- and one-stream RSSI lines: by band and the
// external low-noise amplifiers of the NIC configuration.
LONG PlainRssiOffset(const QXMPAdapter* pAd);

// Adds the sample to the per-second, driver and transmit-power counters, asks the block-ack
// upkeep for BARs after failures and computes PER, the averaged RSSI and SecondTotal (this
// second's counts for the periodic run, the last second's for the quick re-check). The
// periodic run also resets the retry limits at 100 % PER and adjusts the E1F6 class's gains.
RateSwitchTxStats TakeTxSample(QXMPAdapter* pAd, ULONG txStatFirst, ULONG txStatSecond, bool periodicRun);

// The entry's table, its row count and initial row. False when there is no table to work
// on; a RowIndex beyond the table is then already reset to the initial row and applied.
struct EntryTable {
    const UCHAR* Table;
    UCHAR RowCount;
    UCHAR InitialRow;
    ULONG RowSize;
};
bool SelectEntryTable(QXMPAdapter* pAd, MacTableEntry* entry, EntryTable* out);
const UCHAR* EntryRow(const EntryTable& t, ULONG n);

// Hands an entry on an AGS table to its chip's variant (AGSv2 on E1xx chips, AGS on C8F1), for
// the periodic run or the quick re-check. True when a variant took the entry.
enum class RateRun { PERIODIC, QUICK };
bool RunAgsVariant(QXMPAdapter* pAd, MacTableEntry* entry, const EntryTable& t, RateSwitchTxStats* st, RateRun run);

struct RowNeighbours {
    UCHAR Up;
    UCHAR Down;
};
RowNeighbours NeighboursOf(UCHAR cur, UCHAR rowCount);

// The traffic monitor's MCS limit: configured, active (caps the MCS now) and its MCS.
bool TrafficLimitConfigured(const QXMPAdapter* pAd);
bool TrafficLimitActive(const QXMPAdapter* pAd);
ULONG TrafficLimitMcs(const QXMPAdapter* pAd);
// The up neighbour after the active limit.
UCHAR LimitUpNeighbour(const QXMPAdapter* pAd, UCHAR cur, UCHAR up, const UCHAR* row);

// Good and bad PER thresholds of a row for the sample's RSSI.
UCHAR GoodPerThreshold(const UCHAR* row, CHAR rssi);
UCHAR BadPerThreshold(const UCHAR* row, CHAR rssi);

// Tells the transmit path the rate changed (under the transmit-rate lock).
void SignalTxRateChange(QXMPAdapter* pAd);

// Forgets every row's hold count and PER.
void ClearRateHistory(TxRateAdaptState& a);
