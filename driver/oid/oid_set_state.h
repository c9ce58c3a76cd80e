// Switches and words that only the set front writes: read by the transmit, receive and LED
// code that acts on them.
#pragma once

#include "platform/kernel/nt_types.h"

struct OidSetState {
    UCHAR FragmentationOff;      // 1: frames are not fragmented (a threshold of 0 was set)
    UCHAR StaModeSwitch;         // station mode switch
    UCHAR CaptureSwitch;         // second capture switch: with the monitor switch admits promiscuous
    UCHAR WscDeviceInfoSwitch;   // the WPS device-information switch
    ULONG LedConfigWord;         // LED configuration word of the LED-configuration request
};
