// The E1F6 class's TSSI loop. The microcontroller closes the power loop itself; the driver
// reads the TSSI slopes, offsets, target powers and corrections of the EEPROM once per
// initialise, and every five seconds hands the microcontroller the slope and offset of the
// channel in use with a compensation request (and, unlinked, a TSSI calibration first).
//
// Every routine runs at passive level (initialise and the command thread) and takes no lock:
// E1F6CalBlock's TSSI fields are written once per initialise and only read afterwards.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// An EEPROM power correction byte: 0x00 and 0xFF (absent) and a clear valid bit (7) give 0;
// otherwise bit 6 is the sign (1 plus) and bits 0-5 the magnitude.
CHAR DecodeE1F6PowerDelta(UCHAR eepromByte);

// Reads the TSSI and target-power words into E1F6CalBlock, sets its TssiEnableE1F6 from NIC
// configuration word 1 bit 13, rebuilds the per-channel power copies and makes the EEPROM's
// per-rate table the active one. Called by the power-up calibration set.
void InitE1F6Tssi(QXMPAdapter* pAd);

// One pass of the loop for the centre channel: nothing while the radio idles off or a scan
// runs, while the baseband's TSSI block is busy (MAC 0x2088 bit 4), or, after the first pass,
// while unlinked with radar or carrier detection on. Otherwise a TSSI calibration when no link
// is up and the adapter is no soft access point, compensation mode 2, DPD when configured, and
// compensation mode 1, each with the channel's slopes and offsets.
void AdjustE1F6Tssi(QXMPAdapter* pAd, UCHAR centralChannel);

// The class's step of the once-a-second power block: every fifth second with TSSI on, a loop
// pass, then the count towards the deferred initial-power write of link up (MAC 0x13B0 chain
// fields, written on the fifth such second).
void PeriodicTssiStepE1F6(QXMPAdapter* pAd);
