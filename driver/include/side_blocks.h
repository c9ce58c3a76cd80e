// The two side blocks of the adapter context, allocated separately for every chip and
// reached through pointers in the lifecycle block. Their fields arrive with the
// newer-generation radio and transmit-power subsystems.
#pragma once

#include "platform/kernel/nt_types.h"

// TSSI, per-rate power and channel-switch state of the E1xx family.
struct E1xxTssiBlock {
    UCHAR BandRfValid;         // 1: the per-band RF trims below apply at each channel switch
    UCHAR BandRfB5R44[2];      // RF bank 5 R44 for 2.4 GHz, 5 GHz
    UCHAR BandRfB7R72[2];      // RF bank 7 R72 for 2.4 GHz, 5 GHz
};

// Calibration, receive-gain and transmit-power state of the E1F6 class.
struct E1F6CalBlock {
    UCHAR TssiEnableE1F6;      // first byte: 1 when NicConfig1 bit 13 asks for TSSI (set by InitE1F6Tssi)
    UCHAR AgcStateE1F6;        // 1 while the low-RSSI receive setting (MAC 0x2378 bit 2) is on
    UCHAR LinkPower[5];        // per-link power state, cleared at each link up
    LONG TempSensorRefE1F6;    // temperature-sensor reference (0..127), rewritten by every power-up set
};
