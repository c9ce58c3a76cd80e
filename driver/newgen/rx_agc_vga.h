// Receive AGC/VGA tuning of the newer chips: E1B3/E1D9 by a three-band rule over their gain
// row, the E1F6 class by a four-band rule with a false-CCA driven offset and a whole AGC word
// per band. The VGA gain is bits 8-14 of the AGC words (MAC 0x2320 path 0, 0x2324 path 1).
// E1A4 and the older chips are tuned by AsicBbpTuning. Passive level.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Rows of the adapter's gain table: the fallback, E1B3/E1D9, the E1F6 class.
constexpr ULONG RX_AGC_ROW_FALLBACK = 0;
constexpr ULONG RX_AGC_ROW_JX4X = 1;
constexpr ULONG RX_AGC_ROW_E1F6 = 2;
constexpr UCHAR RX_AGC_MODE_E1F6 = 1;   // the E1F6 class after set-up
constexpr UCHAR RX_AGC_MODE_OFF = 3;    // switches the E1F6-class adjustment off

// Once at initialise, after the chip is identified and the EEPROM settings are read.
void BbInitRxAgcVgaTuningCtrl(QXMPAdapter* pAd);
void BbInitRxAgcVgaTuningTable(QXMPAdapter* pAd);
// Writes a VGA gain (7 bits) to the AGC word of each receive path the chip tunes.
void BbWriteRxAgcVga(QXMPAdapter* pAd, UCHAR gain);
// Keeps the current gain: E1B3/E1D9 in SavedVga, the older chips BBP R66 in SavedBbpR66.
void BbSaveRxAgcVga(QXMPAdapter* pAd);
// The periodic adjustment; reset 1 restores the default gain instead.
void BbAdjustRxAgcVga(QXMPAdapter* pAd, UCHAR reset);
// Writes the row's default gain (weak signal, long distance).
void BbUpdateRxAgcVgaForLongDistance(QXMPAdapter* pAd);
// E1B3/E1D9: channel smoothing off at 80 MHz above -62 dBm, else on.
void DynamicChannelSmoothing(QXMPAdapter* pAd, CHAR rssi);
// E1F6 class at link up: the gain the hardware holds becomes the base of the tuning (less 6 on
// a USB 3 port) and fills the E1F6 row.
void BbLinkUpRxAgcVgaE1F6(QXMPAdapter* pAd);
