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

}  // namespace qx::sim
