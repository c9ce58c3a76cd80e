// D6BC per-channel RF registers: {register, {last channel, value} ranges}, in writing order.
// Channel 14 takes the 2.4 GHz values of R23, R58 and R62 and the next range's values of
// R24, R51, R55 and R56.
#include "driver/radio/rf_family_tables.h"

// clang-format off
const RfChannelRegD6bc RfChannelRegsD6BC[RF_CHANNEL_REGS_D6BC] = {
    {23, {{10, 0x07}, {14, 0x06}, { 64, 0x7F}, {153, 0x3C}, {255, 0x38}}},
    {24, {{13, 0x4A}, {50, 0x09}, { 64, 0x07}, {153, 0x06}, {255, 0x05}}},
    {51, {{13, 0x3E}, {64, 0xFE}, {124, 0xFC}, {255, 0xEC}, {255, 0xEC}}},
    {55, {{13, 0x43}, {50, 0x06}, { 64, 0x04}, {255, 0x01}, {255, 0x01}}},
    {56, {{13, 0xA1}, {50, 0xD3}, {128, 0xBB}, {255, 0xAB}, {255, 0xAB}}},
    {58, {{14, 0x39}, {64, 0x11}, {116, 0x19}, {255, 0x11}, {255, 0x11}}},
    {59, {{14, 0x06}, {64, 0x7F}, {138, 0x3F}, {255, 0x7C}, {255, 0x7C}}},
    {62, {{14, 0x39}, {64, 0x11}, {116, 0x19}, {255, 0x11}, {255, 0x11}}},
};
// clang-format on
