// Adapter state of chip bring-up (part of the chip block): the running firmware and the
// VHT switches that chip identification sets.
#pragma once

#include "platform/kernel/nt_types.h"

struct FirmwareState {
    ULONG FirmwareVersion;  // version of the running firmware (legacy: 35 unless a file image is newer)
    ULONG DeviceModeWord;   // legacy device's mode word: bits 0-1 say whether firmware is present
    UCHAR C8F1FwMode;       // C8F1: the last accepted file image was version 232 or 222
};

// Written by InitVhtCtrl: 1 on every E1xx chip but E1A4, else 0.
struct VhtSwitches {
    UCHAR StaVhtEnabled;    // the station's VHT-enabled switch
    UCHAR ApVhtEnabled;     // the soft access point's VHT-enabled switch
};
