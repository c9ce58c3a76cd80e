// Placeholders of newer-generation bring-up, with their real signatures.
#pragma once

#include "driver/include/phy_cfg.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// The link-up calibration set of the E1F6 class. Placeholder: nothing.
void LinkUpCalibrationE1F6(QXMPAdapter* pAd);

// ---- Configuration-memory readers of the newer chips (called by the EEPROM parameter read) ----
// NOT DONE: each only traces; the fields they would fill keep their values.
// E1B3/E1D9: transmit and receive IQ calibration settings from the EEPROM. Passive level.
void ReadIQCompensationConfiguraiton(QXMPAdapter* pAd);

// ---- Baseband, RF and MCU services the legacy bring-up and radio switching call ----
// Waits for the baseband to answer: returns at once on E1A4 and on the newer baseband
// (BbpGen 2); otherwise reads BBP R0 up to four times, without delay, until it reads
// neither 0x00 nor 0xFF. The end of the wait is only traced.
void BbWaitStable(QXMPAdapter* pAd);
// Receive path selection / transmit DAC control from the path counts of AntennaWord.
// Placeholders: nothing is programmed.
void BbSetRxAntByRxPath(QXMPAdapter* pAd);
void BbSetTxDacCtrlByTxPath(QXMPAdapter* pAd);
// Transmit DAC control set to a fixed value (0: one DAC). Placeholder: nothing is programmed.
void BbSetTxDacCtrl(QXMPAdapter* pAd, UCHAR value);
// Two-stream ML detector on (1) or off (0). Placeholder: nothing is programmed.
void BbSetMldFor2Stream(QXMPAdapter* pAd, UCHAR enable);
// Dynamic ADC/DAC control of the baseband. Placeholder: nothing is programmed.
void BbAdjustAdcDacDynamicCtrl(QXMPAdapter* pAd);
// Post-BBP set-up of the newer chips. Placeholder: nothing.
void PostBbInitializationJx4x(QXMPAdapter* pAd);
// Frame-control engine set-up at the end of the E1xx MAC defaults: clears bit 4 of MAC
// 0x080C (read-modify-write; nothing is written when the read fails).
void InitFce(QXMPAdapter* pAd);
// Power-up calibration sequence of the E1F6 class. Placeholder: calibrates nothing.
void PerformPowerUpCalibration(QXMPAdapter* pAd);
// Power-on calibration of E1A4 and the Jx4x chips. Placeholder: calibrates nothing.
void PowerOnFullCalibration(QXMPAdapter* pAd);
// E1B3/E1D9 full DC-offset calibration enable. Placeholder: nothing is written.
void EnableFullDcocB9E4(QXMPAdapter* pAd);
// E1F6 class only: MCU power command (id 20, tag 0) with the 4-byte payload 0x31 (on = 1) or
// 0x30, then a 10 ms wait.
void SetRadioOnOffE1F6(QXMPAdapter* pAd, UCHAR on);
constexpr ULONG E1F6_RADIO_SWITCH_WAIT_US = 10000;
// MCU load-control-registers command (id 2, tag 0, 4-byte payload: the selector).
void LoadCROperationE1F6(QXMPAdapter* pAd, UCHAR selector);
// E1B3/E1D9: dumps the baseband bandwidth and primary registers and the RF filter registers
// to the trace; writes nothing. Placeholder: reads nothing (traced).
void ShowHwBwCfgB9E4(QXMPAdapter* pAd);

// ---- Services the command thread and the LED control call ----
// Re-programs the baseband for the current temperature (E1B3, E1D9). Placeholder: nothing.
void UpdateBbBasedOnTemperatureE1D9(QXMPAdapter* pAd, UCHAR flag, UCHAR channel);
// Baseband transmit and receive bandwidth (0 20 MHz, 1 40 MHz). Placeholder: nothing.
void BbSetTxRxBwCtrl(QXMPAdapter* pAd, ULONG bandwidth);
// Receive AGC weighting bias of the older chips (BBP R62, R63, R64). Placeholder: nothing is
// written (traced with the three values).
void BbSetRxAgcWeightingBias(QXMPAdapter* pAd, UCHAR r62, UCHAR r63, UCHAR r64);

// The LED command of the E1xx chips: pattern 0xFF, a chip outside the E1xx family, or a held
// WPS LED (WscLedCmdHold) send nothing; otherwise MCU command 16, tag 0, payload {u32 index,
// u32 pattern}, then a 500 ms wait. Afterwards pattern 1 with state 18 holds the LED for
// 1000 ms, pattern 5 with state 17 for 120000 ms and pattern 18 for 6000 ms (WscLedCmdHold
// set, WscSkipTurnOffLedTimer armed). Passive level. Placeholder with that behaviour.
void SendLEDCmd(QXMPAdapter* pAd, UCHAR ledState, ULONG ledIndex, ULONG pattern);
constexpr ULONG LED_CMD_DELAY_US = 500;

// ---- Steps of the E1B3/E1D9 and E1A4 channel switches ----
// Antenna pins of the band (MAC 0x40, 0x80, 0x20, 0x4C). Placeholder: nothing is written.
void SetAntModeE1D9E2(QXMPAdapter* pAd, UCHAR channel);
// Stored transmit (direction 0) or receive (1) IQ correction of the channel's group.
// Placeholder: nothing is written.
void TxRxIQCalibrationE1D9E2(QXMPAdapter* pAd, UCHAR channel, UCHAR direction);
// VCO calibration of E1B3/E1D9: MCU command 31 {12, channel}; with CalWaitForDone tag 4 and up
// to 3000 polls of its done bit, otherwise tag 0 and a 2210 us wait. Placeholder with that
// behaviour.
void EnableVcoCalibrationB9E4(QXMPAdapter* pAd, UCHAR channel);
// Conditional RF, baseband and MAC register tables and the detector (GLRT) table of
// E1B3/E1D9. Placeholders: no row is written yet.
void UpdateRfRegistersB9E4(QXMPAdapter* pAd, UCHAR channel);
void UpdateBbRegistersB9E4(QXMPAdapter* pAd, UCHAR channel);
void UpdateMacRegistersB9E4(QXMPAdapter* pAd, UCHAR channel);
void SetGlrtB9E4(QXMPAdapter* pAd, UCHAR channel, UCHAR force);
// Channel-14 transmit filter on (1) or off: MAC 0x2004 bit 5 on the newer baseband, BBP R4
// bit 5 on E1A4 and the older chips. Placeholder with that behaviour.
void BbSetJapanTxFilterCoefficients(QXMPAdapter* pAd, UCHAR on);

// ---- Services of the station's scan and link up ----
// E1B3/E1D9 full calibration after a scan or at link up (parameter 0). Placeholder:
// calibrates nothing (traced).
void LinkUpFullCalibration(QXMPAdapter* pAd, ULONG parameter);

