// Placeholders of newer-generation bring-up, with their real signatures.
#pragma once

#include "driver/include/phy_cfg.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// MCU function-select command: id 1, tag 0, 8 bytes {function, 1}. Placeholder: sends the
// command with TxPktCmd and nothing more.
void PerformFunctionSet(QXMPAdapter* pAd, ULONG function);

// E1F6-class MCU calibrations (command 31, payload {u32 id, u32 parameter}, sent with the id as
// its tag and awaited through done bit id - 1, at most 3000 polls). Nothing on other chips.
// Placeholders: each sends its request and waits for the answer as the calibration family
// will; the family arrives with its subsystem.
constexpr ULONG CAL_ID_RXDCOC = 3;
constexpr ULONG CAL_ID_LC = 6;
// Receive DC-offset calibration; the parameter is the channel.
void PerformRxDCOCCalibrationE1F6(QXMPAdapter* pAd, UCHAR channel);
// LC calibration; the parameter is 1 after link down (E1F6LinkActive 0) or while EDCCA holds
// transmission off, else 0.
void PerformLCCalibrationE1F6(QXMPAdapter* pAd);
// The other calibrations of the E1F6 class, each one Vorn calibration of its id, waiting for
// its done bit (placeholders of the same kind; ids above the 4-bit tag field are sent
// untagged and not awaited). The band argument is 1 on 5 GHz, else 0.
constexpr ULONG CAL_ID_RC = 4;
constexpr ULONG CAL_ID_LOFT = 7;
constexpr ULONG CAL_ID_TXIQ = 8;
constexpr ULONG CAL_ID_TSSI = 9;
constexpr ULONG CAL_ID_DPD = 0x11;
constexpr ULONG CAL_ID_RXIQC_FI = 0x12;
constexpr ULONG CAL_ID_RXIQC_FD = 0x13;
void PerformRCCalibrationE1F6(QXMPAdapter* pAd, ULONG parameter);
void PerformLOFTCalibrationE1F6(QXMPAdapter* pAd, UCHAR band);
void PerformTXIQCalibrationE1F6(QXMPAdapter* pAd, UCHAR band);
// The second argument is passed in the payload's upper 16 bits.
void PerformTSSICalibrationE1F6(QXMPAdapter* pAd, UCHAR band, UCHAR second);
void PerformDPDCalibrationE1F6(QXMPAdapter* pAd, UCHAR channel);
void PerformRXIQCFIE1F6(QXMPAdapter* pAd, UCHAR band);
void PerformRXIQCFDE1F6(QXMPAdapter* pAd);
// R calibration of the E1F6 class; runs only while NewGen.Cfg.ManualCalibrationEnable is set.
// NOT DONE: placeholder that traces the request and calibrates nothing.
void PerformRCalibrationE1F6(QXMPAdapter* pAd);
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

// ---- Start-up steps of initialise ----
// E1F6 class: the MCU transmit-shaping calibration (command 31, tag 0). Placeholder: sends
// nothing (traced).
void PerformTXSHAPINGE1F6(QXMPAdapter* pAd);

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
constexpr ULONG JX4X_CAL_VCO = 12;
// Conditional RF, baseband and MAC register tables and the detector (GLRT) table of
// E1B3/E1D9. Placeholders: no row is written yet.
void UpdateRfRegistersB9E4(QXMPAdapter* pAd, UCHAR channel);
void UpdateBbRegistersB9E4(QXMPAdapter* pAd, UCHAR channel);
void UpdateMacRegistersB9E4(QXMPAdapter* pAd, UCHAR channel);
void SetGlrtB9E4(QXMPAdapter* pAd, UCHAR channel, UCHAR force);
// Channel-14 transmit filter on (1) or off: MAC 0x2004 bit 5 on the newer baseband, BBP R4
// bit 5 on E1A4 and the older chips. Placeholder with that behaviour.
void BbSetJapanTxFilterCoefficients(QXMPAdapter* pAd, UCHAR on);
// E1A4 bandwidth calibration: MCU command 31 {6, parameter}, tag 0, then a 1000 us wait.
// Placeholder with that behaviour.
void PerformBWCalibrationJx4x(QXMPAdapter* pAd, ULONG parameter);
constexpr ULONG JX4X_CAL_BW = 6;

// ---- Services of the station's scan and link up ----
// E1B3/E1D9 full calibration after a scan or at link up (parameter 0). Placeholder:
// calibrates nothing (traced).
void LinkUpFullCalibration(QXMPAdapter* pAd, ULONG parameter);

// ---- Link calibrations of E1A4 (link up) ----
// E1A4 digital predistortion calibration at the given temperature reading. Placeholder:
// calibrates nothing (traced).
void DPDCalibrationE1A4(QXMPAdapter* pAd, ULONG temperature);
// Receive DC-offset calibration of E1A4 and the Jx4x chips through the MCU (parameter 0).
// Placeholder: calibrates nothing (traced).
void PerformRxDCOCCalibrationJx4x(QXMPAdapter* pAd, ULONG parameter);
// NOT DONE: the Jx4x calibrations the register-poke test port starts (LC tank, LOFT, IQ,
// group delay). Placeholders send the fixed-delay form only: MCU command 31 {id, parameter},
// tag 0, on the E1xx chips while the device is present; the awaited form is not built.
void PerformLCTankCalibrationJx4x(QXMPAdapter* pAd);
void PerformLOFTCalibrationJx4x(QXMPAdapter* pAd, UCHAR band);
void PerformIQCalibrationJx4x(QXMPAdapter* pAd, ULONG id, UCHAR band);
void PerformGroupDelayJx4x(QXMPAdapter* pAd, ULONG id, UCHAR band);
constexpr ULONG JX4X_CAL_LC_TANK = 3;
constexpr ULONG JX4X_CAL_LOFT = 4;
constexpr ULONG JX4X_CAL_IQ_TX = 5;
constexpr ULONG JX4X_CAL_IQ_RX = 8;
constexpr ULONG JX4X_CAL_GROUP_DELAY_RX = 0x0A;
constexpr ULONG JX4X_CAL_GROUP_DELAY_TX = 0x0B;
