// Start-up configuration of the lifecycle subsystem: the USB-speed bookkeeping bytes, the
// E1A4 start-up options, the profile-file and speed-suppression bytes, and the radio state
// bytes. Defaults come from UserCfgInit, then the registry parameter table.
#pragma once

#include "platform/kernel/nt_types.h"

struct LifecycleSettings {
    // USB-speed bookkeeping of the E1F6 class; speeds are UsbVersionClass values 1, 2, 3.
    UCHAR MaxUserUsbSpeed;        // speed class the user asks for (0: no user maximum)
    UCHAR MaxPlatformUsbSpeed;    // highest speed class the platform offered
    UCHAR UsbSpeedSwitchCount;    // speed switches in progress (1 after a switch)
    UCHAR SpeedBookkeepingOff;    // non-zero: skip the bookkeeping at the end of initialise
    UCHAR Usb3To2Request;         // 1: switch a USB 3 device to USB 2 during initialise
    UCHAR UsbSpeedSwitchFlag;

    UCHAR E1A4UsbCheckOption;     // run the USB 2.0 speed check
    UCHAR E1A4Reg1098Option;      // write 0x88 to Ext1 0x1098
    UCHAR E1A4DmaRestartOption;   // restart the USB DMA after the firmware
    UCHAR E1F6FunctionSetOption;  // 1: function set 10 at the end of initialise
    UCHAR ProfileFileEnable;      // read the saved profile at start, write it at halt

    // Radio state: RadioOn is SwRadioOn && HwRadioOn.
    UCHAR SwRadioOn;              // software wants the radio on
    UCHAR HwRadioOn;              // the hardware radio switch is on
    UCHAR RadioOn;
    UCHAR HwRadioSwitchPresent;   // the command thread polls the switch
    UCHAR HwModeCode;             // 1, 2 or 3 from the low three bits of a hardware register (0: not read)
    ULONG PowerProfile;           // power-source profile last seen (0 battery, 1 AC)
};
