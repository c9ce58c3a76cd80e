// The adapter's scan channel list: a count and up to 59 entries of 12 bytes whose first byte
// is the channel number; entries of channels up to 14 come first.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG MAX_CHANNEL_LIST_ENTRIES = 59;

struct ChannelListEntry {
    UCHAR Channel;
    UCHAR Detail[11];          // power and flags, filled by the channel-list builder
};
static_assert(sizeof(ChannelListEntry) == 12);

struct ScanChannelList {
    UCHAR Count;
    ChannelListEntry Entry[MAX_CHANNEL_LIST_ENTRIES];
};
