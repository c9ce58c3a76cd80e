// The regional channel sets the scan channel list is built from, as data: the 2.4 GHz
// ranges by CountryRegion and the fixed 5 GHz lists by CountryRegionABand, and the bit
// layout of the 5 GHz channel masks.
#pragma once

#include "platform/kernel/nt_types.h"

// 2.4 GHz region codes with a meaning beyond a plain range.
constexpr UCHAR REGION_24G_CUSTOM_MASK = 30;    // channels from the EEPROM's 2.4 GHz mask
constexpr UCHAR REGION_24G_CCK_CH14 = 33;       // 1-14 in the CCK-only mode, else 1-13
constexpr UCHAR REGION_CODE_MASK = 0x7F;        // bit 7 marks a region taken from the EEPROM

// A region of consecutive 2.4 GHz channels.
struct ChannelRange24G {
    UCHAR Region;
    UCHAR First;
    UCHAR Last;
};
constexpr ULONG CHANNEL_RANGES_24G = 10;
extern const ChannelRange24G ChannelRanges24G[CHANNEL_RANGES_24G];

// Region 33's shorter range (its longer one ends at LAST_2G_CHANNEL).
constexpr UCHAR CHANNEL_24G_LAST_WITHOUT_CH14 = 13;

// 5 GHz: region 30 decodes the EEPROM's two 5 GHz masks; regions 0-17 have fixed lists.
constexpr UCHAR REGION_5G_CUSTOM_MASK = 30;
constexpr ULONG REGIONS_5G_FIXED = 18;
constexpr ULONG REGION_5G_MAX_CHANNELS = 26;
struct ChannelList5G {
    UCHAR Count;
    UCHAR Channel[REGION_5G_MAX_CHANNELS];
};
extern const ChannelList5G ChannelLists5G[REGIONS_5G_FIXED];

// A 5 GHz mask word (low half: bits 0-7 channels 36-64, 8-15 channels 100-128; high half:
// bits 0-2 channels 132-140, 3-7 channels 149-165, 8-11 channels 167-173) into channel
// numbers in bit order. Returns the count (at most MASK_5G_MAX_CHANNELS).
constexpr ULONG MASK_5G_VALID_BITS = 0x0FFFFFFF;
constexpr ULONG MASK_5G_MAX_CHANNELS = 28;
ULONG DecodeChannelMask5G(ULONG mask, UCHAR channels[MASK_5G_MAX_CHANNELS]);
