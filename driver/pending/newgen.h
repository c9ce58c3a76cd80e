// Placeholders of newer-generation bring-up, with their real signatures.
#pragma once

#include "driver/include/phy_cfg.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// ---- Baseband, RF and MCU services the legacy bring-up and radio switching call ----
// E1F6 class only: MCU power command (id 20, tag 0) with the 4-byte payload 0x31 (on = 1) or
// 0x30, then a 10 ms wait.
void SetRadioOnOffE1F6(QXMPAdapter* pAd, UCHAR on);
constexpr ULONG E1F6_RADIO_SWITCH_WAIT_US = 10000;
// MCU load-control-registers command (id 2, tag 0, 4-byte payload: the selector).
void LoadCROperationE1F6(QXMPAdapter* pAd, UCHAR selector);

// ---- Services the command thread and the LED control call ----
// The LED command of the E1xx chips: pattern 0xFF, a chip outside the E1xx family, or a held
// WPS LED (WscLedCmdHold) send nothing; otherwise MCU command 16, tag 0, payload {u32 index,
// u32 pattern}, then a 500 us wait. Afterwards pattern 1 with state 18 holds the LED for
// 1000 ms, pattern 5 with state 17 for 120000 ms and pattern 18 for 6000 ms (WscLedCmdHold
// set, WscSkipTurnOffLedTimer armed). Passive level. Placeholder with that behaviour.
void SendLEDCmd(QXMPAdapter* pAd, UCHAR ledState, ULONG ledIndex, ULONG pattern);
constexpr ULONG LED_CMD_DELAY_US = 500;
