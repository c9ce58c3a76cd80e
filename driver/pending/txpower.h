// Placeholders of newer-generation transmit-power control, with their real signatures.
// NOT DONE: each keeps only the behaviour stated beside it.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// External power-limit file of the chip group. Placeholder: no file is read yet; clears
// ExtPwrTabLoaded and returns NDIS_STATUS_FAILURE, leaving every table as it was, which is
// what the loader does when no file is found. Passive level.
NDIS_STATUS LoadExtPwrTab(QXMPAdapter* pAd);
// E1A4 single-SKU set-up of the active SkuTableE1A4. Placeholder: nothing is changed.
void QXMPSetSingleSKUParameters(QXMPAdapter* pAd);
// E1A4 per-channel power deltas from EEPROM words 0xDE-0xEE. Placeholder: nothing is read.
void ReadPerChannelPowerDeltaE1A4(QXMPAdapter* pAd);
// E1F6-class per-rate powers from EEPROM words 0xA0-0xBF. Placeholder: nothing is read.
void LoadTxPowerInfoFromEepromE1F6(QXMPAdapter* pAd);

// Temperature sensor set-up of the E1xx chips. Placeholder: only turns EnableTemperatureSensor
// (NewGen.Cfg.TempSensorEnable) off when bit 11 of EEPROM word 0x42 says the board has no sensor.
void InitTemperatureSensorE1XX(QXMPAdapter* pAd);

// ---- TSSI and temperature steps of the power-on and power-up calibration sets ----
// E1F6-class TSSI initialisation. Placeholder: only sets TssiEnableE1F6 (1 when NicConfig1
// bit 13 is set, else 0); no target power is read.
void InitE1F6Tssi(QXMPAdapter* pAd);
// E1B3/E1D9 TSSI initialisation. Placeholder: nothing is read or programmed (traced).
void InitE1XXTssi(QXMPAdapter* pAd);
// E1A4 temperature-compensation state. Placeholder: only E1A4TempDelta = 0.
void ResetTemperatureCompensationE1A4(QXMPAdapter* pAd);
// The E1A4 temperature at calibration. Placeholder: no sensor is read; reports
// E1A4RefTemperature, so the delta starts at 0.
void ReadTemperatureAtCalibrationE1A4(QXMPAdapter* pAd, CHAR* temperature);
// E1A4 temperature compensation. Placeholder: only the DPD rule: E1A4TempDelta =
// (E1A4CalTemperature - E1A4RefTemperature) x 39; when it moved more than 450 from
// E1A4DpdTempDelta, that is updated and DPDCalibrationE1A4 runs with it. No RF gain or
// baseband table follows the temperature.
void QYE1A4AsicTemperatureCompensation(QXMPAdapter* pAd);
// E1A4 TSSI DC and gain calibration, and its desired-TSSI table. Placeholders: nothing (traced).
void QYE1A4_TssiDcGainCalibration(QXMPAdapter* pAd);
void QYE1A4_InitDesiredTSSITable(QXMPAdapter* pAd);

// ---- Periodic transmit-power and temperature steps (called by the once-a-second work) ----
// E1A4 temperature compensation of the periodic transmit-power work. Placeholder: nothing is
// read or adjusted (traced).
void AsicAdjustTxPowerE1A4(QXMPAdapter* pAd);
// E1A4 transmit ALC: the automatic gain offset from a TSSI measurement into MAC 0x13B4.
// Placeholder: nothing is measured or written (traced).
void QYE1A4_AsicTxAlcGetAutoAgcOffset(QXMPAdapter* pAd);
// Placeholders: nothing is measured or adjusted (traced).
void AdjustE1F6Tssi(QXMPAdapter* pAd, UCHAR centralChannel);
void RequestTssiUpdateE1XXTssi(QXMPAdapter* pAd, UCHAR channel);
void AdjustE1XXTssi(QXMPAdapter* pAd);
void RequestTemperatureUpdateE1XX(QXMPAdapter* pAd);
void TempSenserE1XX(QXMPAdapter* pAd);

// ---- The E1A4 single-SKU limits of the channel switches ----
// The smallest of the E1A4 SKU base power and the channel row's limits (CCK, OFDM, 20 MHz
// HT, and 40 MHz HT while the bandwidth is 40 MHz); the base power without a table or row.
// Placeholder with that rule.
UCHAR GetMinSkuPowerOfChannel(QXMPAdapter* pAd, UCHAR channel);
// Clips the E1A4 per-rate power registers to the channel's SKU limits. Placeholder: nothing
// is clipped (traced).
void UpdateSkuRatePwr(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth, UCHAR minPower);

// ---- Transmit power of the link (link up and link down) ----
// E1F6-class transmit gain for the link's centre channel and bandwidth. Placeholder: nothing
// is programmed (traced).
void AsicAdjustTxPwrGainE1F6(QXMPAdapter* pAd, UCHAR centralChannel, UCHAR bandwidth);
// Per-rate power control over the MAC table on (TRUE) or off. Placeholder: nothing is
// programmed (traced).
void SelectPerRateTxPowerCtrlOverMacTableE1F6(QXMPAdapter* pAd, BOOLEAN enable);
// E1F6-class transmit power for the centre channel and the link's rate-switch table (null
// with a fixed rate). Placeholder: nothing is programmed (traced).
void AsicAdjustTxPowerE1F6(QXMPAdapter* pAd, UCHAR centralChannel, const UCHAR* rateTable);
// Per-rate transmit power over the MAC table with TSSI on the E1xx chips: TRUE at link up,
// FALSE at link down. Placeholder: nothing (traced).
void SelectPerRateTxPowerCtrlOverMacTableE1XXTssi(QXMPAdapter* pAd, BOOLEAN linkUp);

// ---- Channel groups of the E1F6-class power tables ----
// The group of a channel. Placeholder: only the group of channels 149 to 165 is known (5);
// every other channel answers 0.
UCHAR GetChannelGroupE1F6(UCHAR channel);
