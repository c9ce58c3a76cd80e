// EEPROM parameters: the one read of the configuration memory per initialisation into
// ChipEepromSettings (addresses, antennas, country regions, gains, TSSI bounds, LED words,
// powers), the per-chip defaults of blank words, the antenna overrides of the
// configuration, the band check of the wireless mode, the choice of the regulatory power
// tables and the EDCCA thresholds; then the station address programmed into the MAC.
// Everything here runs at PASSIVE_LEVEL (the reads go over USB); no read result is tested:
// a word that cannot be read counts as blank and takes the blank word's default.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// ---- Registers ----

// ---- Values ----
// Antenna word of a blank NIC configuration word 0, by chip.
constexpr USHORT ANTENNA_DEFAULT_C5A1 = 0x0611;      // C5A1, C5A3: RF IC 6, 1 TX, 1 RX
constexpr USHORT ANTENNA_DEFAULT_C8D3 = 0x0922;
constexpr USHORT ANTENNA_DEFAULT_C6B8 = 0x0B11;
constexpr USHORT ANTENNA_DEFAULT_D4BC = 0x0F22;      // D4BC, D6BC
constexpr USHORT ANTENNA_DEFAULT_E1XX = 0x0F11;      // D4B8 and every E1xx chip; also the bypass word
constexpr USHORT ANTENNA_DEFAULT_C8F1 = 0x0D33;
constexpr USHORT ANTENNA_DEFAULT_OTHER = 0x0112;

constexpr UCHAR COUNTRY_REGION_FROM_EEPROM = 0x80;   // bit 7 of a region taken from the EEPROM
constexpr UCHAR COUNTRY_REGION_24G_MAX = 33;
constexpr UCHAR COUNTRY_REGION_5G_MAX = 30;
constexpr UCHAR COUNTRY_REGION_5G_DFS = 12;          // turns DFS and carrier detection on

constexpr UCHAR JX4X_BB_PARAM_DEFAULT[2] = {0x40, 0x80};
constexpr UCHAR E1F6_THERMAL_HIGH_DEFAULT = 0x55;
constexpr UCHAR E1F6_THERMAL_LOW_DEFAULT = 0x41;
constexpr UCHAR E1XX_POWER_BYTE_MIN = 8;
constexpr UCHAR E1XX_POWER_BYTE_LIMIT_MAX = 30;      // above: no legacy-style limit tables (mode 1)
constexpr UCHAR EFUSE_BOARD_ID_NO_HT = 0x27;         // the eFuse marker of boards without HT aggregation

constexpr ULONG EDCCA_OFF = 0;
constexpr ULONG EDCCA_ON = 1;
constexpr ULONG EDCCA_AUTO = 2;
constexpr ULONG EDCCA_HIGH_THRESHOLD_STRICT = 990000;   // E1F6 class, E1A4, D6BC, C8F1, D4B8, D4BC
constexpr ULONG EDCCA_LOW_THRESHOLD_STRICT = 950000;
constexpr ULONG EDCCA_HIGH_THRESHOLD_OTHER = 850000;
constexpr ULONG EDCCA_LOW_THRESHOLD_OTHER = 750000;

// ---- Entry points ----
// Reads the configuration memory into ChipEepromSettings and applies the results to the
// configuration. Runs once per initialisation, after the MAC bring-up.
void NICReadEEPROMParameters(QXMPAdapter* pAd);
// Programs CurrentAddress (the permanent address unless one was configured) into MAC
// 0x1008/0x100C. Always NDIS_STATUS_SUCCESS.
NDIS_STATUS NICSetCurrentAddress(QXMPAdapter* pAd);
// D6BC: the IQ compensation bytes of the four bands and their enable word.
void NICReadEEPROMExtraCal(QXMPAdapter* pAd);

// ---- Pieces of the read, also used on their own ----
// TRUE when the chip can use 5 GHz: by RF IC type 2, 4 or 9, or by chip, never on D4B8/D4BC.
BOOLEAN NICChipSupports5G(const QXMPAdapter* pAd, UCHAR rfIcType);
// Sets the regulatory power-limit references from TxPowerLimitMode and the country
// regions; turns the mode off when the mode's table is missing.
void NICChoosePowerLimitTables(QXMPAdapter* pAd);
// NicConfig1Clean from NicConfig1: blank bytes become 0; on E1A4 bit 8 is cleared.
void NICStoreNicConfig1Clean(QXMPAdapter* pAd);
