// Desired-TSSI tables of the older chips that regulate their transmit power in a closed loop
// (C6B8, D4B8, D4BC, D6BC), and the temperature-compensation boundaries of D4BC and D6BC.
// Built from the EEPROM at initialise, radio on and reset recovery; read once a second by
// the transmit-power compensation. One set per adapter.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

constexpr ULONG TSSI_TABLE_ROWS = 15;           // channels 1-14; row 0 unused
constexpr ULONG TSSI_CCK_COLUMNS = 4;           // 1, 2, 5.5, 11 Mb/s
constexpr ULONG TSSI_OFDM_COLUMNS = 8;          // 6 ... 54 Mb/s
constexpr ULONG TSSI_HT_COLUMNS = 8;            // MCS 0-7
constexpr ULONG TSSI_C6B8_ENTRIES = 28;         // CCK 0-3, OFDM 4-11, HT 12-19, HT with STBC 20-27
constexpr ULONG TEMP_COMP_BOUNDARIES = 45;
constexpr UCHAR TEMP_COMP_REF_INDEX = 7;        // the reference step of the boundary tables
constexpr UCHAR TEMP_COMP_STEP_COUNT = 33;      // meaningful steps of the boundary tables

struct DesiredTssiTables {
    CHAR Cck[TSSI_TABLE_ROWS][TSSI_CCK_COLUMNS];
    CHAR Ofdm[TSSI_TABLE_ROWS][TSSI_OFDM_COLUMNS];
    CHAR Ht[TSSI_TABLE_ROWS][TSSI_HT_COLUMNS];
    CHAR HtReduced[TSSI_TABLE_ROWS][TSSI_HT_COLUMNS];   // columns 5-7 only
    CHAR C6b8[TSSI_C6B8_ENTRIES];
    UCHAR ChannelDeltaEnabled;                 // EEPROM word 0x76 bit 15
    CHAR ChannelDelta2G[TSSI_TABLE_ROWS];      // -8..7 per channel 1-14
    UCHAR TempCompRefIndex;
    UCHAR TempCompStepCount;
    LONG TempCompBoundary2G[TEMP_COMP_BOUNDARIES];   // entry i: step i - TempCompRefIndex
    LONG TempCompBoundary5G[TEMP_COMP_BOUNDARIES];
    LONG TempCompOffset2G;                     // signed reference offsets of the readings
    LONG TempCompOffset5G;
};

// integer plus the step the fraction (in 1/denominator) rounds to: half away from zero on
// the fraction's leading decimal digit; a fraction below a tenth or of the other sign
// changes nothing.
int Rounding(QXMPAdapter* pAd, int integer, int fraction, int denominator);

// Builds the desired-TSSI tables and the channel deltas (nothing on the newer chips or
// while the internal ALC is off).
void InitDesiredTSSITable(QXMPAdapter* pAd);
// The temperature-compensation boundaries of one band.
void InitTssiDeltaTable2G(QXMPAdapter* pAd);
void InitTssiDeltaTable5G(QXMPAdapter* pAd);

// D4B8/D4BC/D6BC: TRUE with both outputs written when the baseband has a fresh measurement
// whose rate is known; the next measurement is then started.
BOOLEAN GetDesiredTssiAndCurrentTssi(QXMPAdapter* pAd, CHAR* desired, CHAR* current);
// C6B8: the desired TSSI of the adapter's current transmit setting, unclamped.
CHAR GetDesiredTSSI(QXMPAdapter* pAd);
