#include "driver/radio/channel_switch_steps.h"

// The 2.4 GHz synthesiser: a 64 MHz comparison frequency (16 MHz crystal, reference x4),
// integer divider D and a six-bit fraction whose upper four bits are R and lower two K:
//   f = 64 MHz x (D + (4 R + K) / 64) = 64 D + 4 R + K  [MHz]
// clang-format off
const RfFreqEntry RfFreqTable2G[RF_FREQ_TABLE_2G_ROWS] = {
    // channel, D, K, R
    {1, 37, 0, 11},   // 2412 MHz
    {2, 37, 1, 12},   // 2417 MHz
    {3, 37, 2, 13},   // 2422 MHz
    {4, 37, 3, 14},   // 2427 MHz
    {5, 38, 0, 0},    // 2432 MHz
    {6, 38, 1, 1},    // 2437 MHz
    {7, 38, 2, 2},    // 2442 MHz
    {8, 38, 3, 3},    // 2447 MHz
    {9, 38, 0, 5},    // 2452 MHz
    {10, 38, 1, 6},   // 2457 MHz
    {11, 38, 2, 7},   // 2462 MHz
    {12, 38, 3, 8},   // 2467 MHz
    {13, 38, 0, 10},  // 2472 MHz
    {14, 38, 0, 13},  // 2484 MHz
};
// clang-format on
