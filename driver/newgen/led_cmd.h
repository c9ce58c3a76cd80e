// The LED command of the E1xx chips, whose LEDs the Vorn MCU drives: MCU command 16 with an
// LED index and mode, and the holds that keep a few indications visible for a while. Called by
// the LED logic at passive level; no lock (the hold flag is a shared field the WPS LED timer
// clears).
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

constexpr ULONG LED_CMD_DELAY_US = 500;       // the wait after each command

// Sends {index, mode} as MCU command 16 (tag 0, 500 us wait) unless the mode is
// LED_PATTERN_NONE, the chip is outside the E1xx family or a hold is on (WscLedCmdHold; the
// LED logic's last pattern is then forgotten, so the status shown again when the hold ends is
// sent rather than taken for a repeat of a change the hold dropped); then
// starts the hold its mode and status ask for (mode 1 with status 18: 1 s; mode 5 with status
// 17: 120 s; mode 18: 6 s), WscLedCmdHold set and WscSkipTurnOffLedTimer armed, whatever the
// command's transfer gave. `status` is the LED status being shown; it only decides the hold.
void SendLEDCmd(QXMPAdapter* pAd, UCHAR status, ULONG index, ULONG mode);
