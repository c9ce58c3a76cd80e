// D6BC per-band RF settings: {RF register, value}, written in order by the channel switch.
// None of them touches the synthesiser words (R3, R8, R9, R11), the band bits (R36), the
// chain powers (R1, R49, R50), the crystal trim (R17), the filter codes (R30-R32) or the
// per-channel registers written after them.
#include "driver/radio/rf_family_tables.h"

// clang-format off
const RfPairTableD6bcSet RfPairTableD6BC = {
    // 2.4 GHz
    {{10, 0x41}, {12, 0x1A}, {13, 0x23}, {14, 0x90}, {15, 0x53}, {16, 0x4C}, {18, 0x40}, {19, 0x93},
     {20, 0xB3}, {21, 0x84}, {22, 0x20}, {25, 0x15}, {26, 0x85}, {27, 0x00}, {28, 0x00}, {29, 0x9B},
     {33, 0x20}, {34, 0x3C}, {35, 0x12}, {37, 0x08}, {38, 0x85}, {39, 0x23}, {40, 0x0B}, {41, 0xBB},
     {42, 0xD5}, {43, 0x7B}, {44, 0x0E}, {45, 0xA2}, {46, 0x73}},
    // 5 GHz
    {{10, 0x51}, {12, 0x12}, {13, 0x12}, {14, 0x98}, {15, 0x43}, {16, 0x7C}, {18, 0x48}, {19, 0xB7},
     {20, 0xF6}, {21, 0x8C}, {22, 0x28}, {25, 0x3D}, {26, 0x87}, {27, 0x01}, {28, 0x0C}},
    // 5 GHz sub-bands: up to channel 64, 65-138, above 138
    {{{29, 0x9F}, {37, 0x48}, {38, 0x89}, {39, 0x36}, {40, 0x0B}, {41, 0xEB}, {42, 0xD5}, {43, 0x9B}, {44, 0x0E}},
     {{29, 0x9F}, {37, 0x44}, {38, 0x86}, {39, 0x32}, {40, 0x0A}, {41, 0xB3}, {42, 0xD3}, {43, 0x93}, {44, 0x0C}},
     {{29, 0x9F}, {37, 0x40}, {38, 0x84}, {39, 0x30}, {40, 0x09}, {41, 0x9B}, {42, 0xD1}, {43, 0x8B}, {44, 0x0A}}},
};
// clang-format on
