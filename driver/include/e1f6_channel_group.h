// Power groups of the E1F6 class: the 5 GHz group (0-5) and the sub-group of a channel
// that index the per-path target powers and corrections. Transmit-power control and rate
// adaptation both look channels up here.
#pragma once

#include <cstddef>

#include "driver/include/ieee80211.h"
#include "driver/include/trace_flags.h"
#include "platform/kernel/nt_types.h"

struct E1F6ChannelRange {
    UCHAR First;
    UCHAR Last;
    CHAR Value;
};

// Tested in order, the first match wins.
constexpr E1F6ChannelRange E1F6_CHANNEL_GROUPS_5G[] = {
    {184, 196, 0}, {36, 48, 1}, {52, 64, 2}, {98, 114, 3}, {116, 144, 4}, {149, 165, 5},
};
constexpr E1F6ChannelRange E1F6_SUB_GROUPS_2G_RANGES[] = {{1, 5, 0}, {6, 10, 1}, {11, 14, 2}};
constexpr E1F6ChannelRange E1F6_SUB_GROUPS_5G_RANGES[] = {
    {184, 188, 0}, {36, 42, 0},   {52, 56, 0},   {98, 104, 0},  {116, 128, 0}, {149, 156, 0},
    {192, 196, 1}, {44, 48, 1},   {58, 64, 1},   {106, 114, 1}, {130, 144, 1}, {157, 165, 1},
};

template <size_t N>
inline CHAR E1F6ChannelLookup(const E1F6ChannelRange (&ranges)[N], UCHAR channel, const char* what) {
    for (const E1F6ChannelRange& r : ranges)
        if (channel >= r.First && channel <= r.Last) return r.Value;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "channel %u has no E1F6 %s, 0 taken", channel, what);
    return 0;
}

// The 5 GHz group of a channel; 0 (traced) for a channel in none, every 2.4 GHz one too.
inline CHAR GetChannelGroupE1F6(UCHAR channel) {
    return E1F6ChannelLookup(E1F6_CHANNEL_GROUPS_5G, channel, "group");
}

// The sub-group of a channel on its band; 0 (traced) for a channel in none.
inline CHAR GetChannelSubGroupE1F6(UCHAR channel) {
    if (channel <= LAST_2G_CHANNEL) return E1F6ChannelLookup(E1F6_SUB_GROUPS_2G_RANGES, channel, "sub-group");
    return E1F6ChannelLookup(E1F6_SUB_GROUPS_5G_RANGES, channel, "sub-group");
}
