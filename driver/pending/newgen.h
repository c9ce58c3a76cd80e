// Placeholders of newer-generation bring-up, with their real signatures.
#pragma once

#include "driver/include/phy_cfg.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// The link-up calibration set of the E1F6 class. Placeholder: nothing.
void LinkUpCalibrationE1F6(QXMPAdapter* pAd);

// ---- Baseband, RF and MCU services the legacy bring-up and radio switching call ----
// Power-up calibration sequence of the E1F6 class. Placeholder: calibrates nothing.
void PerformPowerUpCalibration(QXMPAdapter* pAd);
// Power-on calibration of E1A4 and the Jx4x chips. Placeholder: calibrates nothing.
void PowerOnFullCalibration(QXMPAdapter* pAd);
// VCO calibration step of the E1B3/E1D9/E1A4 power-on sets, also run when E1A4 wakes from
// sleep: nothing while the device is gone, else the chip's VCO calibration. Placeholder with
// that behaviour (the VCO calibration it calls is itself a placeholder).
void PerformVCOCalibrationJx4x(QXMPAdapter* pAd);

// ---- Services the command thread and the LED control call ----
// The LED command of the E1xx chips: pattern 0xFF, a chip outside the E1xx family, or a held
// WPS LED (WscLedCmdHold) send nothing; otherwise MCU command 16, tag 0, payload {u32 index,
// u32 pattern}, then a 500 us wait. Afterwards pattern 1 with state 18 holds the LED for
// 1000 ms, pattern 5 with state 17 for 120000 ms and pattern 18 for 6000 ms (WscLedCmdHold
// set, WscSkipTurnOffLedTimer armed). Passive level. Placeholder with that behaviour.
void SendLEDCmd(QXMPAdapter* pAd, UCHAR ledState, ULONG ledIndex, ULONG pattern);
constexpr ULONG LED_CMD_DELAY_US = 500;

// ---- Services of the station's scan and link up ----
// E1B3/E1D9 full calibration after a scan or at link up (parameter 0). Placeholder:
// calibrates nothing (traced).
void LinkUpFullCalibration(QXMPAdapter* pAd, ULONG parameter);

