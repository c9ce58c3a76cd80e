// Where the channel list and its transmit powers sit: the channel numbers of the list's
// entries and the configuration-memory words that hold each group's per-chain powers.
// One word covers two neighbouring entries, the low byte the lower-numbered one.
#pragma once

#include "platform/kernel/nt_types.h"

// Numbering by the EEPROM reader: 1-14, then the 20 MHz channels of 5 GHz in steps of 4.
constexpr ULONG EEPROM_NUMBERED_CHANNELS = 38;
extern const UCHAR EEPROM_CHANNEL_NUMBERS[EEPROM_NUMBERED_CHANNELS];

// Renumbering of the older chips, which also keep powers for the 40 MHz centre channels.
// Entry 53 receives the last byte of the 149-173 group but has no channel number.
constexpr ULONG LEGACY_NUMBERED_CHANNELS = 53;
extern const UCHAR LEGACY_CHANNEL_NUMBERS[LEGACY_NUMBERED_CHANNELS];

constexpr ULONG CHANNELS_24G = 14;
constexpr USHORT EEPROM_POWER_24G_CHAIN0 = 0x52;   // two chains (all older chips)
constexpr USHORT EEPROM_POWER_24G_CHAIN1 = 0x60;
constexpr USHORT C8F1_POWER_24G_3CHAIN[3] = {0x60, 0x6E, 0x7C};  // C8F1 with three chains

// One 5 GHz group: its first entry, the number of words per chain, the word offsets of
// chains 0-1 on the older chips and of chains 0-2 on C8F1.
struct ChannelPowerGroup {
    UCHAR FirstEntry;
    UCHAR Words;
    USHORT Legacy[2];
    USHORT C8F1[3];
};
constexpr ULONG CHANNEL_POWER_GROUPS_5G = 3;
extern const ChannelPowerGroup CHANNEL_POWER_GROUPS_5G_TABLE[CHANNEL_POWER_GROUPS_5G];
