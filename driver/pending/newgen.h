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
// Re-programs the VHT beamformer registers of the E1F6 class. Placeholder: nothing (traced).
void EnableE1F6VHTTxBFer(QXMPAdapter* pAd);
// R calibration of the E1F6 class; runs only while NewGen.Cfg.ManualCalibrationEnable is set.
// NOT DONE: placeholder that traces the request and calibrates nothing.
void PerformRCalibrationE1F6(QXMPAdapter* pAd);
// The link-up calibration set of the E1F6 class. Placeholder: nothing.
void LinkUpCalibrationE1F6(QXMPAdapter* pAd);

// ---- Configuration-memory readers of the newer chips (called by the EEPROM parameter read) ----
// NOT DONE: each only traces; the fields they would fill keep their values.
// E1B3/E1D9: channel and per-rate powers from the EEPROM. Passive level.
void ReadTxPowerCfgB9E4(QXMPAdapter* pAd);
// E1A4: per-rate powers from the EEPROM, written to the per-rate power registers. Passive level.
void ReadTxPowerPerRateE1A4(QXMPAdapter* pAd);

// ---- Baseband, RF and MCU services the legacy bring-up and radio switching call ----
// Power-up calibration sequence of the E1F6 class. Placeholder: calibrates nothing.
void PerformPowerUpCalibration(QXMPAdapter* pAd);
// Power-on calibration of E1A4 and the Jx4x chips. Placeholder: calibrates nothing.
void PowerOnFullCalibration(QXMPAdapter* pAd);
// E1F6 class only: MCU power command (id 20, tag 0) with the 4-byte payload 0x31 (on = 1) or
// 0x30, then a 10 ms wait.
void SetRadioOnOffE1F6(QXMPAdapter* pAd, UCHAR on);
constexpr ULONG E1F6_RADIO_SWITCH_WAIT_US = 10000;
// MCU load-control-registers command (id 2, tag 0, 4-byte payload: the selector).
void LoadCROperationE1F6(QXMPAdapter* pAd, UCHAR selector);

// ---- Services the command thread and the LED control call ----
// The LED command of the E1xx chips: pattern 0xFF, a chip outside the E1xx family, or a held
// WPS LED (WscLedCmdHold) send nothing; otherwise MCU command 16, tag 0, payload {u32 index,
// u32 pattern}, then a 500 ms wait. Afterwards pattern 1 with state 18 holds the LED for
// 1000 ms, pattern 5 with state 17 for 120000 ms and pattern 18 for 6000 ms (WscLedCmdHold
// set, WscSkipTurnOffLedTimer armed). Passive level. Placeholder with that behaviour.
void SendLEDCmd(QXMPAdapter* pAd, UCHAR ledState, ULONG ledIndex, ULONG pattern);
constexpr ULONG LED_CMD_DELAY_US = 500000;

// ---- Start-up steps of initialise ----
// E1F6 class: the MCU transmit-shaping calibration (command 31, tag 0). Placeholder: sends
// nothing (traced).
void PerformTXSHAPINGE1F6(QXMPAdapter* pAd);

// ---- Steps of the E1B3/E1D9 and E1A4 channel switches ----
// The channel's power (first channel-list entry of the channel) into MAC 0x13B0 bits 0-5; E1A4
// also clears bits 8-13. Placeholder with that behaviour.
void SetPerChannelTxPowerE1xx(QXMPAdapter* pAd, UCHAR channel);
// Per-rate power register set of the band (E1B3/E1D9). Placeholder: the register sets are not
// read from the EEPROM yet, so nothing is written (traced).
void SetPerRateTxPowerB9E4(QXMPAdapter* pAd, UCHAR channel);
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
