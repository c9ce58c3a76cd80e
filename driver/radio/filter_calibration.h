// RF filter calibration of the older chips and the VCO calibration start of every chip group.
//
// QXUSBFilterCalibration measures, once per chip initialisation, the RF filter codes for 20 and
// 40 MHz (Chip.Asic.FilterCalResult[FILTER_CAL_BW20 / FILTER_CAL_BW40]) that every later
// channel switch writes: it reads a test tone's level from the baseband, raises the filter code
// a step at a time and measures again until the level has dropped by more than the chip's
// target. D6BC has its own search through BBP R158/R159; the other older chips read BBP R55.
// Both leave the baseband at 20 MHz. Passive level (chip initialisation); no result.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

void QXUSBFilterCalibration(QXMPAdapter* pAd);
// Starts the VCO calibration of the synthesiser after its frequency setting changed (crystal
// trim, the periodic work, the Jx4x power-on and wake-up). Nothing on the E1F6 class, the
// serial-word RF chips and C8D3 with RF IC 6.
void AsicVCOCalibration(QXMPAdapter* pAd);

// The filter codes before any measurement, and D6BC's.
constexpr UCHAR FILTER_CODE_DEFAULT_BW20 = 0x16;
constexpr UCHAR FILTER_CODE_DEFAULT_BW40 = 0x36;
constexpr UCHAR FILTER_CODE_DEFAULT_D6BC = 0x10;
// Bit 5 marks a 40 MHz code.
constexpr UCHAR FILTER_CODE_BW40_FLAG = 0x20;
// A search that runs this many steps stores nothing more.
constexpr ULONG FILTER_CAL_STEP_BUDGET = 100;
// The level drop that ends a search, by chip and bandwidth (common search; D6BC uses
// FILTER_TARGET_D6BC at both bandwidths).
constexpr UCHAR FILTER_TARGET_BW20 = 0x16;
constexpr UCHAR FILTER_TARGET_BW40 = 0x19;
constexpr UCHAR FILTER_TARGET_BW20_LOW = 0x13;    // C5A3, C8D3, C6B8
constexpr UCHAR FILTER_TARGET_BW40_LOW = 0x15;
constexpr UCHAR FILTER_TARGET_D6BC = 0x13;

// The baseband's test tone. Common chips: BBP R24 places the tone, writing R25 = 0x90
// measures it and R55 holds its level. D6BC: R158 selects what R159 carries: the tone's place
// (index 2), the measurement control (index 0: 0x82 measures, bit 7 set while it runs) or the
// level (index 0x39).
constexpr UCHAR FILTER_BBP_TONE_SELECT = 24;
constexpr UCHAR FILTER_TONE_IN_BAND = 0x00;
constexpr UCHAR FILTER_TONE_AT_EDGE = 0x06;
constexpr UCHAR FILTER_BBP_MEASURE = 25;
constexpr UCHAR FILTER_MEASURE_START = 0x90;
constexpr UCHAR FILTER_BBP_LEVEL = 55;
constexpr UCHAR FILTER_BBP_INDEX_D6BC = 158;
constexpr UCHAR FILTER_BBP_DATA_D6BC = 159;
constexpr UCHAR FILTER_INDEX_CONTROL = 0x00;
constexpr UCHAR FILTER_INDEX_TONE = 0x02;
constexpr UCHAR FILTER_INDEX_LEVEL = 0x39;
constexpr UCHAR FILTER_CONTROL_MEASURE = 0x82;
constexpr UCHAR FILTER_CONTROL_BUSY = 0x80;
