// Byte-wide baseband (BBP) registers of the older chips and E1A4 that the simulated device
// decodes, with their fields. The bandwidth field has the same coding in BBP R4 and in the
// newer chips' MAC 0x2004 (bits 3-4 of both).
#pragma once

#include <cstdint>

namespace qx::sim {

constexpr uint32_t BBP_REGISTER_COUNT = 256;        // R0-R255

constexpr uint8_t BBP_R3 = 3;
constexpr uint8_t BBP_R3_PRIMARY_UPPER = 1u << 5;   // the primary is the upper 20 MHz half
constexpr uint8_t BBP_R4 = 4;

// Bandwidth field: bits 3-4 of BBP R4 and of MAC 0x2004.
constexpr uint32_t BB_BW_FIELD_SHIFT = 3;
constexpr uint32_t BB_BW_FIELD_MASK = 0x3u << BB_BW_FIELD_SHIFT;
constexpr uint8_t BB_BW_FIELD_20 = 0;
constexpr uint8_t BB_BW_FIELD_NARROW = 1;
constexpr uint8_t BB_BW_FIELD_40 = 2;
constexpr uint8_t BB_BW_FIELD_80 = 3;               // newer chips but E1A4

// Receive gain of the older chips and E1A4 (the path BBP R27 selects); the higher the value,
// the less the receiver amplifies.
constexpr uint8_t BBP_R66_RX_GAIN = 66;

// Energy-detect threshold of the older chips and E1A4 (sim/device/carrier_sense.h).
constexpr uint8_t BBP_R61_ED_THRESHOLD = 61;

// Filter test tone of the older chips. Common form: R24 selects where the tone sits; writing
// R25 = BBP_R25_TONE_MEASURE measures it, and R55 then holds its level. D6BC: R158 selects
// what R159 shows: behind BBP_TONE_INDEX_SELECT where the tone sits; behind
// BBP_TONE_INDEX_CONTROL a write with bit 7 set measures (bit 7 reads set until the
// measurement settles); behind BBP_TONE_INDEX_LEVEL the level measured.
constexpr uint8_t BBP_R24_TONE_SELECT = 24;
constexpr uint8_t BBP_R25_TONE = 25;
constexpr uint8_t BBP_R25_TONE_MEASURE = 0x90;
constexpr uint8_t BBP_R55_TONE_LEVEL = 55;
constexpr uint8_t BBP_R158_INDEX = 158;
constexpr uint8_t BBP_R159_DATA = 159;
constexpr uint8_t BBP_TONE_INDEX_CONTROL = 0x00;
constexpr uint8_t BBP_TONE_INDEX_SELECT = 0x02;
constexpr uint8_t BBP_TONE_INDEX_LEVEL = 0x39;
constexpr uint8_t BBP_TONE_MEASURING = 0x80;

// Receive antenna of D4B8, D4BC and D6BC: R152 bit 7 set selects antenna 0. A D4B8 of
// revision 0x503 or later picks the antenna per packet while R150 and R151 hold the
// diversity's thresholds (non-zero) and RF R29 has the second antenna's switch (bits 6-7) on.
constexpr uint8_t BBP_R152_ANTENNA = 152;
constexpr uint8_t BBP_R152_ANTENNA_0 = 0x80;
constexpr uint8_t BBP_R150_PPAD_THRESHOLD = 150;
constexpr uint8_t BBP_R151_PPAD_THRESHOLD = 151;
constexpr uint8_t RF_R29_ANTENNA_SWITCH = 29;
constexpr uint8_t RF_R29_PPAD_SWITCH = 0xC0;
constexpr uint16_t PPAD_FIRST_REVISION = 0x0503;

}  // namespace qx::sim
