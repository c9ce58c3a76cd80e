// The channel list's numbering and the power words of each group, as data.
#include "driver/txpower/channel_power_map.h"

// The index in this list is the entry number, so the order is part of the data: channel 149 is
// entry 33 here but entry 42 in the legacy list.
const UCHAR EEPROM_CHANNEL_NUMBERS[EEPROM_NUMBERED_CHANNELS] = {
    1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,   // entries 0-13
    36,  40,  44,  48,  52,  56,  60,  64,                                 // entries 14-21
    100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140,                 // entries 22-32
    149, 153, 157, 161, 165,                                               // entries 33-37
};

// FirstEntry of the 5 GHz groups counts in this numbering: channels 36, 100 and 149 stand at 14,
// 26 and 42.
const UCHAR LEGACY_CHANNEL_NUMBERS[LEGACY_NUMBERED_CHANNELS] = {
    1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,             // 0-13
    36,  38,  40,  44,  46,  48,  52,  54,  56,  60,  62,  64,                       // 14-25
    100, 102, 104, 108, 110, 112, 116, 118, 120, 124, 126, 128, 132, 134, 136, 140,  // 26-41
    149, 151, 153, 157, 159, 161, 165, 167, 169, 171, 173,                           // 42-52
};

// Offsets step by 2 per word, so channel 44, entry 17, lies in the high byte of legacy chain 0's
// word 0x7A.
const ChannelPowerGroup CHANNEL_POWER_GROUPS_5G_TABLE[CHANNEL_POWER_GROUPS_5G] = {
    {14, 6, {0x78, 0xA6}, {0x96, 0xCA, 0xFE}},    // 36-64
    {26, 8, {0x84, 0xB2}, {0xA2, 0xD6, 0x10A}},   // 100-140
    {42, 6, {0x94, 0xC2}, {0xB2, 0xE6, 0x11A}},   // 149-173, last byte to entry 53
};
