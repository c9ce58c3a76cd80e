// Adapter state of the LED control (part of the chip block). The signal level, the last
// E1xx pattern and the ignore-radio-off word are in ChipSettings. Written without a lock
// from the command thread, the MLME thread and NDIS's initialise, halt and shutdown calls.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

struct LedControl {
    Shared<UCHAR> LedSavedState;         // the last state applied (restored by WPS and connect code)
    Shared<UCHAR> LedRequestedState;     // the last state 0-4 asked for while the radio-state option is on
    ULONG GpioLedEnable;         // configuration: 1 drives the legacy LEDs by GPIO in LED mode 0
    ULONG LedRadioStateOption;   // configuration: bit 0 makes the LED follow the radio state
};
