// The low-traffic RSSI lines of the plain rate-switch tables: per table group, the MCS rows to
// try from the fastest down, each with the averaged RSSI (dBm) it needs. The station's and the
// access point's switching read the same lines. Pure data and a pure walk; any IRQL.
#pragma once

#include <cstddef>

#include "platform/kernel/nt_types.h"

// Rows of a plain table by MCS value 0-15 (the last row of each); 0 counts as no row.
constexpr ULONG PLAIN_MCS_SLOTS = 16;

enum class RssiCmp { ABOVE, AT_LEAST };

struct RssiLine {
    UCHAR Mcs;
    RssiCmp Op;
    LONG Threshold;   // added to the line set's offset
};

// The limited table.
constexpr RssiLine RSSI_LINES_LIMITED[] = {
    {15, RssiCmp::AT_LEAST, -70}, {14, RssiCmp::AT_LEAST, -72}, {13, RssiCmp::AT_LEAST, -74},
    {12, RssiCmp::AT_LEAST, -76}, {7, RssiCmp::ABOVE, -78},     {6, RssiCmp::ABOVE, -80},
    {5, RssiCmp::ABOVE, -82},     {4, RssiCmp::ABOVE, -83},     {3, RssiCmp::ABOVE, -84},
    {2, RssiCmp::ABOVE, -86},     {1, RssiCmp::ABOVE, -88}};
// The two-stream HT tables.
constexpr RssiLine RSSI_LINES_TWO_STREAMS[] = {
    {15, RssiCmp::AT_LEAST, -70}, {14, RssiCmp::AT_LEAST, -72}, {13, RssiCmp::AT_LEAST, -76},
    {12, RssiCmp::AT_LEAST, -78}, {4, RssiCmp::AT_LEAST, -82},  {3, RssiCmp::AT_LEAST, -84},
    {2, RssiCmp::AT_LEAST, -86},  {1, RssiCmp::AT_LEAST, -88}};
// The one-stream HT tables.
constexpr RssiLine RSSI_LINES_ONE_STREAM[] = {{7, RssiCmp::ABOVE, -72}, {6, RssiCmp::ABOVE, -74},
                                              {5, RssiCmp::ABOVE, -77}, {4, RssiCmp::ABOVE, -79},
                                              {3, RssiCmp::ABOVE, -81}, {2, RssiCmp::ABOVE, -83},
                                              {1, RssiCmp::ABOVE, -86}};
// Every other table, without offset: the high lines, then (when the table has an MCS 4 row)
// the low ones.
constexpr RssiLine RSSI_LINES_OTHER_HIGH[] = {{7, RssiCmp::ABOVE, -70}, {6, RssiCmp::ABOVE, -74},
                                              {5, RssiCmp::ABOVE, -78}, {4, RssiCmp::ABOVE, -82}};
constexpr RssiLine RSSI_LINES_OTHER_LOW[] = {{3, RssiCmp::ABOVE, -85}, {2, RssiCmp::ABOVE, -87},
                                             {1, RssiCmp::ABOVE, -90}};

// The row of the first line whose MCS has a row and whose RSSI the sample meets.
template <size_t N>
bool FirstRssiLine(const RssiLine (&lines)[N], const UCHAR (&mcsRows)[PLAIN_MCS_SLOTS], LONG rssi, LONG offset,
                   UCHAR* choice) {
    for (const RssiLine& l : lines) {
        const LONG threshold = offset + l.Threshold;
        const bool meets = l.Op == RssiCmp::ABOVE ? rssi > threshold : rssi >= threshold;
        if (mcsRows[l.Mcs] != 0 && meets) {
            *choice = mcsRows[l.Mcs];
            return true;
        }
    }
    return false;
}
