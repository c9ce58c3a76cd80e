// The configuration-memory word map: byte offsets of the words the EEPROM parameter read
// takes. Words are little-endian; the low byte is the first byte. The older chips share
// one layout, C8F1 moves several words (C8F1_*), the newer chips add their own.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr USHORT EEPROM_BLANK_WORD = 0xFFFF;
constexpr UCHAR EEPROM_BLANK_BYTE = 0xFF;

constexpr USHORT EEPROM_VERSION = 0x02;
constexpr USHORT EEPROM_MAC_ADDRESS = 0x04;          // six bytes
constexpr USHORT EEPROM_JX4X_ANT_MODE = 0x22;        // bit 7: antenna mode selector
constexpr USHORT EEPROM_E1F6_THERMAL_ENABLE = 0x24;  // bits 5-6 = 1: thermal check on
constexpr USHORT EEPROM_JX4X_TX_SWITCH = EEPROM_E1F6_THERMAL_ENABLE;  // the same word: bits 4-5 on Jx4x
constexpr USHORT EEPROM_E1F6_THERMAL = 0x2A;         // low: high threshold, high: low threshold
constexpr USHORT EEPROM_NIC_CONFIG0 = 0x34;          // the antenna word
constexpr USHORT EEPROM_NIC_CONFIG1 = 0x36;
constexpr USHORT EEPROM_COUNTRY = 0x38;              // low: 5 GHz region, high: 2.4 GHz region
constexpr USHORT EEPROM_FREQ_LED = 0x3A;             // low: frequency offset, high: LED mode
constexpr USHORT EEPROM_LED_CONFIG = 0x3C;           // three words
constexpr USHORT EEPROM_NIC_CONFIG2 = 0x42;
constexpr USHORT EEPROM_LNA_24G_5G_LOW = 0x44;       // low: 2.4 GHz, high: channels up to 64
constexpr USHORT EEPROM_RSSI_24G = 0x46;             // paths 0, 1
constexpr USHORT EEPROM_RSSI_24G_2_LNA_5G_MID = 0x48;  // low: path 2 (bits 0-2 RF gain), high: 65-128
constexpr USHORT EEPROM_RSSI_5G = 0x4A;              // paths 0, 1
constexpr USHORT EEPROM_RSSI_5G_2_LNA_5G_HIGH = 0x4C;  // low: path 2 (C8D3: RF gain), high: above 128
constexpr USHORT EEPROM_TX_POWER = 0x4E;             // E1xx: 2.4 GHz low, 5 GHz high
constexpr USHORT EEPROM_POWER_DELTA = 0x50;          // E1xx: deltas 0 (low) and 1 (high)
constexpr USHORT EEPROM_POWER_DELTA_E1F6 = 0x52;     // low: delta 2
constexpr USHORT EEPROM_TSSI_24G = 0x6E;             // five words: -4 -3, -2 -1, ref +1, +2 +3, +4 step
constexpr USHORT EEPROM_FREQ_OFFSET_E1F6 = 0x9E;     // high: offset, low: correction
constexpr USHORT EEPROM_CHANNEL_MASKS_E1F6[3] = {0xB0, 0xB6, 0xB8};
constexpr USHORT EEPROM_TEMP_REF = 0xD0;             // high: temperature reference (E1B3, E1D9, E1A4)
constexpr USHORT EEPROM_POWER_DELTA_JX4X = 0xD2;     // high: delta 2 (E1B3, E1D9, E1A4)
constexpr USHORT EEPROM_TSSI_5G = 0xD4;
constexpr USHORT EEPROM_FREQ_CORRECTION = 0xDA;      // high: correction (E1B3, E1D9, E1A4)
constexpr USHORT EEPROM_JX4X_BB_PARAM = 0xDC;
constexpr USHORT EEPROM_BBP_INIT = 0xF0;             // eight words: register << 8 | value
constexpr USHORT EEPROM_CHANNEL_MASKS[3] = {0x118, 0x11A, 0x11C};

// C8F1 places.
constexpr USHORT C8F1_NIC_CONFIG2 = 0x38;
constexpr USHORT C8F1_COUNTRY_SWAPPED = 0x3E;        // the country word with its bytes swapped
constexpr USHORT C8F1_TX_POWER = 0x40;
constexpr USHORT C8F1_FREQ_LED = 0x44;               // low: frequency offset, high: LED mode
constexpr USHORT C8F1_LED_CONFIG = 0x46;             // three words
constexpr USHORT C8F1_LNA_24G_5G_LOW = 0x4C;         // low: 2.4 GHz, high: up to 64
constexpr USHORT C8F1_LNA_5G_MID_HIGH = 0x4E;        // low: 65-128, high: above 128
constexpr USHORT C8F1_RSSI_24G = 0x50;               // paths 0, 1
constexpr USHORT C8F1_RSSI_24G_2 = 0x52;             // low: path 2
constexpr USHORT C8F1_RSSI_5G = 0x54;                // paths 0, 1
constexpr USHORT C8F1_RSSI_5G_2 = 0x56;              // low: path 2
constexpr USHORT C8F1_TSSI_24G = 0x8A;
constexpr USHORT C8F1_TSSI_5G = 0x134;
constexpr USHORT C8F1_CHANNEL_MASKS[3] = {0x190, 0x192, 0x194};
constexpr USHORT C8F1_POWER_NIBBLES = 0x1C0;         // four nibbles, then two at 0x1C2
constexpr USHORT C8F1_BOARD_SIGNATURE = 0x208;       // four bytes
constexpr UCHAR C8F1_BOARD_SIGNATURE_BYTES[4] = {0xB1, 0x13, 0x3B, 0x00};

// D6BC IQ compensation.
constexpr USHORT D6BC_IQ_COMP_ENABLE = 0x13C;

// Physical eFuse word whose low byte is the board id.
constexpr USHORT EFUSE_BOARD_ID = 0x2FE;
