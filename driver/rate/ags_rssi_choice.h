// The low-traffic row choice of the AGS switching: the table's rows sorted into rate slots,
// and per table group and chip a list of RSSI lines, the first line met naming the row.
#pragma once

#include "driver/rate/ags_v2_switching.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct MacTableEntry;

// Base of the RSSI lines (dB) by candidate group (row 0 one, 1 two, 2 three candidates) and
// operating bandwidth (0 20, 1 40, 2 80 MHz): wider channels spread the power and ask for
// about 3 dB more signal per doubling.
constexpr CHAR AgsRssiBaseTable[3][3] = {{0, 3, 6}, {0, 3, 6}, {0, 3, 6}};

// E1xx chips (every AGS table). Reads the adapter's RSSI offset; changes nothing.
AgsRssiChoice AgsV2RssiChoice(const QXMPAdapter* pAd, const MacTableEntry* entry, const UCHAR* table,
                              UCHAR rowCount, CHAR avgRssi);
// C8F1 (the five AGS HT tables): HT slots only, thresholds without base.
AgsRssiChoice AgsC8F1RssiChoice(const UCHAR* table, UCHAR rowCount, CHAR avgRssi);

// The plain line sets by candidate group (3: three streams from MCS 23, 2: two streams from
// MCS 15, else one stream from MCS 7, with VHT one-stream MCS 9 and 8 first when `vhtQam256`
// lets the 256-QAM rows count), each line met above base minus its threshold. The group
// becomes the selector.
AgsRssiChoice AgsGroupRssiChoice(const UCHAR* table, UCHAR rowCount, UCHAR group, bool vhtQam256, CHAR avgRssi,
                                 LONG base);
