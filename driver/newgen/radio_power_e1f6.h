// Radio power and control-register load of the E1F6 class, through the Vorn MCU: neither
// command is answered, so each ends with a fixed wait. A chip outside the class sends nothing
// and does not wait. PASSIVE_LEVEL (the command goes over USB and the wait sleeps).
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

constexpr ULONG E1F6_RADIO_SWITCH_WAIT_US = 10000;
constexpr ULONG E1F6_LOAD_CR_WAIT_US = 1000;

// MCU power command (20, tag 0) with the 4-byte payload 0x31 when `on` is 1 and 0x30 for any
// other value, then a 10 ms wait.
void SetRadioOnOffE1F6(QXMPAdapter* pAd, UCHAR on);
// MCU load-control-registers command (2, tag 0) with the selector as a 4-byte payload, then a
// 1 ms wait.
void LoadCROperationE1F6(QXMPAdapter* pAd, UCHAR selector);
