// Bits of CoexTestFlags (MlmeSettings), the one word of HT and 20/40 coexistence test switches
// that the register-poke debug port sets. Each reader tests only its own bits: the coexistence
// frame (1-4, 6), the HT capabilities (5), the beacon handler's width update (7), the link's MCS
// set (8, 10), the EEPROM path counts at initialise (11-13) and the rate code (14, 15).
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG COEX_TEST_FORCE_40_INTOLERANT = 1u << 1;   // the next coexistence frame: set Forty-MHz-Intolerant
constexpr ULONG COEX_TEST_FORCE_20_REQUEST = 1u << 2;      // set 20-MHz-BSS-Width-Request
constexpr ULONG COEX_TEST_CLEAR_40_INTOLERANT = 1u << 3;   // clear Forty-MHz-Intolerant
constexpr ULONG COEX_TEST_CLEAR_20_REQUEST = 1u << 4;      // clear 20-MHz-BSS-Width-Request
constexpr ULONG COEX_TEST_NO_RX_STBC = 1u << 5;            // advertise no receive STBC
constexpr ULONG COEX_TEST_CHANNEL_REPORT = 1u << 6;        // the intolerant-channel report is a test report
constexpr ULONG COEX_TEST_FREEZE_WIDTH = 1u << 7;          // the access point's beacons do not change the width
constexpr ULONG COEX_TEST_MCS_SET = 1u << 8;               // the link's MCS set is HtTestMcsSet
constexpr ULONG COEX_TEST_NO_MCS32 = 1u << 10;
constexpr ULONG COEX_TEST_FORCE_1_STREAM = 1u << 11;       // path counts at initialise
constexpr ULONG COEX_TEST_FORCE_2_STREAMS = 1u << 12;
constexpr ULONG COEX_TEST_FORCE_3_STREAMS = 1u << 13;
constexpr ULONG COEX_TEST_STREAM_BITS = COEX_TEST_FORCE_1_STREAM | COEX_TEST_FORCE_2_STREAMS | COEX_TEST_FORCE_3_STREAMS;
constexpr ULONG COEX_TEST_FORCE_SHORT_GI = 1u << 14;
constexpr ULONG COEX_TEST_FORCE_GREENFIELD = 1u << 15;

// HtTestMcsSet when no test set is chosen.
constexpr ULONG HT_TEST_MCS_SET_OFF = 0xFFFFFFFF;
