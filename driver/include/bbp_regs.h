// Byte-wide baseband (BBP) registers of the older chips and E1A4 that the driver programs by
// name, with their fields. The baseband bandwidth field has the same coding in BBP R4 and in
// the newer chips' MAC 0x2004 (bits 3-4 of both). Shared by the driver and the simulated device.
#pragma once

#include <cstdint>

constexpr uint8_t BBP_R3 = 3;
constexpr uint8_t BBP_R3_PRIMARY_UPPER = 0x20;      // bit 5: the primary is the upper 20 MHz half
constexpr uint8_t BBP_R4 = 4;
constexpr uint8_t BBP_R178_CCK_FILTER = 178;         // E1A4 CCK filter: 0 on channel 14 at 20 MHz

// Baseband bandwidth field: bits 3-4 of BBP R4 and of MAC 0x2004.
constexpr uint32_t BB_BW_FIELD_SHIFT = 3;
constexpr uint32_t BB_BW_FIELD_MASK = 0x3u << BB_BW_FIELD_SHIFT;
constexpr uint8_t BB_BW_FIELD_20 = 0;
constexpr uint8_t BB_BW_FIELD_NARROW = 1;
constexpr uint8_t BB_BW_FIELD_40 = 2;
constexpr uint8_t BB_BW_FIELD_80 = 3;               // newer chips but E1A4
constexpr uint8_t AGC_BIAS_BASE = 0x37;  // AGC weighting (BBP R62-R64): base - band LNA gain
constexpr uint8_t BBP_R61_ED_THRESHOLD = 61;  // energy-detect threshold (EDCCA; older chips and E1A4)
